// A hint to the system about a large block that is about to be filled from one end to the
// other: where it can, the system backs it with large pages, so that filling it takes one page
// fault every 2 MB rather than every 4 KB (compiling a large program otherwise spends a third
// of its time in page faults). Elsewhere, and for small blocks, it does nothing.
#pragma once

#include <cstddef>

namespace vmlab {

void expect_dense_use(const void* data, std::size_t bytes);

}  // namespace vmlab
