#include "device/BlockPipeline.h"

#include <algorithm>

#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <thread>

namespace bv {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The stages are called through these: a stage that throws is a programming
// error, and noexcept turns it into std::terminate right at the call instead
// of an exception unwinding through a thread with others waiting on it.
PipelineEngine::ReadVerdict CallRead(const PipelineEngine::ReadFn& read, std::size_t slot,
                                     std::uint64_t sequence) noexcept {
  return read(slot, sequence);
}
void CallWork(const PipelineEngine::WorkFn& work, std::size_t slot, std::size_t part) noexcept {
  work(slot, part);
}
std::size_t CallParts(const PipelineEngine::PartsFn& parts, std::size_t slot) noexcept {
  if (!parts) return 1;
  const std::size_t n = parts(slot);
  return n ? n : 1;
}
bool CallWrite(const PipelineEngine::WriteFn& write, std::size_t slot) noexcept {
  return write(slot);
}
PipelineEngine::ReadVerdict CallFetch(const PipelineEngine::FetchFn& fetch,
                                      std::size_t slot) noexcept {
  return fetch(slot);
}

// The verdict of a slot from its two read stages: an end is never undone.
PipelineEngine::ReadVerdict Stronger(PipelineEngine::ReadVerdict a, PipelineEngine::ReadVerdict b) {
  using V = PipelineEngine::ReadVerdict;
  if (a == V::kNothing || b == V::kNothing) return V::kNothing;
  if (a == V::kLast || b == V::kLast) return V::kLast;
  return V::kFilled;
}

// `bytes` bytes starting at a multiple of kPipelineAlignment, inside a block
// that `holder` owns. Over-allocating by hand instead of aligned operator
// new keeps the behaviour the same on every runtime, the 32-bit Windows one
// included. False when the memory cannot be had.
bool AllocateAligned(std::size_t bytes, std::unique_ptr<std::uint8_t[]>& holder,
                     std::uint8_t** aligned) {
  *aligned = nullptr;
  if (bytes == 0) return true;
  if (bytes > std::numeric_limits<std::size_t>::max() - (kPipelineAlignment - 1)) return false;
  holder.reset(new (std::nothrow) std::uint8_t[bytes + kPipelineAlignment - 1]);
  if (!holder) return false;
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(holder.get());
  const std::uintptr_t mask = static_cast<std::uintptr_t>(kPipelineAlignment - 1);
  *aligned = holder.get() + (((at + mask) & ~mask) - at);
  return true;
}

}  // namespace

PipelineEngine::Shape PipelineEngine::ShapeForThreads(unsigned threads) {
  if (threads <= 1) return Shape{1, 1, Mode::kSequential};
  const std::size_t slotLimit = sizeof(void*) == 4 ? 24 : 96;
  const std::size_t workers = std::min<std::size_t>(threads, slotLimit - 2);
  return Shape{std::min<std::size_t>(2 * workers + 2, slotLimit), workers, Mode::kThreaded};
}

PipelineEngine::PipelineEngine(std::size_t slotCount, std::size_t workerCount,
                               std::size_t inputBytes, std::size_t outputBytes, Mode mode)
    : mode_(mode),
      slotCount_(mode == Mode::kSequential ? 1 : slotCount),
      workerCount_(workerCount) {
  if (slotCount_ == 0 || slotCount_ > std::numeric_limits<std::size_t>::max() / 2) return;
  buffers_.reset(new (std::nothrow) std::uint8_t*[2 * slotCount_]);
  storage_.reset(new (std::nothrow) std::unique_ptr<std::uint8_t[]>[2 * slotCount_]);
  sequenceOf_.reset(new (std::nothrow) std::uint64_t[slotCount_]);
  free_.reset(new (std::nothrow) std::size_t[slotCount_]);
  work_.reset(new (std::nothrow) std::size_t[slotCount_]);
  ready_.reset(new (std::nothrow) std::size_t[slotCount_]);
  held_.reset(new (std::nothrow) std::uint8_t[slotCount_]());
  partsOf_.reset(new (std::nothrow) std::size_t[slotCount_]);
  partsLeft_.reset(new (std::nothrow) std::size_t[slotCount_]);
  fetch_.reset(new (std::nothrow) std::size_t[slotCount_]);
  plannedLast_.reset(new (std::nothrow) bool[slotCount_]());
  if (!buffers_ || !storage_ || !sequenceOf_ || !free_ || !work_ || !ready_ || !held_ ||
      !partsOf_ || !partsLeft_ || !fetch_ || !plannedLast_)
    return;
  for (std::size_t i = 0; i < slotCount_; ++i) {
    if (!AllocateAligned(inputBytes, storage_[2 * i], &buffers_[2 * i]) ||
        !AllocateAligned(outputBytes, storage_[2 * i + 1], &buffers_[2 * i + 1]))
      return;
  }
  inputBytes_ = inputBytes;
  outputBytes_ = outputBytes;
  ok_ = true;
}

