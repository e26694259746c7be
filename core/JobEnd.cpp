#include "core/JobEnd.h"

namespace bv {

int JobExitCode(CloneResult result, ExitCodes policy) {
  if (policy == ExitCodes::kDesktop) return 0;
  return result == CLONE_OK ? 0 : 1;
}

// For a script a declined job is a job that did not run.
int DeclinedExitCode(ExitCodes policy) { return policy == ExitCodes::kDesktop ? 0 : 1; }

}  // namespace bv
