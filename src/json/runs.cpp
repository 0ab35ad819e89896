#include "json/runs.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "compiler/pipeline.h"
#include "json/states.h"
#include "json/views.h"
#include "session/fault_words.h"
#include "session/machines.h"
#include "session/output_text.h"
#include "vm/engines.h"

namespace vmlab::json {

namespace {

using Clock = std::chrono::steady_clock;

// ---- Recording ---------------------------------------------------------------------------

// Thrown by an observer to end a run at a limit; the machines let it pass through.
struct StopRun {
    const char* status;
};

class Recorder {
public:
    Recorder(const RunRequest& request, const RunLimits& limits, const session::OutputText* output,
             int memory_cells)
        : limits_(limits),
          from_(request.from_step),
          memory_cells_(memory_cells),
          output_(output),
          deadline_(Clock::now() + limits.time_limit) {}

    json steps = json::array();
    json initial;
    std::vector<int> stack;  // the stack as the recorded steps leave it
    std::uint64_t executed = 0;

    // True when the step about to be observed is one that is recorded.
    bool recording() const { return executed >= from_; }
    bool begun() const { return !initial.is_null(); }

    void begin(const state_record& state) {
        initial = state_view(state, memory_cells_);
        if (state.stack)
            stack.assign(state.stack->begin(), state.stack->end());
        registers_ = state.registers;
        test_result_ = state.test_result;
        output_seen_ = output_size();
    }

    template <class Kind>
    void after_step(const session::ObservedStep<Kind>& done) {
        const bool recorded = recording();
        const state_record& state = done.after();
        ++executed;
        // Every step's cell, recorded or not: the pages written are counted from the start.
        const std::optional<int> written = done.written();
        if (written)
            count_page(*written);
        check_limits(state);
        if (!recorded) {
            if (executed == from_)
                begin(state);
            return;
        }
        json step = {{"step", executed - 1},
                     {"counter", done.counter()},
                     {"instruction", done.instruction()}};
        if (state.stack)
            record_stack(*state.stack, step);
        if (state.registers != registers_) {
            registers_ = state.registers;
            step["registers"] = register_values(state);
        }
        if (state.test_result != test_result_) {
            test_result_ = state.test_result;
            step["test_result"] = *test_result_;
        }
        if (written)
            step["memory"] = {*written, state.memory.at(*written)};
        if (output_ != nullptr && output_size() != output_seen_) {
            step["output"] = output_->view().substr(output_seen_);
            output_seen_ = output_size();
        }
        steps.push_back(std::move(step));
    }

    json end_view(const state_record& state) const { return state_view(state, memory_cells_); }

private:
    const RunLimits& limits_;
    std::uint64_t from_;
    int memory_cells_;
    const session::OutputText* output_;
    Clock::time_point deadline_;
    register_file registers_;
    std::optional<int> test_result_;
    std::size_t output_seen_ = 0;
    std::vector<bool> pages_;  // the pages of machine memory written so far
    std::uint64_t pages_written_ = 0;

    static constexpr std::size_t page_cells = 4096 / sizeof(int);

    void count_page(int cell) {
        if (limits_.max_machine_memory == 0 || !address_in_memory(cell))
            return;
        const auto page = static_cast<std::size_t>(cell) / page_cells;
        if (page >= pages_.size())
            pages_.resize(page + 1);
        if (pages_[page])
            return;
        pages_[page] = true;
        if (++pages_written_ * 4096 > limits_.max_machine_memory)
            throw StopRun{"memory-limit"};
    }

    std::size_t output_size() const { return output_ != nullptr ? output_->view().size() : 0; }

    void check_limits(const state_record& state) const {
        if (state.stack && state.stack->size() > limits_.max_stack)
            throw StopRun{"stack-limit"};
        if (output_size() > limits_.max_output)
            throw StopRun{"output-limit"};
        if (executed % 1024 != 0)
            return;
        if (Clock::now() > deadline_)
            throw StopRun{"time-limit"};
        if (limits_.stop != nullptr && limits_.stop->load(std::memory_order_relaxed))
            throw StopRun{"stopped"};
    }

