/*
 * Runs a program on one of the five machines and writes the run as JSON, or times the stack
 * machine's engines on a compiled program. run_view picks the machine; its runner assembles or
 * compiles the text, lists the program, loads the machine and hands it to record_run. There the
 * session layer drives the steps and calls back into a StepWriter, which keeps the last state it
 * saw and writes just the differences. Input that does not assemble or compile returns early
 * through failure.
 */
#include "json/runs.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "compiler/pipeline.h"
#include "json/states.h"
#include "json/views.h"
#include "session/fault_words.h"
#include "session/machines.h"
#include "session/output_text.h"
#include "session/recording.h"
#include "session/timing.h"
#include "vm/engines.h"

namespace vmlab::json {

namespace {

// ---- Recording ---------------------------------------------------------------------------

// Writes a recorded run's states and steps: each step as what changed since the one before.
class StepWriter {
public:
    // output may be null, for a machine whose output is not followed; when given, it must outlive
    // the writer, which keeps the pointer.
    StepWriter(const session::OutputText* output, int memory_cells)
        : memory_cells_(memory_cells), output_(output) {}

    json steps = json::array();
    json initial;

    // Must come before the first write: it sets the state that the first recorded step is compared
    // with. Output printed in the steps before recording counts as seen, so the first step does
    // not repeat it.
    void begin(const state_record& state) {
        initial = state_view(state, memory_cells_);
        if (state.stack)
            stack_.assign(state.stack->begin(), state.stack->end());
        registers_ = state.registers;
        test_result_ = state.test_result;
        output_seen_ = output_size();
    }

    // A key is present only where the step changed something, so a reader must carry the old value
    // forward when "registers", "push" or "output" is missing.
    template <class Kind>
    void write(const session::ObservedStep<Kind>& done, std::uint64_t number) {
        const state_record& state = done.after();
        json step = {
            {"step", number}, {"counter", done.counter()}, {"instruction", done.instruction()}};
        if (state.stack)
            record_stack(*state.stack, step);
        // One changed register writes the whole list again, so a reader can replace its registers
        // without working out which one moved.
        if (state.registers != registers_) {
            registers_ = state.registers;
            step["registers"] = register_values(state);
        }
        if (state.test_result != test_result_) {
            test_result_ = state.test_result;
            step["test_result"] = *test_result_;
        }
        // A pair of the cell written and its value after the step, such as [5, 42]. It is recorded
        // even when the cell held that value before.
        if (const std::optional<int> written = done.written())
            step["memory"] = {*written, state.memory.at(*written)};
        // Only the text added since the last recorded step goes in: with 4 bytes seen and 6 now,
        // the last 2 are written.
        if (output_ != nullptr && output_size() != output_seen_) {
            step["output"] = output_->view().substr(output_seen_);
            output_seen_ = output_size();
        }
        steps.push_back(std::move(step));
    }

    json end_view(const state_record& state) const { return state_view(state, memory_cells_); }

private:
    int memory_cells_;
    const session::OutputText* output_;
    std::vector<int> stack_;  // the stack as the recorded steps leave it
    register_file registers_;
    std::optional<int> test_result_;
    std::size_t output_seen_ = 0;

    std::size_t output_size() const { return output_ != nullptr ? output_->view().size() : 0; }

