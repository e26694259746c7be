// Handing a confirmed job to the worker on a terminal: the job first, then
// the flag, then the worker and the progress line.
#pragma once

#include "control/Worker.h"

namespace bv {

// Raises cloneRequested for `setup.request` (already written), starts the
// worker and the progress line and waits for the worker to end the process.
// With `trace` false and standard output a terminal, the engine's trace is
// left out (the progress line shows the job). Returns 1 only when the
// worker cannot start.
int StartJobAndWait(WorkerSetup& setup, bool trace);

}  // namespace bv
