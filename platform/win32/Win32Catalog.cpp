// The volume queries and the disk enumeration of the Win32 platform.
#include "platform/win32/Win32Catalog.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/Platform.h"
#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Overlapped.h"
#include "platform/win32/Win32DiskInstance.h"
#include "platform/win32/Win32Platform.h"
#include "platform/win32/Win32Text.h"

namespace bv {

const char* const kDiskEnumKey = "SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum";

namespace {

// The buffers the volume query fills: a label and a file-system name of at
// most 259 bytes each, and the first try at the drive strings.
constexpr std::size_t kVolumeTextRoom = 260;
// The buffer a registry text is read into; one byte of it stays 0.
constexpr std::size_t kRegistryTextRoom = 1024;
// The attributes a disk is opened with to be measured, as for any query
// that reads it.
constexpr DWORD kMeasureAttributes = 0x11A7;

HKEY KeyOf(void* root) { return static_cast<HKEY>(root); }

// The drive-string list: the 260-byte buffer of the query, or a larger one
// when the system reports that the list does not fit in it, so that no root
// is lost for the buffer's sake.
std::vector<char> DriveStrings() {
  std::vector<char> list(kVolumeTextRoom, '\0');
  DWORD n = ::GetLogicalDriveStringsA(static_cast<DWORD>(list.size()), list.data());
  if (n >= list.size()) {
    constexpr DWORD kMost = 65536;
    DWORD want = n < kMost ? n + 2 : kMost;
    list.assign(want, '\0');
    n = ::GetLogicalDriveStringsA(want - 1, list.data());
    if (n >= want - 1) list.assign(2, '\0');  // still changing, or absurd: list nothing
  }
  list.push_back('\0');  // the list always ends, whatever the system wrote
  list.push_back('\0');
  return list;
}

// The serial alone, or -1 (0xFFFFFFFF) when the query fails too.
std::uint32_t SerialOnly(const std::wstring& root) {
  DWORD serial = 0, maxComponent = 0, flags = 0;
  if (!::GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, &maxComponent, &flags, nullptr,
                               0))
    return 0xFFFFFFFFu;
  return serial;
}

int DiskOfLetter(char letter) {
  wchar_t path[] = L"\\\\.\\X:";
  path[4] = static_cast<wchar_t>(static_cast<unsigned char>(letter));
  std::vector<std::uint32_t> disks;
  if (!Win32DisksOfVolume(path, &disks) || disks.empty()) return -1;
  return static_cast<int>(disks[0]);
}

CatalogVolume DescribeRoot(const char* root) {
  CatalogVolume v;
  v.letter = root[0];
  const std::wstring wide = WideFromUtf8(root);
  v.driveType = ::GetDriveTypeW(wide.c_str());
  DWORD error = 0;
  if (QueryWin32VolumeText(root, kVolumeTextRoom, &v.label, &v.serial, &v.flags,
                           &v.fileSystem)) {
    v.described = true;
  } else {
    v.serial = SerialOnly(wide);
    error = ::GetLastError();
  }
  // A drive without a medium says so (21) and is asked nothing more; what a
  // failed query does not deliver stays 0.
  if (error != ERROR_NOT_READY) {
    DWORD spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
    if (::GetDiskFreeSpaceW(wide.c_str(), &spc, &bps, &freeClusters, &totalClusters)) {
      v.sectorsPerCluster = spc;
      v.bytesPerSector = bps;
      v.freeClusters = freeClusters;
      v.totalClusters = totalClusters;
    }
    ULARGE_INTEGER available, total, free;
    if (::GetDiskFreeSpaceExW(wide.c_str(), &available, &total, &free)) {
      v.freeBytesAvailable = available.QuadPart;
      v.totalBytes = total.QuadPart;
      v.totalFreeBytes = free.QuadPart;
    }
  }
  if (v.described) v.disk = DiskOfLetter(v.letter);
  return v;
}

// The disk's size as a query that reads it measures it: opened for reading,
// its geometry asked (a disk that tells none is not measured), its length
// where the system tells it, else the geometry's product.
bool MeasureDisk(int number, std::uint64_t* size) {
  wchar_t path[40];
  std::swprintf(path, sizeof path / sizeof path[0], L"\\\\.\\PhysicalDrive%i", number);
  HANDLE h = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, kMeasureAttributes, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
  DISK_GEOMETRY g{};
  DWORD returned = 0;
  const bool geometry = Win32DeviceControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g,
                                           sizeof g, &returned) != FALSE;
  GET_LENGTH_INFORMATION length{};
  returned = 0;
  const bool told = geometry &&
                    Win32DeviceControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length,
                                       sizeof length, &returned) &&
                    returned >= sizeof length && length.Length.QuadPart > 0;
  ::CloseHandle(h);
  if (!geometry) return false;
  *size = told ? static_cast<std::uint64_t>(length.Length.QuadPart)
               : static_cast<std::uint64_t>(g.BytesPerSector) * g.SectorsPerTrack *
                     g.TracksPerCylinder * static_cast<std::uint64_t>(g.Cylinders.QuadPart);
  return true;
}

}  // namespace

