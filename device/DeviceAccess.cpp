#include "device/DeviceAccess.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ErrorText.h"

namespace bv {

char* FormatDevicePath(DeviceSelector selector, char* out, std::size_t size) {
  if (IsDiskSelector(selector))
    std::snprintf(out, size, "\\\\.\\PhysicalDrive%i", static_cast<int>(selector));
  else
    std::snprintf(out, size, "\\\\.\\%c:", static_cast<char>(selector));
  return out;
}

char* FormatPartitionQueryPath(DeviceSelector selector, char* out, std::size_t size) {
  if (IsDiskSelector(selector))
    std::snprintf(out, size, "\\\\.\\Harddisk%i", static_cast<int>(selector));
  else
    std::snprintf(out, size, "\\\\.\\%c:", static_cast<char>(selector));
  return out;
}

std::uint64_t GeometrySectors(const DiskGeometry& g) {
  return static_cast<std::uint64_t>(g.Cylinders) * static_cast<std::uint64_t>(g.SectorsPerTrack) *
         static_cast<std::uint64_t>(g.TracksPerCylinder);
}

bool SameGeometry(const DiskGeometry& a, const DiskGeometry& b) {
  return a.BytesPerSector == b.BytesPerSector && a.Cylinders == b.Cylinders &&
         a.SectorsPerTrack == b.SectorsPerTrack && a.TracksPerCylinder == b.TracksPerCylinder;
}

namespace {
Handle Open(const char* path, std::uint32_t access, std::uint32_t flags) {
  Handle h = Os().CreateFile(path, access, kFileShareRead | kFileShareWrite, kOpenExisting, flags);
  return IsValidHandle(h) ? h : kInvalidHandle;
}
}  // namespace

Handle OpenForGeometryQuery(const char* path) { return Open(path, 0, 0); }

Handle OpenForPartitionQuery(const char* path) {
  return Open(path, kGenericRead, kProfileAttributes);
}

Handle OpenForMeasure(const char* path) { return Open(path, kGenericRead, kProfileAttributes); }

Handle OpenForTransfer(const char* path, std::uint32_t attributes) {
  return Open(path, kGenericRead | kGenericWrite, kTransferFlags | attributes);
}

Handle OpenSourceForTransfer(const char* path, std::uint32_t attributes) {
  return Open(path, kGenericRead, kTransferFlags | attributes);
}

bool ReadChecked(Handle h, void* buffer, std::uint32_t size, std::uint32_t* done,
                 std::uint32_t* error) {
  Os().SetLastError(0);
  *done = 0;
  const bool ok = Os().ReadFile(h, buffer, size, done);
  *error = ok ? 0 : Os().GetLastError();
  return ok;
}

bool ReadFully(Handle h, void* buffer, std::uint32_t size, std::uint32_t* done,
               std::uint32_t* error) {
  *done = 0;
  *error = 0;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  while (*done < size) {
    std::uint32_t got = 0;
    const bool ok = ReadChecked(h, bytes + *done, size - *done, &got, error);
    *done += got;
    if (!ok) return false;
    if (got == 0) break;
  }
  return true;
}

bool LockVolume(Handle h) {
  std::uint32_t returned = 0;
  return Os().DeviceIoControl(h, kFsctlLockVolume, nullptr, 0, nullptr, 0, &returned);
}

bool LockForTransfer(Handle h) {
  if (LockVolume(h)) return true;
  return LockVolume(h);
}

bool LockSourceForTransfer(Handle h) {
  if (LockForTransfer(h)) return true;
  return Os().GetLastError() != kErrorBusy;
}

std::int64_t QueryDeviceLength(Handle h) {
  std::int64_t length = 0;
  std::uint32_t returned = 0;
  if (Os().DeviceIoControl(h, kIoctlDiskGetLengthInfo, nullptr, 0, &length, sizeof length,
                           &returned) &&
      returned >= sizeof length && length > 0)
    return length;
  // The file size is the length of a plain file only: for a device handle
  // some systems answer 0, which would make any device look empty.
  if (Os().QueryHandleKind(h) != HandleKind::kRegularFile) return -1;
  length = 0;
  if (Os().GetFileSizeEx(h, &length) && length >= 0) return length;
  return -1;
}

std::int64_t QueryPathLength(const char* path, std::uint32_t* openError) {
  if (openError) *openError = 0;
  Handle h = Open(path, kGenericRead, 0);
  if (h == kInvalidHandle) {
    if (openError) *openError = Os().GetLastError();
    return -1;
  }
  std::int64_t length = QueryDeviceLength(h);
  Os().CloseHandle(h);
  return length;
}

std::int64_t MeasureDisk(int diskNumber) {
  char path[kDevicePathTextSize];
  std::snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%i", diskNumber);
  Handle h = OpenForMeasure(path);
  if (h == kInvalidHandle) return -2;
  DiskGeometry g{};
  std::uint32_t returned = 0;
  bool ok = Os().DeviceIoControl(h, kIoctlDiskGetDriveGeometry, nullptr, 0, &g, sizeof g,
                                 &returned);
  // The geometry product drops the last partial cylinder (up to about 8 MB);
  // the true length, where the system reports it, is the disk's size.
  std::int64_t length = ok ? QueryDeviceLength(h) : -1;
  Os().CloseHandle(h);
  // A refused geometry request leaves nothing to measure: treat it like a
  // disk that cannot be opened.
  if (!ok) return -2;
  if (length > 0) return length;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(g.BytesPerSector) *
                                   g.SectorsPerTrack * g.TracksPerCylinder *
                                   static_cast<std::uint64_t>(g.Cylinders));
}

