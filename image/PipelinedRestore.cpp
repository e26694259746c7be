// The restore's passes: the image reader's blocks written onto the device in
// file order, with every trace line, progress value, log line and cause
// exactly as a loop over one block at a time makes them.
#include <cstdio>
#include <cstring>

#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "image/ImageJobState.h"
#include "image/ImageReader.h"

namespace bv {
namespace imagejob {

namespace {

// Whether `bytes` more would run past the device a stream is restored onto.
bool StreamOverflows(const ImageJob& job, std::uint64_t bytes) {
  return job.stream && job.deviceBytes >= 0 &&
         job.bytesDone + bytes > static_cast<std::uint64_t>(job.deviceBytes);
}

}  // namespace

CloneResult PipelinedRestore(ImageJob& job, unsigned threads) {
  CloneResult result = CLONE_OK;
  std::uint32_t blockNumber = 0;
  std::uint32_t lastSize = 0;  // device bytes of the last block
  // The image ended early: what it held is written, and the restore fails.
  bool incomplete = false;
  // With threads the reader runs ahead; the writer looks at the abort too,
  // before each block, so that the job stops at its next block written.
  // (One thread looks before each read only, as a loop over the blocks
  // does before each pass.)
  auto one = [&](const ImageBlock& b, bool alreadyWritten) {
    // Bytes already on the device are accounted for whatever comes.
    if (!alreadyWritten && threads > 1 && State().abortRequested.load()) {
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
        // More than one block ending in a full 102,400-byte one: the writer
        // ends every such image with a remainder of at least 921,600 bytes,
        // so this one was cut at a block boundary.
        incomplete = blockNumber > 1 && lastSize == kImageReadSize;
        return false;
      case ImageMet::kStoppedSave:
        incomplete = true;
        return false;
      default:
        break;
    }
    ++blockNumber;
    job.imageBytesRead += b.recordGot;
    if (job.stream && (b.met == ImageMet::kCutRecord ||
                       (b.met == ImageMet::kBlock &&
                        b.available < static_cast<std::uint32_t>(b.record.storedSize)))) {
      // A stream that ends inside a block was closed early: nothing of the
      // block is written, and the restore fails.
      FormatCause(job, job.text->streamCut, blockNumber);
      AddDetail(job, job.imagePath, 0, false);
      result = CLONE_FAILED;
      return false;
    }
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
    if (b.met == ImageMet::kEmptyRecord) {
      FormatCause(job, job.text->emptyRecord, blockNumber);
      AddDetail(job, job.imagePath, 0, false);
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
    lastSize = n;
    if (!alreadyWritten && StreamOverflows(job, n)) {
      // A stream could not be measured first: the first block that would
      // not fit ends the restore, before any of it is written.
      FormatCause(job, job.text->imageTooLarge, job.bytesDone + n,
                  static_cast<std::uint64_t>(job.deviceBytes));
      AddDetail(job, job.devicePath, 0, false);
      result = CLONE_ERROR_SRC_NO_DST;
      return false;
    }
    job.bytesDone += n;
    if (n && alreadyWritten) {
      job.bytesWritten += n;
    } else if (n) {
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
  // Blocks that follow one another in memory go to the device in one
  // request. When it is not taken whole, the blocks it wrote are accounted
  // for and the first one it did not is written again by itself, so that
  // its error, trace and cause are those of a write of that block alone.
  auto batch = [&](const ImageBlock* blocks, std::size_t count) {
    std::size_t j = 0;
    while (j < count) {
      std::size_t end = j;
      std::uint64_t run = 0;
      while (end < count && blocks[end].met == ImageMet::kBlock &&
             blocks[end].record.uncompressedSize > 0 &&
             (end == j || blocks[end].bytes == blocks[end - 1].bytes +
                                                  blocks[end - 1].record.uncompressedSize)) {
        run += blocks[end].record.uncompressedSize;
        ++end;
      }
      if (end - j < 2 || (threads > 1 && State().abortRequested.load()) ||
          StreamOverflows(job, run)) {
        if (!one(blocks[j], false)) return false;
        ++j;
        continue;
      }
      Os().SetLastError(0);
      std::uint32_t done = 0;
      const bool ok = Os().WriteFile(job.device, blocks[j].bytes, static_cast<std::uint32_t>(run),
                                     &done);
      if (!ok) done = 0;
      std::uint64_t through = 0;
      for (; j < end; ++j) {
        const std::uint64_t n = blocks[j].record.uncompressedSize;
        if (through + n > done) break;
        through += n;
        if (!one(blocks[j], true)) return false;
      }
      if (j < end) {
        // Where the request stopped: that block alone, from its first byte.
        if (!Os().SetFilePointerEx(job.device, static_cast<std::int64_t>(job.bytesWritten),
                                   nullptr, kFileBegin)) {
          job.writeError = Os().GetLastError();
          WriteCause(job, 0);
          result = CLONE_FAILED;
          return false;
        }
        if (!one(blocks[j], false)) return false;
        ++j;
      }
    }
    return true;
  };
  if (!ReadImageBatches(job.image, kImageHeaderSize, threads, batch)) {
    FormatCause(job, "%s", job.text->outOfMemory);
    return CLONE_FAILED;
  }
  if (result == CLONE_OK && incomplete) {
    // What was written stays; the cause says how much, and damaged blocks
    // among it are counted as well.
    FormatCause(job, job.text->imageIncomplete, job.bytesWritten);
    if (job.damagedBlocks) {
      char damaged[kCauseLineSize];
      std::snprintf(damaged, sizeof damaged, job.text->damagedBlocks, job.damagedBlocks);
      const std::size_t used = std::strlen(job.cause);
      std::snprintf(job.cause + used, sizeof job.cause - used, "\n%s", damaged);
    }
    AddDetail(job, job.imagePath, 0, false);
    DebugLog("CloneFromFile: the image is incomplete");
    return CLONE_FAILED;
  }
  return result;
}

}  // namespace imagejob
}  // namespace bv
