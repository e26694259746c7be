// How a job's end becomes the process's exit code, and the common ending
// after the user declines a question of the copy or the restore.
#pragma once

#include "control/CloneResult.h"

namespace bv {

// The GUI ends every job with exit code 0. The command line sets this so that
// a script can tell failure from success: 0 for success, 1 for a failed or
// refused job (a declined question included).
void SetCommandLineExitCodes(bool enabled);
bool CommandLineExitCodes();

// The exit code after the worker has announced `result`.
int JobExitCode(CloneResult result);

// Shows the German-only notice "Der Klonvorgang wurde abgebrochen" (no owner,
// caption "Brevilon", OK) and ends the process: code 0 in the GUI, 1 on the
// command line. Never returns.
[[noreturn]] void EndAfterDeclinedQuestion();

}  // namespace bv
