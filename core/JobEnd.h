// How a job's end becomes the process's exit code.
#pragma once

#include "core/CloneResult.h"

namespace bv {

// The desktop program ends every job with exit code 0; the command line
// ends so that a script can tell failure from success: 0 for success, 1 for
// a failed or refused job (a declined question included).
enum class ExitCodes { kDesktop, kCommandLine };

// The exit code when the compression library cannot be loaded: 2424 on
// Windows, as the program has always ended there. A Linux parent sees only
// the low 8 bits of an exit status, so 2424 would arrive as 120, which
// names nothing; there the code is 3, next after the command line's own.
#if defined(_WIN32)
constexpr int kLibraryErrorExitCode = 2424;
#else
constexpr int kLibraryErrorExitCode = 3;
#endif

// The exit code after the worker has announced `result`.
int JobExitCode(CloneResult result, ExitCodes policy);

// The exit code after the user declined a question of the job.
int DeclinedExitCode(ExitCodes policy);

}  // namespace bv
