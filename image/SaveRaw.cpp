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
    std::uint32_t n = 0, error = 0;
    const bool ok = ReadFully(job.device, data.data(), readSize, &n, &error);
    if (ok && n == 0) return SourceEnded(job);
    job.readError = error;
    if (!ok) {
      ReportPass(job, job.bytesDone);
      SaveReadCause(job, error);
      return CLONE_FAILED;
    }
    job.bytesDone += n;
    std::uint32_t written = 0;
    const bool whole = ExaminedWrite(job, job.image, data.data(), n, &written);
    job.bytesWritten += written;
    ReportPass(job, job.bytesDone);
    if (!whole) {
      SaveWriteCause(job);
      return CLONE_FAILED;
    }
  }
}

}  // namespace imagejob
}  // namespace bv
