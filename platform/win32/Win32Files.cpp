// Files, devices and the last-error value of the Win32 platform.
#include "platform/win32/Win32Api.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/win32/Win32Platform.h"

namespace bv {

// The platform layer's words are the system's own values.
static_assert(kGenericRead == GENERIC_READ && kGenericWrite == GENERIC_WRITE, "access words");
static_assert(kFileShareRead == FILE_SHARE_READ && kFileShareWrite == FILE_SHARE_WRITE, "share");
static_assert(kCreateAlways == CREATE_ALWAYS && kOpenExisting == OPEN_EXISTING, "creation");
static_assert(kFileAttributeNormal == FILE_ATTRIBUTE_NORMAL, "attribute");
static_assert(kFileFlagWriteThrough == FILE_FLAG_WRITE_THROUGH &&
                  kFileFlagNoBuffering == FILE_FLAG_NO_BUFFERING &&
                  kFileFlagSequentialScan == FILE_FLAG_SEQUENTIAL_SCAN &&
                  kFileFlagBackupSemantics == FILE_FLAG_BACKUP_SEMANTICS,
              "flags");
static_assert(kIoctlDiskGetDriveGeometry == IOCTL_DISK_GET_DRIVE_GEOMETRY &&
                  kIoctlDiskGetPartitionInfo == IOCTL_DISK_GET_PARTITION_INFO &&
                  kIoctlDiskGetLengthInfo == IOCTL_DISK_GET_LENGTH_INFO &&
                  kFsctlLockVolume == FSCTL_LOCK_VOLUME,
              "control codes");
static_assert(sizeof(DiskGeometry) == sizeof(DISK_GEOMETRY), "DISK_GEOMETRY");
static_assert(sizeof(PartitionInformation) == sizeof(PARTITION_INFORMATION),
              "PARTITION_INFORMATION");
static_assert(kErrorAccessDenied == ERROR_ACCESS_DENIED && kErrorCrc == ERROR_CRC &&
                  kErrorSharingViolation == ERROR_SHARING_VIOLATION &&
                  kErrorInvalidParameter == ERROR_INVALID_PARAMETER &&
                  kErrorDiskFull == ERROR_DISK_FULL && kErrorIoDevice == ERROR_IO_DEVICE &&
                  kErrorFileExists == ERROR_FILE_EXISTS && kErrorMoreData == ERROR_MORE_DATA,
              "error codes");
static_assert(kFileBegin == FILE_BEGIN && kFileCurrent == FILE_CURRENT && kFileEnd == FILE_END,
              "file pointer origins");

namespace {

HANDLE ToWin(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle FromWin(HANDLE h) { return reinterpret_cast<Handle>(h); }

// The disk that holds the volume opened by `volumePath` ("\\.\X:" or
// "\\?\Volume{...}" without a trailing backslash); -1 when it cannot be told.
// The request needs no data access, so the volume is opened with none.
int DiskOfVolumeDevice(const char* volumePath) {
  HANDLE h = ::CreateFileA(volumePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return -1;
  // Room for a volume that spans several disks; the first extent answers.
  union {
    VOLUME_DISK_EXTENTS extents;
    unsigned char bytes[sizeof(VOLUME_DISK_EXTENTS) + 15 * sizeof(DISK_EXTENT)];
  } out;
  DWORD returned = 0;
  BOOL ok = ::DeviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &out,
                              sizeof out, &returned, nullptr);
  DWORD error = ::GetLastError();
  ::CloseHandle(h);
  ::SetLastError(error);
  if (!ok || returned < sizeof(VOLUME_DISK_EXTENTS) || out.extents.NumberOfDiskExtents < 1) {
    return -1;
  }
  return static_cast<int>(out.extents.Extents[0].DiskNumber);
}

bool IsSlash(char c) { return c == '\\' || c == '/'; }

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    if (std::tolower(static_cast<unsigned char>(*text)) !=
        std::tolower(static_cast<unsigned char>(*prefix))) {
      return false;
    }
  }
  return true;
}

// "\\?\" and "\??\" hand the rest of the path to the object manager as it
// stands: no reserved names, no slash conversion.
bool IsLiteralPath(const char* path) {
  return path[0] == '\\' && (path[1] == '\\' || path[1] == '?') && path[2] == '?' &&
         path[3] == '\\';
}

// Packs what IOCTL_STORAGE_GET_DEVICE_NUMBER says into one value that is
// never 0: the top bit is always set; then 15 bits of device type, 24 of
// device number and 24 of partition number, far more than a system has.
std::uint64_t PackDeviceNumber(DWORD type, DWORD number, DWORD partition) {
  return (std::uint64_t{1} << 63) | (std::uint64_t{type & 0x7FFFu} << 48) |
         (std::uint64_t{number & 0xFFFFFFu} << 24) | std::uint64_t{partition & 0xFFFFFFu};
}

// Whether IOCTL_STORAGE_GET_DEVICE_NUMBER tells devices apart. Windows
// answers it for disks and volumes only; Wine answers it for any handle
// (plain files and NUL included) with one made-up number. The null device
// is asked once: a system that numbers it numbers everything.
bool StorageNumbersAreReal() {
  static const bool real = [] {
    HANDLE h = ::CreateFileA("NUL", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
    STORAGE_DEVICE_NUMBER number;
    DWORD returned = 0;
    BOOL answered = ::DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                                      sizeof number, &returned, nullptr);
    ::CloseHandle(h);
    return answered == FALSE;
  }();
  return real;
}

// A disk or volume answers the storage requests; a file on a file system
// does not, as the file system refuses them for anything but a volume open.
bool AnswersAsDevice(HANDLE h) {
  DWORD error = ::GetLastError();
  DWORD returned = 0;
  GET_LENGTH_INFORMATION length;
  bool device = ::DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length,
                                  sizeof length, &returned, nullptr) != FALSE;
  // The length needs read access; the device number needs none.
  if (!device && StorageNumbersAreReal()) {
    STORAGE_DEVICE_NUMBER number;
    device = ::DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                               sizeof number, &returned, nullptr) != FALSE;
  }
  ::SetLastError(error);
  return device;
}

