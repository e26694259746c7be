// The restore's passes in the raw layout: every byte after the header goes
// onto the device as it is, through buffers aligned for the unbuffered
// device. With threads several writes are in flight, one buffer each; every
// pass is accounted for (counted, traced, shown) once its write completed,
// in file order, so the trace is the same at every depth.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/CloneState.h"
#include "core/Trace.h"
#include "device/WriteQueue.h"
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

// The next read: by the file's bytes (the last one is traced, *traced
// says so), or from a stream, whose length is known only at its end, always
// a full one. `done` is what was read before it.
std::uint32_t RawReadSize(const ImageJob& job, std::uint64_t rawBytes, std::uint64_t done,
                          bool* traced) {
  *traced = false;
  if (job.stream) return kImageReadSize;
  const std::uint32_t readSize = ReadSizeAt(done, std::max(rawBytes, done));
  *traced = readSize != kImageReadSize;
  return readSize;
}

void TraceReadSize(const ImageJob& job, bool traced, std::uint32_t readSize) {
  if (traced) TraceF(job.trace, "\nsetting new clone readsize %u\n", readSize);
}

// The passes, their writes in flight on `queue`.
class RawPasses {
 public:
  RawPasses(ImageJob& job, WriteQueue& queue) : job_(job), queue_(queue) {}

  bool Prepare() {
    for (std::size_t i = 0; i < queue_.depth(); ++i) {
      buffers_.push_back(std::make_unique<AlignedBuffer>(kBlockDataSize));
      if (!buffers_.back()->data()) return false;
      std::memset(buffers_.back()->data(), 0, buffers_.back()->size());
    }
    return true;
  }

  CloneResult Run(std::uint64_t rawBytes) {
    for (std::size_t pass = 0;; ++pass) {
      // At most depth - 1 writes are going after this: the buffer of the
      // pass depth passes back is free again.
      queue_.MakeRoom();
      if (ended_) return Finish();
      if (State().abortRequested.load()) return Ended(CLONE_ERROR_ABORTED_BY_USER);
      std::uint8_t* data = buffers_[pass % buffers_.size()]->data();
      bool traced = false;
      const std::uint32_t readSize = RawReadSize(job_, rawBytes, placed_, &traced);
      const Transfer read = ReadFully(job_.image, data, readSize);
      const std::uint32_t n = static_cast<std::uint32_t>(read.done);
      if (read.ok() && n > 0 && !Overflows(n)) {
        Queue(data, n, traced, readSize);
        continue;
      }
      // Whatever else the pass meets waits for every write before it.
      queue_.Drain();
      if (ended_) return result_;
      TraceReadSize(job_, traced, readSize);
      if (read.ok() && n == 0) return CLONE_OK;
      if (read.ok()) {
        FormatCause(job_, job_.text->streamTooLarge, job_.bytesDone + n,
                    static_cast<std::uint64_t>(job_.deviceBytes));
        AddName(job_, job_.devicePath);
        return CLONE_ERROR_SRC_NO_DST;
      }
      job_.readError = read.error.code;
      ReportPass(job_, job_.imageBytesRead);
      RestoreReadCause(job_, read.error);
      return CLONE_FAILED;
    }
  }

 private:
  // A stream could not be measured first: the pass that would run past
  // the device ends the restore, before any of it is written.
  bool Overflows(std::uint32_t n) const {
    return job_.stream && job_.deviceBytes >= 0 &&
           placed_ + n > static_cast<std::uint64_t>(job_.deviceBytes);
  }

  CloneResult Ended(CloneResult result) {
    queue_.Drain();
    return ended_ ? result_ : result;
  }
  CloneResult Finish() {
    queue_.Drain();
    return result_;
  }

  void Queue(const std::uint8_t* data, std::uint32_t n, bool traced, std::uint32_t readSize) {
    const std::uint64_t at = placed_;
    placed_ += n;
    auto done = [this, n, traced, readSize](const WriteDone& d) {
      // A write that completes after the restore ended (it was already
      // going past a failure) counts for nothing.
      if (ended_) return;
      TraceReadSize(job_, traced, readSize);
      job_.readError = 0;
      job_.bytesDone += n;
      job_.imageBytesRead += n;
      const bool whole = ExaminedWrite(job_, d.transfer, n);
      job_.bytesWritten += d.transfer.done;
      ReportPass(job_, job_.imageBytesRead);
      if (!whole) {
        RestoreWriteCause(job_, static_cast<std::uint32_t>(d.transfer.done));
        result_ = CLONE_FAILED;
        ended_ = true;
        queue_.Stop();
      }
    };
    while (!queue_.Submit(at, data, n, done)) {
      // A failed write is still to be accounted for: it comes first.
      queue_.Drain();
      if (ended_) return;
    }
  }

  ImageJob& job_;
  WriteQueue& queue_;
  std::vector<std::unique_ptr<AlignedBuffer>> buffers_;
  std::uint64_t placed_ = 0;  // bytes read and queued: where the next write lands
  bool ended_ = false;        // a write failed: nothing more is written
  CloneResult result_ = CLONE_OK;
};

}  // namespace

CloneResult RawRestore(ImageJob& job, unsigned threads) {
  const std::size_t depth =
      threads <= 1 ? 1 : (job.writeDepth ? job.writeDepth : kDefaultWriteDepth);
  WriteQueue queue(job.device, depth);
  RawPasses passes(job, queue);
  if (!passes.Prepare()) {
    FormatCause(job, "%s", job.text->outOfMemory);
    return CLONE_FAILED;
  }
  std::uint64_t rawBytes = 0;
  if (!job.stream && !RawBytesOfFile(job, &rawBytes)) return CLONE_FAILED;
  return passes.Run(rawBytes);
}

}  // namespace imagejob
}  // namespace bv