    // A step changes only the top few values, so it is recorded as the number of values it
    // popped and the values it pushed in their place.
    void record_stack(std::span<const int> now, json& step) {
        const std::size_t common = std::min(stack.size(), now.size());
        std::size_t keep = common > 3 ? common - 3 : 0;
        while (keep < common && stack[keep] == now[keep])
            ++keep;
        const std::size_t popped = stack.size() - keep;
        if (popped != 0)
            step["pop"] = popped;
        if (keep < now.size()) {
            step["push"] =
                std::vector<int>(now.begin() + static_cast<std::ptrdiff_t>(keep), now.end());
        }
        stack.assign(now.begin(), now.end());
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
    const std::uint64_t asked =
        request.memory_size != 0 ? request.memory_size : limits.default_memory_size;
    const std::uint64_t largest =
        std::min<std::uint64_t>(limits.max_memory_size, machine_memory_cells);
    return static_cast<int>(
        std::clamp<std::uint64_t>(asked, 1, std::max<std::uint64_t>(largest, 1)));
}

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
    Recorder recorder(request, limits, output,
                      std::clamp(memory_cells, 0, limits.max_memory_cells));
    if (request.from_step == 0)
        recorder.begin(machine.snapshot());
    const std::uint64_t max_steps =
        std::min(request.max_steps == 0 ? limits.max_steps : request.max_steps, limits.max_steps);
    const std::uint64_t max_trace =
        std::min(request.max_trace == 0 ? limits.max_trace : request.max_trace, limits.max_trace);
    // from_step may be anything a request sends: saturate rather than wrap round.
    const std::uint64_t budget = request.from_step > max_steps - std::min(max_trace, max_steps)
                                     ? max_steps
                                     : request.from_step + std::min(max_trace, max_steps);
    std::string status;
    try {
        // The stack limit is the recorder's, which says so in the status.
        const run_end end = session::run_observed<Kind>(
            machine, {budget, std::numeric_limits<std::size_t>::max()},
            [&](const session::ObservedStep<Kind>& step) { recorder.after_step(step); });
        // A step limit short of the request's own is the trace's.
        if (end == run_end::step_limit && budget < max_steps)
            status = "trace-limit";
    } catch (const StopRun& stop) {
        status = stop.status;
    }
    const state_record end = machine.snapshot();
    if (!recorder.begun())
        recorder.begin(end);
    if (status.empty())
        status = status_name(end.end.value_or(run_end::ran_out));
    json end_view = recorder.end_view(end);
    end_view["status"] = status;
    end_view["steps"] = recorder.executed;
    const std::string words = session::fault_words(machine);
    end_view["fault_message"] = words.empty() ? json(nullptr) : json(words);
    json view = {{"ok", true},
                 {"error", nullptr},
                 {"machine", Kind::key},
                 {"register_names", Kind::register_names},
                 {"memory_size", end.memory.capacity},
                 {"initial", std::move(recorder.initial)},
                 {"steps", std::move(recorder.steps)},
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
    json program = request.with_program ? code_view(code, positions) : json();
    session::OutputText output;
    auto machine = Kind::load(std::move(code), setup_of(request, limits, &output));
    json view = record_run<Kind>(*machine, request, limits, &output, std::move(program),
                                 request.memory_cells);
    if (request.with_program)
        view["variables"] = std::move(variables);
    return view;
}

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
    const session::Setup setup = setup_of(request, limits);
    if (const std::optional<Diagnostic> error = Kind::too_long(image, setup.memory_cells))
        return failure(*error);
    const std::size_t image_cells = image.cells.size();
    auto machine = Kind::load(std::move(image.cells), setup);
    // The program is the image read as instructions from cell 0 on; data cells read as no-ops.
    json program = json::array();
    const std::size_t loaded = std::min(image_cells, machine->snapshot().memory.capacity);
    for (std::size_t address = 0; request.with_program && address < loaded;) {
        const int cell = machine->snapshot().memory.at(static_cast<std::int64_t>(address));
        program.push_back(program_entry(static_cast<std::int64_t>(address),
                                        machine->instruction_at(static_cast<int>(address)),
                                        nth(image.positions, address)));
        address += static_cast<std::size_t>(memorymachine_op_info(cell).cells);
    }
    return record_run<Kind>(*machine, request, limits, nullptr, std::move(program),
                            std::max(request.memory_cells, static_cast<int>(loaded)));
}

}  // namespace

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
    return {{"ok", false}, {"error", {{"message", "unknown machine"}}}};
}

namespace {

// The instructions a run of `code` takes under the step budget and the stack limit, counted on
// the reference machine apart from the timed runs (the count would slow the loop it measures).
// Only asked for a run that the reference ended within the limits that the engines keep too.
std::uint64_t count_steps(const std::vector<StackmachineInstruction>& code, const RunLimits& limits,
                          session::Setup setup) {
    session::OutputText ignored;
    setup.output = &ignored;
    setup.engine = Engine::Reference;
    const auto machine = session::StackMachine::load(code, setup);
    std::uint64_t steps = 0;
    machine->run({limits.max_timed_steps, limits.max_stack},
                 [&steps](int, const StackmachineInstruction&) { ++steps; });
    return steps;
}

// How a run ended, as the timing view compares it across the engines.
struct RunEnd {
    run_end end;
    int counter;
    int fault;  // the fault's kind, -1 for none
    std::vector<int> stack;
    bool operator==(const RunEnd&) const = default;
};

RunEnd end_of(const stackmachine& machine, run_end end) {
    return {end, machine.instruction_counter,
            machine.exception_set ? static_cast<int>(machine.exception_type) : -1,
            machine.vm_stack};
}

}  // namespace

