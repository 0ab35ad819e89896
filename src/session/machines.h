// Each machine as every front end drives it: how its text is assembled, how a program is
// loaded into a new machine sized and set up as asked, how one executed step reads (its
// instruction as text, the cell it wrote), the names of its registers and its faults in words.
// The command line's ports and the JSON views are both written over these, so that a run, a
// trace and a fault read the same wherever they are shown.
//
// One description per machine, all of one shape:
//   Machine, Program, Observed   the machine, what it loads, what its observer is handed
//   name                         "stack machine", for messages
//   key                          "stack", as requests name it
//   assemble(text)               the program with its positions, or the first error
//   load(program, setup)         a new machine holding the program
//   register_names               its registers in its own order (none for a machine without)
// and run_observed() runs any of them, handing each step to the caller as a Step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/bytesized_assembly.h"
#include "formats/memory_image.h"
#include "formats/registermachine_assembly.h"
#include "formats/stackmachine_listing_reader.h"
#include "vm/bytesized-instructions/small-instructions-stackmachine.h"
#include "vm/common/memory_block.h"
#include "vm/common/run.h"
#include "vm/engines.h"
#include "vm/inlined-inner-loop/inlined-registermachine.h"
#include "vm/memorymachine/memorymachine.h"
#include "vm/registermachine/registermachine.h"
#include "vm/stackmachine/stackmachine.h"

namespace vmlab::session {

// How a new machine is set up: what each machine reads of it is said beside the field.
struct Setup {
    // The cells of the machine's memory, from 1 to machine_memory_cells; an address at or past
    // the last faults as one past the full memory does.
    int memory_cells = machine_memory_cells;
    std::ostream* output = nullptr;  // the stack machine's printed values (none: discarded)
    Engine engine = Engine::Reference;
    std::string perf_map;             // the native tier names its code in this file when set
    std::array<int, 10> constants{};  // the byte-sized machine's constant table
    // The native tier: its optimizing pipeline rather than its translator, and the passes of
    // that pipeline to leave out.
    bool pipeline = false;
    std::set<std::string, std::less<>> disabled_passes;
};

// The memory a setup asks for, kept to what a machine can have.
int memory_cells_of(const Setup& setup);

// One executed step as every view shows it: where it ran, its instruction as the machine's
// text format writes it, and the memory cell it wrote, if any.
struct Step {
    int counter = 0;
    std::string instruction;
    std::optional<int> written;
};

struct StackMachine {
    using Machine = stackmachine;
    using Program = std::vector<StackmachineInstruction>;
    using Observed = StackmachineInstruction;
    static constexpr std::string_view name = "stack machine";
    static constexpr std::string_view key = "stack";
    static constexpr std::array<std::string_view, 0> register_names{};

    // A listing; a source program is compiled by compiler/pipeline.h instead.
    static ListingAssembly assemble(std::string_view text);
    // On the setup's engine (the reference when that one is not built here).
    static std::unique_ptr<Machine> load(Program program, const Setup& setup);
    static std::string text(const Observed& instruction);
};

template <class RegisterMachine>
struct RegisterMachineOf {
    using Machine = RegisterMachine;
    using Program = std::vector<registermachine_isa::instruction>;
    using Observed = registermachine_isa::instruction;
    static constexpr bool inlined = std::is_same_v<Machine, inlined_registermachine>;
    static constexpr std::string_view name =
        inlined ? "inlined register machine" : "register machine";
    static constexpr std::string_view key = inlined ? "inlined" : "register";
    static constexpr std::array<std::string_view, 5> register_names{"reg_a", "reg_b", "reg_c",
                                                                    "reg_d", "reg_e"};

    static RegistermachineAssembly assemble(std::string_view text);
    static std::unique_ptr<Machine> load(Program program, const Setup& setup);
    static std::string text(const Observed& instruction);
};

using RegisterMachine = RegisterMachineOf<registermachine>;
using InlinedRegisterMachine = RegisterMachineOf<inlined_registermachine>;

struct BytesizedMachine {
    using Machine = si_stackmachine;
    using Program = std::vector<si_stackmachine::instruction>;
    using Observed = si_stackmachine::instruction;
    static constexpr std::string_view name = "byte-sized machine";
    static constexpr std::string_view key = "bytesized";
    static constexpr std::array<std::string_view, 4> register_names{"r1", "r2", "r3", "r4"};

