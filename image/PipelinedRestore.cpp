// The restore's passes: the image reader's blocks written onto the device in
// file order, with every trace line, progress value, log line and cause
// exactly as a loop over one block at a time makes them.
#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "image/ImageJobState.h"
#include "image/ImageReader.h"

namespace bv {
namespace imagejob {

CloneResult PipelinedRestore(ImageJob& job, unsigned threads) {
  CloneResult result = CLONE_OK;
  std::uint32_t blockNumber = 0;
  // With threads the reader runs ahead; the writer looks at the abort too,
  // before each block, so that the job stops at its next block written.
  // (One thread looks before each read only, as a loop over the blocks
  // does before each pass.)
  auto write = [&](const ImageBlock& b) {
    if (threads > 1 && State().abortRequested.load()) {
      result = CLONE_ERROR_ABORTED_BY_USER;
      return false;
    }
    switch (b.met) {
      case ImageMet::kAborted:
        result = CLONE_ERROR_ABORTED_BY_USER;
        return false;
      case ImageMet::kRecordError:
        ReadCause(job, b.error);
        result = CLONE_FAILED;
        return false;
      case ImageMet::kEnd:
        return false;
      default:
        break;
    }
    ++blockNumber;
    job.imageBytesRead += b.recordGot;
    if (b.met == ImageMet::kCutRecord) {
      // The file ends inside a record: a block whose size is not even known.
      DebugLogF("Decompression Error (%i)", kBzUnexpectedEof);
      ++job.damagedBlocks;
      ReportPass(job, job.imageBytesRead);
      return false;
    }
    if (b.met == ImageMet::kOversize) {
      FormatCause(job, job.text->oversizeRecord, blockNumber);
      result = CLONE_FAILED;
      return false;
    }
    if (b.met == ImageMet::kDataError) {
      ReadCause(job, b.error);
      result = CLONE_FAILED;
      return false;
    }
    job.imageBytesRead += b.available;
    if (b.code != kBzOk) {
      DebugLogF("Decompression Error (%i)", b.code);
      ++job.damagedBlocks;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(b.record.uncompressedSize);
    job.bytesDone += n;
    if (n) {
      std::uint32_t written = 0;
      const bool whole = ExaminedWrite(job, job.device, b.bytes, n, &written);
      job.bytesWritten += written;
      if (!whole) {
        ReportPass(job, job.imageBytesRead);
        WriteCause(job, written);
        result = CLONE_FAILED;
        return false;
      }
    }
    ReportPass(job, job.imageBytesRead);
    return true;
  };
  if (!ReadImageBlocks(job.image, kImageHeaderSize, threads, write)) {
    FormatCause(job, "%s", job.text->outOfMemory);
    return CLONE_FAILED;
  }
  return result;
}

}  // namespace imagejob
}  // namespace bv
