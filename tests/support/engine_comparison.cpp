/*
 * Plays the same bytecode on a reference stackmachine and on a second engine, and puts the first
 * visible disagreement into words. Both comparing methods begin with reset, let the reference run
 * first while an observer gathers into cells_ the addresses it is about to use, then run the other
 * engine and finish in difference. That order matters, because difference looks only at the cells
 * gathered by then, and the next reset zeroes just those cells. The free functions at the end of
 * each namespace block supply readable listings, the second machine and the option sets to try.
 */
#include "support/engine_comparison.h"

#include <cstdlib>

#include "compiler/compiler.h"

#if VMLAB_HAVE_JIT
#include "vm/jit/jit_stackmachine.h"
#endif

namespace vmlab {

namespace {

// Cells 0 to 31 are compared every time, so a stray write there by the other engine shows even
// when the reference never went near them.
constexpr int window = 32;

// Keeps cells_ to valid indexes: negative values and memory_size itself are refused, which lets
// difference index the reference's memory directly.
bool is_address(int value) {
    return value >= 0 && value < stackmachine::memory_size;
}

// The address a Load or Store about to run at the machine's counter will use.
void note_address(const stackmachine& machine, std::set<int>& addresses) {
    // The counter is used as an index just below and back() needs a non-empty stack, so both
    // conditions are tested first.
    if (!machine.running() || machine.vm_stack.empty())
        return;
    const auto type =
        machine.instructions[static_cast<std::size_t>(machine.instruction_counter)].type;
    if (type == StackmachineInstruction::Load || type == StackmachineInstruction::Store) {
        if (is_address(machine.vm_stack.back()))
            addresses.insert(machine.vm_stack.back());
    }
}

// Folds flags, counter and stack into one string, so a single comparison covers them all. A
// machine halted at 5 with 1 below 2 on its stack reads "halted at 5, stack 1 2". The fault kind
// counts only while exception_set is true.
std::string end_of(const stackmachine& machine) {
    std::ostringstream text;
    if (machine.exception_set) {
        text << "fault " << machine.exception_type;
    } else {
        text << (machine.not_halted ? "running/ran out" : "halted");
    }
    text << " at " << machine.instruction_counter << ", stack";
    for (int value : machine.vm_stack)
        text << ' ' << value;
    return text.str();
}

}  // namespace

std::string listing(const Bytecode& program) {
    std::ostringstream text;
    for (const StackmachineInstruction& instruction : program) {
        const auto* info = stackmachine_op_info(instruction.type);
        if (info != nullptr)
            text << info->mnemonic;
        else
            text << '?' << static_cast<int>(instruction.type);
        // Without an info record nothing tells whether an operand belongs to the instruction, so
        // it is printed: type 99 with data 7 reads "?99 7".
        if (info == nullptr || info->operand != StackmachineOperand::None) {
            text << ' ' << instruction.opt_data;
        }
        text << '\n';
    }
    return text.str();
}

namespace {

std::unique_ptr<fast_stackmachine> make_other(Engine engine, std::ostream* out,
                                              const EngineOptions& options) {
#if VMLAB_HAVE_JIT
    // VMLAB_NATIVE_COMPILER=pipeline runs every comparison of the native tier on its
    // optimizing pipeline (ctest's NativePipeline.* entries).
    const char* chosen = std::getenv("VMLAB_NATIVE_COMPILER");
    // Either source is enough, so the environment can turn the pipeline on but not off.
    const bool pipeline =
        options.pipeline || (chosen != nullptr && std::string(chosen) == "pipeline");
    if (engine == Engine::Jit)
        return std::make_unique<jit_stackmachine>(
            out,
            jit_stackmachine::jit_options{{}, PassOptions{options.disabled_passes, {}}, pipeline});
#endif
    (void)engine;
    (void)options;
    // Engine::Jit also ends up here in a build without the native tier.
    return std::make_unique<fast_stackmachine>(out);
}

}  // namespace

// Members are built in declaration order, so both streams exist before the machines are given
// their addresses.
EngineComparison::EngineComparison(Engine other, const EngineOptions& options)
    : name_(engine_name(other)),
      reference_(&reference_out_),
      other_(make_other(other, &other_out_, options)) {}

bool EngineComparison::ran_native() const {
#if VMLAB_HAVE_JIT
    if (const auto* native = dynamic_cast<const jit_stackmachine*>(other_.get()))
        return native->ran_native();
#endif
    return false;
}

void EngineComparison::reset() {
    reference_.reset();
    other_->reset();
    // Only the noted cells can have been written: clearing them is far cheaper than a new
    // memory for every comparison.
    for (int address : cells_) {
        reference_.set_memory(address, 0);
        other_->set_memory(address, 0);
    }
    reference_.instructions.clear();
    other_->instructions.clear();
    reference_out_.str("");
    other_out_.str("");
    // Emptied only now, because the loop above needed the last comparison's addresses to zero
    // them.
    cells_.clear();
    for (int address = 0; address < window; ++address)
        cells_.insert(address);
}

std::optional<std::string> EngineComparison::compare(const std::vector<Bytecode>& programs,
                                                     std::uint64_t max_steps,
                                                     fast_stackmachine::options options) {
    reset();
    other_->set_options(options);
    all_native_ = true;
    // One budget for the whole sequence: with max_steps 100 and a first program of 30 steps, the
    // second may take 70.
    std::uint64_t steps_left = max_steps;
    for (const Bytecode& program : programs) {
        for (const StackmachineInstruction& instruction : program) {
            if (is_address(instruction.opt_data))
                cells_.insert(instruction.opt_data);
        }
        reference_.set_program_text(program);
        // The first instruction is noted by hand, before the observer has had a call.
        note_address(reference_, cells_);
        std::uint64_t steps = 0;
        const bool stopped = reference_.interpret(steps_left, [&](int, const auto&) {
            ++steps;
            note_address(reference_, cells_);
        });
        // Leaves before the other engine sees this program, since its interpret call below carries
        // no step limit and might not end.
        if (stopped)
            return std::nullopt;
        steps_left -= steps;
        other_->set_program_text(program);
        // Asked before the run: a machine already stopped by an earlier program executes nothing,
        // and that must not count against all_native_.
        const bool runs = other_->running();
        other_->interpret();
        if (runs && !ran_native())
            all_native_ = false;
    }
    return difference();
}

std::string EngineComparison::compare_limited(const Bytecode& program, const run_limits& limits) {
    reset();
    for (const StackmachineInstruction& instruction : program) {
        if (is_address(instruction.opt_data))
            cells_.insert(instruction.opt_data);
    }
    reference_.set_program_text(program);
    note_address(reference_, cells_);
    const run_end reference_end =
        reference_.run(limits, [&](int, const auto&) { note_address(reference_, cells_); });
    other_->set_program_text(program);
    const run_end other_end = other_->run(limits);
    all_native_ = ran_native();
    // How the run ended is compared first, because equal stacks and counters could still hide
    // different reasons for stopping.
    if (reference_end != other_end) {
        return "run end: reference " + std::to_string(static_cast<int>(reference_end)) + ", " +
               name_ + " " + std::to_string(static_cast<int>(other_end));
    }
    // Each return in difference carries a string, so there is a value to take here.
    return *difference();
}

std::optional<std::string> EngineComparison::difference() const {
    if (reference_out_.str() != other_out_.str()) {
        return "output: reference \"" + reference_out_.str() + "\", " + name_ + " \"" +
               other_out_.str() + "\"";
    }
    const std::string reference_end = end_of(reference_);
    const std::string other_end = end_of(*other_);
    if (reference_end != other_end)
        return "end: reference " + reference_end + ", " + name_ + " " + other_end;
    // The set iterates in ascending order, so the lowest differing address is the one reported.
    for (int address : cells_) {
        if (reference_.memory[address] != other_->snapshot().memory.at(address)) {
            return "memory[" + std::to_string(address) + "]: reference " +
                   std::to_string(reference_.memory[address]) + ", " + name_ + " " +
                   std::to_string(other_->snapshot().memory.at(address));
        }
    }
    return std::string();
}

// Two dispatches times two times two gives 8 sets, from threaded with both techniques on to
// switched with both off.
std::vector<fast_stackmachine::options> all_fast_options() {
    using Dispatch = fast_stackmachine::dispatch;
    std::vector<fast_stackmachine::options> variants;
    for (Dispatch how : {Dispatch::threaded, Dispatch::switched}) {
        for (bool fuse : {true, false}) {
            for (bool thread : {true, false})
                variants.push_back({how, {fuse, thread}});
        }
    }
    return variants;
}

}  // namespace vmlab
