// SIGINT and SIGTERM as the user's request to stop.
#pragma once

#include "platform/Platform.h"

namespace bv {

// Installs the handlers: a signal calls `routine`, or, while a terminal
// question waits for its answer, ends the process at once with code 1.
void LinuxWatchInterrupts(InterruptRoutine routine);

}  // namespace bv
