#include "platform/linux/LinuxInterrupts.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>


namespace bv {

namespace {

std::atomic<InterruptRoutine> gRoutine{nullptr};
static_assert(std::atomic<InterruptRoutine>::is_always_lock_free,
              "the handler reads the routine in signal context");

void OnSignal(int) {
  InterruptRoutine routine = gRoutine.load();
  if (routine && routine()) return;
  // The routine asks for the end at once (a question waits for its answer:
  // nothing has been opened or written): end the prompt's line and leave.
  const char newline = '\n';
  ssize_t ignored = ::write(STDERR_FILENO, &newline, 1);
  (void)ignored;
  _exit(1);
}

}  // namespace

void LinuxWatchInterrupts(InterruptRoutine routine) {
  gRoutine.store(routine);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes are resumed: the job itself looks at the
  // abort request between blocks.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace bv
