// Files, devices and the last-error value of the Win32 platform.
#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Overlapped.h"

#include <fcntl.h>
#include <io.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/win32/Win32DeviceHandles.h"
#include "platform/win32/Win32Platform.h"
#include "platform/win32/Win32Reasons.h"
#include "platform/win32/Win32Text.h"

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
// "\\?\Volume{...}" without a trailing backslash), the first extent's for a
// volume that spans several; -1 when it cannot be told.
int DiskOfVolumeDevice(const wchar_t* volumePath) {
  std::vector<std::uint32_t> disks;
  if (!Win32DisksOfVolume(volumePath, &disks) || disks.empty()) return -1;
  return static_cast<int>(disks[0]);
}

// The calling thread's reason of the platform's own for its last error, and
// the code it belongs to: given by DescribeError for that code until the
// platform sets or meets another error.
struct Reason {
  std::uint32_t code;
  ErrorKind kind;  // kNone: the code's own kind
  char text[256];
};

// The thread's reason, made at its first use when `make`; null when there
// is none. Kept in a slot of its own (TlsGetValue) rather than in compiler
// thread-local storage: the runtime reaches that through TlsGetValue too,
// which clears the last-error value, and keeping the value round those
// hidden lookups did not hold (a failed DeleteFile then reported 0). Here
// the one lookup is in plain sight, between the save and the restore. A
// thread's reason lives as long as the process; only threads that met a
// refusal make one.
Reason* ThreadReason(bool make) {
  static const DWORD slot = ::TlsAlloc();
  const DWORD error = ::GetLastError();
  Reason* reason = nullptr;
  if (slot != TLS_OUT_OF_INDEXES) {
    reason = static_cast<Reason*>(::TlsGetValue(slot));
    if (!reason && make) {
      reason = new (std::nothrow) Reason{0, ErrorKind::kNone, ""};
      if (reason && !::TlsSetValue(slot, reason)) {
        delete reason;
        reason = nullptr;
      }
    }
  }
  ::SetLastError(error);
  return reason;
}

void ForgetReason() {
  if (Reason* reason = ThreadReason(false)) reason->text[0] = '\0';
}

// Sets the last error to `code`; DescribeError gives `reason` for it, and
// the storage port's error is of `kind` (kNone: the code's own).
void SetErrorWithReason(std::uint32_t code, const std::string& reason,
                        ErrorKind kind = ErrorKind::kNone) {
  if (Reason* slot = ThreadReason(true)) {
    std::snprintf(slot->text, sizeof slot->text, "%s", reason.c_str());
    slot->code = code;
    slot->kind = kind;
  }
  ::SetLastError(code);
}

// One ReadFile or WriteFile, at the handle's position or, with `offset`,
// at that offset. A positional transfer carries an OVERLAPPED with its
// offset and its own event (see Win32Overlapped.h), so that transfers of
// several threads never meet at a shared position and each waits for its own
// completion on a handle opened for overlapped I/O.
BOOL MoveBytes(HANDLE h, void* buffer, std::uint32_t size, DWORD* transferred,
               const std::uint64_t* offset, bool write) {
  if (offset) return Win32TransferAt(h, buffer, size, transferred, *offset, write);
  return write ? ::WriteFile(h, buffer, size, transferred, nullptr)
               : ::ReadFile(h, buffer, size, transferred, nullptr);
}

// Copies `text` into `out`, cut where it does not fit, but never inside a
// UTF-8 sequence.
void CopyCut(const std::string& text, char* out, std::size_t size) {
  std::size_t n = text.size() < size ? text.size() : size - 1;
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0u) == 0x80u) --n;
  }
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// A GPT partition's type is a GUID, and PARTITION_INFORMATION has one type
// byte. 0xEE is the MBR type that the GPT layout itself reserves for the
// space of a GUID partition table (its protective entry): a reader of the
// byte sees a GPT partition, and no file system is claimed that the GUID may
// not mean (0x07 would say NTFS, which an EFI or a Linux partition is not).
constexpr std::uint8_t kGptPartitionType = 0xEE;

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
    HANDLE h = ::CreateFileW(L"NUL", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
    STORAGE_DEVICE_NUMBER number;
    DWORD returned = 0;
    BOOL answered = Win32DeviceControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                                       sizeof number, &returned);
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
  bool device = Win32DeviceControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length,
                                   sizeof length, &returned) != FALSE;
  // The length needs read access; the device number needs none.
  if (!device && StorageNumbersAreReal()) {
    STORAGE_DEVICE_NUMBER number;
    device = Win32DeviceControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                                sizeof number, &returned) != FALSE;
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

