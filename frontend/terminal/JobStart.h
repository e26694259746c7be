// A confirmed job on a terminal: the library's source, the job on a thread
// of its own with the progress line beside it, and the telling of its end.
#pragma once

#include "control/Job.h"
#include "control/JobRequest.h"
#include "core/JobEnd.h"
#include "core/Prompts.h"

namespace bv {

// Where jobs on a terminal take their compression library from: the
// system's library linked into the program where the platform has one
// (Linux), else the program's own library file at State().libraryPath
// (Windows), which PrepareTerminalJob writes out.
CodecSource TerminalCodec();

// What every job on a terminal does first, once its interrupt routine is in
// place: where the library is a file of the program's own, writes it out
// (its log line opens the run); with the linked library nothing is written.
// Stores the library's source in `codec` (when given), logs "Init Program"
// and the devices' notes and allocates the field buffers. False when the
// library file cannot be written (the start error was told) or, with "out of
// memory" on standard error, when the buffers cannot be had: the run ends
// then as a job that did not run (JobExitCode of CLONE_FAILED).
bool PrepareTerminalJob(Prompts& prompts, CodecSource* codec = nullptr);

// Raises cloneRequested for `request`, runs it on a thread of its own with
// the progress line beside it, waits for both, tells how the job ended
// (TellJobEnd) and returns the exit code by `exitCodes` (ExitCodeOf). The
// trace goes to standard output, or to standard error when standard output
// carries the image (`imageToStdout`); with `trace` false it is left out
// where standard output is a terminal (the progress line shows the job
// there) and whenever standard output carries the image.
// Returns 1 when the job's thread cannot start.
int RunTerminalJob(const JobRequest& request, Prompts& prompts, const CodecSource& codec,
                   ExitCodes exitCodes, bool trace, bool imageToStdout = false);

}  // namespace bv
