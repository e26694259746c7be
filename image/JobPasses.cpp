// What every pass of a save or restore does alike: the read size, the
// examined write and the pass's trace and progress.
#include <cinttypes>

#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "core/Trace.h"
#include "image/ImageJobState.h"

namespace bv {
namespace imagejob {

namespace {
constexpr std::uint32_t kWriteErrorPauseMs = 1000;
}  // namespace

// While at least kBlockDataSize bytes remain, a pass takes kImageReadSize; below that, the whole
// rest goes in one block. With a total of 1,100,000, the first pass takes 102,400 and the second
// all 997,600 left. `done` must not exceed `total`, or the unsigned difference wraps.
std::uint32_t ReadSizeAt(std::uint64_t done, std::uint64_t total) {
  return done + kBlockDataSize > total ? static_cast<std::uint32_t>(total - done) : kImageReadSize;
}

// Same rule as ReadSizeAt, but it also traces the switch to the remainder, so a caller may want it
// for the trace alone.
std::uint32_t NextReadSize(const ImageJob& job) {
  std::uint32_t readSize = kImageReadSize;
  const std::uint64_t total = static_cast<std::uint64_t>(job.totalBytes);
  if (job.bytesDone + kBlockDataSize > total) {
    readSize = static_cast<std::uint32_t>(total - job.bytesDone);
    TraceF(job.trace, "\nsetting new clone readsize %u\n", readSize);
  }
  return readSize;
}

bool ExaminedWrite(ImageJob& job, const Transfer& write, std::uint32_t size) {
  const std::uint32_t error = write.error.code;
  if (!write.ok()) DebugLogF("CloneFromFile - Write to outfile (ERROR 1) %i", static_cast<int>(error));
  // A write that reports success but delivers fewer than `size` bytes still counts as failed.
  if (write.ok() && write.done >= size) return true;
  DebugLogF("CloneFromFile - Write to outfile (ERROR 2) %i", static_cast<int>(error));
  // A code of 0 stays 0 here, and SaveWriteCause and RestoreWriteCause then choose their
  // short-write texts.
  job.writeError = error;
  job.writeFailure = write.error;
  TraceF(job.trace, "found clone error %u\n", job.writeError);
  Os().Sleep(kWriteErrorPauseMs);
  return false;
}

void ReportPass(const ImageJob& job, std::uint64_t progressBytes) {
  Trace(job.trace, "\r");
  TraceF(job.trace,
         "Read: %" PRIu64 " [%u] Write: %" PRIu64 " [%u] from %" PRIu64 " total bytes",
         job.bytesDone, job.readError, job.bytesWritten, job.writeError,
         static_cast<std::uint64_t>(job.totalBytes));
  if (job.readError) TraceF(job.trace, "sErr[%u] dErr[%u]\n", job.readError, job.writeError);
  // The figures beside the percentage count the device's bytes where the
  // job knows them; the percentage keeps its own measure.
  State().progressBytesDone.store(job.progressByDevice ? job.bytesDone : progressBytes);
  if (job.progressByDevice)
    State().progressBytesTotal.store(job.deviceTotal);
  else if (job.totalBytes > 0)
    State().progressBytesTotal.store(static_cast<std::uint64_t>(job.totalBytes));
  const std::int64_t divisor = job.totalBytes / 1024;
  // Under 1,024 bytes the divisor is 0 and the percentage is left alone. For 10,240,000 bytes it
  // is 10,000, so 5,120,000 done gives 50.
  if (divisor > 0)
    State().progressPercent =
        static_cast<double>(progressBytes / 1024) / static_cast<double>(divisor) * 100.0;
}

void FinishPasses(ImageJob& job) {
  // ReportPass sets no percentage for totals this small, so completion is shown here.
  if (job.totalBytes / 1024 == 0) State().progressPercent = 100.0;
  if (!job.damagedBlocks)
    TraceF(job.trace, job.text->summary, job.bytesDone, job.bytesWritten);
  DebugLog("CloneAction finished");
  CloseHandles(job);
}

}  // namespace imagejob
}  // namespace bv
