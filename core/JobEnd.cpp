#include "core/JobEnd.h"

namespace bv {

int JobExitCode(CloneResult result, ExitCodes policy) {
  if (policy == ExitCodes::kDesktop) return 0;
  return result == CLONE_OK ? 0 : 1;
}

// For a script a declined job is a job that did not run.
int DeclinedExitCode(ExitCodes policy) { return policy == ExitCodes::kDesktop ? 0 : 1; }

int ExitCodeOf(const JobEnd& end, ExitCodes policy) {
  switch (end.kind) {
    case JobEndKind::kCodecUnusable:
      return kLibraryErrorExitCode;
    case JobEndKind::kDeclined:
      return DeclinedExitCode(policy);
    case JobEndKind::kFinished:
      break;
  }
  return JobExitCode(end.outcome.result, policy);
}

}  // namespace bv
