// Opening a restore: the image read-only, the device for the transfer, the
// header, the sizes and the device's state, all before the question.
#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "image/RestoreSteps.h"

namespace bv {
namespace imagejob {

namespace {

constexpr std::uint64_t kRestoreSectorSize = 512;

// The restore's device, opened for the transfer; CLONE_ERROR_NO_DST_DEVICE
// with the cause when it cannot be.
CloneResult OpenRestoreTarget(ImageJob& job) {
  Result<BlockDevice> opened =
      Os().Storage().OpenDevice(job.devicePath, DevicePurpose::kRestoreTarget);
  if (opened.ok()) {
    job.device = std::move(opened.value);
    return CLONE_OK;
  }
  AddDetail(job, opened.error.About(job.devicePath));
  CloseHandles(job);
  return CLONE_ERROR_NO_DST_DEVICE;
}

// The image's header, read and checked; sets the layout. A stream or file
// shorter than the header is no image: its missing bytes are never taken
// for header bytes.
CloneResult ReadRestoreHeader(ImageJob& job) {
  std::uint8_t header[kImageHeaderSize] = {};
  const Transfer read = ReadFully(job.image, header, kImageHeaderSize);
  if (!read.ok()) {
    RestoreReadCause(job, read.error);
    CloseHandles(job);
    return CLONE_FAILED;
  }
  if (read.done < kImageHeaderSize || !CheckImageHeader(header, &job.compressedImage)) {
    FormatCause(job, job.text->noImage, job.imagePath);
    CloseHandles(job);
    return CLONE_ERROR_NO_IMAGE;
  }
  return CLONE_OK;
}

// A target that is mounted or held refuses the restore's first write: the
// restore fails with that write's cause before it asks anything.
CloneResult RefuseTargetInUse(ImageJob& job) {
  const SystemError used = Os().Storage().InUse(job.devicePath);
  if (!used.failed()) return CLONE_OK;
  FormatCause(job, job.text->deviceWriteError, used.code);
  AddDetail(job, used.About(job.devicePath));
  DebugLogF("CloneFromFile: target in use (%u)", used.code);
  return CLONE_FAILED;
}

// The device's length, against which a stream's every block is checked.
CloneResult MeasureStreamTarget(ImageJob& job) {
  const Result<std::uint64_t> size = job.device.Size();
  if (size.ok()) {
    job.deviceBytes = static_cast<std::int64_t>(size.value);
    return CLONE_OK;
  }
  FormatCause(job, "%s", job.text->targetSizeUnknown);
  AddName(job, job.devicePath);
  DebugLog("CloneFromFile: size of the target unknown");
  CloseHandles(job);
  return CLONE_FAILED;
}

// Opening a restore from standard input: the device first (its length is
// what every block is checked against), then the header.
CloneResult OpenStreamRestore(ImageJob& job, bool checkOnly) {
  Result<ImageFile> in = Os().Storage().StandardStream(kStdInput);
  if (!in.ok()) {
    AddDetail(job, in.error.About(job.imagePath));
    return CLONE_ERROR_NO_SRC_DEVICE;
  }
  job.image = std::move(in.value);
  if (!checkOnly) {
    DebugLog("Source File Size unknown (a stream)");
    State().progressTotalUnknown.store(true);
  }
  CloneResult result = OpenRestoreTarget(job);
  if (result == CLONE_OK) result = MeasureStreamTarget(job);
  if (result != CLONE_OK) return result;
  if (!checkOnly && (result = ReadRestoreHeader(job)) != CLONE_OK) return result;
  return RefuseTargetInUse(job);
}

// The image file, opened for reading alone (a read-only image or medium
// restores as well), and its size; totalBytes is that size in whole
// sectors.
CloneResult OpenImageFile(ImageJob& job, bool checkOnly, std::uint64_t* fileSize) {
  Result<ImageFile> opened = Os().Storage().OpenImage(job.imagePath);
  if (!opened.ok() && opened.error.kind == ErrorKind::kNotPlain) {
    FormatCause(job, job.text->imageNotAFile, job.imagePath);
    return CLONE_ERROR_NO_SRC_DEVICE;
  }
  if (!opened.ok()) {
    AddDetail(job, opened.error.About(job.imagePath));
    return CLONE_ERROR_NO_SRC_DEVICE;
  }
  job.image = std::move(opened.value);
  const Result<std::uint64_t> size = job.image.Size();
  if (!size.ok()) {
    FormatCause(job, "%s", job.text->imageSizeUnknown);
    CloseHandles(job);
    return CLONE_FAILED;
  }
  job.sourceSectors = size.value / kRestoreSectorSize;
  job.totalBytes = static_cast<std::int64_t>(job.sourceSectors * kRestoreSectorSize);
  if (!checkOnly)
    DebugLogF("Source File Size %i", static_cast<int>(static_cast<std::uint32_t>(size.value)));
  *fileSize = size.value;
  return CLONE_OK;
}

}  // namespace

// The device is locked only once the user has confirmed.
CloneResult OpenRestore(ImageJob& job, bool checkOnly) {
  if (job.stream) return OpenStreamRestore(job, checkOnly);
  std::uint64_t fileSize = 0;
  CloneResult result = OpenImageFile(job, checkOnly, &fileSize);
  if (result == CLONE_OK) result = OpenRestoreTarget(job);
  if (result == CLONE_OK) result = ReadRestoreHeader(job);
  if (result != CLONE_OK) return result;
  result = CheckImageFits(job, fileSize);
  if (result != CLONE_OK) {
    CloseHandles(job);
    return result;
  }
  return RefuseTargetInUse(job);
}

}  // namespace imagejob
}  // namespace bv
