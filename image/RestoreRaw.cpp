// The restore's passes in the raw layout: every byte after the header goes
// onto the device as it is, through one buffer aligned for the unbuffered
// device.
#include <algorithm>
#include <cstring>

#include "core/CloneState.h"
#include "core/Trace.h"
#include "image/RestoreSteps.h"

namespace bv {
namespace imagejob {

namespace {

// The bytes after the header of a restore from a file: the read sizes go by
// those, not by the file's size in whole sectors, which would leave the tail
// of a file that is no multiple of 512 bytes unread. False with the cause.
bool RawBytesOfFile(ImageJob& job, std::uint64_t* rawBytes) {
  std::int64_t fileSize = -1;
  if (!Os().GetFileSizeEx(job.image, &fileSize)) {
    FormatCause(job, "%s", job.text->imageSizeUnknown);
    AddDetail(job, job.imagePath, Os().GetLastError());
    return false;
  }
  *rawBytes = fileSize > static_cast<std::int64_t>(kImageHeaderSize)
                  ? static_cast<std::uint64_t>(fileSize) - kImageHeaderSize
                  : 0;
  return true;
}

// The next read: by the file's bytes (the last one traced), or from a
// stream, whose length is known only at its end, always a full one.
std::uint32_t RawReadSize(const ImageJob& job, std::uint64_t rawBytes) {
  if (job.stream) return kImageReadSize;
  const std::uint32_t readSize =
      ReadSizeAt(job.bytesDone, std::max(rawBytes, job.bytesDone));
  if (readSize != kImageReadSize)
    TraceF(job.trace, "\nsetting new clone readsize %u\n", readSize);
  return readSize;
}

}  // namespace

CloneResult RawRestore(ImageJob& job) {
  AlignedBuffer data(kBlockDataSize);
  if (!data.data()) {
    FormatCause(job, "%s", job.text->outOfMemory);
    return CLONE_FAILED;
  }
  std::memset(data.data(), 0, data.size());
  std::uint64_t rawBytes = 0;
  if (!job.stream && !RawBytesOfFile(job, &rawBytes)) return CLONE_FAILED;
  for (;;) {
    if (State().abortRequested.load()) return CLONE_ERROR_ABORTED_BY_USER;
    std::uint32_t n = 0, error = 0;
    const bool ok = ReadFully(job.image, data.data(), RawReadSize(job, rawBytes), &n, &error);
    if (ok && n == 0) return CLONE_OK;
    if (ok && job.stream && job.deviceBytes >= 0 &&
        job.bytesDone + n > static_cast<std::uint64_t>(job.deviceBytes)) {
      FormatCause(job, job.text->imageTooLarge, job.bytesDone + n,
                  static_cast<std::uint64_t>(job.deviceBytes));
      AddDetail(job, job.devicePath, 0, false);
      return CLONE_ERROR_SRC_NO_DST;
    }
    job.readError = error;
    if (!ok) {
      ReportPass(job, job.imageBytesRead);
      RestoreReadCause(job, error);
      return CLONE_FAILED;
    }
    job.bytesDone += n;
    job.imageBytesRead += n;
    std::uint32_t written = 0;
    const bool whole = ExaminedWrite(job, job.device, data.data(), n, &written);
    job.bytesWritten += written;
    ReportPass(job, job.imageBytesRead);
    if (!whole) {
      RestoreWriteCause(job, written);
      return CLONE_FAILED;
    }
  }
}

}  // namespace imagejob
}  // namespace bv