PipelineEngine::~PipelineEngine() = default;

void PipelineEngine::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
  }
  readerWake_.notify_all();
  workerWake_.notify_all();
  fetchWake_.notify_all();
  writerWake_.notify_all();
}

bool PipelineEngine::Hold(std::size_t slot) {
  if (mode_ == Mode::kSequential || slot >= slotCount_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  held_[slot] = 1;
  return true;
}

void PipelineEngine::Release(std::size_t slot) {
  if (slot >= slotCount_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint8_t was = held_[slot];
    held_[slot] = 0;
    if (was != 2) return;  // not held, or its write() frees it on return
    free_[freeCount_++] = slot;
  }
  readerWake_.notify_one();
}

PipelineEngine::End PipelineEngine::Run(const ReadFn& read, const FetchFn& fetch,
                                        std::size_t fetchers, const PartsFn& parts,
                                        const WorkFn& work, const WriteFn& write) {
  if (!ok_) return End::kNotReady;
  const FetchFn none;
  const FetchFn& used = fetchers > 0 ? fetch : none;
  const End end = mode_ == Mode::kSequential
                      ? RunSequential(read, used, parts, work, write)
                      : RunThreaded(read, used, fetchers, parts, work, write);
  // A stop meant for this run must not end the next one.
  std::lock_guard<std::mutex> lock(mutex_);
  stopRequested_ = false;
  return end;
}

bool PipelineEngine::StopRequested() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopRequested_;
}

PipelineEngine::End PipelineEngine::RunSequential(const ReadFn& read, const FetchFn& fetch,
                                                  const PartsFn& parts, const WorkFn& work,
                                                  const WriteFn& write) {
  const bool withWork = workerCount_ > 0 && static_cast<bool>(work);
  for (std::uint64_t sequence = 0;; ++sequence) {
    if (StopRequested()) return End::kStopped;
    ReadVerdict verdict = CallRead(read, 0, sequence);
    if (verdict != ReadVerdict::kNothing && fetch)
      verdict = Stronger(verdict, CallFetch(fetch, 0));
    if (verdict == ReadVerdict::kNothing) return End::kAllWritten;
    if (withWork) {
      const std::size_t n = CallParts(parts, 0);
      for (std::size_t part = 0; part < n; ++part) CallWork(work, 0, part);
    }
    if (StopRequested()) return End::kStopped;
    if (!CallWrite(write, 0)) return End::kWriteRefused;
    if (verdict == ReadVerdict::kLast) return End::kAllWritten;
  }
}

void PipelineEngine::ResetQueues() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Slot 0 is taken first, so a run of one block at a time keeps to one slot.
  for (std::size_t i = 0; i < slotCount_; ++i) {
    free_[i] = slotCount_ - 1 - i;
    ready_[i] = kNone;
    held_[i] = 0;
    plannedLast_[i] = false;
  }
  freeCount_ = slotCount_;
  fetchHead_ = 0;
  fetchCount_ = 0;
  workHead_ = 0;
  workCount_ = 0;
  headPartsTaken_ = 0;
  nextRead_ = 0;
  endSequence_ = 0;
  endKnown_ = false;
  ending_ = false;
}

void PipelineEngine::EndAtLocked(std::uint64_t sequenceCount) {
  if (!endKnown_ || sequenceCount < endSequence_) endSequence_ = sequenceCount;
  endKnown_ = true;
}

