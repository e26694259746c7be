#include "platform/linux/LinuxInterrupts.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace bv {

namespace {

std::atomic<InterruptRoutine> gRoutine{nullptr};
static_assert(std::atomic<InterruptRoutine>::is_always_lock_free,
              "the handler reads the routine in signal context");

InterruptCause CauseOf(int signal) {
  switch (signal) {
    case SIGTERM: return InterruptCause::kTerminate;
    case SIGHUP: return InterruptCause::kHangup;
    default: return InterruptCause::kUser;
  }
}

void OnSignal(int signal) {
  InterruptRoutine routine = gRoutine.load();
  if (routine && routine(CauseOf(signal))) return;
  // The routine asks for the end at once (a question waits for its answer:
  // nothing has been opened or written): end the prompt's line and leave.
  const char newline = '\n';
  ssize_t ignored = ::write(STDERR_FILENO, &newline, 1);
  (void)ignored;
  _exit(1);
}

// A reader that went away is the writer's failure to report, never an end
// without a word: the write returns EPIPE once this returns.
void OnBrokenPipe(int) {
  const int saved = errno;
  InterruptRoutine routine = gRoutine.load();
  // Only the standard streams are pipes here; where both have lost their
  // reader (2>&1), it is standard output's loss.
  const InterruptCause cause =
      !LinuxStreamLostItsReader(STDOUT_FILENO) && LinuxStreamLostItsReader(STDERR_FILENO)
          ? InterruptCause::kErrorClosed
          : InterruptCause::kOutputClosed;
  // No line is ended here: the stream for it may be the one that is gone.
  if (!routine || !routine(cause)) _exit(1);
  errno = saved;
}

}  // namespace

bool LinuxStreamLostItsReader(int fd) {
  struct pollfd p {};
  p.fd = fd;
  p.events = POLLOUT;
  // A pipe without readers reports POLLERR, a socket whose peer has gone
  // POLLHUP; a file, a terminal or an open pipe neither.
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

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
  sigaction(SIGHUP, &action, nullptr);
  struct sigaction pipe {};
  pipe.sa_handler = OnBrokenPipe;
  sigemptyset(&pipe.sa_mask);
  pipe.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &pipe, nullptr);
}

}  // namespace bv
