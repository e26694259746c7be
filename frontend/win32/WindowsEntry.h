// The Windows program's one entry, for both of its builds: the desktop
// build (brevilon.exe, no console of its own) and the console build
// (brevilon.com, which a console's "brevilon" finds first).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace bv {

// With a job word (any argument) runs the command line in the console the
// program was started from; without one runs the desktop program. The
// console build leaves a console that is its own (a double-click) before
// it shows the dialogs. Never returns: the process ends with the run's code.
[[noreturn]] void RunWindowsProgram(HINSTANCE instance, bool consoleBuild);

}  // namespace bv