// The identity of the plain file behind a device path (Wine serves a drive
// letter from a file or a host device): its volume's serial number and its
// file index, in the half of the values that device numbers leave free.
bool FileIdentity(HANDLE h, DeviceIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  std::uint64_t mixed = index ^ (std::uint64_t{info.dwVolumeSerialNumber} * 0x9E3779B97F4A7C15u);
  id->object = (std::uint64_t{1} << 62) | (mixed & ((std::uint64_t{1} << 62) - 1));
  id->container = id->object;
  return true;
}

// What an open handle that a path led to is, for QueryPathKind.
PathKind KindOfOpenPath(HANDLE h) {
  switch (::GetFileType(h)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info;
      if (!::GetFileInformationByHandle(h, &info)) return PathKind::kDevice;
      return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kDirectory
                                                                : PathKind::kRegularFile;
    }
    case FILE_TYPE_CHAR:
      return PathKind::kDevice;
    default:
      return PathKind::kOther;
  }
}

}  // namespace

bool IsWin32DevicePath(const char* path) {
  if (!path) return false;
  if (IsLiteralPath(path)) {
    const char* rest = path + 4;
    if (StartsWithNoCase(rest, "GLOBALROOT") && (rest[10] == '\0' || rest[10] == '\\')) {
      return true;
    }
    // "\\?\C:" is the volume, "\\?\C:\" its root directory and "\\?\C:\x" a
    // file on it.
    return *rest != '\0' && std::strchr(rest, '\\') == nullptr;
  }
  // "\\.\" in any spelling, and "\\?\" with a forward slash in it, are
  // normalised into the device namespace.
  return IsSlash(path[0]) && IsSlash(path[1]) && (path[2] == '.' || path[2] == '?') &&
         IsSlash(path[3]);
}

