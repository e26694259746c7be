// Whether an image fits its device, told from its records before anything
// is written.
#include <cinttypes>

#include "core/DebugLog.h"
#include "image/RestoreSteps.h"

namespace bv {
namespace imagejob {

namespace {

// The block layout's device bytes: each record read, its data skipped. A
// record cut off by the file's end stands for no bytes the restore could
// write; the restore reports it as damaged when it gets there.
CloneResult AddUpRecords(ImageJob& job, std::uint64_t fileSize, std::uint64_t* imageBytes) {
  std::uint64_t at = kImageHeaderSize;
  for (std::uint32_t block = 1;; ++block) {
    std::uint8_t recordBytes[kBlockRecordSize] = {};
    const Transfer read = job.image.ReadAt(at, recordBytes, kBlockRecordSize);
    if (!read.ok()) {
      RestoreReadCause(job, read.error);
      return CLONE_FAILED;
    }
    if (read.done < kBlockRecordSize) return CLONE_OK;
    const ImageBlockRecord record = ReadBlockRecord(recordBytes);
    if (!BlockRecordFits(record)) {
      FormatCause(job, job.text->oversizeRecord, block);
      AddName(job, job.imagePath);
      return CLONE_FAILED;
    }
    // A record of 0 device bytes is no block (a body of zeros is nothing
    // but such records): refused at the first, before anything is written.
    if (static_cast<std::uint32_t>(record.uncompressedSize) == 0) {
      FormatCause(job, job.text->emptyRecord, block);
      AddName(job, job.imagePath);
      return CLONE_FAILED;
    }
    *imageBytes += static_cast<std::uint32_t>(record.uncompressedSize);
    at += kBlockRecordSize + static_cast<std::uint32_t>(record.storedSize);
    if (at >= fileSize) return CLONE_OK;
  }
}

}  // namespace

// The records are read where they lie; the file's position stays at the
// first record.
CloneResult CheckImageFits(ImageJob& job, std::uint64_t fileSize) {
  std::uint64_t imageBytes = 0;
  if (!job.compressedImage) {
    imageBytes = fileSize - kImageHeaderSize;
  } else {
    const CloneResult added = AddUpRecords(job, fileSize, &imageBytes);
    if (added != CLONE_OK) return added;
  }
  const Result<std::uint64_t> deviceBytes = job.device.Size();
  if (!deviceBytes.ok()) {
    FormatCause(job, "%s", job.text->targetSizeUnknown);
    AddName(job, job.devicePath);
    DebugLog("CloneFromFile: size of the target unknown");
    return CLONE_FAILED;
  }
  job.deviceTotal = imageBytes;
  if (imageBytes > deviceBytes.value) {
    FormatCause(job, job.text->imageTooLarge, imageBytes, deviceBytes.value);
    AddName(job, job.devicePath);
    DebugLogF("CloneFromFile: image of %" PRIu64 " bytes does not fit (%" PRIu64 ")",
              imageBytes, deviceBytes.value);
    return CLONE_ERROR_SRC_NO_DST;
  }
  return CLONE_OK;
}

}  // namespace imagejob
}  // namespace bv