bool Win32DisksOfVolume(const wchar_t* volumePath, std::vector<std::uint32_t>* disks) {
  // The request needs no data access, so the volume is opened with none.
  HANDLE h = ::CreateFileW(volumePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
  // Room for a volume that spans several disks; a larger one says how many
  // extents it has, and is asked again with room for them all.
  std::vector<unsigned char> out;
  DWORD extents = 16;
  BOOL ok = FALSE;
  for (int round = 0; round < 2; ++round) {
    try {
      out.assign(sizeof(VOLUME_DISK_EXTENTS) + extents * sizeof(DISK_EXTENT), 0);
    } catch (...) {
      ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      break;
    }
    DWORD returned = 0;
    ok = Win32DeviceControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, out.data(),
                            static_cast<DWORD>(out.size()), &returned);
    if (ok || ::GetLastError() != ERROR_MORE_DATA || returned < sizeof(DWORD)) break;
    DWORD needed = 0;
    std::memcpy(&needed, out.data(), sizeof needed);
    if (needed <= extents || needed > 4096) break;
    extents = needed;
  }
  DWORD error = ::GetLastError();
  ::CloseHandle(h);
  ::SetLastError(error);
  if (!ok) return false;
  const VOLUME_DISK_EXTENTS* answer = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(out.data());
  if (answer->NumberOfDiskExtents < 1 || answer->NumberOfDiskExtents > extents) return false;
  try {
    disks->clear();
    for (DWORD i = 0; i < answer->NumberOfDiskExtents; ++i) {
      disks->push_back(answer->Extents[i].DiskNumber);
    }
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

bool PartitionInformationFromEx(const PARTITION_INFORMATION_EX& ex, std::uint32_t bytesPerSector,
                                PartitionInformation* out) {
  if (!out) return false;
  PartitionInformation p{};
  p.StartingOffset = ex.StartingOffset.QuadPart;
  p.PartitionLength = ex.PartitionLength.QuadPart;
  p.PartitionNumber = ex.PartitionNumber;
  switch (ex.PartitionStyle) {
    case PARTITION_STYLE_MBR:
      p.PartitionType = ex.Mbr.PartitionType;
      p.BootIndicator = ex.Mbr.BootIndicator ? 1 : 0;
      p.RecognizedPartition = ex.Mbr.RecognizedPartition ? 1 : 0;
      p.HiddenSectors = ex.Mbr.HiddenSectors;
      break;
    case PARTITION_STYLE_GPT: {
      p.PartitionType = kGptPartitionType;
      // The system answered for it as a partition of its own; GPT has no
      // active flag.
      p.RecognizedPartition = 1;
      // The sectors before the partition, as MBR counts them.
      const std::uint64_t sector = bytesPerSector ? bytesPerSector : 512;
      const std::uint64_t before =
          p.StartingOffset > 0 ? static_cast<std::uint64_t>(p.StartingOffset) / sector : 0;
      p.HiddenSectors = before > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(before);
      break;
    }
    case PARTITION_STYLE_RAW:
      // No partition table: the offset and length stand, no type does.
      break;
    default:
      return false;
  }
  *out = p;
  return true;
}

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

void SetWin32ErrorWithReason(std::uint32_t code, const std::string& reason) {
  SetErrorWithReason(code, reason);
}
void SetWin32ErrorWithReason(std::uint32_t code, const std::string& reason, ErrorKind kind) {
  SetErrorWithReason(code, reason, kind);
}
void ForgetWin32Reason() { ForgetReason(); }

ErrorKind Win32ReasonKind(std::uint32_t code) {
  const Reason* reason = ThreadReason(false);
  if (reason && reason->text[0] != '\0' && reason->code == code) return reason->kind;
  return ErrorKind::kNone;
}

Win32Platform::Win32Platform() : devices_(RealWin32VolumeSystem()) {}

Win32Platform::Win32Platform(Win32VolumeSystem& system) : devices_(system) {}

Handle Win32Platform::CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                                 std::uint32_t creation, std::uint32_t flagsAndAttributes) {
  if (!path) {
    ForgetReason();
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidHandle;
  }
  HANDLE h = ::CreateFileW(WideFromUtf8(path).c_str(), access, share, nullptr, creation,
                           flagsAndAttributes, nullptr);
  DWORD error = ::GetLastError();
  if (h == INVALID_HANDLE_VALUE || h == nullptr) {
    ForgetReason();
  } else {
    devices_.Opened(FromWin(h), path, access);
  }
  // An existing file replaced (183) is reported as the open left it.
  ::SetLastError(error);
  return FromWin(h);
}

bool Win32Platform::DeviceIoControl(Handle h, std::uint32_t code, const void* in,
                                    std::uint32_t inSize, void* out, std::uint32_t outSize,
                                    std::uint32_t* bytesReturned) {
  if (code == FSCTL_LOCK_VOLUME) {
    // The lock takes no input and gives no output: the record asks it, and
    // for a disk asks its volumes' locks first.
    std::string reason;
    const bool granted = devices_.Lock(h, &reason);
    if (bytesReturned) *bytesReturned = 0;
    if (!granted && !reason.empty()) {
      SetErrorWithReason(ERROR_LOCK_VIOLATION, reason);
    } else if (!granted) {
      ForgetReason();
    }
    return granted;
  }
  DWORD returned = 0;
  BOOL ok =
      Win32DeviceControl(ToWin(h), code, const_cast<void*>(in), inSize, out, outSize, &returned);
  if (!ok && code == IOCTL_DISK_GET_PARTITION_INFO && out &&
      outSize >= sizeof(PartitionInformation)) {
    // A partition of a GPT disk answers only the extended request.
    const DWORD error = ::GetLastError();
    PARTITION_INFORMATION_EX ex;
    ZeroMemory(&ex, sizeof ex);
    DWORD exReturned = 0;
    if (Win32DeviceControl(ToWin(h), IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &ex, sizeof ex,
                           &exReturned) &&
        exReturned >= offsetof(PARTITION_INFORMATION_EX, Mbr)) {
      DISK_GEOMETRY geometry;
      DWORD geometryReturned = 0;
      const bool haveGeometry =
          Win32DeviceControl(ToWin(h), IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                             sizeof geometry, &geometryReturned) &&
          geometryReturned >= sizeof geometry;
      PartitionInformation converted{};
      if (PartitionInformationFromEx(ex, haveGeometry ? geometry.BytesPerSector : 512,
                                     &converted)) {
        std::memcpy(out, &converted, sizeof converted);
        returned = sizeof converted;
        ok = TRUE;
        ::SetLastError(ERROR_SUCCESS);
      }
    }
    // Where neither answers, the caller's own fallbacks go by the first
    // request's reason.
    if (!ok) ::SetLastError(error);
  }
  if (!ok && code == IOCTL_DISK_GET_LENGTH_INFO && out && outSize >= sizeof(std::int64_t)) {
    // Wine serves a drive letter from a plain file and answers no storage
    // request for it; the file's own size is then the device's length.
    // Windows gives a volume or disk handle no file size, so this never
    // stands in for a real device there.
    const DWORD error = ::GetLastError();
    LARGE_INTEGER size;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(ToWin(h), &info) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        ::GetFileSizeEx(ToWin(h), &size) && size.QuadPart > 0) {
      const std::int64_t length = size.QuadPart;
      std::memcpy(out, &length, sizeof length);
      returned = sizeof length;
      ok = TRUE;
      ::SetLastError(ERROR_SUCCESS);
    } else {
      ::SetLastError(error);
    }
  }
  if (!ok) ForgetReason();
  if (bytesReturned) *bytesReturned = returned;
  return ok != FALSE;
}

