#include "session/disassembly.h"

#include <memory>

#include "vm/jit/ir/compile.h"

#if VMLAB_HAVE_CAPSTONE
#include <capstone.h>
#endif

namespace vmlab::session {

#if VMLAB_HAVE_CAPSTONE && (defined(__x86_64__) || defined(_M_X64))
#define VMLAB_DISASSEMBLES 1
constexpr cs_arch host_architecture = CS_ARCH_X86;
constexpr cs_mode host_mode = CS_MODE_64;
#elif VMLAB_HAVE_CAPSTONE && defined(__aarch64__)
#define VMLAB_DISASSEMBLES 1
constexpr cs_arch host_architecture = CS_ARCH_ARM64;
constexpr cs_mode host_mode = CS_MODE_ARM;
#endif

std::optional<std::vector<DisassembledInstruction>> disassemble(
    const void* code, std::size_t size, const std::vector<CodeMark>& marks) {
#ifdef VMLAB_DISASSEMBLES
    csh handle = 0;
    if (cs_open(host_architecture, host_mode, &handle) != CS_ERR_OK)
        return std::nullopt;
    cs_insn* found = nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(code);
    const auto base = reinterpret_cast<std::uint64_t>(code);
    // Disassembled as if at address 0, so that a jump names its target by the offset the
    // listing shows rather than by where this process happened to put the code.
    const std::size_t count = cs_disasm(handle, bytes, size, 0, 0, &found);
    std::vector<DisassembledInstruction> listing;
    listing.reserve(count);
    std::size_t mark = 0;
    int index = -1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = static_cast<std::size_t>(found[i].address);
        while (mark < marks.size() && marks[mark].offset <= offset)
            index = marks[mark++].index;
        std::string bytes;
        for (std::size_t b = 0; b < found[i].size; ++b) {
            static constexpr char digits[] = "0123456789abcdef";
            if (b > 0)
                bytes += ' ';
            bytes += digits[found[i].bytes[b] >> 4];
            bytes += digits[found[i].bytes[b] & 15];
        }
        listing.push_back(
            {base + found[i].address, offset, index, found[i].mnemonic, found[i].op_str, bytes});
    }
    cs_free(found, count);
    cs_close(&handle);
    return listing;
#else
    (void)code;
    (void)size;
    (void)marks;
    return std::nullopt;
#endif
}

NativeListing native_listing(const std::vector<StackmachineInstruction>& program,
                             const JitLimits& limits, const PassOptions& passes) {
#if VMLAB_HAVE_JIT
    const std::unique_ptr<Target> target = make_host_target();
    std::optional<JitProgram> compiled;
    if (target)
        compiled = compile_for_target(program, 0, 0, *target, limits, passes);
    if (!compiled)
        return {{}, native_declines, true};
    auto listing = disassemble(compiled->code->start(), compiled->code->size(), target->marks());
    if (!listing)
        return {{}, "this build has no disassembler (Capstone)"};
    return {std::move(*listing), {}};
#else
    (void)program;
    (void)limits;
    (void)passes;
    return {{}, no_native_tier};
#endif
}

}  // namespace vmlab::session
