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
  job.device = OpenForTransfer(job.devicePath, kFileAttributeNormal);
  if (job.device != kInvalidHandle) return CLONE_OK;
  AddDetail(job, job.devicePath, Os().GetLastError());
  CloseHandles(job);
  return CLONE_ERROR_NO_DST_DEVICE;
}

// The image's header, read and checked; sets the layout. A stream or file
// shorter than the header is no image: its missing bytes are never taken
// for header bytes.
CloneResult ReadRestoreHeader(ImageJob& job) {
  std::uint8_t header[kImageHeaderSize] = {};
  std::uint32_t got = 0, error = 0;
  if (!ReadFully(job.image, header, kImageHeaderSize, &got, &error)) {
    RestoreReadCause(job, error);
    CloseHandles(job);
    return CLONE_FAILED;
  }
  if (got < kImageHeaderSize || !CheckImageHeader(header, &job.compressedImage)) {
    FormatCause(job, job.text->noImage, job.imagePath);
    CloseHandles(job);
    return CLONE_ERROR_NO_IMAGE;
  }
  return CLONE_OK;
}

// A target that is mounted or held refuses the restore's first write: the
// restore fails with that write's cause before it asks anything.
CloneResult RefuseTargetInUse(ImageJob& job) {
  if (!Os().QueryDeviceInUse(job.devicePath)) return CLONE_OK;
  const std::uint32_t code = Os().GetLastError();
  FormatCause(job, job.text->deviceWriteError, code);
  // The reason is the thread's own only until the next failure.
  AddDetail(job, job.devicePath, code);
  DebugLogF("CloneFromFile: target in use (%u)", code);
  return CLONE_FAILED;
}

// Opening a restore from standard input: the device first (its length is
// what every block is checked against), then the header.
CloneResult OpenStreamRestore(ImageJob& job, bool checkOnly) {
  job.image = Os().StandardStream(kStdInput);
  if (!IsValidHandle(job.image)) {
    job.image = kInvalidHandle;
    AddDetail(job, job.imagePath, Os().GetLastError());
    return CLONE_ERROR_NO_SRC_DEVICE;
  }
  if (!checkOnly) {
    DebugLog("Source File Size unknown (a stream)");
    State().progressTotalUnknown.store(true);
  }
  CloneResult result = OpenRestoreTarget(job);
  if (result != CLONE_OK) return result;
  job.deviceBytes = QueryDeviceLength(job.device);
  if (job.deviceBytes < 0) {
    FormatCause(job, "%s", job.text->targetSizeUnknown);
    AddDetail(job, job.devicePath, 0, false);
    DebugLog("CloneFromFile: size of the target unknown");
    CloseHandles(job);
    return CLONE_FAILED;
  }
  if (!checkOnly && (result = ReadRestoreHeader(job)) != CLONE_OK) return result;
  return RefuseTargetInUse(job);
}

// The image file, opened for reading alone (a read-only image or medium
// restores as well), and its size; totalBytes is that size in whole
// sectors.
CloneResult OpenImageFile(ImageJob& job, bool checkOnly, std::uint64_t* fileSize) {
  job.image = Os().CreateFile(job.imagePath, kGenericRead, kFileShareRead | kFileShareWrite,
                              kOpenExisting, kFileAttributeNormal);
  if (!IsValidHandle(job.image)) {
    job.image = kInvalidHandle;
    AddDetail(job, job.imagePath, Os().GetLastError());
    return CLONE_ERROR_NO_SRC_DEVICE;
  }
  if (Os().QueryHandleKind(job.image) != HandleKind::kRegularFile) {
    FormatCause(job, job.text->imageNotAFile, job.imagePath);
    CloseHandles(job);
    return CLONE_ERROR_NO_SRC_DEVICE;
  }
  std::int64_t size = 0;
  if (!Os().GetFileSizeEx(job.image, &size) || size < 0) {
    FormatCause(job, "%s", job.text->imageSizeUnknown);
    CloseHandles(job);
    return CLONE_FAILED;
  }
  job.sourceSectors = static_cast<std::uint64_t>(size) / kRestoreSectorSize;
  job.totalBytes = static_cast<std::int64_t>(job.sourceSectors * kRestoreSectorSize);
  if (!checkOnly)
    DebugLogF("Source File Size %i", static_cast<int>(static_cast<std::uint32_t>(size)));
  *fileSize = static_cast<std::uint64_t>(size);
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
