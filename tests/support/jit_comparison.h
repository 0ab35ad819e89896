// Runs bytecode on the reference machine and on the native tier and tells how they differ,
// as EngineComparison does for the fast engine.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_comparison.h"
#include "vm/jit/jit_stackmachine.h"

namespace vmlab {

class JitComparison {
public:
    JitComparison();

    // nullopt when the step limit stopped the reference, an empty string when the machines
    // agree, and otherwise the first difference.
    std::optional<std::string> compare(const std::vector<Bytecode>& programs,
                                       std::uint64_t max_steps);

    // Whether the native code ran every program of the last comparison.
    bool all_native() const { return all_native_; }

private:
    std::ostringstream reference_out_;
    std::ostringstream jit_out_;
    stackmachine reference_;
    jit_stackmachine jit_;
    std::set<int> cells_;
    bool all_native_ = false;

    void reset();
    std::optional<std::string> difference() const;
};

}  // namespace vmlab
