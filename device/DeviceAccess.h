// Device access: naming a device by its selector, opening it for a purpose
// through the storage port, measuring it, the lock steps of a job, and
// whether two devices (or a file and a device) overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Platform.h"
#include "platform/Storage.h"
#include "platform/SystemError.h"

namespace bv {

// One byte naming a device: 0..29 a physical disk number, 30 and above the
// character code of a drive letter.
using DeviceSelector = std::uint8_t;
constexpr DeviceSelector kFirstLetterSelector = 30;
inline bool IsDiskSelector(DeviceSelector s) { return s < kFirstLetterSelector; }

constexpr std::size_t kDevicePathTextSize = 260;
// Room for one line of a cause: a text, or a path with the system's reason.
constexpr std::size_t kCauseLineSize = 1024;

// Cylinders x SectorsPerTrack x TracksPerCylinder, unsigned 64-bit.
std::uint64_t GeometrySectors(const DiskGeometry& geometry);
// Whether two geometries count as equal: BytesPerSector, Cylinders,
// SectorsPerTrack and TracksPerCylinder (MediaType is not compared).
bool SameGeometry(const DiskGeometry& a, const DiskGeometry& b);

// Whether writing one of the two devices would touch the other: equal
// selectors, a volume and the disk that holds it (either way round, where
// the platform can tell which disk holds a volume), or two names that open
// the same storage (the same block device or file under two names, or a
// device and the disk that holds it).
bool DevicesOverlap(DeviceSelector a, DeviceSelector b);

// Whether the file `path` lies on `device` or, for a disk, on one of its
// volumes (where the platform can tell). A path of the form "X:\..." or
// "X:/..." lies on volume X (any case); every other path is judged by where
// the storage port finds it (StoragePort::LocationOf, DiskOfVolume).
bool PathLiesOnDevice(const char* path, DeviceSelector device);

// --- Opening and naming -------------------------------------------------------
// Devices are opened through Os().Storage() as BlockDevice handles that close
// themselves; transfers name their offset; errors are SystemError values.

// "\\.\PhysicalDrive%i" for 0..29, "\\.\%c:" for 30 and above.
std::string DevicePath(DeviceSelector selector);
// The partition query's own form: "\\.\%c:" for letters, "\\.\Harddisk%i"
// for disk numbers.
std::string PartitionQueryPath(DeviceSelector selector);

// Opens the device `path` for `purpose` through the platform's storage.
Result<BlockDevice> OpenDevice(const std::string& path, DevicePurpose purpose);

// How a device is named for the user: "\\.\F: (/dev/loop7p1)", or the
// path alone where the platform has nothing more to say about it.
std::string DeviceName(const std::string& path);
// One line naming the device `path` and what went wrong with it, the device
// named as DeviceName does: "\\.\F: (/dev/loop7p1): device is mounted (16)".
std::string DescribeDeviceError(const std::string& path, const SystemError& error);

// Asks for the lock, and once more at once if refused. The caller goes on
// either way; the last refusal is returned (no error when it was granted)
// only so that tests and logs can see it.
SystemError LockForTransfer(BlockDevice& device);
// The lock step of a job's source: LockForTransfer, and the job goes on
// whether or not the lock was granted, except when the refusal says another
// program holds the device for itself (kInUse: a job of ours writing it, or
// any other exclusive claim that is no mount). Reading beside such a writer
// would mix old and new blocks, so that refusal alone is returned; every
// other answer is no error.
SystemError LockSourceForTransfer(BlockDevice& device);

// What a job knows of a device before it opens it for transfer: its true
// length and sector size from a handle opened for measuring alone.
struct DeviceMeasure {
  SystemError openError;         // the device could not even be opened
  Result<std::uint64_t> length;  // its true length, or why it told none
  std::uint32_t sectorSize = 512;

  bool Opened() const { return !openError.failed(); }
  bool LengthKnown() const { return Opened() && length.ok(); }
};
DeviceMeasure MeasureDevice(const std::string& path);

// A heap buffer aligned to 4096 bytes, as unbuffered device access requires
// for every sector size up to 4096. Size 0 or a failed allocation gives a
// null data().
class AlignedBuffer {
 public:
  static constexpr std::size_t kAlignment = 4096;
  explicit AlignedBuffer(std::size_t size);
  ~AlignedBuffer();
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  void* raw_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace bv