bool IsWin32ReservedName(const char* path) {
  if (!path || IsLiteralPath(path)) return false;
  const char* name = path;
  for (const char* at = path; *at; ++at) {
    if (IsSlash(*at)) name = at + 1;
  }
  // "c:nul" is relative to the drive's current directory, and still NUL.
  if (name == path && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    name = path + 2;
  }
  // The name counts up to its extension or a colon ("nul:", "con.txt"), and
  // trailing spaces before those are dropped ("nul .txt").
  std::size_t length = std::strcspn(name, ".:");
  while (length > 0 && name[length - 1] == ' ') --length;
  char base[8];
  if (length == 0 || length >= sizeof base) return false;
  for (std::size_t i = 0; i < length; ++i) {
    base[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  }
  base[length] = '\0';
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* reserved : kNames) {
    if (std::strcmp(base, reserved) == 0) return true;
  }
  return length == 4 && (std::strncmp(base, "COM", 3) == 0 || std::strncmp(base, "LPT", 3) == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

Handle Win32Platform::CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                                 std::uint32_t creation, std::uint32_t flagsAndAttributes) {
  HANDLE h = ::CreateFileA(path, access, share, nullptr, creation, flagsAndAttributes, nullptr);
  if (h != INVALID_HANDLE_VALUE && h != nullptr && IsWin32DevicePath(path)) {
    DWORD error = ::GetLastError();
    try {
      std::lock_guard<std::mutex> hold(deviceLock_);
      deviceHandles_.insert(FromWin(h));
    } catch (...) {
      // Without the mark the handle is still told apart by the disk requests.
    }
    ::SetLastError(error);
  }
  return FromWin(h);
}

bool Win32Platform::DeviceIoControl(Handle h, std::uint32_t code, const void* in,
                                    std::uint32_t inSize, void* out, std::uint32_t outSize,
                                    std::uint32_t* bytesReturned) {
  DWORD returned = 0;
  BOOL ok = ::DeviceIoControl(ToWin(h), code, const_cast<void*>(in), inSize, out, outSize,
                              &returned, nullptr);
  if (bytesReturned) *bytesReturned = returned;
  return ok != FALSE;
}

bool Win32Platform::ReadFile(Handle h, void* buffer, std::uint32_t size, std::uint32_t* done) {
  DWORD transferred = 0;
  BOOL ok = ::ReadFile(ToWin(h), buffer, size, &transferred, nullptr);
  *done = transferred;
  return ok != FALSE;
}

bool Win32Platform::WriteFile(Handle h, const void* buffer, std::uint32_t size,
                              std::uint32_t* done) {
  DWORD transferred = 0;
  BOOL ok = ::WriteFile(ToWin(h), buffer, size, &transferred, nullptr);
  *done = transferred;
  return ok != FALSE;
}

bool Win32Platform::CloseHandle(Handle h) {
  // Forgotten before the close: once closed, the value may come back at once
  // from another thread's open.
  {
    std::lock_guard<std::mutex> hold(deviceLock_);
    deviceHandles_.erase(h);
  }
  return ::CloseHandle(ToWin(h)) != FALSE;
}

bool Win32Platform::GetFileSizeEx(Handle h, std::int64_t* size) {
  LARGE_INTEGER length;
  if (!::GetFileSizeEx(ToWin(h), &length)) return false;
  *size = length.QuadPart;
  return true;
}

bool Win32Platform::DeleteFile(const char* path) { return ::DeleteFileA(path) != FALSE; }

bool Win32Platform::QueryPathLocation(const char* path, PathLocation* where) {
  char full[MAX_PATH * 4];
  DWORD length = ::GetFullPathNameA(path, sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return false;
  char volume[MAX_PATH * 4];
  if (!::GetVolumePathNameA(full, volume, sizeof volume)) return false;

  PathLocation found{0, -1};
  if (std::isalpha(static_cast<unsigned char>(volume[0])) && volume[1] == ':' &&
      volume[2] == '\\' && volume[3] == '\0') {
    found.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(volume[0])));
  }
  // The volume's own name also reaches a volume mounted in a folder.
  char guid[MAX_PATH];
  if (::GetVolumeNameForVolumeMountPointA(volume, guid, sizeof guid)) {
    std::size_t n = std::strlen(guid);
    if (n > 0 && guid[n - 1] == '\\') guid[n - 1] = '\0';
    found.disk = DiskOfVolumeDevice(guid);
  }
  if (found.disk < 0 && found.letter != 0) found.disk = QueryDiskOfVolume(found.letter);
  if (found.letter == 0 && found.disk < 0) return false;
  *where = found;
  return true;
}

int Win32Platform::QueryDiskOfVolume(char letter) {
  if (!std::isalpha(static_cast<unsigned char>(letter))) return -1;
  char path[] = "\\\\.\\X:";
  path[4] = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  return DiskOfVolumeDevice(path);
}

PathKind Win32Platform::QueryPathKind(const char* path) {
  if (!path || !*path) return PathKind::kMissing;
  // Asking the system about these would open the device, or find a file
  // that the name does not reach.
  if (IsWin32DevicePath(path) || IsWin32ReservedName(path)) return PathKind::kDevice;
  DWORD attributes = ::GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kDirectory
                                                   : PathKind::kRegularFile;
  }
  // The attributes are the link's own; opening it (without data access)
  // reaches what it leads to. A link that leads nowhere names nothing.
  HANDLE h = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return PathKind::kMissing;
  PathKind kind = KindOfOpenPath(h);
  ::CloseHandle(h);
  return kind;
}

