#include "device/CopyBlocks.h"

#include <cstdio>
#include <cstring>

#include "core/CloneState.h"
#include "core/Trace.h"
#include "device/DeviceAccess.h"

namespace bv {

double CopyProgress(std::uint64_t readTotal, std::uint64_t sourceSectors) {
  std::uint64_t kib = readTotal / 1024;
  std::uint64_t halfSectors = sourceSectors / 2;
  if (halfSectors == 0) return 100.0;
  return static_cast<double>(kib) / static_cast<double>(halfSectors) * 100.0;
}

CloneResult CopyBlocks(const CopyBlocksJob& job, char* cause, std::size_t causeSize) {
  CloneState& s = State();
  const CopyTexts& t = *job.texts;
  std::uint64_t readTotal = 0;
  std::uint64_t writeTotal = 0;
  for (;;) {
    if (s.abortRequested.load()) return CLONE_ERROR_ABORTED_BY_USER;

    std::uint32_t readSize = COPY_BLOCK_SIZE;
    if (readTotal + COPY_BLOCK_SIZE > job.totalBytes) {
      readSize = readTotal < job.totalBytes
                     ? static_cast<std::uint32_t>(job.totalBytes - readTotal)
                     : 0;
      TraceF(kTraceShortRead, readSize);
    }

    Os().SetLastError(0);
    std::uint32_t bytesRead = 0;
    bool readOk = Os().ReadFile(job.source, job.buffer, readSize, &bytesRead);
    std::uint32_t readError = Os().GetLastError();
    if (!readOk) bytesRead = 0;
    readTotal += bytesRead;

    if (readOk && bytesRead == 0) {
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
        return CLONE_FAILED;
      }
      Trace(t.traceDone);
      return CLONE_OK;
    }

    std::uint32_t bytesWritten = 0;
    std::uint32_t writeError = 0;
    if (readOk) {
      Os().SetLastError(0);
      bool writeOk = Os().WriteFile(job.target, job.buffer, bytesRead, &bytesWritten);
      writeError = Os().GetLastError();
      if (!writeOk) bytesWritten = 0;
      if (!writeOk || bytesWritten < bytesRead) {
        TraceF(kTraceFailedWrite, writeError);
        // Give a device that has just refused a write a moment before the
        // handles are closed.
        Os().Sleep(1000);
      }
      writeTotal += bytesWritten;
    }

    Trace("\r");
    TraceF(kTraceBlockLine, readTotal, readError, writeTotal, writeError, job.totalBytes);
    if (readError != 0 || writeError != 0) TraceF(kTraceErrorCodes, readError, writeError);

    bool good = readError == 0 && writeError == 0 && bytesRead > 0 && bytesWritten > 0 &&
                bytesRead == bytesWritten;
    if (good) {
      s.progressPercent.store(CopyProgress(readTotal, job.sourceSectors));
      s.statusText.Set(t.statusCopying);
      continue;
    }

    if (cause && causeSize) {
      if (readError != 0)
        std::snprintf(cause, causeSize, t.causeReadError, readError);
      else if (writeError != 0)
        std::snprintf(cause, causeSize, t.causeWriteError, writeError);
      else if (bytesRead == 0)
        std::snprintf(cause, causeSize, "%s", t.causeNothingRead);
      else if (bytesWritten == 0)
        std::snprintf(cause, causeSize, "%s", t.causeNothingWritten);
      else
        std::snprintf(cause, causeSize, "%s", t.causeSizesDiffer);
      const bool readSide = readError != 0 || bytesRead == 0;
      const char* path = readSide ? job.sourcePath : job.targetPath;
      const std::uint32_t code = readSide ? readError : writeError;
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
    return CLONE_FAILED;
  }
}

}  // namespace bv