Handle Win32Platform::StandardStream(int which) {
  if (which != kStdInput && which != kStdOutput) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidHandle;
  }
  FILE* stream = which == kStdInput ? stdin : stdout;
  std::fflush(stream);
  _setmode(_fileno(stream), _O_BINARY);
  HANDLE h = ::GetStdHandle(which == kStdInput ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    if (h == nullptr) ::SetLastError(ERROR_INVALID_HANDLE);
    return kInvalidHandle;
  }
  return reinterpret_cast<Handle>(h);
}

bool Win32Platform::ReadFile(Handle h, void* buffer, std::uint32_t size, std::uint32_t* done) {
  return Read(h, buffer, size, done, nullptr);
}

bool Win32Platform::ReadFileAt(Handle h, std::uint64_t offset, void* buffer, std::uint32_t size,
                               std::uint32_t* done) {
  return Read(h, buffer, size, done, &offset);
}

bool Win32Platform::Read(Handle h, void* buffer, std::uint32_t size, std::uint32_t* done,
                         const std::uint64_t* offset) {
  DWORD transferred = 0;
  BOOL ok = MoveBytes(ToWin(h), buffer, size, &transferred, offset, false);
  // A pipe whose writer has gone is at its end, as a file is; so is a read
  // at an offset at or past a file's end, which the system answers with 38.
  if (!ok && (::GetLastError() == ERROR_BROKEN_PIPE ||
              (offset && ::GetLastError() == ERROR_HANDLE_EOF))) {
    ok = TRUE;
    ::SetLastError(ERROR_SUCCESS);
  }
  if (!ok) ForgetReason();
  *done = transferred;
  return ok != FALSE;
}

