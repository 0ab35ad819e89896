// The memory machine as the command line runs it: the image is its program and its data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.h"
#include "cli/machine_view.h"
#include "cli/run_options.h"
#include "cli/run_policy.h"
#include "cli/run_result.h"
#include "cli/source.h"
#include "cli/trace.h"
#include "vm/memorymachine/memorymachine.h"

namespace vmlab::cli {

class MemorymachinePort {
public:
    using Program = std::vector<int>;  // the cells from address 0 on
    static constexpr std::string_view machine_name = "memory machine";

    void load(Console& console, const SourceFile& source, Program cells);
    run_end run(const RunOptions& options, TraceWriter& trace);
    RunResult result(run_end end) const;
    bool ran_plain() const { return path_.ran_plain(); }
    MachineView view() const;
    // The fault at instruction `at` in words (cli/ports/fault_detail.h); empty when unknown.
    std::string fault_detail(std::int64_t at) const;

private:
    std::unique_ptr<memorymachine> machine_;
    RunPath path_;
};

}  // namespace vmlab::cli
