// SIGINT and SIGTERM as the user's request to stop.
#pragma once

#include "platform/Platform.h"

namespace bv {

// Installs the handlers: a signal calls `routine`; when that returns false
// (or there is none), the process ends at once with code 1.
void LinuxWatchInterrupts(InterruptRoutine routine);

}  // namespace bv
