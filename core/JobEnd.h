// How a job ends, and how its end becomes the process's exit code. The job
// itself never ends the process: it returns a JobEnd, and the front end
// tells what it has to tell and ends with the code it chooses from it.
#pragma once

#include "core/CloneResult.h"
#include "core/JobOutcome.h"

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

enum class JobEndKind {
  kFinished,        // the job ran and has a result to announce
  kDeclined,        // the user answered No to one of its questions: nothing was done
  kCodecUnusable,   // the compression library did not load or lacks an entry point
};

struct JobEnd {
  JobEndKind kind = JobEndKind::kFinished;
  JobOutcome outcome;  // meaningful for kFinished
};

// The exit code the process ends with after `end`: JobExitCode of the result
// for a finished job, DeclinedExitCode for a declined one, and
// kLibraryErrorExitCode whatever the policy when the library was unusable.
int ExitCodeOf(const JobEnd& end, ExitCodes policy);

}  // namespace bv
