// The register machine and its inlined variant as the command line runs them.
#pragma once

#include <string_view>
#include <type_traits>
#include <vector>

#include "cli/console.h"
#include "cli/ports/machine_port.h"
#include "cli/run_options.h"
#include "cli/source.h"
#include "cli/trace.h"
#include "session/machines.h"

namespace vmlab::cli {

// The register machine and its inlined variant are run, traced and shown the same way; the
// inlined machine's window is the little that differs. Defined for these two machines only.
template <class Machine>
class RegisterPort : public MachinePort<Machine> {
public:
    using Kind = session::RegisterMachineOf<Machine>;
    using Program = typename Kind::Program;
    static constexpr bool inlined = Kind::inlined;
    static constexpr std::string_view machine_name = Kind::name;

    // The inlined machine warns when the program is longer than its window.
    void load(Console& console, const SourceFile& source, Program program,
              const RunOptions& options);
    // True when a run under the options takes the machine's own loop: a program without an
    // operation that grows the stack cannot outgrow any limit.
    bool runs_plain(const RunOptions& options) const;
    void run(const RunOptions& options, TraceWriter& trace);
};

using RegistermachinePort = RegisterPort<registermachine>;
using InlinedRegistermachinePort = RegisterPort<inlined_registermachine>;

}  // namespace vmlab::cli
