// Handing a confirmed job to the worker on a terminal: the job first, then
// the flag, then the worker and the progress line.
#pragma once

#include "control/Worker.h"

namespace bv {

// Raises cloneRequested for `setup.request` (already written), starts the
// worker and the progress line and waits for the worker to end the process.
// The trace goes to standard output, or to standard error when standard
// output carries the image (`imageToStdout`); with `trace` false it is left
// out where its stream is a terminal (the progress line shows the job
// there). Returns 1 only when the worker cannot start.
int StartJobAndWait(WorkerSetup& setup, bool trace, bool imageToStdout = false);

}  // namespace bv
