// The block pipeline: one reader, N workers and one in-order writer passing a
// fixed set of reused slots, so that reading, (de)compressing and writing of
// different blocks overlap while the memory in use stays that of the slots.
//
//   reader thread:    read(slot k)   strictly in sequence order 0, 1, 2, ...
//   fetch threads:    fetch(slot k)  optional: any order, different slots
//                                    concurrently (the transfers a read
//                                    only planned, several in flight)
//   worker threads:   work(slot k)   any order, different slots concurrently
//                                    (or work(slot k, part p): the parts of
//                                    one slot on several workers at once)
//   calling thread:   write(slot k)  strictly in sequence order, once per slot
//
// A slot goes free -> read -> (fetch) -> (work) -> write -> free. The reader
// waits for a free slot, so at most slotCount() blocks are ever between read
// and written: read(k) starts only after write(k - slotCount()) has
// returned. A write stage that hands the slot's buffer on (a device write
// still in flight) holds the slot past its return until it releases it
// (Hold, Release).
//
// Each slot carries two aligned buffers that the engine owns and a payload of
// the operation's own type: the facts one stage hands the next (what a read
// delivered, at which offset, with which error). The engine never looks into
// the payload; it only starts every block from a fresh one. The scheduling
// itself is one non-template engine (PipelineEngine) that works on slot
// numbers, so each payload type adds only the thin typed shell.
//
// Only the C++ standard library is used, and every size and count that may
// exceed 32 bits is a std::uint64_t, so the 32-bit Windows build behaves like
// the 64-bit Linux one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace bv {

// Both buffers of every slot start at a multiple of this (unbuffered device
// I/O needs sector- and page-aligned memory).
constexpr std::size_t kPipelineAlignment = 4096;

// The device reads a copy or save keeps going at once unless told otherwise.
// An unbuffered read returns only when its data came off the medium; with
// several outstanding the device always has the next one queued. On Windows
// the transfer handles are opened for overlapped I/O, so that the reads of
// several threads on one handle are outstanding together there too.
constexpr std::size_t kDefaultReadDepth = 4;

// The scheduling of the pipeline, on slot numbers 0 .. slotCount() - 1. Use
// it through BlockPipeline<Payload>, which adds the typed slots.
class PipelineEngine {
 public:
  enum class ReadVerdict {
    kFilled,   // the slot goes down the pipe; read() is called again
    kLast,     // the slot goes down the pipe and is the last one (an end
               // marker, a failed read the writer must report); no more reads
    kNothing,  // the slot is dropped unseen by work and write; no more reads
  };

  enum class Mode {
    // A reader thread, worker threads (when there is work) and the writer
    // on the calling thread.
    kThreaded,
    // No threads at all: on the calling thread, read(0), work(0), write(0),
    // read(1), work(1), write(1), ... exactly the order of a loop that does
    // one block at a time. One slot is allocated whatever slotCount says.
    kSequential,
  };

  // Why Run returned. Every thread it started has been joined in all cases.
  enum class End {
    // The reader ended (kLast or kNothing) and every slot it read was
    // written, each write returning true.
    kAllWritten,
    // write() returned false for a slot; no later slot was written.
    kWriteRefused,
    // stop() was seen before the write of some slot; that slot and all later
    // ones were not written.
    kStopped,
    // ok() is false, or the reader thread (or, when there is work, every
    // worker thread) could not be started. No callable was called.
    kNotReady,
  };

  // The shape ForThreads gives a job of `threads` threads.
  struct Shape {
    std::size_t slots;
    std::size_t workers;
    Mode mode;
  };
  static Shape ShapeForThreads(unsigned threads);

  // The stages on slot numbers; read is also told the block's sequence.
  // A slot's work may come in parts (its blocks, say): parts(slot), asked on
  // the reader thread right after the read, says how many (0 counts as 1),
  // and work(slot, part) is called once for each part, different parts of
  // one slot on different workers at once. The slot goes to the writer when
  // all its parts are done.
  using ReadFn = std::function<ReadVerdict(std::size_t slot, std::uint64_t sequence)>;
  using FetchFn = std::function<ReadVerdict(std::size_t slot)>;
  using PartsFn = std::function<std::size_t(std::size_t slot)>;
  using WorkFn = std::function<void(std::size_t slot, std::size_t part)>;
  using WriteFn = std::function<bool(std::size_t slot)>;

  // Allocates the buffers of slotCount slots (one in kSequential mode).
  // Never throws: a failed allocation, or slotCount 0 in kThreaded mode,
  // leaves ok() false.
  PipelineEngine(std::size_t slotCount, std::size_t workerCount, std::size_t inputBytes,
                 std::size_t outputBytes, Mode mode);
  ~PipelineEngine();
  PipelineEngine(const PipelineEngine&) = delete;
  PipelineEngine& operator=(const PipelineEngine&) = delete;

