// How a job's end becomes the process's exit code.
#pragma once

#include "core/CloneResult.h"

namespace bv {

// The desktop program ends every job with exit code 0; the command line
// ends so that a script can tell failure from success: 0 for success, 1 for
// a failed or refused job (a declined question included).
enum class ExitCodes { kDesktop, kCommandLine };

// The exit code after the worker has announced `result`.
int JobExitCode(CloneResult result, ExitCodes policy);

// The exit code after the user declined a question of the job.
int DeclinedExitCode(ExitCodes policy);

}  // namespace bv
