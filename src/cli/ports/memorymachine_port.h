// The memory machine as the command line runs it: the image is its program and its data.
#pragma once

#include <string_view>
#include <vector>

#include "cli/console.h"
#include "cli/ports/machine_port.h"
#include "cli/run_options.h"
#include "cli/source.h"
#include "cli/trace.h"
#include "session/machines.h"

namespace vmlab::cli {

class MemorymachinePort : public MachinePort<memorymachine> {
public:
    using Kind = session::MemoryMachine;
    using Program = Kind::Program;  // the cells from address 0 on
    static constexpr std::string_view machine_name = Kind::name;

    void load(Console& console, const SourceFile& source, Program cells, const RunOptions& options);
    // True when a run under the options takes the machine's own loop: the machine has no
    // stack, so whenever neither a step limit nor a trace is asked for.
    bool runs_plain(const RunOptions& options) const;
    void run(const RunOptions& options, TraceWriter& trace);
};

}  // namespace vmlab::cli