void PipelineEngine::PublishLocked(std::size_t slot, ReadVerdict verdict, std::size_t partCount,
                                   bool withWorkers) {
  const std::uint64_t sequence = sequenceOf_[slot];
  if (verdict == ReadVerdict::kNothing) {
    EndAtLocked(sequence);
  } else if (verdict == ReadVerdict::kLast) {
    EndAtLocked(sequence + 1);
  }
  if (verdict == ReadVerdict::kNothing || (endKnown_ && sequence >= endSequence_)) {
    free_[freeCount_++] = slot;  // never to be written
    return;
  }
  if (withWorkers) {
    work_[(workHead_ + workCount_) % slotCount_] = slot;
    ++workCount_;
    partsOf_[slot] = partCount;
    partsLeft_[slot] = partCount;
  } else {
    ready_[sequence % slotCount_] = slot;
  }
}

PipelineEngine::End PipelineEngine::RunThreaded(const ReadFn& read, const FetchFn& fetch,
                                                std::size_t fetchers, const PartsFn& parts,
                                                const WorkFn& work, const WriteFn& write) {
  ResetQueues();
  const bool withWorkers = workerCount_ > 0 && static_cast<bool>(work);
  const bool withFetch = static_cast<bool>(fetch);

  // Workers and fetchers first: until the reader runs no stage can have
  // been called, so a failure to start threads can still end the run
  // cleanly.
  std::unique_ptr<std::thread[]> workers;
  std::size_t started = 0;
  if (withWorkers) {
    workers.reset(new (std::nothrow) std::thread[workerCount_]);
    for (; workers && started < workerCount_; ++started) {
      try {
        workers[started] = std::thread(&PipelineEngine::WorkerLoop, this, std::cref(work));
      } catch (const std::exception&) {
        break;  // go on with the workers there are
      }
    }
  }
  std::unique_ptr<std::thread[]> fetchThreads;
  std::size_t fetching = 0;
  if (withFetch && (!withWorkers || started > 0)) {
    fetchThreads.reset(new (std::nothrow) std::thread[fetchers]);
    for (; fetchThreads && fetching < fetchers; ++fetching) {
      try {
        fetchThreads[fetching] = std::thread(&PipelineEngine::FetchLoop, this, std::cref(fetch),
                                             std::cref(parts), withWorkers);
      } catch (const std::exception&) {
        break;  // go on with the fetchers there are
      }
    }
  }
  std::thread reader;
  if ((!withWorkers || started > 0) && (!withFetch || fetching > 0)) {
    try {
      reader = std::thread(&PipelineEngine::ReaderLoop, this, std::cref(read), std::cref(parts),
                           withFetch, withWorkers);
    } catch (const std::exception&) {
    }
  }

  End end = End::kAllWritten;
  if (!reader.joinable()) {
    end = End::kNotReady;
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  } else {
    end = WriterLoop(write);
  }
  // ending_ is set: every thread leaves at its next look at the state.
  readerWake_.notify_all();
  workerWake_.notify_all();
  fetchWake_.notify_all();
  if (reader.joinable()) reader.join();
  for (std::size_t i = 0; i < fetching; ++i) fetchThreads[i].join();
  for (std::size_t i = 0; i < started; ++i) workers[i].join();
  return end;
}

PipelineEngine::End PipelineEngine::WriterLoop(const WriteFn& write) {
  for (std::uint64_t next = 0;; ++next) {
    const std::size_t at = static_cast<std::size_t>(next % slotCount_);
    std::size_t slot = kNone;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      writerWake_.wait(lock, [&] {
        return stopRequested_ || (endKnown_ && next >= endSequence_) || ready_[at] != kNone;
      });
      // Everything written counts before a stop: a stop that comes during
      // the last write finds nothing left to keep back. (A slot at or past
      // the end may lie in ready_ when a fetch found an earlier end.)
      if (endKnown_ && next >= endSequence_) {
        ending_ = true;
        return End::kAllWritten;
      }
      if (stopRequested_) {
        ending_ = true;
        return End::kStopped;
      }
      slot = ready_[at];
      ready_[at] = kNone;
    }
    const bool goOn = CallWrite(write, slot);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A held slot is freed by its Release.
      const bool held = held_[slot] != 0;
      if (held) held_[slot] = 2;
      if (!goOn) {
        // The slot is kept back so that the reader cannot start one more
        // read with it before it sees the end.
        ending_ = true;
        return End::kWriteRefused;
      }
      if (held) continue;
      free_[freeCount_++] = slot;
    }
    readerWake_.notify_one();
  }
}

