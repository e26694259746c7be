// Handing a confirmed job to the worker on a terminal: the job first, then
// the flag, then the worker and the progress line.
#pragma once

#include "control/Worker.h"

namespace bv {

// What every job on a terminal does first, once its interrupt routine is in
// place: writes the library file (its log line opens the run; on failure
// the start error ends the process with `exitCodes`' code), logs "Init
// Program" and the devices' notes and allocates the field buffers. False,
// with "out of memory" on standard error, when those cannot be had.
bool PrepareTerminalJob(Prompts& prompts, ExitCodes exitCodes);

// Raises cloneRequested for `setup.request` (already written), starts the
// worker and the progress line and waits for the worker to end the process.
// The trace goes to standard output, or to standard error when standard
// output carries the image (`imageToStdout`); with `trace` false it is left
// out where its stream is a terminal (the progress line shows the job
// there). Returns 1 only when the worker cannot start.
int StartJobAndWait(WorkerSetup& setup, bool trace, bool imageToStdout = false);

}  // namespace bv
