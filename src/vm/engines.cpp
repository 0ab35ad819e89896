/*
 * Turns an engine choice into a machine, a trial translation or a name. The native tier's code is
 * compiled in only under VMLAB_HAVE_JIT, so callers need no conditionals of their own. Both
 * make_stackmachine and translate_only ask engine_available first, and report an engine that
 * cannot run by null or false. No state is kept between calls.
 */
#include "vm/engines.h"

#ifdef _WIN32
#include <filesystem>
#endif

#include "vm/fast/fast_stackmachine.h"
#if VMLAB_HAVE_JIT
#include "vm/jit/ir/compile.h"
#include "vm/jit/jit_stackmachine.h"
#include "vm/jit/target/target.h"
#endif

namespace vmlab {

bool engine_available(Engine engine) {
    switch (engine) {
        case Engine::Reference:
        case Engine::Fast: return true;
        case Engine::Jit:
#if VMLAB_HAVE_JIT
            // Being built in is not enough: the tier itself is asked at run time.
            return jit_stackmachine::available();
#else
            return false;
#endif
    }
    return false;
}

// Linux profilers read /tmp/perf-PID.map; Windows has no /tmp, so the map goes to the
// temporary directory there.
std::string perf_map_path(std::string_view process) {
    const std::string name = "perf-" + std::string(process) + ".map";
#ifdef _WIN32
    // temp_directory_path throws when it finds no usable directory, so this branch can fail where
    // the other cannot.
    return (std::filesystem::temp_directory_path() / name).string();
#else
    return "/tmp/" + name;
#endif
}

Engine default_engine() {
    // Either answer is available, so make_stackmachine never returns null for it on that ground.
    return engine_available(Engine::Jit) ? Engine::Jit : Engine::Fast;
}

std::unique_ptr<stackmachine> make_stackmachine(Engine engine, std::ostream* vm_out,
                                                const EngineOptions& options) {
    if (!engine_available(engine))
        return nullptr;
    switch (engine) {
        case Engine::Reference: return std::make_unique<stackmachine>(vm_out, options.memory_cells);
        case Engine::Fast:
            return std::make_unique<fast_stackmachine>(vm_out, fast_stackmachine::options{},
                                                       options.memory_cells);
        case Engine::Jit:
#if VMLAB_HAVE_JIT
            return std::make_unique<jit_stackmachine>(
                vm_out,
                jit_stackmachine::jit_options{
                    options.perf_map, PassOptions{options.disabled_passes, {}}, options.pipeline},
                options.memory_cells);
#else
            break;
#endif
    }
    return nullptr;
}

bool translate_only(Engine engine, const std::vector<StackmachineInstruction>& program) {
    // An empty program is turned away here, before any translator sees it.
    if (!engine_available(engine) || program.empty())
        return false;
    switch (engine) {
        case Engine::Reference: return false;
        case Engine::Fast: return translate_for_fast(program, 0, 0).has_value();
        case Engine::Jit:
#if VMLAB_HAVE_JIT
            // As a run translates by default: the translator where it has a back end (x86-64),
            // else the pipeline onto the host's target.
            if (const std::unique_ptr<JitEmitter> emitter = make_host_emitter())
                return translate_for_jit(program, 0, 0, *emitter).has_value();
            if (const std::unique_ptr<Target> target = make_host_target())
                return compile_for_target(program, 0, 0, *target).has_value();
#endif
            return false;
    }
    return false;
}

bool ran_translated(const stackmachine& machine) {
#if VMLAB_HAVE_JIT
    // A native machine gets its whole answer here, so a run on its fallback counts as false and
    // never reaches the fast engine's test below.
    if (const auto* native = dynamic_cast<const jit_stackmachine*>(&machine))
        return native->ran_native();
#endif
    // The pointer cast gives null for a machine of another type, which makes the plain interpreter
    // false.
    const auto* fast = dynamic_cast<const fast_stackmachine*>(&machine);
    return fast != nullptr && fast->ran_translated();
}

std::string_view engine_name(Engine engine) {
    switch (engine) {
        case Engine::Reference: return "reference";
        case Engine::Fast: return "fast";
        case Engine::Jit: return "jit";
    }
    return "";
}

std::optional<Engine> engine_from_name(std::string_view name) {
    // A new engine must be added to this list too, or its name will not be read back. Names match
    // exactly: "fast" fails against "reference" and matches next, while "Fast" gives nullopt. A
    // name is recognized even when its engine is unavailable.
    for (Engine engine : {Engine::Reference, Engine::Fast, Engine::Jit}) {
        if (engine_name(engine) == name)
            return engine;
    }
    return std::nullopt;
}

}  // namespace vmlab