HandleKind Win32Platform::QueryHandleKind(Handle h) {
  if (!IsValidHandle(h)) return HandleKind::kOther;
  DWORD error = ::GetLastError();
  HandleKind kind = HandleKind::kOther;
  // Consoles, NUL, serial ports and pipes are not disk-type.
  if (::GetFileType(ToWin(h)) == FILE_TYPE_DISK) {
    bool device;
    {
      std::lock_guard<std::mutex> hold(deviceLock_);
      device = deviceHandles_.count(h) != 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (device || AnswersAsDevice(ToWin(h))) {
      kind = HandleKind::kDevice;
    } else if (::GetFileInformationByHandle(ToWin(h), &info) &&
               !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      kind = HandleKind::kRegularFile;
    }
  }
  ::SetLastError(error);
  return kind;
}

bool Win32Platform::SetFilePointerEx(Handle h, std::int64_t distance, std::int64_t* newPosition,
                                     std::uint32_t method) {
  LARGE_INTEGER move, reached;
  move.QuadPart = distance;
  reached.QuadPart = 0;
  if (!::SetFilePointerEx(ToWin(h), move, &reached, method)) return false;
  if (newPosition) *newPosition = reached.QuadPart;
  return true;
}

bool Win32Platform::MoveFileReplace(const char* from, const char* to) {
  return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool Win32Platform::QueryDeviceIdentity(const char* devicePath, DeviceIdentity* id) {
  if (!devicePath || !id) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The request needs no data access; an open without any touches nothing.
  HANDLE h = ::CreateFileA(devicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
  STORAGE_DEVICE_NUMBER number;
  DWORD returned = 0;
  bool ok = false;
  if (StorageNumbersAreReal()) {
    ok = ::DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                           sizeof number, &returned, nullptr) != FALSE;
    if (ok && returned < sizeof number) {
      ok = false;
      ::SetLastError(ERROR_INVALID_DATA);
    }
    if (ok) {
      const DWORD partition = number.PartitionNumber;
      id->container = PackDeviceNumber(number.DeviceType, number.DeviceNumber, 0);
      // Partition number -1: the device cannot be partitioned and is all
      // there is.
      id->object = partition == 0xFFFFFFFFu
                       ? id->container
                       : PackDeviceNumber(number.DeviceType, number.DeviceNumber, partition);
    }
  } else {
    // The numbers would be alike for every name; what the name opens is
    // told by the file behind it, where there is one.
    ok = FileIdentity(h, id);
    if (!ok) ::SetLastError(ERROR_NOT_SUPPORTED);
  }
  DWORD error = ::GetLastError();
  ::CloseHandle(h);
  ::SetLastError(error);
  return ok;
}

bool Win32Platform::DescribeDevice(const char*, char* out, std::size_t size) {
  if (out && size > 0) out[0] = '\0';
  return false;
}

void Win32Platform::DescribeError(std::uint32_t code, char* out, std::size_t size) {
  if (!out || size == 0) return;
  DWORD error = ::GetLastError();
  char text[512];
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // English where the system has it, as the rest of the trace; otherwise the
  // system's own language.
  DWORD length = ::FormatMessageA(flags, nullptr, code,
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text,
                                  nullptr);
  if (length == 0) {
    length = ::FormatMessageA(flags, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                              text, sizeof text, nullptr);
  }
  if (length == 0 || length >= sizeof text) {
    std::snprintf(out, size, "error %lu", static_cast<unsigned long>(code));
    ::SetLastError(error);
    return;
  }
  text[length] = '\0';
  // One line: the line breaks inside become spaces, those at the end go,
  // and so does the final full stop.
  for (char* at = text; *at; ++at) {
    if (*at == '\r' || *at == '\n') *at = ' ';
  }
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '.')) {
    text[--length] = '\0';
  }
  if (length == 0) {
    std::snprintf(out, size, "error %lu", static_cast<unsigned long>(code));
    ::SetLastError(error);
    return;
  }
  // "Access is denied" reads "access is denied" inside a sentence; a leading
  // abbreviation ("CRC error", "I/O device error") keeps its capitals.
  bool abbreviation = false;
  for (const char* at = text + 1; *at && *at != ' '; ++at) {
    abbreviation = abbreviation || std::isupper(static_cast<unsigned char>(*at));
  }
  if (!abbreviation) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  std::snprintf(out, size, "%s", text);
  ::SetLastError(error);
}

std::uint32_t Win32Platform::GetLastError() { return ::GetLastError(); }

void Win32Platform::SetLastError(std::uint32_t code) { ::SetLastError(code); }

}  // namespace bv