    static SiAssembly assemble(std::string_view text);
    static std::unique_ptr<Machine> load(Program program, const Setup& setup);
    static std::string text(const Observed& instruction);
};

struct MemoryMachine {
    using Machine = memorymachine;
    using Program = std::vector<int>;  // the cells from address 0 on
    using Observed = memorymachine::step_record;
    static constexpr std::string_view name = "memory machine";
    static constexpr std::string_view key = "memory";
    static constexpr std::array<std::string_view, 0> register_names{};

    static MemoryImage assemble(std::string_view text);
    // The error of an image longer than a memory of memory_cells cells, placed at the first
    // cell that has no room: cut short, the program would run without the cells it was
    // written with. None when it fits.
    static std::optional<Diagnostic> too_long(const MemoryImage& image, int memory_cells);
    // Cells of the image past the machine's memory are left out (too_long tells first).
    static std::unique_ptr<Machine> load(Program cells, const Setup& setup);
    static std::string text(const Observed& done) { return done.instruction; }
};

namespace detail {

// What a step wrote is read from the state after it, with the top of the stack before it for
// the instructions that take their address from there (a store pops it).
struct StackBefore {
    std::size_t depth = 0;
    int top = 0;

    void take(const state_record& state) {
        depth = state.stack ? state.stack->size() : 0;
        top = depth != 0 ? state.stack->back() : 0;
    }
    std::optional<int> address_of_store() const {
        return depth >= 2 ? std::optional<int>(top) : std::nullopt;
    }
};

std::optional<int> written(const StackMachine::Machine&, const StackmachineInstruction& done,
                           const StackBefore& before);
std::optional<int> written(const registermachine&, const registermachine_isa::instruction& done,
                           const StackBefore& before);
std::optional<int> written(const inlined_registermachine&,
                           const registermachine_isa::instruction& done, const StackBefore& before);
std::optional<int> written(const si_stackmachine& machine, si_stackmachine::instruction done,
                           const StackBefore& before);
std::optional<int> written(const memorymachine&, const memorymachine::step_record& done,
                           const StackBefore& before);

}  // namespace detail

// One step as its observer sees it, once it ran: the text and the cell are worked out only
// when asked for, so that a run observed for its limits alone pays for neither.
template <class Kind>
class ObservedStep {
public:
    ObservedStep(const typename Kind::Machine& machine, int counter,
                 const typename Kind::Observed& done, const detail::StackBefore& before,
                 const state_record& after)
        : machine_(machine), counter_(counter), done_(done), before_(before), after_(after) {}

    int counter() const { return counter_; }
    std::string instruction() const { return Kind::text(done_); }
    std::optional<int> written() const { return detail::written(machine_, done_, before_); }
    // The machine's state after the step.
    const state_record& after() const { return after_; }
    Step step() const { return {counter_, instruction(), written()}; }

private:
    const typename Kind::Machine& machine_;
    int counter_;
    const typename Kind::Observed& done_;
    const detail::StackBefore& before_;
    const state_record& after_;
};

// Runs the machine's step-counted run under `limits`, handing each step to
// each(const ObservedStep<Kind>&) once it ran. An exception thrown by `each` ends the run and
// passes through, leaving the machine as that step left it.
template <class Kind, class Each>
run_end run_observed(typename Kind::Machine& machine, const run_limits& limits, const Each& each) {
    detail::StackBefore before;
    before.take(machine.snapshot());
    return machine.run(limits, [&](int counter, const typename Kind::Observed& done) {
        const state_record after = machine.snapshot();
        each(ObservedStep<Kind>(machine, counter, done, before, after));
        before.take(after);
    });
}

}  // namespace vmlab::session
