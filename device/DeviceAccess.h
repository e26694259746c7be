// Device access: naming a device by its selector, the four open profiles, the
// geometry, partition and length queries, disk measurement and volume locking.
// Every device the program opens is opened here.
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

// Attribute bits that some profiles pass beside their flags; they have no
// effect on an existing device.
constexpr std::uint32_t kProfileAttributes = 0x11A7u;

// "\\.\PhysicalDrive%i" for 0..29, "\\.\%c:" for 30 and above, into `out`
// (at least kDevicePathTextSize bytes). Returns `out`.
// TODO(remove): FormatDevicePath, FormatPartitionQueryPath, the Open...
// profiles, ReadChecked, ReadFully, LockVolume, the Handle forms of the lock
// steps, QueryDeviceLength, QueryPathLength, DescribeProblem and
// DescribeDevicePath go once image/ uses the storage port's forms below.
char* FormatDevicePath(DeviceSelector selector, char* out, std::size_t size);
// The partition query's own form: "\\.\%c:" for letters, "\\.\Harddisk%i" for
// disk numbers.
char* FormatPartitionQueryPath(DeviceSelector selector, char* out, std::size_t size);

// Cylinders x SectorsPerTrack x TracksPerCylinder, unsigned 64-bit.
std::uint64_t GeometrySectors(const DiskGeometry& geometry);
// Whether two geometries count as equal: BytesPerSector, Cylinders,
// SectorsPerTrack and TracksPerCylinder (MediaType is not compared).
bool SameGeometry(const DiskGeometry& a, const DiskGeometry& b);

// The open profiles. Each returns a valid handle or kInvalidHandle (a null
// handle from the system is returned as kInvalidHandle too). What is only
// read is opened for reading only, so that a write-protected medium can be
// measured, saved and copied from.
Handle OpenForGeometryQuery(const char* path);   // access 0, flags 0
Handle OpenForPartitionQuery(const char* path);  // GENERIC_READ, 0x11A7
Handle OpenForMeasure(const char* path);         // GENERIC_READ, 0x11A7
// The target of a copy or a restore: read|write, the four transfer flags
// plus `attributes` (0x11A7 for the copy, 0x80 for the restore).
Handle OpenForTransfer(const char* path, std::uint32_t attributes = kProfileAttributes);
// The source of a copy or a save: GENERIC_READ, the same share and flags as
// OpenForTransfer.
Handle OpenSourceForTransfer(const char* path, std::uint32_t attributes = kProfileAttributes);

// One ReadFile with the thread's last-error value cleared before and taken
// after: *done is what it delivered, *error its code (0 after a successful
// read). The one read step of the image jobs, the image reader and the
// read-back.
bool ReadChecked(Handle h, void* buffer, std::uint32_t size, std::uint32_t* done,
                 std::uint32_t* error);

// ReadChecked until `size` bytes are in, the end (a read of 0 bytes) or a
// failure: a pipe delivers what it has, and a record or block must be read
// whole. *done is all it delivered, *error the failed read's code (0 when
// none failed). On a file the second read only comes at the file's end.
bool ReadFully(Handle h, void* buffer, std::uint32_t size, std::uint32_t* done,
               std::uint32_t* error);

// One FSCTL_LOCK_VOLUME request; true when granted.
bool LockVolume(Handle h);
// Asks for the lock, and once more at once if refused. The caller goes on
// either way; the answer is returned only so that tests and logs can see it.
bool LockForTransfer(Handle h);
// The lock step of a job's source (a save or a copy): LockForTransfer, and
// the job goes on whether or not the lock was granted, except when the
// refusal says another program holds the device for itself (170, busy: a
// job of ours writing it, or any other exclusive claim that is no mount).
// Reading beside such a writer would mix old and new blocks, so that is
// the one answer false, with the last error left as the refusal set it.
bool LockSourceForTransfer(Handle h);

// The true length in bytes of an open device or file: the length request
// (IOCTL_DISK_GET_LENGTH_INFO) where it answers with more than 0 bytes; for
// a plain file (which may stand in for a device) its file size, 0 included.
// -1 when neither answers: a device is never taken to be empty because the
// system gave no size for it.
std::int64_t QueryDeviceLength(Handle h);
// Opens `path` for a length query alone (GENERIC_READ, flags 0), asks
// QueryDeviceLength and closes it again. -1 when the device cannot be opened
// or reports no length.
// Where the device cannot even be opened, *openError (when given) receives
// the reason's code (0 otherwise).
std::int64_t QueryPathLength(const char* path, std::uint32_t* openError = nullptr);

// The size of physical disk N in bytes: its true length (QueryDeviceLength),
// or where that is unknown the geometry product BytesPerSector x
// SectorsPerTrack x TracksPerCylinder x Cylinders. -2 when the disk cannot be
// opened or its geometry request is refused.
std::int64_t MeasureDisk(int diskNumber);

// Whether writing one of the two devices would touch the other: equal
// selectors, a volume and the disk that holds it (either way round, where
// the platform can tell which disk holds a volume), or two names that open
// the same storage (the same block device or file under two names, or a
// device and the disk that holds it).
bool DevicesOverlap(DeviceSelector a, DeviceSelector b);

// One line that names a device or file and what went wrong with it:
// "\\.\F: (/dev/loop7p1): device is mounted (5)", or without the
// parenthesised name where the platform has nothing more to say about the
// path. The code is shown in decimal. Into `out`; returns `out`.
char* DescribeProblem(const char* path, std::uint32_t code, char* out, std::size_t size);
// The same without an error: "\\.\F: (/dev/loop7p1)".
char* DescribeDevicePath(const char* path, char* out, std::size_t size);

// Whether the file `path` lies on `device` or, for a disk, on one of its
// volumes (where the platform can tell). A path of the form "X:\..." or
// "X:/..." lies on volume X (any case); every other path is judged by the
// volume the platform finds holding it.
bool PathLiesOnDevice(const char* path, DeviceSelector device);

// --- The storage port's forms ------------------------------------------------
// Devices are opened through Os().Storage() as BlockDevice handles that close
// themselves; transfers name their offset; errors are SystemError values.
// The handle-based functions above stay for the callers that have not moved
// yet and go when the last of them has.

// FormatDevicePath and FormatPartitionQueryPath as strings.
std::string DevicePath(DeviceSelector selector);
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
