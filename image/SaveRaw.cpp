// The save's passes in the raw layout: the device's bytes go to the image
// as they are, one read after another through one buffer aligned for the
// unbuffered device.
#include <cstring>

#include "core/CloneState.h"
#include "image/SaveSteps.h"

namespace bv {
namespace imagejob {

CloneResult RawSave(ImageJob& job) {
  AlignedBuffer data(kBlockDataSize);
  if (!data.data()) {
    FormatCause(job, "%s", job.text->outOfMemory);
    return CLONE_FAILED;
  }
  std::memset(data.data(), 0, data.size());
  for (;;) {
    if (State().abortRequested.load()) return CLONE_ERROR_ABORTED_BY_USER;
    const std::uint32_t readSize = NextReadSize(job);
    const Transfer read = ReadFullyAt(job.device, job.bytesDone, data.data(), readSize);
    const std::uint32_t n = static_cast<std::uint32_t>(read.done);
    if (read.ok() && n == 0) return SourceEnded(job);
    job.readError = read.error.code;
    if (!read.ok()) {
      ReportPass(job, job.bytesDone);
      SaveReadCause(job, read.error);
      return CLONE_FAILED;
    }
    job.bytesDone += n;
    const Transfer write = job.image.Write(data.data(), n);
    const bool whole = ExaminedWrite(job, write, n);
    job.bytesWritten += write.done;
    ReportPass(job, job.bytesDone);
    if (!whole) {
      SaveWriteCause(job);
      return CLONE_FAILED;
    }
  }
}

}  // namespace imagejob
}  // namespace bv
