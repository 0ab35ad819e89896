// The stack machine's engines by name, for users that choose one at run time.
//
// Reference is the plain interpreter, Fast the translating interpreter, Jit the native tier,
// which is built for x86-64 and AArch64 where asmjit is found (VMLAB_HAVE_JIT is then 1). All
// three end every run alike; they differ only in speed.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vm/stackmachine/stackmachine.h"

#ifndef VMLAB_HAVE_JIT
#define VMLAB_HAVE_JIT 0
#endif

namespace vmlab {

enum class Engine { Reference, Fast, Jit };

struct EngineOptions {
    std::string perf_map;  // Jit only: the file to name generated code in (see perf_map_path)
    // The cells of the machine's memory (see stackmachine's constructor). The native tier
    // translates only for the full memory and runs a smaller one on the fast engine.
    int memory_cells = machine_memory_cells;
    // Jit only: the optimizing passes to leave out, by name (`vmlab ir --passes` lists them).
    std::set<std::string, std::less<>> disabled_passes;
    // Jit only: compile through the optimizing pipeline rather than the translator.
    bool pipeline = false;
};

// True when this build (and this processor) can run the engine.
bool engine_available(Engine engine);

// The native tier where it is available, else the fast engine.
Engine default_engine();

// A new machine of `engine` writing to `vm_out`; null when the engine is not available.
std::unique_ptr<stackmachine> make_stackmachine(Engine engine, std::ostream* vm_out,
                                                const EngineOptions& options = {});

// The file a profiler reads the names of generated code from, for the process whose id is
// `process` ("PID" gives the pattern, for messages).
std::string perf_map_path(std::string_view process);

// Translates `program` as `engine` does before a run from its start, and throws the result
// away: what a run spends before its first instruction, for timing apart. False when the engine
// does not translate (the reference) or declines the program.
bool translate_only(Engine engine, const std::vector<StackmachineInstruction>& program);

// Whether the machine's last interpret() ran its engine's own code: the fast engine's
// operations, or the native tier's machine code (not the fallback it takes for a program it
// declines). False for the reference.
bool ran_translated(const stackmachine& machine);

// "reference", "fast", "jit", and back.
std::string_view engine_name(Engine engine);
std::optional<Engine> engine_from_name(std::string_view name);

}  // namespace vmlab