  bool ok() const { return ok_; }
  std::size_t slotCount() const { return slotCount_; }
  std::size_t workerCount() const { return workerCount_; }
  Mode mode() const { return mode_; }
  std::uint8_t* input(std::size_t slot) const { return buffers_[2 * slot]; }
  std::uint8_t* output(std::size_t slot) const { return buffers_[2 * slot + 1]; }
  std::size_t inputCapacity() const { return inputBytes_; }
  std::size_t outputCapacity() const { return outputBytes_; }

  // As BlockPipeline<Payload>::Run and stop(); `work` empty means no work,
  // `parts` empty one part per slot, `fetch` empty no fetch stage.
  End Run(const ReadFn& read, const FetchFn& fetch, std::size_t fetchers, const PartsFn& parts,
          const WorkFn& work, const WriteFn& write);
  void stop();
  // As BlockPipeline<Payload>::Hold and Release, on slot numbers.
  bool Hold(std::size_t slot);
  void Release(std::size_t slot);

 private:
  End RunSequential(const ReadFn& read, const FetchFn& fetch, const PartsFn& parts,
                    const WorkFn& work, const WriteFn& write);
  End RunThreaded(const ReadFn& read, const FetchFn& fetch, std::size_t fetchers,
                  const PartsFn& parts, const WorkFn& work, const WriteFn& write);
  End WriterLoop(const WriteFn& write);
  void ReaderLoop(const ReadFn& read, const PartsFn& parts, bool withFetch, bool withWorkers);
  void FetchLoop(const FetchFn& fetch, const PartsFn& parts, bool withWorkers);
  void WorkerLoop(const WorkFn& work);
  // Under mutex_: the slot, read (and fetched) with `verdict`, goes to the
  // workers or the writer, or is dropped where it lies at or past the end.
  void PublishLocked(std::size_t slot, ReadVerdict verdict, std::size_t partCount,
                     bool withWorkers);
  void EndAtLocked(std::uint64_t sequenceCount);
  void ResetQueues();
  bool StopRequested();

  const Mode mode_;
  const std::size_t slotCount_;
  const std::size_t workerCount_;
  std::size_t inputBytes_ = 0;
  std::size_t outputBytes_ = 0;
  bool ok_ = false;

  std::unique_ptr<std::unique_ptr<std::uint8_t[]>[]> storage_;  // 2 per slot
  std::unique_ptr<std::uint8_t*[]> buffers_;                    // aligned, 2 per slot

  // The hand-over state, all under mutex_. Every index array has
  // slotCount_ entries: no more slots than that can be in any of them.
  std::mutex mutex_;
  std::condition_variable readerWake_;  // a slot came free, or the run ends
  std::condition_variable workerWake_;  // work was queued, or the run ends
  std::condition_variable fetchWake_;   // a read was planned, or the run ends
  std::condition_variable writerWake_;  // a slot is ready, the reader ended, or a stop
  std::unique_ptr<std::size_t[]> free_;   // stack of free slot indices
  std::size_t freeCount_ = 0;
  std::unique_ptr<std::size_t[]> fetch_;  // FIFO ring of planned reads: lowest sequence first
  std::size_t fetchHead_ = 0;
  std::size_t fetchCount_ = 0;
  std::unique_ptr<bool[]> plannedLast_;   // by slot: read() said kLast
  std::unique_ptr<std::size_t[]> work_;   // FIFO ring: lowest sequence first
  std::size_t workHead_ = 0;
  std::size_t workCount_ = 0;
  std::size_t headPartsTaken_ = 0;        // parts of work_[workHead_] handed out
  std::unique_ptr<std::size_t[]> partsOf_;    // by slot: its parts in all
  std::unique_ptr<std::size_t[]> partsLeft_;  // by slot: parts not yet done
  std::unique_ptr<std::size_t[]> ready_;  // by sequence % slotCount_: slot or none
  // Every slot in flight has a sequence in [next write, next write +
  // slotCount_), so sequence % slotCount_ names at most one of them.
  std::unique_ptr<std::uint64_t[]> sequenceOf_;  // by slot: the engine's own copy
  // By slot: 0, or held by its write stage (1: while write() runs, 2: after
  // it returned, so it is not free until Release).
  std::unique_ptr<std::uint8_t[]> held_;
  std::uint64_t nextRead_ = 0;            // sequence the reader gives next
  // The slots the run has in all, once known (a read or fetch said kLast
  // or kNothing): the lowest such end wins, and no read or fetch of a
  // sequence at or past it starts any more.
  std::uint64_t endSequence_ = 0;
  bool endKnown_ = false;
  bool stopRequested_ = false;            // stop() was called
  bool ending_ = false;                   // the writer is done: every thread leaves
};

