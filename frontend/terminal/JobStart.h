// Handing a confirmed job to the worker on a terminal: the job first, then
// the flag, then the worker and the progress line.
#pragma once

#include "control/Worker.h"

namespace bv {

// Where jobs on a terminal take their compression library from: the
// system's library linked into the program where the platform has one
// (Linux), else the program's own library file (Windows).
LinkedCodec TerminalCodec();

// What every job on a terminal does first, once its interrupt routine is in
// place: where the library is a file of the program's own, writes it out
// (its log line opens the run; on failure the start error ends the process
// with `exitCodes`' code); with the linked library nothing is written.
// Stores the library's source in `setup` (when given), logs "Init Program"
// and the devices' notes and allocates the field buffers. False, with "out
// of memory" on standard error, when those cannot be had.
bool PrepareTerminalJob(Prompts& prompts, ExitCodes exitCodes, WorkerSetup* setup = nullptr);

// Raises cloneRequested for `setup.request` (already written), starts the
// worker and the progress line and waits for the worker to end the process.
// The trace goes to standard output, or to standard error when standard
// output carries the image (`imageToStdout`); with `trace` false it is left
// out where its stream is a terminal (the progress line shows the job
// there). Returns 1 only when the worker cannot start.
int StartJobAndWait(WorkerSetup& setup, bool trace, bool imageToStdout = false);

}  // namespace bv