void PipelineEngine::ReaderLoop(const ReadFn& read, const PartsFn& parts, bool withFetch,
                                bool withWorkers) {
  for (;;) {
    std::size_t slot = kNone;
    std::uint64_t sequence = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      readerWake_.wait(lock,
                       [&] { return freeCount_ > 0 || ending_ || stopRequested_ || endKnown_; });
      // An end found by a fetch: nothing later is needed.
      if (ending_ || stopRequested_ || endKnown_) break;
      slot = free_[--freeCount_];
      sequence = nextRead_;
      sequenceOf_[slot] = sequence;
    }
    const ReadVerdict verdict = CallRead(read, slot, sequence);
    const std::size_t partCount = !withFetch && withWorkers && verdict != ReadVerdict::kNothing
                                      ? CallParts(parts, slot)
                                      : 1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ending_ || stopRequested_) {
        free_[freeCount_++] = slot;  // never to be written
        break;
      }
      if (verdict != ReadVerdict::kNothing) ++nextRead_;
      if (withFetch && verdict != ReadVerdict::kNothing) {
        // The transfer is still to be made: the planned end holds already,
        // so that nothing is planned past it.
        if (verdict == ReadVerdict::kLast) EndAtLocked(sequence + 1);
        plannedLast_[slot] = verdict == ReadVerdict::kLast;
        fetch_[(fetchHead_ + fetchCount_) % slotCount_] = slot;
        ++fetchCount_;
      } else {
        PublishLocked(slot, verdict, partCount, withWorkers);
      }
    }
    if (withFetch) {
      fetchWake_.notify_one();
    } else if (withWorkers) {
      if (partCount > 1)
        workerWake_.notify_all();
      else
        workerWake_.notify_one();
    } else {
      writerWake_.notify_one();
    }
    if (verdict != ReadVerdict::kFilled) break;
  }
  // The writer may be waiting for exactly this: the count of slots is known.
  writerWake_.notify_one();
}

void PipelineEngine::FetchLoop(const FetchFn& fetch, const PartsFn& parts, bool withWorkers) {
  for (;;) {
    std::size_t slot = kNone;
    ReadVerdict planned = ReadVerdict::kFilled;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      fetchWake_.wait(lock, [&] { return fetchCount_ > 0 || ending_ || stopRequested_; });
      if (ending_ || stopRequested_) return;
      slot = fetch_[fetchHead_];
      fetchHead_ = (fetchHead_ + 1) % slotCount_;
      --fetchCount_;
      if (endKnown_ && sequenceOf_[slot] >= endSequence_) {
        // Past an end already seen: this transfer is never made.
        free_[freeCount_++] = slot;
        readerWake_.notify_one();
        continue;
      }
      if (plannedLast_[slot]) planned = ReadVerdict::kLast;
    }
    const ReadVerdict verdict = Stronger(planned, CallFetch(fetch, slot));
    const std::size_t partCount =
        withWorkers && verdict != ReadVerdict::kNothing ? CallParts(parts, slot) : 1;
    bool published = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ending_ || stopRequested_) {
        free_[freeCount_++] = slot;  // never to be written
        return;
      }
      PublishLocked(slot, verdict, partCount, withWorkers);
      published = verdict != ReadVerdict::kNothing &&
                  !(endKnown_ && sequenceOf_[slot] >= endSequence_);
    }
    readerWake_.notify_one();
    if (published && withWorkers) {
      if (partCount > 1)
        workerWake_.notify_all();
      else
        workerWake_.notify_one();
    }
    // The writer waits for this slot, or for the end it may have found.
    writerWake_.notify_one();
  }
}

void PipelineEngine::WorkerLoop(const WorkFn& work) {
  for (;;) {
    std::size_t slot = kNone;
    std::size_t part = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      workerWake_.wait(lock, [&] { return workCount_ > 0 || ending_ || stopRequested_; });
      if (ending_ || stopRequested_) return;
      // The parts of the oldest slot first: the writer waits for it.
      slot = work_[workHead_];
      part = headPartsTaken_++;
      if (headPartsTaken_ == partsOf_[slot]) {
        headPartsTaken_ = 0;
        workHead_ = (workHead_ + 1) % slotCount_;
        --workCount_;
      }
    }
    CallWork(work, slot, part);
    bool done = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done = --partsLeft_[slot] == 0;
      if (done) ready_[sequenceOf_[slot] % slotCount_] = slot;
    }
    if (done) writerWake_.notify_one();
  }
}

}  // namespace bv
