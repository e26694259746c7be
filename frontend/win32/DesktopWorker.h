// The desktop's worker thread: the shared record's side of a job. It polls
// cloneRequested every 1000 ms, runs the job the selection dialog handed
// over, announces its result in a box owned by the main window while the
// progress window reads the record, and then ends the process, as the
// desktop program always has.
#pragma once

#include "core/JobEnd.h"
#include "core/Prompts.h"
#include "frontend/DesktopStartup.h"

namespace bv {

// The thread routine (a bv::ThreadRoutine) over a DesktopJob. Logs "Start
// Worker-Thread", waits for cloneRequested, runs the job and ends the
// process with EndDesktopJob. Never returns.
unsigned long DesktopWorkerRoutine(void* job);

// Sleeps 1000 ms at a time until cloneRequested is set.
void WaitForCloneRequest();

// What the desktop does after the job has ended, then the end of the
// process (exit code 0 after every job, kLibraryErrorExitCode when the
// library was unusable):
//   finished: AnnounceResult, then the record's end: list indices -1,
//             cloneFinished 1, cloneRequested 0, mainWindow minimised;
//   declined: the German notice (no owner), nothing else;
//   library unusable: LibraryErrorText on standard error, no window.
[[noreturn]] void EndDesktopJob(Prompts& prompts, const JobEnd& end);

}  // namespace bv