bool Win32Platform::WriteFile(Handle h, const void* buffer, std::uint32_t size,
                              std::uint32_t* done) {
  return Write(h, buffer, size, done, nullptr);
}

bool Win32Platform::WriteFileAt(Handle h, std::uint64_t offset, const void* buffer,
                                std::uint32_t size, std::uint32_t* done) {
  return Write(h, buffer, size, done, &offset);
}

bool Win32Platform::Write(Handle h, const void* buffer, std::uint32_t size, std::uint32_t* done,
                          const std::uint64_t* offset) {
  std::string reason;
  if (!devices_.WriteAllowed(h, &reason)) {
    // A volume of this disk stayed mounted: Windows would refuse the write
    // into its sectors, or a write elsewhere would go on round a file system
    // that later writes over it.
    *done = 0;
    SetErrorWithReason(ERROR_LOCK_VIOLATION, reason);
    return false;
  }
  DWORD transferred = 0;
  BOOL ok = MoveBytes(ToWin(h), const_cast<void*>(buffer), size, &transferred, offset, true);
  if (!ok) ForgetReason();
  *done = transferred;
  return ok != FALSE;
}

bool Win32Platform::CloseHandle(Handle h) {
  // Forgotten before the close: once closed, the value may come back at once
  // from another thread's open. The volumes the handle held are released
  // only once it is closed, when none of its writes can still come.
  const std::vector<Handle> volumes = devices_.Forget(h);
  const bool ok = ::CloseHandle(ToWin(h)) != FALSE;
  const DWORD error = ::GetLastError();
  devices_.Release(volumes);
  if (!ok) ForgetReason();
  ::SetLastError(error);
  return ok;
}

bool Win32Platform::GetFileSizeEx(Handle h, std::int64_t* size) {
  LARGE_INTEGER length;
  if (!::GetFileSizeEx(ToWin(h), &length)) {
    ForgetReason();
    return false;
  }
  *size = length.QuadPart;
  return true;
}

bool Win32Platform::DeleteFile(const char* path) {
  if (::DeleteFileW(WideFromUtf8(path).c_str())) return true;
  ForgetReason();
  return false;
}

bool Win32Platform::QueryPathLocation(const char* path, PathLocation* where) {
  if (!path || !*path) return false;
  wchar_t full[MAX_PATH * 4];
  const DWORD length =
      ::GetFullPathNameW(WideFromUtf8(path).c_str(), MAX_PATH * 4, full, nullptr);
  if (length == 0 || length >= MAX_PATH * 4) return false;
  wchar_t volume[MAX_PATH * 4];
  if (!::GetVolumePathNameW(full, volume, MAX_PATH * 4)) return false;

  PathLocation found{0, -1};
  if (volume[0] < 0x80 && std::isalpha(static_cast<unsigned char>(volume[0])) &&
      volume[1] == L':' && volume[2] == L'\\' && volume[3] == L'\0') {
    found.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(volume[0])));
  }
  // The volume's own name also reaches a volume mounted in a folder.
  wchar_t guid[MAX_PATH];
  if (::GetVolumeNameForVolumeMountPointW(volume, guid, MAX_PATH)) {
    std::size_t n = std::wcslen(guid);
    if (n > 0 && guid[n - 1] == L'\\') guid[n - 1] = L'\0';
    found.disk = DiskOfVolumeDevice(guid);
  }
  if (found.disk < 0 && found.letter != 0) found.disk = QueryDiskOfVolume(found.letter);
  if (found.letter == 0 && found.disk < 0) return false;
  *where = found;
  return true;
}

