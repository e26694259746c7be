#include "platform/linux/LinuxInterrupts.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/linux/LinuxTerminal.h"

namespace bv {

namespace {

std::atomic<InterruptRoutine> gRoutine{nullptr};
static_assert(std::atomic<InterruptRoutine>::is_always_lock_free,
              "the handler reads the routine in signal context");

void OnSignal(int) {
  if (TerminalQuestionPending()) {
    // Nothing has been opened or written while a question waits: leave
    // without running the job, and end the prompt's line.
    const char newline = '\n';
    ssize_t ignored = ::write(STDERR_FILENO, &newline, 1);
    (void)ignored;
    _exit(1);
  }
  if (InterruptRoutine routine = gRoutine.load()) routine();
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
