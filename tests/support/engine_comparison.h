// Runs bytecode on the reference machine and on a faster engine (the fast engine or the native
// tier) and tells how they differ.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <memory>

#include "vm/engines.h"
#include "vm/fast/fast_stackmachine.h"
#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab {

using Bytecode = std::vector<StackmachineInstruction>;

// Runs the programs one after another on one machine of each engine (each later program
// starts from the state the one before left: counter, stack, memory, flags), and compares the
// output, the end (flags, fault kind, counter), the stack and the memory cells the programs
// can reach: the first 32, every address a Load or Store of the reference run used and every
// pushed value that is an address. The reference runs at most max_steps instructions in all.
//
// The two machines are kept from one comparison to the next and put back to their fresh state
// before each (the memory by clearing the cells the last one compared), since making a machine
// costs its memory block.
class EngineComparison {
public:
    // other is Fast or Jit (the native tier is a fast engine that compiles what it can).
    // The options reach the native tier (the passes it leaves out).
    explicit EngineComparison(Engine other = Engine::Fast, const EngineOptions& options = {});

    // nullopt when the step limit stopped the reference, an empty string when the engines
    // agree, and otherwise the first difference. The options choose the fast engine's
    // techniques (for the native tier, those of its fallback).
    std::optional<std::string> compare(const std::vector<Bytecode>& programs,
                                       std::uint64_t max_steps,
                                       fast_stackmachine::options options = {});

    // One program from the fresh state, on the reference's step-counted loop and on the other
    // engine's run under the same limits (run(limits)): an empty string when they end alike
    // (how the run ended included), and otherwise the first difference.
    std::string compare_limited(const Bytecode& program, const run_limits& limits);

    // For the native tier: whether native code ran every program of the last comparison.
    bool all_native() const { return all_native_; }

private:
    std::string name_;  // of the other engine, in messages
    std::ostringstream reference_out_;
    std::ostringstream other_out_;
    stackmachine reference_;
    std::unique_ptr<fast_stackmachine> other_;
    std::set<int> cells_;  // the cells the last comparison looked at
    bool all_native_ = false;

    bool ran_native() const;
    void reset();
    std::optional<std::string> difference() const;
};

// The listing, one instruction a line, for messages.
std::string listing(const Bytecode& program);

// The fast engine's options in every combination: each dispatch, with and without each of the
// translation's techniques.
std::vector<fast_stackmachine::options> all_fast_options();

}  // namespace vmlab
