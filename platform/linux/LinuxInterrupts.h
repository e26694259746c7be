// The signals that interrupt the program: SIGINT, SIGTERM and SIGHUP as
// requests to stop, and SIGPIPE, which a write to a pipe whose reader went
// away raises, as a failed write.
#pragma once

#include "platform/Platform.h"

namespace bv {

// Installs the handlers. SIGINT, SIGTERM and SIGHUP call `routine` with
// kUser, kTerminate and kHangup. SIGPIPE never ends the process: the write
// that raised it fails with EPIPE, and `routine` is called with
// kErrorClosed when standard error has lost its reader and standard output
// has not, else with kOutputClosed. When `routine` returns false (or there is none), the
// process ends at once with code 1. A later call only changes the routine.
void LinuxWatchInterrupts(InterruptRoutine routine);

// Whether a write to descriptor `fd` would meet a pipe or socket whose
// other end is gone (signal-safe: one poll, no waiting).
bool LinuxStreamLostItsReader(int fd);

}  // namespace bv
