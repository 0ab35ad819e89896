// The byte-sized-instruction machine as the command line runs it, with its constant table.
#pragma once

#include <array>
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
#include "vm/bytesized-instructions/small-instructions-stackmachine.h"

namespace vmlab::cli {

struct ConstantSetting {
    int index;
    int value;
};

class BytesizedPort {
public:
    using Program = std::vector<si_stackmachine::instruction>;
    static constexpr std::string_view machine_name = "byte-sized machine";
    static constexpr int constant_table_size = 10;

    explicit BytesizedPort(std::vector<ConstantSetting> constants)
        : constants_(std::move(constants)) {}

    void load(Console& console, const SourceFile& source, Program program);
    run_end run(const RunOptions& options, TraceWriter& trace);
    RunResult result(run_end end) const;
    bool ran_plain() const { return path_.ran_plain(); }
    MachineView view();
    // The fault at instruction `at` in words (cli/ports/fault_detail.h); empty when unknown.
    std::string fault_detail(std::int64_t at) const;

private:
    std::vector<ConstantSetting> constants_;
    std::unique_ptr<si_stackmachine> machine_;
    std::array<int, 4> registers_{};
    RunPath path_;
};

}  // namespace vmlab::cli
