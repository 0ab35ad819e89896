// Helpers shared by the fuzz targets: the invariant check that aborts, and a stack machine
// kept for the whole process. Building a machine means a 400 MB zero-filled block, which
// AddressSanitizer poisons and unpoisons in full on every allocation and release (about 0.1 s
// each); one machine, put back into its fresh state after every input, keeps the runs cheap
// and every input independent of the ones before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "vm/stackmachine/stackmachine.h"

namespace vmlab::fuzz {

// Every run stops after this many instructions; loops of the program's own are not a hang.
inline constexpr std::uint64_t step_limit = 1u << 14;

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A broken invariant: libFuzzer records the input that led here as a crash.
[[noreturn]] inline void violation(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "invariant violated: %s%s%s\n", what, detail.empty() ? "" : ": ",
                 detail.c_str());
    std::abort();
}

inline void check(bool holds, const char* what, const std::string& detail = {}) {
    if (!holds)
        violation(what, detail);
}

// The process's one stack machine, returned to its state after construction before each run.
class ReusedStackmachine {
public:
    // Runs `program` from a fresh state for at most step_limit instructions. `before_step` is
    // called with the machine before each instruction runs (the counter on it).
    template <typename BeforeStep>
    bool run(std::vector<StackmachineInstruction> program, BeforeStep before_step) {
        reset();
        machine_.set_program_text(std::move(program));
        const auto observe = [&](int, const StackmachineInstruction&) { look_ahead(before_step); };
        look_ahead(before_step);
        return machine_.interpret(step_limit, observe);
    }

    const stackmachine& machine() const { return machine_; }
    std::string output() const { return out_.str(); }

private:
    std::ostringstream out_;
    stackmachine machine_{&out_};
    std::vector<int> written_;  // the cells the last run may have stored to

    // Only a Store writes memory, so noting its address before it runs is enough to clear
    // everything the run wrote afterwards.
    template <typename BeforeStep>
    void look_ahead(BeforeStep& before_step) {
        if (!machine_.running())
            return;
        const StackmachineInstruction next =
            machine_.instructions[static_cast<std::size_t>(machine_.instruction_counter)];
        const std::vector<int>& stack = machine_.vm_stack;
        if (next.type == StackmachineInstruction::Store && stack.size() >= 2 && stack.back() >= 0 &&
            stack.back() < stackmachine::memory_size)
            written_.push_back(stack.back());
        before_step(machine_);
    }

    void reset() {
        for (int address : written_)
            machine_.set_memory(address, 0);
        written_.clear();
        machine_.reset();
        out_.str({});
    }
};

// The program of an input to the targets that compare the engines: its first byte chooses
// it. Even: a generated source program (the seed from the next four bytes), compiled. Odd: a
// listing decoded from the rest, three bytes an instruction (opcode, then a 16-bit operand),
// at most 64 of them. Nothing for an input too short to say.
std::optional<std::vector<StackmachineInstruction>> engine_program(const std::uint8_t* data,
                                                                   std::size_t size);

// The reference runs at most this many steps of such a program; the faster engine then runs
// only what the reference finished, so a listing that loops for ever is no hang.
inline constexpr std::uint64_t engine_steps = 100000;

// Runs a program that the compiler-shape check accepted and holds it to what that check
// promises: the machine's stack is as deep as the analysis says before every instruction, no
// stack fault happens, and a run that ends leaves the stack empty.
void run_verified(ReusedStackmachine& runner, const std::vector<StackmachineInstruction>& program);

// Runs any program; only the sanitizers judge it.
void run_unverified(ReusedStackmachine& runner,
                    const std::vector<StackmachineInstruction>& program);

}  // namespace vmlab::fuzz
