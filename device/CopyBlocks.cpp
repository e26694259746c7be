#include "device/CopyBlocks.h"

#include <cstdio>
#include <cstring>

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
  bool aborted = false;     // the user's abort was seen before the read
  bool traced = false;      // the read size was cut to what remains (traced)
  std::uint32_t readSize = 0;
  bool readOk = false;
  std::uint32_t bytesRead = 0;
  std::uint32_t readError = 0;  // the last-error value right after the read
};

using CopyPipeline = BlockPipeline<CopyRead>;

void FormatCause(const CopyBlocksJob& job, const CopyRead& r, std::uint32_t bytesWritten,
                 std::uint32_t writeError, char* cause, std::size_t causeSize) {
  if (!cause || !causeSize) return;
  const CopyTexts& t = *job.texts;
  if (r.readError != 0)
    std::snprintf(cause, causeSize, t.causeReadError, r.readError);
  else if (writeError != 0)
    std::snprintf(cause, causeSize, t.causeWriteError, writeError);
  else if (r.bytesRead == 0)
    std::snprintf(cause, causeSize, "%s", t.causeNothingRead);
  else if (bytesWritten == 0)
    std::snprintf(cause, causeSize, "%s", t.causeNothingWritten);
  else
    std::snprintf(cause, causeSize, "%s", t.causeSizesDiffer);
  const bool readSide = r.readError != 0 || r.bytesRead == 0;
  const char* path = readSide ? job.sourcePath : job.targetPath;
  const std::uint32_t code = readSide ? r.readError : writeError;
  if (path) {
    char line[512];
    if (code)
      DescribeProblem(path, code, line, sizeof line);
    else
      DescribeDevicePath(path, line, sizeof line);
    const std::size_t used = std::strlen(cause);
    std::snprintf(cause + used, causeSize - used, "\n%s", line);
  }
}

}  // namespace

CloneResult CopyBlocks(const CopyBlocksJob& job, char* cause, std::size_t causeSize) {
  CloneState& s = State();
  const CopyTexts& t = *job.texts;
  // With threads the next block is read while the last one is written; with
  // one, each block is read, then written.
  const bool sequential = job.threads <= 1;
  CopyPipeline pipe(sequential ? 1 : 4, 0, COPY_BLOCK_SIZE, 0,
                    sequential ? CopyPipeline::Mode::kSequential : CopyPipeline::Mode::kThreaded);
  if (!pipe.ok()) {
    if (cause && causeSize) std::snprintf(cause, causeSize, "%s", t.causeNoBuffer);
    return CLONE_FAILED;
  }
  std::uint64_t readerTotal = 0;
  auto read = [&](CopyPipeline::Slot& r) {
    if (s.abortRequested.load()) {
      r.aborted = true;
      return CopyPipeline::ReadVerdict::kLast;
    }
    r.readSize = COPY_BLOCK_SIZE;
    if (readerTotal + COPY_BLOCK_SIZE > job.totalBytes) {
      r.readSize = readerTotal < job.totalBytes
                       ? static_cast<std::uint32_t>(job.totalBytes - readerTotal)
                       : 0;
      r.traced = true;
    }
    Os().SetLastError(0);
    r.readOk = Os().ReadFile(job.source, r.input, r.readSize, &r.bytesRead);
    r.readError = Os().GetLastError();
    if (!r.readOk) r.bytesRead = 0;
    readerTotal += r.bytesRead;
    // The end and a failed read are the last blocks the writer sees.
    return (!r.readOk || r.bytesRead == 0) ? CopyPipeline::ReadVerdict::kLast
                                           : CopyPipeline::ReadVerdict::kFilled;
  };

  std::uint64_t readTotal = 0;
  std::uint64_t writeTotal = 0;
  CloneResult result = CLONE_OK;
  bool ended = false;  // the writer met the end, a failure or the abort
  auto write = [&](CopyPipeline::Slot& slot) {
    const CopyRead& r = slot;
    if (r.aborted || (!sequential && s.abortRequested.load())) {
      result = CLONE_ERROR_ABORTED_BY_USER;
      ended = true;
      return false;
    }
    if (r.traced) TraceF(job.trace, kTraceShortRead, r.readSize);
    readTotal += r.bytesRead;

    if (r.readOk && r.bytesRead == 0) {
      // A source that ends before the length measured at the start (it
      // shrank, or its medium went) has not been copied whole.
      if (job.exactTotal && readTotal < job.totalBytes) {
        if (cause && causeSize) {
          int n = std::snprintf(cause, causeSize, t.causeSourceEndedEarly, readTotal,
                                job.totalBytes);
          if (n > 0 && job.sourcePath && static_cast<std::size_t>(n) < causeSize) {
            char line[512];
            DescribeDevicePath(job.sourcePath, line, sizeof line);
            std::snprintf(cause + n, causeSize - static_cast<std::size_t>(n), "\n%s", line);
          }
        }
        result = CLONE_FAILED;
        ended = true;
        return false;
      }
      Trace(job.trace, t.traceDone);
      result = CLONE_OK;
      ended = true;
      return false;
    }

    std::uint32_t bytesWritten = 0;
    std::uint32_t writeError = 0;
    if (r.readOk) {
      Os().SetLastError(0);
      bool writeOk = Os().WriteFile(job.target, slot.input, r.bytesRead, &bytesWritten);
      writeError = Os().GetLastError();
      if (!writeOk) bytesWritten = 0;
      if (!writeOk || bytesWritten < r.bytesRead) {
        TraceF(job.trace, kTraceFailedWrite, writeError);
        // Give a device that has just refused a write a moment before the
        // handles are closed.
        Os().Sleep(1000);
      }
      writeTotal += bytesWritten;
    }

    Trace(job.trace, "\r");
    TraceF(job.trace, kTraceBlockLine, readTotal, r.readError, writeTotal, writeError,
           job.totalBytes);
    if (r.readError != 0 || writeError != 0)
      TraceF(job.trace, kTraceErrorCodes, r.readError, writeError);

    bool good = r.readError == 0 && writeError == 0 && r.bytesRead > 0 && bytesWritten > 0 &&
                r.bytesRead == bytesWritten;
    if (good) {
      s.progressPercent.store(CopyProgress(readTotal, job.sourceSectors));
      s.progressBytesDone.store(readTotal);
      s.progressBytesTotal.store(static_cast<std::uint64_t>(job.totalBytes));
      s.statusText.Set(t.statusCopying);
      return true;
    }
    FormatCause(job, r, bytesWritten, writeError, cause, causeSize);
    result = CLONE_FAILED;
    ended = true;
    return false;
  };
  // Only a copy whose writer met the end has copied anything: a pipeline
  // that could not start its threads is a failure, never an empty success.
  if (pipe.Run(read, nullptr, write) == CopyPipeline::End::kNotReady || !ended) {
    if (cause && causeSize) std::snprintf(cause, causeSize, "%s", t.causeNoBuffer);
    if (job.bytesCopied) *job.bytesCopied = writeTotal;
    return CLONE_FAILED;
  }
  if (job.bytesCopied) *job.bytesCopied = writeTotal;
  return result;
}

}  // namespace bv
