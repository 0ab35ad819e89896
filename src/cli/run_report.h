// What every run reports when it stops: the fault or limit message, the state when asked, and
// the exit status.
#pragma once

#include "cli/console.h"
#include "cli/machine_view.h"
#include "cli/run_options.h"
#include "cli/run_result.h"
#include "cli/source.h"

namespace vmlab::cli {

int finish_run(Console& console, const SourceFile& source, const RunResult& result,
               const MachineView& machine, const RunOptions& options);

}  // namespace vmlab::cli