namespace {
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
  if (!ia.ok() || !ib.ok()) return false;
  return ia.value.object == ib.value.object || ia.value.container == ib.value.object ||
         ib.value.container == ia.value.object;
}
}  // namespace

bool DevicesOverlap(DeviceSelector a, DeviceSelector b) {
  if (a == b) return true;
  bool aDisk = IsDiskSelector(a), bDisk = IsDiskSelector(b);
  if (!aDisk && !bDisk && UpperLetter(a) == UpperLetter(b)) return true;
  if (aDisk != bDisk) {
    DeviceSelector disk = aDisk ? a : b;
    DeviceSelector volume = aDisk ? b : a;
    if (Os().QueryDiskOfVolume(UpperLetter(volume)) == static_cast<int>(disk)) return true;
  }
  return SameStorage(a, b);
}

char* DescribeDevicePath(const char* path, char* out, std::size_t size) {
  char native[512];
  if (Os().DescribeDevice(path, native, sizeof native) && std::strcmp(native, path) != 0)
    std::snprintf(out, size, "%s (%s)", path, native);
  else
    std::snprintf(out, size, "%s", path);
  return out;
}

char* DescribeProblem(const char* path, std::uint32_t code, char* out, std::size_t size) {
  char name[800];
  char reason[256];
  DescribeDevicePath(path ? path : "", name, sizeof name);
  Os().DescribeError(code, reason, sizeof reason);
  // A device path already ends in a colon ("\\.\F:").
  const std::size_t n = std::strlen(name);
  std::snprintf(out, size, "%s%s%s (%u)", name, n && name[n - 1] == ':' ? " " : ": ", reason,
                code);
  return out;
}

bool PathLiesOnDevice(const char* path, DeviceSelector device) {
  if (!path || !*path) return false;
  PathLocation where{0, -1};
  bool known = Os().QueryPathLocation(path, &where);
  if (IsDiskSelector(device)) {
    if (!known) return false;
    if (where.disk >= 0 && where.disk == static_cast<int>(device)) return true;
    return where.letter && Os().QueryDiskOfVolume(where.letter) == static_cast<int>(device);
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
  return FormatDevicePath(selector, path, sizeof path);
}

std::string PartitionQueryPath(DeviceSelector selector) {
  char path[kDevicePathTextSize];
  return FormatPartitionQueryPath(selector, path, sizeof path);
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
  if (!refusal) return refusal;
  return device.Lock();
}

SystemError LockSourceForTransfer(BlockDevice& device) {
  SystemError refusal = LockForTransfer(device);
  if (refusal.kind == ErrorKind::kInUse) return refusal;
  return SystemError();
}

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
  raw_ = std::malloc(size + kAlignment);
  if (!raw_) return;
  std::uintptr_t p = reinterpret_cast<std::uintptr_t>(raw_);
  p = (p + kAlignment - 1) & ~static_cast<std::uintptr_t>(kAlignment - 1);
  data_ = reinterpret_cast<std::uint8_t*>(p);
  size_ = size;
}

AlignedBuffer::~AlignedBuffer() { std::free(raw_); }

}  // namespace bv
