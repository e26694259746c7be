#include "device/CopyBlocks.h"

#include <cstdio>

#include "core/CloneState.h"
#include "core/Trace.h"
#include "device/BlockPipeline.h"
#include "device/DeviceAccess.h"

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
  // With threads the next block is read while the last one is written; with
  // one, each block is read, then written.
  const bool sequential = job.threads <= 1;
  CopyPipeline pipe(sequential ? 1 : 4, 0, COPY_BLOCK_SIZE, 0,
                    sequential ? CopyPipeline::Mode::kSequential : CopyPipeline::Mode::kThreaded);
  if (!pipe.ok()) {
    out.result = CLONE_FAILED;
    out.cause = t.causeNoBuffer;
    return out;
  }
  std::uint64_t readerTotal = 0;
  auto read = [&](CopyPipeline::Slot& r) {
    if (s.abortRequested.load()) {
      r.aborted = true;
      return CopyPipeline::ReadVerdict::kLast;
    }
    r.offset = readerTotal;
    r.readSize = COPY_BLOCK_SIZE;
    if (readerTotal + COPY_BLOCK_SIZE > job.totalBytes) {
      r.readSize = readerTotal < job.totalBytes
                       ? static_cast<std::uint32_t>(job.totalBytes - readerTotal)
                       : 0;
      r.traced = true;
    }
    const Transfer got = job.source->ReadAt(r.offset, r.input, r.readSize);
    r.bytesRead = static_cast<std::uint32_t>(got.done);
    r.readError = got.error;
    readerTotal += r.bytesRead;
    // The end and a failed read are the last blocks the writer sees.
    return (r.readError || r.bytesRead == 0) ? CopyPipeline::ReadVerdict::kLast
                                             : CopyPipeline::ReadVerdict::kFilled;
  };

  std::uint64_t readTotal = 0;
  std::uint64_t writeTotal = 0;
  bool ended = false;  // the writer met the end, a failure or the abort
  auto end = [&](CloneResult result, std::string cause = std::string()) {
    out.result = result;
    out.cause = std::move(cause);
    ended = true;
    return false;
  };
  auto write = [&](CopyPipeline::Slot& r) {
    if (r.aborted || (!sequential && s.abortRequested.load()))
      return end(CLONE_ERROR_ABORTED_BY_USER);
    if (r.traced) TraceF(kTraceShortRead, r.readSize);
    readTotal += r.bytesRead;

    if (!r.readError && r.bytesRead == 0) {
      // A source that ends before the length measured at the start (it
      // shrank, or its medium went) has not been copied whole.
      if (job.exactTotal && readTotal < job.totalBytes) {
        char line[512];
        std::snprintf(line, sizeof line, t.causeSourceEndedEarly, readTotal, job.totalBytes);
        return end(CLONE_FAILED, std::string(line) + "\n" + DeviceName(job.sourcePath));
      }
      Trace(t.traceDone);
      return end(CLONE_OK);
    }

    // What a failed read delivered before its failure is written too.
    std::uint32_t bytesWritten = 0;
    SystemError writeError;
    if (r.bytesRead > 0) {
      const Transfer put = job.target->WriteAt(r.offset, r.input, r.bytesRead);
      bytesWritten = static_cast<std::uint32_t>(put.done);
      writeError = put.error;
      if (writeError || bytesWritten < r.bytesRead) {
        TraceF(kTraceFailedWrite, CodeOf(writeError));
        // Give a device that has just refused a write a moment before the
        // handles are closed.
        Os().Sleep(1000);
      }
      writeTotal += bytesWritten;
    }

    const std::uint32_t readCode = CodeOf(r.readError), writeCode = CodeOf(writeError);
    Trace("\r");
    TraceF(kTraceBlockLine, readTotal, readCode, writeTotal, writeCode, job.totalBytes);
    if (readCode != 0 || writeCode != 0) TraceF(kTraceErrorCodes, readCode, writeCode);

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
  // Only a copy whose writer met the end has copied anything: a pipeline
  // that could not start its threads is a failure, never an empty success.
  if (pipe.Run(read, nullptr, write) == CopyPipeline::End::kNotReady || !ended) {
    out.result = CLONE_FAILED;
    out.cause = t.causeNoBuffer;
  }
  out.bytesCopied = writeTotal;
  return out;
}

}  // namespace bv
