#include "device/WriteQueue.h"

#include <exception>
#include <utility>

namespace bv {

namespace {

bool Failed(const WriteDone& d) {
  return d.started && (!d.transfer.ok() || d.transfer.done < d.size);
}

}  // namespace

WriteQueue::WriteQueue(BlockDevice& device, std::size_t depth)
    : device_(device), depth_(depth == 0 ? 1 : depth) {
  if (depth_ == 1) return;
  for (std::size_t i = 0; i < depth_; ++i) {
    try {
      threads_.emplace_back(&WriteQueue::Worker, this);
    } catch (const std::exception&) {
      break;  // go on with the threads there are
    }
  }
  // One writer per write in flight; without any, Submit writes itself.
  depth_ = threads_.empty() ? 1 : threads_.size();
}

WriteQueue::~WriteQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    stopped_ = true;
  }
  startWake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WriteQueue::Worker() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    startWake_.wait(lock, [&] {
      return closing_ ||
             (started_ < requests_.size() && (stopped_ || failedUntaken_ == 0));
    });
    if (started_ < requests_.size() && stopped_) {
      // Never to be written: they complete as not started.
      for (; started_ < requests_.size(); ++started_) requests_[started_].state = State::kDone;
      doneWake_.notify_all();
      continue;
    }
    if (started_ >= requests_.size()) {
      if (closing_) return;
      continue;
    }
    // References into a deque stay valid while others are added or the
    // front is taken; this one is taken only once it is done.
    Request& r = requests_[started_++];
    r.state = State::kRunning;
    lock.unlock();
    const Transfer t = device_.WriteAt(r.result.offset, r.buffer, r.result.size);
    lock.lock();
    r.result.transfer = t;
    r.result.started = true;
    r.state = State::kDone;
    // Until its completion has run, nothing more starts.
    if (Failed(r.result)) ++failedUntaken_;
    doneWake_.notify_all();
  }
}

bool WriteQueue::Submit(std::uint64_t offset, const void* buffer, std::size_t size,
                        Completion done) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_ || failedUntaken_ > 0 || requests_.size() >= depth_) return false;
  requests_.emplace_back();
  Request& r = requests_.back();
  r.result.offset = offset;
  r.result.size = size;
  r.buffer = buffer;
  r.done = std::move(done);
  if (threads_.empty()) {
    ++started_;
    r.state = State::kRunning;
    lock.unlock();
    const Transfer t = device_.WriteAt(offset, buffer, size);
    lock.lock();
    r.result.transfer = t;
    r.result.started = true;
    r.state = State::kDone;
    if (Failed(r.result)) ++failedUntaken_;
  } else {
    startWake_.notify_one();
  }
  RunReady(lock, false, 0);
  return true;
}

bool WriteQueue::RunReady(std::unique_lock<std::mutex>& lock, bool wait, std::size_t below) {
  bool ran = false;
  for (;;) {
    if (requests_.empty()) return ran;
    if (requests_.front().state != State::kDone) {
      if (!wait || requests_.size() < below) return ran;
      doneWake_.wait(lock, [&] { return requests_.front().state == State::kDone; });
    }
    Request r = std::move(requests_.front());
    requests_.pop_front();
    if (started_ > 0) --started_;
    const bool failed = Failed(r.result);
    // The completion may take long (a failure's pause) and may call Stop():
    // the threads go on meanwhile.
    lock.unlock();
    if (r.done) r.done(r.result);
    lock.lock();
    ran = true;
    if (failed) {
      --failedUntaken_;
      startWake_.notify_all();
    }
  }
}

void WriteQueue::Poll() {
  std::unique_lock<std::mutex> lock(mutex_);
  RunReady(lock, false, 0);
}

void WriteQueue::MakeRoom() {
  std::unique_lock<std::mutex> lock(mutex_);
  RunReady(lock, true, depth_);
}

void WriteQueue::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  RunReady(lock, true, 1);
}

void WriteQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  startWake_.notify_all();
}

std::size_t WriteQueue::Outstanding() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

}  // namespace bv