int Win32Platform::QueryDiskOfVolume(char letter) {
  if (!std::isalpha(static_cast<unsigned char>(letter))) return -1;
  wchar_t path[] = L"\\\\.\\X:";
  path[4] = static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(letter)));
  return DiskOfVolumeDevice(path);
}

PathKind Win32Platform::QueryPathKind(const char* path) {
  if (!path || !*path) return PathKind::kMissing;
  // Asking the system about these would open the device, or find a file
  // that the name does not reach.
  if (IsWin32DevicePath(path) || IsWin32ReservedName(path)) return PathKind::kDevice;
  const std::wstring wide = WideFromUtf8(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kDirectory
                                                   : PathKind::kRegularFile;
  }
  // The attributes are the link's own; opening it (without data access)
  // reaches what it leads to. A link that leads nowhere names nothing.
  HANDLE h = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
    BY_HANDLE_FILE_INFORMATION info;
    if (devices_.IsDevice(h) || AnswersAsDevice(ToWin(h))) {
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
  if (!::SetFilePointerEx(ToWin(h), move, &reached, method)) {
    ForgetReason();
    return false;
  }
  if (newPosition) *newPosition = reached.QuadPart;
  return true;
}

bool Win32Platform::MoveFileReplace(const char* from, const char* to) {
  // A link (or a directory) under the new name is never renamed over.
  const DWORD there = ::GetFileAttributesW(WideFromUtf8(to ? to : "").c_str());
  if (there != INVALID_FILE_ATTRIBUTES &&
      (there & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    const bool link = (there & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    SetErrorWithReason(ERROR_ACCESS_DENIED,
                       link ? kWin32LinkRefusal : kWin32NotPlainRefusal,
                       link ? ErrorKind::kLink : ErrorKind::kNotPlain);
    return false;
  }
  if (::MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  ForgetReason();
  return false;
}

bool Win32Platform::QueryDeviceIdentity(const char* devicePath, DeviceIdentity* id) {
  if (!devicePath || !id) {
    ForgetReason();
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The request needs no data access; an open without any touches nothing.
  HANDLE h = ::CreateFileW(WideFromUtf8(devicePath).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) {
    ForgetReason();
    return false;
  }
  STORAGE_DEVICE_NUMBER number;
  DWORD returned = 0;
  bool ok = false;
  if (StorageNumbersAreReal()) {
    ok = Win32DeviceControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                            &returned) != FALSE;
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
  if (!ok) ForgetReason();
  ::SetLastError(error);
  return ok;
}

bool Win32Platform::DescribeDevice(const char*, char* out, std::size_t size) {
  if (out && size > 0) out[0] = '\0';
  return false;
}

bool Win32Platform::QueryDeviceInUse(const char*) {
  ForgetReason();
  ::SetLastError(ERROR_SUCCESS);
  return false;
}

void Win32Platform::DescribeError(std::uint32_t code, char* out, std::size_t size) {
  if (!out || size == 0) return;
  const Reason* reason = ThreadReason(false);
  if (reason && reason->text[0] != '\0' && reason->code == code) {
    CopyCut(reason->text, out, size);
    return;
  }
  CopyCut(Win32SystemErrorText(code), out, size);
}

std::uint32_t Win32Platform::GetLastError() { return ::GetLastError(); }

void Win32Platform::SetLastError(std::uint32_t code) {
  ForgetReason();
  ::SetLastError(code);
}

std::string Win32Platform::HeldVolumes(Handle h) { return devices_.HeldVolumes(h); }

}  // namespace bv
