// The register machine and its inlined variant as the command line runs them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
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

// The register machine and its inlined variant are run, traced and shown the same way; the
// source file settles the little that differs (where each keeps its counter and its end, and
// the inlined machine's window). Defined for these two machines only.
template <class Machine>
class RegisterPort {
public:
    using Program = std::vector<registermachine_isa::instruction>;
    static constexpr bool inlined = std::is_same_v<Machine, inlined_registermachine>;
    static constexpr std::string_view machine_name =
        inlined ? "inlined register machine" : "register machine";

    // The inlined machine warns when the program is longer than its window.
    void load(Console& console, const SourceFile& source, Program program);
    run_end run(const RunOptions& options, TraceWriter& trace);
    RunResult result(run_end end) const;
    MachineView view();
    // The fault at instruction `at` in words (cli/ports/fault_detail.h); empty when unknown.
    std::string fault_detail(std::int64_t at) const;
    bool ran_plain() const { return path_.ran_plain(); }

private:
    std::unique_ptr<Machine> machine_;
    std::array<int, 5> registers_{};
    RunPath path_;
};

using RegistermachinePort = RegisterPort<registermachine>;
using InlinedRegistermachinePort = RegisterPort<inlined_registermachine>;

}  // namespace vmlab::cli
