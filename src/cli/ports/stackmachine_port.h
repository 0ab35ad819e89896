// The stack machine (reference or fast engine) as the command line runs it.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/console.h"
#include "cli/ports/machine_port.h"
#include "cli/run_options.h"
#include "cli/source.h"
#include "cli/trace.h"
#include "session/machines.h"
#include "vm/engines.h"

namespace vmlab::cli {

// Every engine gives the same output and end state; the fast one translates the program first,
// the native tier compiles it to machine code. A step-limited run, or one whose program might take
// the stack past the limit, runs on the chosen engine's counted run, which stops at exactly the
// reference's step and state; only a traced run, which reports every reference instruction, runs
// on the reference loop whichever engine is chosen.
struct EngineChoice {
    Engine engine = default_engine();
    std::string perf_map;   // the native tier names its code in this file when set
    bool pipeline = false;  // the native tier compiles through its optimizing pipeline
    std::set<std::string, std::less<>> disabled_passes;  // of that pipeline
};

class StackmachinePort : public MachinePort<stackmachine> {
public:
    using Kind = session::StackMachine;
    using Program = Kind::Program;
    static constexpr std::string_view machine_name = Kind::name;

    explicit StackmachinePort(EngineChoice engine) : engine_(std::move(engine)) {}

    void load(Console& console, const SourceFile& source, Program program,
              const RunOptions& options);
    // True when a run under the options takes the machine's own loop (the fast engine's, with
    // that engine).
    bool runs_plain(const RunOptions& options) const;
    void run(const RunOptions& options, TraceWriter& trace);

private:
    EngineChoice engine_;
};

}  // namespace vmlab::cli
