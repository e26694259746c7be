#include "control/JobEnd.h"

#include <atomic>

#include "platform/Platform.h"

namespace bv {

namespace {
std::atomic<bool> gCommandLineExitCodes{false};
}  // namespace

void SetCommandLineExitCodes(bool enabled) { gCommandLineExitCodes.store(enabled); }
bool CommandLineExitCodes() { return gCommandLineExitCodes.load(); }

int JobExitCode(CloneResult result) {
  if (!CommandLineExitCodes()) return 0;
  return result == CLONE_OK ? 0 : 1;
}

void EndAfterDeclinedQuestion() {
  Os().MessageBox(nullptr, "Der Klonvorgang wurde abgebrochen", "Brevilon", kMbOk);
  // For a script a declined job is a job that did not run.
  Os().ExitProcess(CommandLineExitCodes() ? 1 : 0);
  // ExitProcess never returns; the compiler cannot see that through the
  // virtual call.
#if defined(__GNUC__)
  __builtin_unreachable();
#endif
}

}  // namespace bv
