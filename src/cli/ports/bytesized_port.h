// The byte-sized-instruction machine as the command line runs it, with its constant table.
#pragma once

#include <string_view>
#include <vector>

#include "cli/console.h"
#include "cli/ports/machine_port.h"
#include "cli/run_options.h"
#include "cli/source.h"
#include "cli/trace.h"
#include "formats/constant_setting.h"
#include "session/machines.h"

namespace vmlab::cli {

class BytesizedPort : public MachinePort<si_stackmachine> {
public:
    using Kind = session::BytesizedMachine;
    using Program = Kind::Program;
    static constexpr std::string_view machine_name = Kind::name;

    explicit BytesizedPort(std::vector<formats::ConstantSetting> constants)
        : constants_(std::move(constants)) {}

    void load(Console& console, const SourceFile& source, Program program,
              const RunOptions& options);
    // True when a run under the options takes the machine's own loop: no operation grows a
    // stack, so whenever neither a step limit nor a trace is asked for.
    bool runs_plain(const RunOptions& options) const;
    void run(const RunOptions& options, TraceWriter& trace);

private:
    std::vector<formats::ConstantSetting> constants_;
};

}  // namespace vmlab::cli
