// The device a save reads: its size, its opening for the transfer, its lock
// and its end.
#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "image/SaveSteps.h"

namespace bv {
namespace imagejob {

// The number of bytes to save: the partition's length; where the partition
// query fails (a whole disk), the device's true length; the geometry's
// sectors as the last resort. False when no size can be told. No record is
// read unless its query succeeded, and a sector size of 0 is never divided
// by. A device is read in whole sectors, so bytes past its last whole
// sector are left out (and counted, for the result to say so); a plain
// file standing in for a device is saved to its last byte, its last block
// simply shorter. Where the system keeps no geometry record, the sectors are
// the device's own logical ones.
bool MeasureSaveSource(DeviceQuerier& querier, DeviceSelector device, ImageJob& job) {
  const Result<DiskGeometry> geometryAnswer = querier.Geometry(device);
  const Result<PartitionInformation> partitionAnswer = querier.Partition(device);
  const DiskGeometry geometry = geometryAnswer.ok() ? geometryAnswer.value : DiskGeometry{};
  const PartitionInformation partition =
      partitionAnswer.ok() ? partitionAnswer.value : PartitionInformation{};
  const bool haveGeometry = geometryAnswer.ok() && geometry.BytesPerSector > 0;
  const bool havePartition = partitionAnswer.ok() && partition.PartitionLength >= 0;
  std::uint64_t sectorSize = haveGeometry ? geometry.BytesPerSector : 512;
  std::int64_t length = -1;
  bool plainFile = false;
  // A partition length of 0 is what some systems answer for a device they
  // know no size of; the length request (or a plain file's size) decides.
  const bool partitionLength = havePartition && partition.PartitionLength > 0;
  if (partitionLength) length = partition.PartitionLength;
  Result<BlockDevice> opened = Os().Storage().OpenDevice(job.devicePath,
                                                          DevicePurpose::kPartitionQuery);
  if (opened.ok()) {
    plainFile = opened.value.Kind() == HandleKind::kRegularFile;
    if (!haveGeometry && opened.value.SectorSize() > 0) sectorSize = opened.value.SectorSize();
    if (!partitionLength) {
      const Result<std::uint64_t> size = opened.value.Size();
      if (size.ok()) length = static_cast<std::int64_t>(size.value);
    }
  } else if (!partitionLength) {
    // Why it could not even be opened (no right to read it, say) is the
    // answer, not that its size is unknown.
    job.measureError = opened.error;
  }
  job.exactTotal = length >= 0;
  if (length < 0 && haveGeometry && GeometrySectors(geometry) > 0)
    length = static_cast<std::int64_t>(GeometrySectors(geometry) * sectorSize);
  if (length < 0) return false;
  job.sourceSectors = static_cast<std::uint64_t>(length) / sectorSize;
  job.totalBytes = plainFile ? length : static_cast<std::int64_t>(job.sourceSectors * sectorSize);
  job.tailLeftOut = static_cast<std::uint32_t>(length - job.totalBytes);
  if (job.tailLeftOut)
    DebugLogF("CloneToFile: %u bytes past the last whole sector left out", job.tailLeftOut);
  return true;
}

CloneResult OpenSaveSource(ImageJob& job) {
  Result<BlockDevice> opened =
      Os().Storage().OpenDevice(job.devicePath, DevicePurpose::kSaveSource);
  if (!opened.ok()) {
    AddDetail(job, opened.error.About(job.devicePath));
    return CLONE_ERROR_NO_SRC_DEVICE;
  }
  job.device = std::move(opened.value);
  return CLONE_OK;
}

// The save goes on whether or not the lock was granted, except where
// another program holds the device for itself: reading beside such a
// writer would mix old and new blocks.
CloneResult LockSaveSource(ImageJob& job) {
  State().statusText.Set(job.text->statusLocking);
  DebugLog("Lock Source");
  const SystemError refused = LockTwice(job.device);
  if (refused.kind != ErrorKind::kInUse) return CLONE_OK;
  AddDetail(job, refused.About(job.devicePath));
  DebugLog("CloneToFile: the source is held by another program");
  return CLONE_ERROR_NO_SRC_LOCK;
}

// Complete when every byte measured at the start was read. A device that
// ends earlier (it shrank, or its medium went) has not been saved whole,
// and saying so is the only honest result.
CloneResult SourceEnded(ImageJob& job) {
  const std::uint64_t total = static_cast<std::uint64_t>(job.totalBytes);
  if (!job.exactTotal || job.bytesDone >= total) return CLONE_OK;
  FormatCause(job, job.text->sourceEndedEarly, job.bytesDone, total);
  AddName(job, job.devicePath);
  return CLONE_FAILED;
}

}  // namespace imagejob
}  // namespace bv
