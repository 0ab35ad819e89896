// A text through every compile path at once (the whole tree, a statement at a time, the check
// alone, and the tree's listing and JSON list of nodes from the tree and from the text).
//
// Invariant: they agree on acceptance, the first error with its place and notes, the exit
// status (a syntax error before the size limit), the warnings, the code and the views, under
// the default size limit and under a small one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "compiler/checks.h"
#include "support.h"
#include "support/front_end_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(vmlab::fuzz::as_text(data, size));
    for (const std::uint64_t limit : {vmlab::default_max_bytecode, std::uint64_t{25}}) {
        const std::string difference = vmlab::test_support::compare_front_end_paths(text, limit);
        vmlab::fuzz::check(difference.empty(), "the compile paths disagree", difference);
    }
    return 0;
}