// The pipeline with slots that carry a `Payload` (a default-constructible,
// assignable struct of the operation's own facts).
template <class Payload>
class BlockPipeline {
 public:
  // One unit of work. The engine owns the buffers; the stages own the
  // payload while the slot is theirs. Before read() is handed a slot,
  // sequence is set and the payload is a fresh Payload{}; the buffers' bytes
  // are NOT cleared (they hold what an earlier block left in them). A stage
  // sees everything the stages before it wrote to the slot (the hand-over is
  // synchronized). The payload's members are the slot's own, next to the
  // engine's fields below.
  struct Slot : Payload {
    std::uint64_t sequence = 0;     // 0, 1, 2, ... in reader order
    std::uint8_t* input = nullptr;  // inputCapacity bytes, aligned; null when 0
    std::size_t inputCapacity = 0;
    std::uint8_t* output = nullptr;  // outputCapacity bytes, aligned; null when 0
    std::size_t outputCapacity = 0;

    Payload& payload() { return *this; }
    const Payload& payload() const { return *this; }
  };

  using ReadVerdict = PipelineEngine::ReadVerdict;
  using Mode = PipelineEngine::Mode;
  using End = PipelineEngine::End;

  using ReadFn = std::function<ReadVerdict(Slot&)>;
  using FetchFn = std::function<ReadVerdict(Slot&)>;
  using WorkFn = std::function<void(Slot&)>;
  using PartsFn = std::function<std::size_t(const Slot&)>;
  using PartWorkFn = std::function<void(Slot&, std::size_t part)>;
  using WriteFn = std::function<bool(Slot&)>;

  // Allocates slotCount slots (one in kSequential mode), each with an input
  // buffer of inputBytes and an output buffer of outputBytes (a size 0
  // buffer is a null pointer with capacity 0). Never throws: a failed
  // allocation, or slotCount 0 in kThreaded mode, leaves ok() false.
  // workerCount 0 means no workers: slots go from the reader straight to the
  // writer and work() is never called (a plain copy overlaps read and write
  // that way). In kSequential mode workerCount only tells whether work() is
  // called (any count but 0) or not (0).
  BlockPipeline(std::size_t slotCount, std::size_t workerCount, std::size_t inputBytes,
                std::size_t outputBytes, Mode mode = Mode::kThreaded)
      : engine_(slotCount, workerCount, inputBytes, outputBytes, mode) {
    if (!engine_.ok()) return;
    slots_.reset(new (std::nothrow) Slot[engine_.slotCount()]);
    if (!slots_) return;
    for (std::size_t i = 0; i < engine_.slotCount(); ++i) {
      Slot& s = slots_[i];
      s.input = engine_.input(i);
      s.inputCapacity = engine_.input(i) ? engine_.inputCapacity() : 0;
      s.output = engine_.output(i);
      s.outputCapacity = engine_.output(i) ? engine_.outputCapacity() : 0;
    }
  }

  // The pipeline of a job that may use `threads` threads for coding blocks:
  // with one (or none), no threads at all, one block after another; with
  // more, a worker each and two slots per worker and two in hand, capped so
  // that a 32-bit address space holds them (every thread there reserves
  // 16 MiB of stack as well; workers beyond the slots would only wait).
  static BlockPipeline ForThreads(unsigned threads, std::size_t inputBytes,
                                  std::size_t outputBytes) {
    const PipelineEngine::Shape shape = PipelineEngine::ShapeForThreads(threads);
    return BlockPipeline(shape.slots, shape.workers, inputBytes, outputBytes, shape.mode);
  }

  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;

  // True when every slot and buffer was allocated; Run then returns
  // kNotReady only if its threads cannot be started. When only some of the
  // workers can be started, Run goes on with those.
  bool ok() const { return engine_.ok() && slots_ != nullptr; }
  std::size_t slotCount() const { return engine_.slotCount(); }
  std::size_t workerCount() const { return engine_.workerCount(); }
  Mode mode() const { return engine_.mode(); }

  // Passes blocks until the reader ends and everything read is written, or
  // until write() returns false or stop() is called, and returns only when
  // every thread it started has ended.
  //
  // read(slot) is called on the reader thread (the calling thread in
  // kSequential mode), for sequence 0, 1, 2, ... one after the other.
  // work(slot) is called once for every slot read with kFilled or kLast,
  // when workerCount > 0 and work is not empty; concurrently for different
  // slots, in any order, on the worker threads (the calling thread in
  // kSequential mode). write(slot) is called on the calling thread for
  // sequence 0, 1, 2, ... one after the other, after work(slot) returned.
  //
  // Every slot read with kFilled or kLast is written exactly once, unless the
  // run stops first: after write(k) returns false, or once the writer sees a
  // stop request, no slot is written any more; the reader makes no new read
  // (it may have read up to slotCount() - 1 slots beyond k, never written), the
  // workers start no new work, all threads are joined and Run returns. A
  // read() or work() call that is under way when the run stops is let finish
  // (it cannot be interrupted), so a stage that may block long should watch
  // its own abort signal.
  //
  // The callables must not throw (the program terminates if one does) and
  // must not call Run. One Run at a time per pipeline; the slots and their
  // buffers are reused by the next Run.
  End Run(const ReadFn& read, const WorkFn& work, const WriteFn& write) {
    PartWorkFn partWork;
    if (work) partWork = [&work](Slot& s, std::size_t) { work(s); };
    return Run(read, nullptr, partWork, write);
  }