json timing_view(std::string_view source, const RunLimits& limits, std::uint64_t memory_size) {
    Compilation compilation = compile(source, compile_options(limits));
    if (!compilation.ok())
        return {{"ok", false}, {"error", diagnostic_view(*compilation.error)}};
    const std::vector<StackmachineInstruction>& code = compilation.bytecode.code;

    // The reference engine runs in slices so that the time limit and the output cap hold; the
    // slices cost nothing next to the steps themselves.
    RunRequest sized;
    sized.memory_size = memory_size != 0 ? memory_size : limits.default_timed_memory_size;
    const session::Setup setup = setup_of(sized, limits);
    session::OutputText reference_output;
    session::Setup reference_setup = setup;
    reference_setup.output = &reference_output;
    auto reference = session::StackMachine::load(code, reference_setup);
    const auto deadline = Clock::now() + limits.time_limit;
    const std::uint64_t slice = 1 << 16;
    std::uint64_t budget = limits.max_timed_steps;
    const auto started = Clock::now();
    std::string status;
    // The step budget and the stack limit hold exactly (the faster engines keep them too); the
    // time and the output are looked at between slices.
    run_end reference_end = run_end::ran_out;
    while (reference->running()) {
        if (budget == 0) {
            status = "step-limit";
            reference_end = run_end::step_limit;
        } else if (Clock::now() > deadline) {
            status = "time-limit";
        } else if (reference_output.view().size() > limits.max_output) {
            status = "output-limit";
        } else if (limits.stop != nullptr && limits.stop->load(std::memory_order_relaxed)) {
            status = "stopped";
        }
        if (!status.empty())
            break;
        const std::uint64_t now = std::min(slice, budget);
        reference_end = reference->run_within({now, limits.max_stack});
        if (reference_end == run_end::stack_limit) {
            status = "stack-limit";
            break;
        }
        budget -= now;
    }
    const auto reference_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count();
    json engines = {{"reference", {{"ns", reference_ns}}}, {"fast", nullptr}, {"native", nullptr}};
    json view = {{"ok", true},
                 {"error", nullptr},
                 {"status", status.empty() ? "ran" : status},
                 {"steps", nullptr},
                 {"native_available", engine_available(Engine::Jit)}};
    // A run that the step budget or the stack limit stopped runs on the faster engines under
    // the same limits, which they keep at their own speed; one that the time or the output
    // stopped does not (those engines look at neither).
    if (status.empty() || status == "step-limit" || status == "stack-limit") {
        view["steps"] =
            status == "step-limit" ? limits.max_timed_steps : count_steps(code, limits, setup);
        const RunEnd expected = end_of(*reference, reference_end);
        bool same_output = true;
        bool same_end = true;
        for (const Engine engine : {Engine::Fast, Engine::Jit}) {
            if (!engine_available(engine))
                continue;
            session::OutputText output;
            session::Setup engine_setup = setup;
            engine_setup.output = &output;
            engine_setup.engine = engine;
            const std::unique_ptr<stackmachine> machine =
                session::StackMachine::load(code, engine_setup);
            const auto engine_started = Clock::now();
            const run_end end = machine->run_within({limits.max_timed_steps, limits.max_stack});
            const auto ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - engine_started)
                    .count();
            // The translation alone, timed apart after the run (which made the code and the
            // back end warm, as they are in the run): the least of a few tries.
            std::int64_t translate_ns = ns;
            for (int attempt = 0; attempt < 3; ++attempt) {
                const auto translation_started = Clock::now();
                translate_only(engine, code);
                translate_ns = std::min<std::int64_t>(
                    translate_ns, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      Clock::now() - translation_started)
                                      .count());
            }
            engines[engine == Engine::Fast ? "fast" : "native"] = {
                {"ns", ns},
                {"translate_ns", translate_ns},
                {"translated", ran_translated(*machine)}};
            same_output = same_output && output.view() == reference_output.view();
            same_end = same_end && end_of(*machine, end) == expected;
        }
        view["same_output"] = same_output;
        view["same_end"] = same_end;
    }
    view["engines"] = std::move(engines);
    view["memory_size"] = reference->snapshot().memory.capacity;
    view["output"] = reference_output.str().substr(0, 4096);
    return view;
}

}  // namespace vmlab::json
