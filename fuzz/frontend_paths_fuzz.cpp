// A text through every compile path at once (the whole tree, a statement at a time, the check
// alone, and the tree's listing and JSON list of nodes from the tree and from the text).
//
// Invariant: they agree on acceptance, the first error with its place and notes, the exit
// status (a syntax error before the size limit), the warnings, the code and the views, under
// the default size limit and under a small one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support.h"
#include "support/front_end_paths.h"

// Far below the compiler's own limit (nested `==`s reach it in a few dozen bytes), so that one
// input stays quick to run.
constexpr std::uint64_t code_limit = 1u << 16;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(vmlab::fuzz::as_text(data, size));
    for (const std::uint64_t limit : {code_limit, std::uint64_t{25}}) {
        const std::string difference = vmlab::test_support::compare_front_end_paths(text, limit);
        vmlab::fuzz::check(difference.empty(), "the compile paths disagree", difference);
    }
    return 0;
}