  // As Run above, with each slot's work in parts: parts(slot) is called on
  // the reader thread after each read that keeps the slot (0 counts as 1),
  // and work(slot, part) once for every part 0 .. parts - 1, parts of one
  // slot concurrently on different workers (they must touch different
  // bytes), in any order. The slot is written once all its parts returned.
  End Run(const ReadFn& read, const PartsFn& parts, const PartWorkFn& work,
          const WriteFn& write) {
    return Run(read, nullptr, 0, parts, work, write);
  }

  // As Run above, with the read in two stages so that several transfers are
  // in flight at once: read(slot) only plans (the offset and size it will
  // take, on the reader thread in sequence order, one at a time, as above),
  // and fetch(slot) makes the transfer, on one of `fetchers` threads,
  // concurrently for different slots, lowest sequence first; parts(slot) is
  // asked on that thread after it. fetch is called for every slot read()
  // kept (kFilled or kLast). A slot's verdict is the stronger of the two
  // (kNothing over kLast over kFilled). Once some slot's verdict ends the
  // run there, nothing is read or fetched for a later sequence any more:
  // fetches already under way for one finish, and those slots are dropped
  // unseen by work and write. So the slots written are exactly those a
  // single reader doing read and fetch in turn would have written, provided
  // read() plans each slot as if every earlier fetch delivered in full; a
  // fetch that did not (a short read) must say kLast, and its stage then
  // continues from there on its own. With `fetchers` 0 or `fetch` empty, a
  // run without the fetch stage. In kSequential mode fetch runs right after
  // read on the calling thread.
  End Run(const ReadFn& read, const FetchFn& fetch, std::size_t fetchers,
          const PartsFn& parts, const PartWorkFn& work, const WriteFn& write) {
    if (!ok()) return End::kNotReady;
    Slot* slots = slots_.get();
    PipelineEngine::WorkFn engineWork;
    if (work)
      engineWork = [&work, slots](std::size_t i, std::size_t part) { work(slots[i], part); };
    PipelineEngine::PartsFn engineParts;
    if (parts) engineParts = [&parts, slots](std::size_t i) { return parts(slots[i]); };
    PipelineEngine::FetchFn engineFetch;
    if (fetch && fetchers > 0)
      engineFetch = [&fetch, slots](std::size_t i) { return fetch(slots[i]); };
    return engine_.Run(
        [&read, slots](std::size_t i, std::uint64_t sequence) {
          Slot& s = slots[i];
          s.payload() = Payload{};
          s.sequence = sequence;
          return read(s);
        },
        engineFetch, fetchers, engineParts, engineWork,
        [&write, slots](std::size_t i) { return write(slots[i]); });
  }

  // Ends the current Run as if write() had returned false for the first slot
  // whose write has not begun (a write under way finishes, and if it was the
  // last one the run still ends kAllWritten). Callable from any stage and
  // from any other thread, but not from a signal handler (it takes a lock).
  // A stop() while no Run is under way ends the next Run before its first
  // read; a request is forgotten when the Run under way (or the one it
  // ended) returns, so it never reaches a later Run.
  void stop() { engine_.stop(); }

  // Called by write(slot) only: the slot stays busy after write() returns
  // (its buffers still in use, say by a write in flight) until Release(slot),
  // and the reader cannot reuse it meanwhile. Every held slot takes one from
  // those that can be read ahead, so a stage that holds up to H at once needs
  // more than H slots. False in kSequential mode (one slot, nothing held):
  // the stage must be done with the slot when write() returns.
  bool Hold(Slot& slot) { return engine_.Hold(IndexOf(slot)); }
  // Gives a held slot back, from any thread; a Release during the slot's own
  // write() call only undoes the Hold. A slot still held when Run returns
  // may be released after it (before the next Run).
  void Release(Slot& slot) { engine_.Release(IndexOf(slot)); }

 private:
  std::size_t IndexOf(const Slot& slot) const {
    return static_cast<std::size_t>(&slot - slots_.get());
  }

  PipelineEngine engine_;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace bv
