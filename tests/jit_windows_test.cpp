// The native tier under the Windows x64 convention: its frame is described to the system, so
// that a walk of the stack from a routine the compiled code calls goes on through that frame
// into the program that ran it (as a debugger, a profiler or a structured exception walks).
#include <gtest/gtest.h>

#include <vector>

#include "compiler/compiler.h"
#include "compiler/frontend.h"

#if VMLAB_HAVE_JIT && defined(_WIN32)
#include <windows.h>

#include "vm/jit/ir/compile.h"
#include "vm/jit/jit_compiler.h"
#include "vm/jit/target/target.h"
#endif

namespace vmlab {
namespace {

#if VMLAB_HAVE_JIT && defined(_WIN32)
// The print routine: records the return addresses from itself up.
int capture_walk(void* walk, int) {
    void* frames[64];
    const USHORT count = RtlCaptureStackBackTrace(0, 64, frames, nullptr);
    static_cast<std::vector<void*>*>(walk)->assign(frames, frames + count);
    return 0;
}
#endif

#if VMLAB_HAVE_JIT && defined(_WIN32)
// Runs the code with a print that walks the stack, and checks the walk goes through the
// compiled frame into its caller.
void expect_walk_through(const JitProgram& compiled) {
    std::vector<int> memory(16);
    std::vector<int> stack(compiled.stack_limit + 8);
    std::vector<void*> walk;
    JitContext context{memory.data(), stack.data(), &walk, &capture_walk, 0, 0, 0, 0};
    compiled.code->run(context);
    EXPECT_EQ(context.end, static_cast<int>(JitEnd::ran_out));

    const auto* start = static_cast<const char*>(compiled.code->start());
    const auto* end = start + compiled.code->size();
    std::size_t inside = walk.size();
    for (std::size_t index = 0; index < walk.size(); ++index) {
        const auto* frame = static_cast<const char*>(walk[index]);
        if (frame >= start && frame < end) {
            inside = index;
            break;
        }
    }
    ASSERT_LT(inside, walk.size()) << "the walk never reached the compiled code";
    ASSERT_LT(inside + 1, walk.size()) << "the walk stopped in the compiled frame";
    DWORD64 image = 0;
    EXPECT_NE(RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(walk[inside + 1]), &image, nullptr),
              nullptr);
    EXPECT_NE(image, 0u);
}
#endif

TEST(NativeTierOnWindows, AStackWalkPassesThroughThePipelinesFrame) {
#if !defined(_WIN32)
    GTEST_SKIP() << "unwind data is registered on Windows only";
#elif !VMLAB_HAVE_JIT
    GTEST_SKIP() << "this build has no native tier";
#else
    ParseResult parsed = parse_source("var x x = 7 printint x");
    ASSERT_FALSE(parsed.error.has_value());
    const std::vector<StackmachineInstruction> program = emit(parsed.tree->root);
    const std::unique_ptr<Target> target = make_host_target();
    std::optional<JitProgram> compiled = compile_for_target(program, 0, 0, *target);
    ASSERT_TRUE(compiled.has_value());
    expect_walk_through(*compiled);
#endif
}

TEST(NativeTierOnWindows, AStackWalkPassesThroughTheCompiledFrame) {
#if !defined(_WIN32)
    GTEST_SKIP() << "unwind data is registered on Windows only";
#elif !VMLAB_HAVE_JIT
    GTEST_SKIP() << "this build has no native tier";
#else
    ParseResult parsed = parse_source("var x x = 7 printint x");
    ASSERT_FALSE(parsed.error.has_value());
    const std::vector<StackmachineInstruction> program = emit(parsed.tree->root);
    const std::unique_ptr<JitEmitter> emitter = make_host_emitter();
    std::optional<JitProgram> compiled = translate_for_jit(program, 0, 0, *emitter);
    ASSERT_TRUE(compiled.has_value());

    std::vector<int> memory(16);
    std::vector<int> stack(compiled->stack_limit + 8);
    std::vector<void*> walk;
    JitContext context{memory.data(), stack.data(), &walk, &capture_walk, 0, 0, 0, 0};
    compiled->code->run(context);
    EXPECT_EQ(context.end, static_cast<int>(JitEnd::ran_out));

    const auto* start = static_cast<const char*>(compiled->code->start());
    const auto* end = start + compiled->code->size();
    std::size_t inside = walk.size();
    for (std::size_t index = 0; index < walk.size(); ++index) {
        const auto* frame = static_cast<const char*>(walk[index]);
        if (frame >= start && frame < end) {
            inside = index;
            break;
        }
    }
    ASSERT_LT(inside, walk.size()) << "the walk never reached the compiled code";
    // Past the compiled frame the walk lands in code the system knows: the caller's.
    ASSERT_LT(inside + 1, walk.size()) << "the walk stopped in the compiled frame";
    DWORD64 image = 0;
    EXPECT_NE(RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(walk[inside + 1]), &image, nullptr),
              nullptr);
    EXPECT_NE(image, 0u);
#endif
}

}  // namespace
}  // namespace vmlab
