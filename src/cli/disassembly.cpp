/*
 * Decodes a block of machine code in memory and ties each instruction to a bytecode index. The
 * preprocessor picks Capstone's architecture to match the processor the build is for; without
 * Capstone, or on another processor, the result is an empty optional. Instructions and marks are
 * walked together in one pass, so the marks must come in ascending order of offset.
 */
#include "cli/disassembly.h"

#if VMLAB_HAVE_CAPSTONE
#include <capstone.h>
#endif

namespace vmlab::cli {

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
    // The count of 0 sets no limit, but Capstone stops at the first bytes it cannot decode, so the
    // listing may end before size.
    const std::size_t count = cs_disasm(handle, bytes, size, base, 0, &found);
    std::vector<DisassembledInstruction> listing;
    listing.reserve(count);
    std::size_t mark = 0;
    int index = -1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = static_cast<std::size_t>(found[i].address - base);
        // With marks at offsets 4, 9 and 9 for indexes 0, 1 and 2, an instruction at offset 0 gets
        // -1, one at 4 gets 0 and one at 9 gets 2.
        while (mark < marks.size() && marks[mark].offset <= offset)
            index = marks[mark++].index;
        listing.push_back({found[i].address, offset, index, found[i].mnemonic, found[i].op_str});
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

}  // namespace vmlab::cli
