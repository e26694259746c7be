/*
 * Holds the single shared record and the functions that update it in a fixed order. The status
 * line passes under a mutex, while abort and progress use atomics alone, so RequestAbort must not
 * touch statusText.
 */
#include "core/CloneState.h"

#include <cstring>

namespace bv {

void StatusText::Set(const char* text) {
  std::lock_guard<std::mutex> hold(lock_);
  std::size_t n = text ? std::strlen(text) : 0;
  if (n > sizeof(text_) - 1) n = sizeof(text_) - 1;
  // A null text has length 0 and is never read; it clears the line.
  if (n) std::memcpy(text_, text, n);
  text_[n] = '\0';
}

void StatusText::Get(char* out, std::size_t size) const {
  if (!out || size == 0) return;
  std::lock_guard<std::mutex> hold(lock_);
  std::size_t n = std::strlen(text_);
  if (n > size - 1) n = size - 1;
  std::memcpy(out, text_, n);
  out[n] = '\0';
}

namespace {
CloneState gState;
}

CloneState& State() { return gState; }

static_assert(std::atomic<InterruptCause>::is_always_lock_free &&
                  std::atomic<std::uint8_t>::is_always_lock_free,
              "RequestAbort runs in signal handlers");

void RequestAbort(InterruptCause cause) {
  CloneState& s = gState;
  if (s.abortRequested.load()) return;
  // The cause is stored before the flag, so a thread that sees the flag also finds its cause.
  s.abortCause.store(cause);
  s.abortRequested.store(1);
}

void EnterJobStage(JobStage stage, std::uint64_t total) {
  CloneState& s = gState;
  s.progressBytesDone = 0;
  s.progressBytesTotal = total;
  s.progressPercent = 0.0;
  // Stored last: whoever sees the new stage finds the old figures already cleared.
  s.progressStage = stage;
}

void ReportProgressBytes(std::uint64_t done, std::uint64_t total) {
  CloneState& s = gState;
  s.progressBytesDone = done;
  // Keeps the earlier total and avoids dividing by zero. With a total, 512 of 2048 gives 25.0.
  if (total == 0) return;
  s.progressBytesTotal = total;
  s.progressPercent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
}

void ResetState() {
  CloneState& s = gState;
  s.language = kGerman;
  s.instance = nullptr;
  s.mainWindow = nullptr;
  // fieldBuffers is allocated once and never released; keep it.
  std::memset(s.workingDirectory, 0, sizeof s.workingDirectory);
  std::memset(s.libraryPath, 0, sizeof s.libraryPath);
  s.sourceListIndex = -1;
  s.targetListIndex = -1;
  s.cloneRequested = 0;
  s.cloneFinished = 0;
  // Until this is cleared, RequestAbort ignores further causes.
  s.abortRequested = 0;
  s.abortCause = InterruptCause::kUser;
  s.progressPercent = 0.0;
  s.progressBytesDone = 0;
  s.progressBytesTotal = 0;
  s.progressTotalUnknown = false;
  s.statusText.Set("");
  s.progressStage = JobStage::kNone;
  s.progressStartTime = 0;
  s.progressTimer = 0;
}

}  // namespace bv
