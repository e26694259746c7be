// Positional writes onto one device with several of them outstanding at
// once, their completions handed back in the order they were submitted.
//
// A write-through, unbuffered write returns only when its data are on the
// medium, so one write at a time leaves the device idle between requests.
// The queue keeps up to depth() writes going on a small pool of threads
// (each calls BlockDevice::WriteAt, which is safe from several threads for
// different offsets; on Windows the device's handle is opened for
// overlapped I/O, so that they are outstanding together there too). With depth 1 there are no threads: Submit writes on the
// calling thread and hands the completion back before it returns, exactly as
// a loop of one write after another does.
//
// Completions run on the calling thread only (inside Submit, MakeRoom,
// Poll and Drain), oldest first, so that a job counts, traces and reports
// the completed prefix in order. Once a write has failed, no write is
// started until that failure's completion has run (writes already going may
// complete); the completion decides whether the job goes on, and Stop()
// keeps every write not yet started from ever starting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Storage.h"

namespace bv {

// The writes a copy or restore keeps going at once unless told otherwise.
// On Windows the transfer handles are opened for overlapped I/O, so the
// threads' writes there reach the device together as they do on Linux.
constexpr std::size_t kDefaultWriteDepth = 8;
// A copy's writes need no decoding before them, so its queue alone sets its
// pace: on a write-through target every write waits for the device's flush,
// and with more of them outstanding the device takes them together (on
// direct-I/O loop devices 32 in flight came close to large unbuffered
// writes, 8 took a fifth to two fifths longer). A restore's slots go to its decoders
// instead: more than 8 writes there gained nothing, 32 lost time. Each
// thread reserves its stack (16 MiB on Windows): 32 of them take a quarter
// of a 32-bit process's 2 GiB, and a queue whose threads cannot all be
// started works with those there are.
constexpr std::size_t kDefaultCopyWriteDepth = 32;

// How one write ended, as its completion sees it.
struct WriteDone {
  std::uint64_t offset = 0;
  std::size_t size = 0;
  Transfer transfer;     // what WriteAt returned; nothing when not started
  bool started = false;  // false: Stop() came before it began
};

class WriteQueue {
 public:
  using Completion = std::function<void(const WriteDone&)>;

  // depth 0 is taken as 1. When the threads cannot be started, the queue
  // works with those there are (none: as depth 1).
  WriteQueue(BlockDevice& device, std::size_t depth);
  // Waits for the writes going, joins the threads; completions not yet run
  // are not run.
  ~WriteQueue();
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  std::size_t depth() const { return depth_; }

  // Starts writing `size` bytes at `offset` from `buffer`, which must stay
  // valid until `done` has run; then runs the completions that are ready
  // (with depth 1, this write's own). False, and nothing started, when the
  // queue was stopped, a failed write's completion is still to run, or
  // depth() writes are outstanding (MakeRoom first).
  bool Submit(std::uint64_t offset, const void* buffer, std::size_t size, Completion done);
  // Runs the completions that are ready, oldest first, without waiting.
  void Poll();
  // Runs completions, waiting for them in order, until fewer than depth()
  // writes are outstanding.
  void MakeRoom();
  // Runs every outstanding completion, waiting for each in order.
  void Drain();
  // No write that has not started yet will start; their completions still
  // run (started == false).
  void Stop();

  std::size_t Outstanding();

 private:
  enum class State : std::uint8_t { kQueued, kRunning, kDone };
  struct Request {
    WriteDone result;
    const void* buffer = nullptr;
    Completion done;
    State state = State::kQueued;
  };

  void Worker();
  bool RunReady(std::unique_lock<std::mutex>& lock, bool wait, std::size_t below);

  BlockDevice& device_;
  std::size_t depth_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable startWake_;  // a request was queued, a failure taken, or the end
  std::condition_variable doneWake_;   // a request is done
  std::deque<Request> requests_;       // submitted, completion not yet run; oldest first
  std::size_t started_ = 0;            // requests_[0 .. started_) were handed to a thread
  std::size_t failedUntaken_ = 0;      // failed writes whose completion has not run
  bool stopped_ = false;
  bool closing_ = false;
};

}  // namespace bv
