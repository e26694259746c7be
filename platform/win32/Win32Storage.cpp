// The Win32 storage port: the open profiles, the errors, and the questions
// and operations on names. The devices are in Win32StorageDevice.cpp, the
// image files in Win32StorageFiles.cpp.
#include "platform/win32/Win32Storage.h"

#include "platform/win32/Win32Api.h"

#include <algorithm>

#include <string>

#include "platform/win32/Win32Platform.h"
#include "platform/win32/Win32Reasons.h"

namespace bv {

Win32OpenProfile Win32ProfileFor(DevicePurpose purpose) {
  const std::uint32_t share = kFileShareRead | kFileShareWrite;
  switch (purpose) {
    case DevicePurpose::kGeometryQuery:
      // The geometry needs no data access, so nothing can be read or held.
      return {0, share, kOpenExisting, 0};
    case DevicePurpose::kPartitionQuery:
    case DevicePurpose::kMeasure:
      return {kGenericRead, share, kOpenExisting, kWin32ProfileAttributes};
    // The transfer handles are overlapped: the threads of a job's reads or
    // writes then each have one transfer of their own in flight on the one
    // handle, where a synchronous handle would take them one at a time.
    case DevicePurpose::kCopySource:
    case DevicePurpose::kSaveSource:
      // Read alone, so that a write-protected medium is copied and saved.
      return {kGenericRead, share, kOpenExisting,
              kTransferFlags | kFileFlagOverlapped | kWin32ProfileAttributes};
    case DevicePurpose::kCopyTarget:
      return {kGenericRead | kGenericWrite, share, kOpenExisting,
              kTransferFlags | kFileFlagOverlapped | kWin32ProfileAttributes};
    case DevicePurpose::kRestoreTarget:
      return {kGenericRead | kGenericWrite, share, kOpenExisting,
              kTransferFlags | kFileFlagOverlapped | kFileAttributeNormal};
  }
  return {0, share, kOpenExisting, 0};
}

ErrorKind Win32ErrorKind(std::uint32_t code) {
  switch (code) {
    case ERROR_SUCCESS:
      return ErrorKind::kNone;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
    case ERROR_NOT_READY:  // no medium in the drive
    case ERROR_BAD_NETPATH:
    case ERROR_NO_MEDIA_IN_DRIVE:
      return ErrorKind::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    // A volume of the disk stays mounted: the system guards it, as Linux
    // guards a mounted partition. No other program claims it for itself, so
    // a save or copy from that disk still reads it.
    case ERROR_LOCK_VIOLATION:
      return ErrorKind::kAccessDenied;
    case ERROR_DRIVE_LOCKED:
    case ERROR_BUSY:
      return ErrorKind::kInUse;
    case ERROR_SHARING_VIOLATION:
      return ErrorKind::kSharing;
    case ERROR_WRITE_PROTECT:
      return ErrorKind::kWriteProtected;
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_DEV_NOT_EXIST:  // the device is gone
    case ERROR_MEDIA_CHANGED:
    case ERROR_IO_DEVICE:
    case ERROR_DEVICE_NOT_CONNECTED:
      return ErrorKind::kIo;
    case ERROR_HANDLE_EOF:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return ErrorKind::kNoSpace;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ErrorKind::kUnsupported;
    case ERROR_INVALID_HANDLE:
    case ERROR_BAD_LENGTH:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INSUFFICIENT_BUFFER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_USER_BUFFER:
      return ErrorKind::kInvalid;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorKind::kExists;
    case 681:  // ERROR_STOPPED_ON_SYMLINK
    case ERROR_CANT_RESOLVE_FILENAME:
      return ErrorKind::kLink;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return ErrorKind::kClosed;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return ErrorKind::kNoMemory;
    default:
      return ErrorKind::kOther;
  }
}

Transfer Win32ReadRange(Win32Platform& platform, Handle h, const std::string& path,
                        std::uint64_t offset, void* buffer, std::size_t size) {
  Transfer t;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (t.done < size) {
    const auto ask = static_cast<std::uint32_t>(std::min(size - t.done, kWin32MostPerCall));
    std::uint32_t got = 0;
    const bool ok = platform.ReadFileAt(h, offset + t.done, bytes + t.done, ask, &got);
    t.done += got;
    if (!ok) {
      t.error = Win32Error(platform, "read", path, platform.GetLastError());
      break;
    }
    if (got == 0) break;  // the end
  }
  return t;
}

SystemError Win32Error(Win32Platform& platform, const char* operation, const std::string& path,
                       std::uint32_t code) {
  SystemError e;
  const ErrorKind reasonKind = Win32ReasonKind(code);
  e.kind = reasonKind != ErrorKind::kNone ? reasonKind : Win32ErrorKind(code);
  // A failure the system gave no code for is still a failure.
  if (e.kind == ErrorKind::kNone) e.kind = ErrorKind::kOther;
  e.code = code;
  e.operation = operation;
  e.path = path;
  char text[256] = {};
  platform.DescribeError(code, text, sizeof text);
  e.text = text;
  return e;
}

SystemError Win32Storage::Refuse(const char* operation, const std::string& path, bool link) {
  SetWin32ErrorWithReason(ERROR_ACCESS_DENIED, link ? kWin32LinkRefusal : kWin32NotPlainRefusal,
                          link ? ErrorKind::kLink : ErrorKind::kNotPlain);
  return Win32Error(platform_, operation, path, ERROR_ACCESS_DENIED);
}

SystemError Win32Storage::RenameReplace(const std::string& from, const std::string& to) {
  if (platform_.MoveFileReplace(from.c_str(), to.c_str())) return SystemError();
  // The refusal is said of the name it would have landed on.
  return Win32Error(platform_, "rename", to, platform_.GetLastError());
}

SystemError Win32Storage::Remove(const std::string& path) {
  if (IsWin32DevicePath(path.c_str()) || IsWin32ReservedName(path.c_str())) {
    return Refuse("remove", path, false);
  }
  if (platform_.DeleteFile(path.c_str())) return SystemError();
  return Win32Error(platform_, "remove", path, platform_.GetLastError());
}

namespace {
bool AskSpare(const char* path, void* context) {
  const auto& spare = *static_cast<const std::function<bool(const std::string&)>*>(context);
  return spare(path);
}
}  // namespace

SystemError Win32Storage::RemoveStale(const std::string& prefix,
                                      const std::function<bool(const std::string&)>& spare) {
  const bool cleared =
      platform_.RemoveStaleFiles(prefix.c_str(), spare ? AskSpare : nullptr,
                                 const_cast<void*>(static_cast<const void*>(&spare)));
  if (cleared) return SystemError();
  return Win32Error(platform_, "remove", prefix, platform_.GetLastError());
}

PathKind Win32Storage::KindOf(const std::string& path) {
  return platform_.QueryPathKind(path.c_str());
}

Result<DeviceIdentity> Win32Storage::IdentityOf(const std::string& path) {
  DeviceIdentity id{0, 0};
  if (platform_.QueryDeviceIdentity(path.c_str(), &id)) return Result<DeviceIdentity>::Of(id);
  return Result<DeviceIdentity>::Failed(
      Win32Error(platform_, "identify", path, platform_.GetLastError()));
}

Result<PathLocation> Win32Storage::LocationOf(const std::string& path) {
  PathLocation where{0, -1};
  if (platform_.QueryPathLocation(path.c_str(), &where)) return Result<PathLocation>::Of(where);
  SystemError e;
  e.kind = ErrorKind::kNotFound;
  e.operation = "locate";
  e.path = path;
  e.text = "no lettered volume or disk of this system holds it";
  return Result<PathLocation>::Failed(e);
}

int Win32Storage::DiskOfVolume(char letter) { return platform_.QueryDiskOfVolume(letter); }

std::string Win32Storage::DescribeDevice(const std::string& path) {
  char native[512] = {};
  if (platform_.DescribeDevice(path.c_str(), native, sizeof native) && path != native) {
    return native;
  }
  return std::string();
}

SystemError Win32Storage::InUse(const std::string& path) {
  if (!platform_.QueryDeviceInUse(path.c_str())) return SystemError();
  return Win32Error(platform_, "check", path, platform_.GetLastError());
}

StoragePort& Win32Platform::Storage() { return storage_; }

}  // namespace bv
