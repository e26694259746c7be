#include "device/CopyBlocks.h"

#include <algorithm>
#include <cstdio>

#include "core/CloneState.h"
#include "core/Trace.h"
#include "device/BlockPipeline.h"
#include "device/DeviceAccess.h"
#include "device/WriteQueue.h"

namespace bv {

double CopyProgress(std::uint64_t readTotal, std::uint64_t sourceSectors) {
  std::uint64_t kib = readTotal / 1024;
  std::uint64_t halfSectors = sourceSectors / 2;
  if (halfSectors == 0) return 100.0;
  return static_cast<double>(kib) / static_cast<double>(halfSectors) * 100.0;
}

namespace {

// What the reader did for one block.
struct CopyRead {
  bool aborted = false;  // the user's abort was seen before the read
  bool traced = false;   // the read size was cut to what remains (traced)
  std::uint64_t offset = 0;  // where the block lies on both devices
  std::uint32_t readSize = 0;
  std::uint32_t bytesRead = 0;  // what the read delivered, before a failure too
  SystemError readError;
  // With reads in flight: the read delivered less than it asked without an
  // error (the source's end). The reads planned past it are dropped; the
  // rest of the source is read one block at a time from where it ended.
  bool shortRead = false;
};

using CopyPipeline = BlockPipeline<CopyRead>;

// The code shown in the trace and the cause; 0 where nothing failed.
std::uint32_t CodeOf(const SystemError& e) { return e.failed() ? e.code : 0; }

std::string Printed(const char* format, std::uint32_t code) {
  char line[256];
  std::snprintf(line, sizeof line, format, code);
  return line;
}

// The cause of a failed block: its first reason, and below it the device
// it concerns.
std::string FailedBlockCause(const CopyBlocksJob& job, const CopyRead& r,
                             std::uint32_t bytesWritten, const SystemError& writeError) {
  const CopyTexts& t = *job.texts;
  const std::uint32_t readCode = CodeOf(r.readError), writeCode = CodeOf(writeError);
  std::string cause;
  if (readCode != 0)
    cause = Printed(t.causeReadError, readCode);
  else if (writeCode != 0)
    cause = Printed(t.causeWriteError, writeCode);
  else if (r.bytesRead == 0)
    cause = t.causeNothingRead;
  else if (bytesWritten == 0)
    cause = t.causeNothingWritten;
  else if (r.readError)
    cause = Printed(t.causeReadError, 0);
  else if (writeError)
    cause = Printed(t.causeWriteError, 0);
  else
    cause = t.causeSizesDiffer;
  const bool readSide = r.readError.failed() || r.bytesRead == 0;
  const std::string& path = readSide ? job.sourcePath : job.targetPath;
  const SystemError& error = readSide ? r.readError : writeError;
  return cause + "\n" + (error ? DescribeDeviceError(path, error) : DeviceName(path));
}

}  // namespace

CopyBlocksResult CopyBlocks(const CopyBlocksJob& job) {
  CloneState& s = State();
  const CopyTexts& t = *job.texts;
  CopyBlocksResult out;
  // With threads the next blocks are read while earlier ones are written,
  // several writes at once; with one, each block is read, then written.
  const bool sequential = job.threads <= 1;
  const std::size_t depth =
      sequential ? 1 : (job.writeDepth ? job.writeDepth : kDefaultCopyWriteDepth);
  const std::size_t readDepth =
      sequential ? 1 : (job.readDepth ? job.readDepth : kDefaultReadDepth);
  // A slot stays busy until its write completed: the slots are those in
  // flight both ways and two more for the reader to fill meanwhile.
  const std::size_t slots = std::max<std::size_t>(4, depth + readDepth + 1);
  CopyPipeline pipe(sequential ? 1 : slots, 0, COPY_BLOCK_SIZE, 0,
                    sequential ? CopyPipeline::Mode::kSequential : CopyPipeline::Mode::kThreaded);
  if (!pipe.ok()) {
    out.result = CLONE_FAILED;
    out.cause = t.causeNoBuffer;
    return out;
  }
  WriteQueue queue(*job.target, depth);
  // Where the next read begins: with reads in flight, where the one before
  // it would end if it delivers in full.
  std::uint64_t readerTotal = 0;
  // The next block's place and size; false for the abort.
  auto plan = [&](CopyPipeline::Slot& r) {
    if (s.abortRequested.load()) {
      r.aborted = true;
      return false;
    }
    r.offset = readerTotal;
    r.readSize = COPY_BLOCK_SIZE;
    if (readerTotal + COPY_BLOCK_SIZE > job.totalBytes) {
      r.readSize = readerTotal < job.totalBytes
                       ? static_cast<std::uint32_t>(job.totalBytes - readerTotal)
                       : 0;
      r.traced = true;
    }
    return true;
  };
  // The planned read itself. The end and a failed read are the last blocks
  // the writer sees; with reads in flight a short one is, too.
  auto transfer = [&](CopyPipeline::Slot& r, bool inFlight) {
    if (r.aborted) return CopyPipeline::ReadVerdict::kLast;
    const Transfer got = job.source->ReadAt(r.offset, r.input, r.readSize);
    r.bytesRead = static_cast<std::uint32_t>(got.done);
    r.readError = got.error;
    if (r.readError || r.bytesRead == 0) return CopyPipeline::ReadVerdict::kLast;
    if (inFlight && r.bytesRead < r.readSize) {
      r.shortRead = true;
      return CopyPipeline::ReadVerdict::kLast;
    }
    return CopyPipeline::ReadVerdict::kFilled;
  };
  auto read = [&](CopyPipeline::Slot& r) {
    plan(r);
    const CopyPipeline::ReadVerdict verdict = transfer(r, false);
    readerTotal += r.bytesRead;
    return verdict;
  };
  auto planAhead = [&](CopyPipeline::Slot& r) {
    if (!plan(r) || r.readSize == 0) return CopyPipeline::ReadVerdict::kLast;
    readerTotal += r.readSize;
    return CopyPipeline::ReadVerdict::kFilled;
  };
  auto fetch = [&](CopyPipeline::Slot& r) { return transfer(r, true); };

  // Everything below runs on the calling thread: the writer stage and the
  // write queue's completions, one block after another in offset order.
  std::uint64_t readTotal = 0;
  std::uint64_t writeTotal = 0;
  bool ended = false;  // the writer met the end, a failure or the abort
  bool sourceEnded = false;  // a short read in flight: the rest one at a time
  auto end = [&](CloneResult result, std::string cause = std::string()) {
    out.result = result;
    out.cause = std::move(cause);
    ended = true;
    return false;
  };
  // What the block's write came to: its trace and progress, or the failure.
  auto account = [&](const CopyRead& r, const Transfer& put) {
    std::uint32_t bytesWritten = 0;
    SystemError writeError;
    if (r.bytesRead > 0) {
      bytesWritten = static_cast<std::uint32_t>(put.done);
      writeError = put.error;
      if (writeError || bytesWritten < r.bytesRead) {
        TraceF(job.trace, kTraceFailedWrite, CodeOf(writeError));
        // Give a device that has just refused a write a moment before the
        // handles are closed.
        Os().Sleep(1000);
      }
      writeTotal += bytesWritten;
    }

    const std::uint32_t readCode = CodeOf(r.readError), writeCode = CodeOf(writeError);
    Trace(job.trace, "\r");
    TraceF(job.trace, kTraceBlockLine, readTotal, readCode, writeTotal, writeCode,
           job.totalBytes);
    if (readCode != 0 || writeCode != 0)
      TraceF(job.trace, kTraceErrorCodes, readCode, writeCode);

    const bool good = !r.readError && !writeError && r.bytesRead > 0 && bytesWritten > 0 &&
                      r.bytesRead == bytesWritten;
    if (good) {
      s.progressPercent.store(CopyProgress(readTotal, job.sourceSectors));
      s.progressBytesDone.store(readTotal);
      s.progressBytesTotal.store(static_cast<std::uint64_t>(job.totalBytes));
      s.statusText.Set(t.statusCopying);
      return true;
    }
    return end(CLONE_FAILED, FailedBlockCause(job, r, bytesWritten, writeError));
  };
  // A whole block that was read without a failure: its write joins those in
  // flight, and the slot stays busy until the write completed.
  auto queueWrite = [&](CopyPipeline::Slot& r) {
    queue.MakeRoom();
    if (ended) return false;
    const bool held = pipe.Hold(r);
    const CopyRead facts = r.payload();
    CopyPipeline::Slot* slot = &r;
    auto done = [&, facts, slot, held](const WriteDone& d) {
      // A write that completes after the copy ended (it was already going
      // past a failure) counts for nothing.
      if (!ended) {
        readTotal += facts.bytesRead;
        if (!account(facts, d.transfer)) queue.Stop();
      }
      if (held) pipe.Release(*slot);
    };
    while (!queue.Submit(r.offset, r.input, r.bytesRead, done)) {
      // A failed write is still to be accounted for: it comes first.
      queue.Drain();
      if (ended) {
        if (held) pipe.Release(r);
        return false;
      }
    }
    return !ended;
  };
  auto write = [&](CopyPipeline::Slot& r) {
    if (r.aborted || (!sequential && s.abortRequested.load())) {
      // The writes already going are accounted for first; a failure among
      // them is the copy's end.
      queue.Drain();
      if (ended) return false;
      return end(CLONE_ERROR_ABORTED_BY_USER);
    }
    if (r.shortRead) sourceEnded = true;
    if (!r.traced && !r.readError && r.bytesRead > 0) return queueWrite(r);

    // The last block: everything before it is written and counted first.
    queue.Drain();
    if (ended) return false;
    if (r.traced) TraceF(job.trace, kTraceShortRead, r.readSize);
    readTotal += r.bytesRead;

    if (!r.readError && r.bytesRead == 0) {
      // A source that ends before the length measured at the start (it
      // shrank, or its medium went) has not been copied whole.
      if (job.exactTotal && readTotal < job.totalBytes) {
        char line[512];
        std::snprintf(line, sizeof line, t.causeSourceEndedEarly, readTotal, job.totalBytes);
        return end(CLONE_FAILED, std::string(line) + "\n" + DeviceName(job.sourcePath));
      }
      Trace(job.trace, t.traceDone);
      return end(CLONE_OK);
    }

    // What a failed read delivered before its failure is written too.
    Transfer put;
    if (r.bytesRead > 0) put = job.target->WriteAt(r.offset, r.input, r.bytesRead);
    return account(r, put);
  };
  // Only a copy whose writer met the end has copied anything: a pipeline
  // that could not start its threads is a failure, never an empty success.
  CopyPipeline::End runEnd = CopyPipeline::End::kNotReady;
  if (readDepth > 1) {
    runEnd = pipe.Run(planAhead, fetch, readDepth, nullptr, nullptr, write);
    queue.Drain();
    if (runEnd == CopyPipeline::End::kAllWritten && !ended && sourceEnded) {
      // The source ended before the blocks planned: from there on the
      // blocks are read as a single reader reads them, each from where the
      // one before it ended.
      readerTotal = readTotal;
      runEnd = pipe.Run(read, nullptr, write);
    }
  } else {
    runEnd = pipe.Run(read, nullptr, write);
  }
  queue.Drain();
  if (runEnd == CopyPipeline::End::kNotReady || !ended) {
    out.result = CLONE_FAILED;
    out.cause = t.causeNoBuffer;
  }
  out.bytesCopied = writeTotal;
  return out;
}

}  // namespace bv
