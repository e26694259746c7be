// The record that the main thread, the worker and the progress thread share.
//
// Flags and the progress value are atomics: a plain shared field written by
// one thread and polled by another is a data race in C++. The job itself is
// not kept here: the front end hands the worker a request of its own before
// it raises `cloneRequested` (a release store), and the worker reads it only
// after it has seen the flag (an acquire load). `statusText` is published
// under a lock so that no reader sees half a line.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/Bz2Entries.h"
#include "platform/Platform.h"

namespace bv {

// User-interface language: 0 = German, 1 = English.
using UiLanguage = int;
constexpr UiLanguage kGerman = 0;
constexpr UiLanguage kEnglish = 1;

// Chooses a text by language: German for 0, English for every other value.
inline const char* Pick(UiLanguage language, const char* german, const char* english) {
  return language == kGerman ? german : english;
}

// What a running job is doing, for displays that tell it in words of their
// own (the terminal's progress line); the desktop shows statusText.
enum class JobStage : std::uint8_t { kNone, kCopying, kSaving, kRestoring, kVerifying, kChecking };

constexpr int kFieldBufferCount = 1000;
constexpr int kFieldBufferSize = 1024;
constexpr int kStatusTextSize = 1024;
constexpr int kPathTextSize = 1024;

class StatusText {
 public:
  // Replaces the line (cut to 1023 characters).
  void Set(const char* text);
  // Copies the current line into `out` (at most size-1 characters, terminated).
  void Get(char* out, std::size_t size) const;

 private:
  mutable std::mutex lock_;
  char text_[kStatusTextSize] = {};
};

struct CloneState {
  std::atomic<UiLanguage> language{kGerman};
  void* instance = nullptr;
  std::atomic<WindowHandle> mainWindow{nullptr};
  char (*fieldBuffers)[kFieldBufferSize] = nullptr;  // kFieldBufferCount buffers
  char workingDirectory[kPathTextSize] = {};
  char libraryPath[kPathTextSize] = {};
  // The library's entry points are not kept here: the engine looks them up
  // for its job and hands them to the image operations.

  // The rows chosen in the selection lists, -1 for none; the job itself
  // travels to the worker as a request of its own.
  std::atomic<int> sourceListIndex{-1};
  std::atomic<int> targetListIndex{-1};

  std::atomic<std::uint8_t> cloneRequested{0};
  std::atomic<std::uint8_t> cloneFinished{0};
  std::atomic<std::uint8_t> abortRequested{0};
  // Why abortRequested was raised: kUser for the user's own cancel (the
  // default, also for a cancel confirmed in a window), else what ended the
  // job without the user's word (a signal, an output whose reader left).
  std::atomic<InterruptCause> abortCause{InterruptCause::kUser};
  std::atomic<double> progressPercent{0.0};
  // The bytes of the job's source done so far and in all (0 while unknown),
  // for the progress line's figures beside the percentage.
  std::atomic<std::uint64_t> progressBytesDone{0};
  std::atomic<std::uint64_t> progressBytesTotal{0};
  // The job's total cannot be known before its end (an image read from a
  // stream): no percentage and no remaining time mean anything then.
  std::atomic<bool> progressTotalUnknown{false};
  StatusText statusText;
  std::atomic<JobStage> progressStage{JobStage::kNone};
  std::atomic<std::int64_t> progressStartTime{0};
  std::atomic<std::uintptr_t> progressTimer{0};
};

// The one process-wide record.
CloneState& State();

// Raises abortRequested for `cause`; the first cause of a run is the one
// kept. Signal-safe (lock-free atomics only).
void RequestAbort(InterruptCause cause);

// A new stage of the job: its progress starts again from 0 bytes of
// `total` (0: not known yet).
void EnterJobStage(JobStage stage, std::uint64_t total = 0);

// The job's progress: `done` of `total` bytes (0: unknown, the percentage
// stays), with the percentage the progress displays show.
void ReportProgressBytes(std::uint64_t done, std::uint64_t total);

// Restores every field to its value at process start (tests use it between
// cases; the program never calls it).
void ResetState();

}  // namespace bv
