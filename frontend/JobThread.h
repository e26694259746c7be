// The threads a front end starts and joins itself: the job's, and those that
// watch it (the progress line, the cancel question). Each gets the stack
// every thread of the program has (16 MiB reserved: the operations keep
// their buffers on it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "control/Job.h"

namespace bv {

class OwnedThread {
 public:
  OwnedThread();
  ~OwnedThread();  // joins a thread still running
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;

  // Starts `body` on a new thread. False when the thread cannot be made
  // (then nothing runs); a thread already started is joined first.
  bool Start(std::function<void()> body);
  // Waits until the body has returned; nothing when no thread runs.
  void Join();

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// Tells a watching thread to stop: it waits between its looks with
// WaitFor, which returns at once when Stop is called.
class StopSignal {
 public:
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  // Waits up to `milliseconds`; true when Stop was called.
  bool WaitFor(std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(milliseconds),
                             [this] { return stopped_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool stopped_ = false;
};

// Runs `job` on a thread of the caller's and waits for its end. The thread
// logs "Start Worker-Thread" before the job's own lines. False, with `end`
// untouched, when the thread cannot be made.
bool RunJobOnItsThread(Job& job, JobEnd* end);

}  // namespace bv
