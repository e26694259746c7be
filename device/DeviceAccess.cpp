/*
 * Turns one-byte selectors into device paths and puts them to the storage port behind
 * Os().Storage() for opening, measuring, locking and overlap checks. The functions keep no state
 * of their own, so each call asks the port afresh. Failures travel as Result or SystemError
 * values, and DescribeDeviceError turns them into text for the user.
 */
#include "device/DeviceAccess.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ErrorText.h"

namespace bv {

// A zero in any factor gives 0, which callers can take as no size; 1000 cylinders of 255 tracks
// with 63 sectors give 16065000.
std::uint64_t GeometrySectors(const DiskGeometry& g) {
  return static_cast<std::uint64_t>(g.Cylinders) * static_cast<std::uint64_t>(g.SectorsPerTrack) *
         static_cast<std::uint64_t>(g.TracksPerCylinder);
}

bool SameGeometry(const DiskGeometry& a, const DiskGeometry& b) {
  return a.BytesPerSector == b.BytesPerSector && a.Cylinders == b.Cylinders &&
         a.SectorsPerTrack == b.SectorsPerTrack && a.TracksPerCylinder == b.TracksPerCylinder;
}

namespace {
// Selectors 67 and 99 ('C' and 'c') both give 'C', so letter comparisons ignore case.
char UpperLetter(DeviceSelector s) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(s)));
}
}  // namespace

namespace {
// Whether the two names open the same storage, or one holds the other.
bool SameStorage(DeviceSelector a, DeviceSelector b) {
  StoragePort& storage = Os().Storage();
  const Result<DeviceIdentity> ia = storage.IdentityOf(DevicePath(a));
  const Result<DeviceIdentity> ib = storage.IdentityOf(DevicePath(b));
  // An identity that cannot be read proves nothing, so false here means "not known to overlap".
  if (!ia.ok() || !ib.ok()) return false;
  // The two containers are not compared with each other: two partitions of one disk share a
  // container, yet writing one leaves the other alone.
  return ia.value.object == ib.value.object || ia.value.container == ib.value.object ||
         ib.value.container == ia.value.object;
}
}  // namespace

bool DevicesOverlap(DeviceSelector a, DeviceSelector b) {
  if (a == b) return true;
  bool aDisk = IsDiskSelector(a), bDisk = IsDiskSelector(b);
  if (!aDisk && !bDisk && UpperLetter(a) == UpperLetter(b)) return true;
  // With disk 2 and volume 'E', in either order, the pair overlaps if the port places E on disk 2.
  if (aDisk != bDisk) {
    DeviceSelector disk = aDisk ? a : b;
    DeviceSelector volume = aDisk ? b : a;
    if (Os().Storage().DiskOfVolume(UpperLetter(volume)) == static_cast<int>(disk)) return true;
  }
  return SameStorage(a, b);
}

bool PathLiesOnDevice(const char* path, DeviceSelector device) {
  if (!path || !*path) return false;
  StoragePort& storage = Os().Storage();
  const Result<PathLocation> location = storage.LocationOf(path);
  const bool known = location.ok();
  const PathLocation where = location.value;
  if (IsDiskSelector(device)) {
    // Without a location a disk cannot be matched, while a letter can still be matched below by
    // the path's own prefix.
    if (!known) return false;
    if (where.disk >= 0 && where.disk == static_cast<int>(device)) return true;
    // The disk number did not match, so the letter, where there is one, gives a second way to the
    // disk.
    return where.letter && storage.DiskOfVolume(where.letter) == static_cast<int>(device);
  }
  char letter = UpperLetter(device);
  // The path's own drive letter, whatever its case; a relative name that
  // merely begins with the letter ("e-backup.bvf") is judged by where it lies.
  if (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/') &&
      std::toupper(static_cast<unsigned char>(path[0])) == letter)
    return true;
  return known && where.letter && UpperLetter(static_cast<DeviceSelector>(where.letter)) == letter;
}

std::string DevicePath(DeviceSelector selector) {
  char path[kDevicePathTextSize];
  if (IsDiskSelector(selector))
    std::snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%i", static_cast<int>(selector));
  else
    std::snprintf(path, sizeof path, "\\\\.\\%c:", static_cast<char>(selector));
  return path;
}

std::string PartitionQueryPath(DeviceSelector selector) {
  char path[kDevicePathTextSize];
  if (IsDiskSelector(selector))
    std::snprintf(path, sizeof path, "\\\\.\\Harddisk%i", static_cast<int>(selector));
  else
    std::snprintf(path, sizeof path, "\\\\.\\%c:", static_cast<char>(selector));
  return path;
}

Result<BlockDevice> OpenDevice(const std::string& path, DevicePurpose purpose) {
  return Os().Storage().OpenDevice(path, purpose);
}

std::string DeviceName(const std::string& path) {
  return DescribeName(path, Os().Storage().DescribeDevice(path));
}

std::string DescribeDeviceError(const std::string& path, const SystemError& error) {
  // The user's name for the device, whatever name the platform saw.
  return DescribeError(error.About(path, Os().Storage().DescribeDevice(path)));
}

SystemError LockForTransfer(BlockDevice& device) {
  SystemError refusal = device.Lock();
  // No error means the lock was granted; otherwise the second answer replaces the first.
  if (!refusal) return refusal;
  return device.Lock();
}

SystemError LockSourceForTransfer(BlockDevice& device) {
  SystemError refusal = LockForTransfer(device);
  // This judges the second refusal, so a holder that lets go between the two tries does not stop
  // the job.
  if (refusal.kind == ErrorKind::kInUse) return refusal;
  return SystemError();
}

// The measuring handle closes on return, before the job opens the device for transfer. If the open
// fails, length carries the same error and sectorSize stays 512.
DeviceMeasure MeasureDevice(const std::string& path) {
  DeviceMeasure m;
  Result<BlockDevice> opened = OpenDevice(path, DevicePurpose::kMeasure);
  if (!opened.ok()) {
    m.openError = opened.error;
    m.length = Result<std::uint64_t>::Failed(opened.error);
    return m;
  }
  m.length = opened.value.Size();
  m.sectorSize = opened.value.SectorSize();
  return m;
}

AlignedBuffer::AlignedBuffer(std::size_t size) {
  if (size == 0) return;
  // The extra 4096 bytes leave room to round up: 0x1010 becomes 0x2000, and the shift is at most
  // 4095, so size bytes still fit.
  raw_ = std::malloc(size + kAlignment);
  if (!raw_) return;
  std::uintptr_t p = reinterpret_cast<std::uintptr_t>(raw_);
  p = (p + kAlignment - 1) & ~static_cast<std::uintptr_t>(kAlignment - 1);
  data_ = reinterpret_cast<std::uint8_t*>(p);
  size_ = size;
}

// Frees the pointer malloc returned, since data_ may lie past it; null is harmless.
AlignedBuffer::~AlignedBuffer() { std::free(raw_); }

}  // namespace bv
