// The Win32 platform's storage port: block devices opened with the open
// profile of their purpose, and image files, both as handles that close
// themselves. Everything goes through the platform's own calls
// (Win32Platform::CreateFile, DeviceIoControl, ReadFileAt, ...), so that a
// device opened here is recorded as one opened there: the volumes
// of a disk are locked and dismounted before it is written, a volume reads
// and writes past its file system's end, and a disk whose volume stays
// mounted refuses every write, naming the volume.
//
// An error carries the thread's last-error value and the words
// Win32Platform::DescribeError gives for it (the platform's own reason where
// it set one), and its kind from the code (Win32ErrorKind) or from that
// reason. windows.h stays out of this header.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Storage.h"
#include "platform/win32/Win32Words.h"

namespace bv {

class Win32Platform;

// What CreateFile is asked for one device purpose.
struct Win32OpenProfile {
  std::uint32_t access;
  std::uint32_t share;
  std::uint32_t creation;
  std::uint32_t flags;  // flags and attributes
};

// Attribute bits that the queries and the copy pass beside their flags;
// they have no effect on an existing device and are kept as they always
// were.
constexpr std::uint32_t kWin32ProfileAttributes = 0x11A7u;

// The open profile of `purpose`. Every profile shares reading and writing
// and opens what exists:
//   kGeometryQuery                access 0, flags 0
//   kPartitionQuery, kMeasure     read, 0x11A7
//   kCopySource, kSaveSource      read, the four transfer flags + overlapped + 0x11A7
//   kCopyTarget                   read|write, the transfer flags + overlapped + 0x11A7
//   kRestoreTarget                read|write, the transfer flags + overlapped + 0x80
// Every call the platform makes on a handle is right on an overlapped one
// (Win32Overlapped.h).
Win32OpenProfile Win32ProfileFor(DevicePurpose purpose);

// The kind of the Win32 error `code` (kNone for 0, kOther for a code of no
// kind the port names).
ErrorKind Win32ErrorKind(std::uint32_t code);

// The error `code` that `operation` met on `path`, as the calling thread's
// last failure left it: DescribeError's words, and the kind its reason
// names or else the code's. The last-error value is left as it was.
SystemError Win32Error(Win32Platform& platform, const char* operation, const std::string& path,
                       std::uint32_t code);

// The most one ReadFile or WriteFile is asked for: whole 4096-byte sectors,
// well inside a DWORD; larger transfers are made of several calls.
constexpr std::size_t kWin32MostPerCall = std::size_t{1} << 30;

// Reads the handle `h` (opened as `path`) at `offset` until `size` bytes,
// the end (a read of 0 bytes) or an error, as one transfer.
Transfer Win32ReadRange(Win32Platform& platform, Handle h, const std::string& path,
                        std::uint64_t offset, void* buffer, std::size_t size);

class Win32Storage final : public StoragePort {
 public:
  explicit Win32Storage(Win32Platform& platform) : platform_(platform) {}
  Win32Storage(const Win32Storage&) = delete;
  Win32Storage& operator=(const Win32Storage&) = delete;

  // CreateFile with the purpose's profile (Win32ProfileFor). The device's
  // Size() is IOCTL_DISK_GET_LENGTH_INFO where it answers more than 0, a
  // plain file's size otherwise; SectorSize() the geometry's (512 where it
  // is not told); Lock() FSCTL_LOCK_VOLUME as the platform asks it; Flush()
  // FlushFileBuffers. A write that fails at or past the device's end is
  // kNoSpace.
  Result<BlockDevice> OpenDevice(const std::string& path, DevicePurpose purpose) override;
  // Read access, sharing reading and writing. A device path, a reserved
  // device name, a directory or anything that does not open as a disk file
  // is kNotPlain; a link (reparse point), which is opened as itself and
  // never followed, kLink.
  Result<ImageFile> OpenImage(const std::string& path) override;
  // Win32Platform::CreateUniqueFile.
  Result<ImageFile> CreateUnique(const std::string& prefix) override;
  // Win32Platform::StandardStream: binary, at the stream's own position,
  // ReadAt refused (kUnsupported); kNotFound when the stream is missing.
  Result<ImageFile> StandardStream(int which) override;
  // Win32Platform::MoveFileReplace.
  SystemError RenameReplace(const std::string& from, const std::string& to) override;
  // DeleteFileW; a device path or reserved name is refused (kNotPlain).
  SystemError Remove(const std::string& path) override;
  // Win32Platform::RemoveStaleFiles.
  SystemError RemoveStale(const std::string& prefix,
                          const std::function<bool(const std::string&)>& spare) override;
  PathKind KindOf(const std::string& path) override;
  // Win32Platform::QueryDeviceIdentity.
  Result<DeviceIdentity> IdentityOf(const std::string& path) override;
  // Windows knows a device by its path alone: always empty.
  std::string DescribeDevice(const std::string& path) override;
  // Win32Platform::QueryDeviceInUse: Windows cannot tell without the lock,
  // so no error.
  SystemError InUse(const std::string& path) override;
  // Win32Platform::QueryPathLocation: the volume path of the full name, its
  // letter and the disk of its volume (a volume mounted in a folder
  // included); kNotFound when neither is known.
  Result<PathLocation> LocationOf(const std::string& path) override;
  // Win32Platform::QueryDiskOfVolume: the volume's disk extents.
  int DiskOfVolume(char letter) override;

 private:
  // The refusal of `path` as no plain file or a link, with the platform's
  // words for it.
  SystemError Refuse(const char* operation, const std::string& path, bool link);

  Win32Platform& platform_;
};

}  // namespace bv
