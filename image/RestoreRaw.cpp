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
  const Result<std::uint64_t> size = job.image.Size();
  if (!size.ok()) {
    FormatCause(job, "%s", job.text->imageSizeUnknown);
    AddDetail(job, size.error.About(job.imagePath));
    return false;
  }
  *rawBytes = size.value > kImageHeaderSize ? size.value - kImageHeaderSize : 0;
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
    const Transfer read = ReadFully(job.image, data.data(), RawReadSize(job, rawBytes));
    const std::uint32_t n = static_cast<std::uint32_t>(read.done);
    if (read.ok() && n == 0) return CLONE_OK;
    if (read.ok() && job.stream && job.deviceBytes >= 0 &&
        job.bytesDone + n > static_cast<std::uint64_t>(job.deviceBytes)) {
      FormatCause(job, job.text->streamTooLarge, job.bytesDone + n,
                  static_cast<std::uint64_t>(job.deviceBytes));
      AddName(job, job.devicePath);
      return CLONE_ERROR_SRC_NO_DST;
    }
    job.readError = read.error.code;
    if (!read.ok()) {
      ReportPass(job, job.imageBytesRead);
      RestoreReadCause(job, read.error);
      return CLONE_FAILED;
    }
    const std::uint64_t at = job.bytesDone;
    job.bytesDone += n;
    job.imageBytesRead += n;
    const Transfer write = job.device.WriteAt(at, data.data(), n);
    const bool whole = ExaminedWrite(job, write, n);
    job.bytesWritten += write.done;
    ReportPass(job, job.imageBytesRead);
    if (!whole) {
      RestoreWriteCause(job, static_cast<std::uint32_t>(write.done));
      return CLONE_FAILED;
    }
  }
}

}  // namespace imagejob
}  // namespace bv
