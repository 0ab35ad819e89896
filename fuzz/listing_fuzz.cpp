// A stack-machine listing through the assembler, the verifier and a step-limited run.
//
// Invariants: an accepted listing formats back into text that assembles to the same program;
// a rejected one yields no program; a program the compiler-shape check accepts runs with the
// depths it computed and never faults on an empty stack.
#include <cstddef>
#include <cstdint>

#include "analysis/verify.h"
#include "formats/stackmachine_listing_reader.h"
#include "listing/stackmachine_listing.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vmlab;
    using namespace vmlab::fuzz;
    static ReusedStackmachine runner;

    const ListingAssembly assembled = assemble_listing(as_text(data, size));
    if (assembled.error) {
        check(assembled.program.empty(), "a program returned beside an assembly error");
        return 0;
    }
    const ListingAssembly again = assemble_listing(format_listing(assembled.program));
    check(!again.error && again.program == assembled.program,
          "the formatted listing does not read back", again.error ? again.error->message : "");

    if (verify(assembled.program, VerifyLevel::compiler_shape))
        run_unverified(runner, assembled.program);
    else
        run_verified(runner, assembled.program);
    return 0;
}