    // A step changes only the top few values, so it is recorded as the number of values it
    // popped and the values it pushed in their place.
    void record_stack(std::span<const int> now, json& step) {
        // The comparison starts three values below the shorter height, which keeps the cost of
        // comparing small on a deep stack. It relies on a step leaving everything deeper
        // untouched; an instruction reaching further down would need a larger number here, or its
        // change would be lost.
        const std::size_t common = std::min(stack_.size(), now.size());
        std::size_t keep = common > 3 ? common - 3 : 0;
        while (keep < common && stack_[keep] == now[keep])
            ++keep;
        // Going from [1, 2, 3, 4, 5] to [1, 2, 3, 9], common is 4 and keep goes from 1 to 3, where
        // 4 and 9 differ. That gives "pop" 2 and "push" [9].
        const std::size_t popped = stack_.size() - keep;
        if (popped != 0)
            step["pop"] = popped;
        if (keep < now.size()) {
            step["push"] =
                std::vector<int>(now.begin() + static_cast<std::ptrdiff_t>(keep), now.end());
        }
        stack_.assign(now.begin(), now.end());
    }
};

json program_entry(std::int64_t index, const std::string& text, SourcePosition at) {
    return {{"index", index}, {"text", text}, {"line", at.line}, {"column", at.column}};
}

CompileOptions compile_options(const RunLimits& limits) {
    CompileOptions options;
    options.max_bytecode = limits.max_bytecode;
    return options;
}

json failure(const Diagnostic& error) {
    return {{"ok", false}, {"error", diagnostic_view(error)}};
}

// The memory a request's machine is given: the request's size, else the limits' default, at
// most the limits' largest (and never more than a machine can have).
int memory_size_of(const RunRequest& request, const RunLimits& limits) {
    // A size of 0 in the request means none was named, so it takes the default and never reaches
    // the clamp as 0.
    const std::uint64_t asked =
        request.memory_size != 0 ? request.memory_size : limits.default_memory_size;
    const std::uint64_t largest =
        std::min<std::uint64_t>(limits.max_memory_size, machine_memory_cells);
    // The upper bound is raised to at least 1 because std::clamp needs it no lower than the lower
    // bound. With a max_memory_size of 0 the result is a machine of 1 cell.
    return static_cast<int>(
        std::clamp<std::uint64_t>(asked, 1, std::max<std::uint64_t>(largest, 1)));
}

// run_stack is the one caller that passes an output; the stream is held by pointer and must live
// as long as the machine loaded with it.
session::Setup setup_of(const RunRequest& request, const RunLimits& limits,
                        std::ostream* output = nullptr) {
    session::Setup setup;
    setup.memory_cells = memory_size_of(request, limits);
    setup.output = output;
    setup.engine = Engine::Reference;
    setup.constants = request.constants;
    return setup;
}

// Runs a machine under the request's limits, recording the steps from request.from_step on.
template <class Kind>
json record_run(typename Kind::Machine& machine, const RunRequest& request, const RunLimits& limits,
                const session::OutputText* output, json program, int memory_cells) {
    // The number of cells comes from the request, so it is brought into range here: with the
    // default limits 5000 becomes 1024, and a negative number becomes 0.
    StepWriter writer(output, std::clamp(memory_cells, 0, limits.max_memory_cells));
    // The first callback gets the state where recording starts, the second each recorded step with
    // its number. The numbers count from the start of the run, so that an answer continuing a run
    // can be joined to the one before.
    const session::RecordEnd ended = session::record_steps<Kind>(
        machine,
        {limits.max_steps, limits.max_trace, limits.max_output, limits.max_stack, limits.time_limit,
         limits.max_machine_memory, limits.stop},
        {request.from_step, request.max_steps, request.max_trace}, output,
        [&](const state_record& state) { writer.begin(state); },
        [&](const session::ObservedStep<Kind>& step, std::uint64_t number) {
            writer.write(step, number);
        });
    // Taken after the run, so it also holds changes made by steps that were executed but not
    // recorded.
    const state_record end = machine.snapshot();
    json end_view = writer.end_view(end);
    // state_view leaves these out, since it knows only the machine's state and not which limit
    // ended the recording.
    end_view["status"] = ended.status;
    end_view["steps"] = ended.executed;
    const std::string words = session::fault_words(machine);
    end_view["fault_message"] = words.empty() ? json(nullptr) : json(words);
    json view = {{"ok", true},
                 {"error", nullptr},
                 {"machine", Kind::key},
                 {"register_names", Kind::register_names},
                 {"memory_size", end.memory.capacity},
                 {"initial", std::move(writer.initial)},
                 {"steps", std::move(writer.steps)},
                 {"output", output != nullptr ? output->str() : ""},
                 {"end", std::move(end_view)}};
    // A page stepping through a large program has it from its first answer already.
    if (request.with_program)
        view["program"] = std::move(program);
    return view;
}

// ---- The machines ------------------------------------------------------------------------

json run_stack(const RunRequest& request, const RunLimits& limits) {
    using Kind = session::StackMachine;
    Kind::Program code;
    std::vector<SourcePosition> positions;
    // A listing declares no variables, so for one this stays an empty list.
    json variables = json::array();
    if (request.listing) {
        ListingAssembly assembly = Kind::assemble(request.text);
        if (assembly.error)
            return failure(*assembly.error);
        code = std::move(assembly.program);
        positions = std::move(assembly.positions);
    } else {
        Compilation compilation = compile(request.text, compile_options(limits));
        if (!compilation.ok())
            return failure(*compilation.error);
        code = std::move(compilation.bytecode.code);
        positions = std::move(compilation.bytecode.positions);
        variables = variables_view(compilation);
    }
    // The program has to be written before the load below, which moves the code away.
    json program = request.with_program ? code_view(code, positions) : json();
    // Declared before the machine, so that it is destroyed after it: the machine's setup points to
    // it.
    session::OutputText output;
    auto machine = Kind::load(std::move(code), setup_of(request, limits, &output));
    json view = record_run<Kind>(*machine, request, limits, &output, std::move(program),
                                 request.memory_cells);
    if (request.with_program)
        view["variables"] = std::move(variables);
    return view;
}

// An index without a position gets a default one, so a short position list does not fail.
SourcePosition nth(const std::vector<SourcePosition>& positions, std::size_t index) {
    return index < positions.size() ? positions[index] : SourcePosition{};
}

// The program of an assembly of one instruction an index, each as the machine writes it.
template <class Kind, class Assembly>
json program_of(const Assembly& assembly) {
    json program = json::array();
    for (std::size_t i = 0; i < assembly.program.size(); ++i) {
        program.push_back(program_entry(static_cast<std::int64_t>(i),
                                        Kind::text(assembly.program[i]),
                                        nth(assembly.positions, i)));
    }
    return program;
}

// The register machines and the byte-sized machine: one instruction an index.
template <class Kind>
json run_assembled(const RunRequest& request, const RunLimits& limits) {
    // The kinds used here differ in their programs but share the names assemble, program,
    // positions, text and load, which is all this template asks of them.
    auto assembly = Kind::assemble(request.text);
    if (assembly.error)
        return failure(*assembly.error);
    json program = request.with_program ? program_of<Kind>(assembly) : json();
    auto machine = Kind::load(std::move(assembly.program), setup_of(request, limits));
    return record_run<Kind>(*machine, request, limits, nullptr, std::move(program),
                            request.memory_cells);
}

json run_memory(const RunRequest& request, const RunLimits& limits) {
    using Kind = session::MemoryMachine;
    MemoryImage image = Kind::assemble(request.text);
    if (image.error)
        return failure(*image.error);
    // Made before the load because the image must be checked against the size the machine will
    // really have, after the limits are applied.
    const session::Setup setup = setup_of(request, limits);
    if (const std::optional<Diagnostic> error = Kind::too_long(image, setup.memory_cells))
        return failure(*error);
    // Read now, since the cells are moved into the machine on the next line.
    const std::size_t image_cells = image.cells.size();
    auto machine = Kind::load(std::move(image.cells), setup);
    // The program is the image read as instructions from cell 0 on; data cells read as no-ops.
    json program = json::array();
    // The listing stops at the end of the image or of the memory, whichever is first.
    const std::size_t loaded = std::min(image_cells, machine->snapshot().memory.capacity);
    // Without with_program the condition fails at once and the program stays empty.
    for (std::size_t address = 0; request.with_program && address < loaded;) {
        const int cell = machine->snapshot().memory.at(static_cast<std::int64_t>(address));
        program.push_back(program_entry(static_cast<std::int64_t>(address),
                                        machine->instruction_at(static_cast<int>(address)),
                                        nth(image.positions, address)));
        // Steps over the operands as well, so the indices are cell addresses and may skip: an
        // instruction of 2 cells at address 4 is followed by the entry for 6.
        address += static_cast<std::size_t>(memorymachine_op_info(cell).cells);
    }
    // Shows at least the whole image: one of 40 cells is drawn in full though the request asks for
    // 16. The limit in record_run still applies.
    return record_run<Kind>(*machine, request, limits, nullptr, std::move(program),
                            std::max(request.memory_cells, static_cast<int>(loaded)));
}

}  // namespace

// Compares with machine_name, so the two cannot disagree on a spelling. The match is exact, and a
// new kind must also be added to this list to be found.
std::optional<MachineKind> machine_from_name(std::string_view name) {
    for (MachineKind kind : {MachineKind::stack, MachineKind::register_, MachineKind::inlined,
                             MachineKind::bytesized, MachineKind::memory}) {
        if (machine_name(kind) == name)
            return kind;
    }
    return std::nullopt;
}

std::string_view machine_name(MachineKind kind) {
    switch (kind) {
        case MachineKind::stack: return "stack";
        case MachineKind::register_: return "register";
        case MachineKind::inlined: return "inlined";
        case MachineKind::bytesized: return "bytesized";
        case MachineKind::memory: return "memory";
    }
    // Reached only by a value that is none of the enumerators.
    return "unknown";
}

json run_view(const RunRequest& request, const RunLimits& limits) {
    switch (request.machine) {
        case MachineKind::stack: return run_stack(request, limits);
        case MachineKind::register_:
            return run_assembled<session::RegisterMachine>(request, limits);
        case MachineKind::inlined:
            return run_assembled<session::InlinedRegisterMachine>(request, limits);
        case MachineKind::bytesized:
            return run_assembled<session::BytesizedMachine>(request, limits);
        case MachineKind::memory: return run_memory(request, limits);
    }
    // No text has been read at this point, so the error has a message and no position.
    return {{"ok", false}, {"error", {{"message", "unknown machine"}}}};
}

json timing_view(std::string_view source, const RunLimits& limits, std::uint64_t memory_size) {
    Compilation compilation = compile(source, compile_options(limits));
    if (!compilation.ok())
        return {{"ok", false}, {"error", diagnostic_view(*compilation.error)}};
    // Serves only to carry the memory size into setup_of, which still applies max_memory_size. The
    // default is filled in here because setup_of would turn a 0 into the default for recorded
    // runs.
    RunRequest sized;
    sized.memory_size = memory_size != 0 ? memory_size : limits.default_timed_memory_size;
    const session::Timing timing =
        session::time_engines(compilation.bytecode.code,
                              {limits.max_timed_steps, limits.max_stack, limits.max_output,
                               limits.time_limit, limits.stop},
                              setup_of(sized, limits));
    // An engine without a time gives null, which a reader can tell from a measured time of 0.
    const auto engine_view = [](const std::optional<session::EngineTime>& time) -> json {
        if (!time)
            return nullptr;
        return {{"ns", time->ns},
                {"runs", time->runs},
                {"measurable", time->measurable},
                {"translate_ns", time->translate_ns},
                {"translated", time->translated}};
    };
    // "status" is "ran" unless something stopped the timing, and then names it. The output is cut
    // to its first 4096 bytes.
    json view = {{"ok", true},
                 {"error", nullptr},
                 {"status", timing.stopped_by.empty() ? "ran" : timing.stopped_by},
                 {"steps", timing.steps ? json(*timing.steps) : json(nullptr)},
                 {"native_available", engine_available(Engine::Jit)},
                 {"engines",
                  {{"reference",
                    {{"ns", timing.reference.ns},
                     {"runs", timing.reference.runs},
                     {"measurable", timing.reference.measurable}}},
                   {"fast", engine_view(timing.fast)},
                   {"native", engine_view(timing.native)}}},
                 {"memory_size", timing.memory_size},
                 {"output", timing.output.substr(0, 4096)}};
    // The comparisons are left out, not set to false, when the engines did not run, so a missing
    // key does not read as a difference.
    if (timing.engines_ran()) {
        view["same_output"] = timing.same_output;
        view["same_end"] = timing.same_end;
    }
    return view;
}

}  // namespace vmlab::json