bool QueryWin32VolumeText(const std::string& root, std::size_t room, std::string* label,
                          std::uint32_t* serial, std::uint32_t* flags, std::string* fileSystem) {
  // A label is at most 32 characters and a file system's name shorter; the
  // wide buffers hold any, and the UTF-8 texts must then fit the room.
  wchar_t wideLabel[MAX_PATH + 1] = {};
  wchar_t wideFs[MAX_PATH + 1] = {};
  DWORD s = 0, m = 0, f = 0;
  if (!::GetVolumeInformationW(WideFromUtf8(root.c_str()).c_str(), wideLabel, MAX_PATH + 1, &s,
                               &m, &f, wideFs, MAX_PATH + 1))
    return false;
  std::string labelText = Utf8FromWide(wideLabel);
  std::string fsText = Utf8FromWide(wideFs);
  if (labelText.size() >= room || fsText.size() >= room) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  *label = std::move(labelText);
  *fileSystem = std::move(fsText);
  *serial = s;
  *flags = f;
  return true;
}

Win32Catalog::Win32Catalog() : Win32Catalog(HKEY_LOCAL_MACHINE, kDiskEnumKey) {}

Win32Catalog::Win32Catalog(void* root, std::string subKey)
    : root_(root), subKey_(std::move(subKey)) {}

std::vector<CatalogVolume> Win32Catalog::Volumes() {
  std::vector<CatalogVolume> out;
  const std::vector<char> roots = DriveStrings();
  for (const char* root = roots.data(); *root; root += std::strlen(root) + 1)
    out.push_back(DescribeRoot(root));
  return out;
}

int Win32Catalog::DiskCount() {
  HKEY key = nullptr;
  if (::RegOpenKeyExA(KeyOf(root_), subKey_.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return 0;
  DWORD value = 0, length = sizeof value, type = 0;
  const LONG rc = ::RegQueryValueExA(key, "Count", nullptr, &type,
                                     reinterpret_cast<BYTE*>(&value), &length);
  ::RegCloseKey(key);
  if (rc != ERROR_SUCCESS || length != sizeof value) return 0;
  const std::int32_t count = static_cast<std::int32_t>(value);
  return count > 0 ? count : 0;
}

CatalogDisk Win32Catalog::Disk(int number) {
  CatalogDisk disk;
  disk.number = number;
  char name[16];
  std::snprintf(name, sizeof name, "%i", number);
  char text[kRegistryTextRoom];
  std::memset(text, 0, sizeof text);
  HKEY key = nullptr;
  if (::RegOpenKeyExA(KeyOf(root_), subKey_.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    // One byte short of the buffer, so that a text stored without its NUL
    // still ends inside the zero-filled buffer.
    DWORD length = sizeof text - 1, type = 0;
    if (::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &length) !=
        ERROR_SUCCESS)
      std::memset(text, 0, sizeof text);
    ::RegCloseKey(key);
  }
  CutDeviceInstance(text, &disk.model, &disk.revision);
  // The enumeration's text is cut at fixed places, which newer entries do
  // not keep, and its order need not be the disks' numbers: the disk
  // itself says what it is, and a job that writes it later checks that it
  // is still the one shown.
  Win32DiskIdentity identity;
  if (QueryWin32DiskIdentityOf(number, &identity)) {
    RememberListedWin32Disk(number, &identity);
    const std::string model = Win32DiskModel(identity);
    if (!model.empty()) {
      disk.model = model;
      disk.revision = identity.revision;
    }
  } else {
    RememberListedWin32Disk(number, nullptr);
  }
  disk.measured = MeasureDisk(number, &disk.size);
  return disk;
}

}  // namespace bv
