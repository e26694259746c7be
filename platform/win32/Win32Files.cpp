// Files, devices and the last-error value of the Win32 platform.
#include "platform/win32/Win32Api.h"

#include <cctype>
#include <cstring>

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

}  // namespace

Handle Win32Platform::CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                                 std::uint32_t creation, std::uint32_t flagsAndAttributes) {
  return FromWin(::CreateFileA(path, access, share, nullptr, creation, flagsAndAttributes,
                               nullptr));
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

bool Win32Platform::CloseHandle(Handle h) { return ::CloseHandle(ToWin(h)) != FALSE; }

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

std::uint32_t Win32Platform::GetLastError() { return ::GetLastError(); }

void Win32Platform::SetLastError(std::uint32_t code) { ::SetLastError(code); }

}  // namespace bv
