// The register machine and its inlined variant as the command line runs them.
#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "cli/console.h"
#include "cli/machine_view.h"
#include "cli/run_options.h"
#include "cli/run_policy.h"
#include "cli/run_result.h"
#include "cli/source.h"
#include "cli/trace.h"
#include "vm/inlined-inner-loop/inlined-registermachine.h"
#include "vm/registermachine/registermachine.h"

namespace vmlab::cli {

class RegistermachinePort {
public:
    using Program = std::vector<registermachine_isa::instruction>;
    static constexpr std::string_view machine_name = "register machine";

    void load(Console& console, const SourceFile& source, Program program);
    run_end run(const RunOptions& options, TraceWriter& trace);
    RunResult result(run_end end) const;
    MachineView view();
    bool ran_plain() const { return path_.ran_plain(); }

private:
    std::unique_ptr<registermachine> machine_;
    std::array<int, 5> registers_{};
    RunPath path_;
};

class InlinedRegistermachinePort {
public:
    using Program = std::vector<registermachine_isa::instruction>;
    static constexpr std::string_view machine_name = "inlined register machine";

    // Warns when the program is longer than the machine's window.
    void load(Console& console, const SourceFile& source, Program program);
    run_end run(const RunOptions& options, TraceWriter& trace);
    RunResult result(run_end end) const;
    MachineView view();
    bool ran_plain() const { return path_.ran_plain(); }

private:
    std::unique_ptr<inlined_registermachine> machine_;
    std::array<int, 5> registers_{};
    RunPath path_;
};

}  // namespace vmlab::cli
