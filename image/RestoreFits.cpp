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
  std::int64_t at = kImageHeaderSize;
  for (std::uint32_t block = 1;; ++block) {
    std::uint8_t recordBytes[kBlockRecordSize] = {};
    std::uint32_t got = 0, error = 0;
    if (!ReadChecked(job.image, recordBytes, kBlockRecordSize, &got, &error)) {
      RestoreReadCause(job, error);
      return CLONE_FAILED;
    }
    if (got < kBlockRecordSize) return CLONE_OK;
    const ImageBlockRecord record = ReadBlockRecord(recordBytes);
    if (!BlockRecordFits(record)) {
      FormatCause(job, job.text->oversizeRecord, block);
      AddDetail(job, job.imagePath, 0, false);
      return CLONE_FAILED;
    }
    // A record of 0 device bytes is no block (a body of zeros is nothing
    // but such records): refused at the first, before anything is written.
    if (static_cast<std::uint32_t>(record.uncompressedSize) == 0) {
      FormatCause(job, job.text->emptyRecord, block);
      AddDetail(job, job.imagePath, 0, false);
      return CLONE_FAILED;
    }
    *imageBytes += static_cast<std::uint32_t>(record.uncompressedSize);
    at += kBlockRecordSize +
          static_cast<std::int64_t>(static_cast<std::uint32_t>(record.storedSize));
    if (static_cast<std::uint64_t>(at) >= fileSize) return CLONE_OK;
    if (!Os().SetFilePointerEx(job.image, at, nullptr, kFileBegin)) {
      RestoreReadCause(job, Os().GetLastError());
      return CLONE_FAILED;
    }
  }
}

}  // namespace

CloneResult CheckImageFits(ImageJob& job, std::uint64_t fileSize) {
  std::uint64_t imageBytes = 0;
  if (!job.compressedImage) {
    imageBytes = fileSize - kImageHeaderSize;
  } else {
    const CloneResult added = AddUpRecords(job, fileSize, &imageBytes);
    if (added != CLONE_OK) return added;
    if (!Os().SetFilePointerEx(job.image, kImageHeaderSize, nullptr, kFileBegin)) {
      RestoreReadCause(job, Os().GetLastError());
      return CLONE_FAILED;
    }
  }
  const std::int64_t deviceBytes = QueryDeviceLength(job.device);
  if (deviceBytes < 0) {
    FormatCause(job, "%s", job.text->targetSizeUnknown);
    AddDetail(job, job.devicePath, 0, false);
    DebugLog("CloneFromFile: size of the target unknown");
    return CLONE_FAILED;
  }
  if (imageBytes > static_cast<std::uint64_t>(deviceBytes)) {
    FormatCause(job, job.text->imageTooLarge, imageBytes,
                static_cast<std::uint64_t>(deviceBytes));
    AddDetail(job, job.devicePath, 0, false);
    DebugLogF("CloneFromFile: image of %" PRIu64 " bytes does not fit (%" PRIu64 ")",
              imageBytes, static_cast<std::uint64_t>(deviceBytes));
    return CLONE_ERROR_SRC_NO_DST;
  }
  return CLONE_OK;
}

}  // namespace imagejob
}  // namespace bv
