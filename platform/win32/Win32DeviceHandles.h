// The Win32 platform's record of the handles it opened from device paths:
// which disk or volume each one opens, and what the platform did for it.
//
// Windows refuses a write through a disk handle into the sectors of a volume
// that is mounted on that disk, and the disk's own lock does not lock its
// volumes. So when a disk handle that may write asks for its lock, every
// volume on that disk (lettered, mounted in a folder or neither) is locked
// and dismounted first, through
// handles of the platform's own that stay open until the disk handle
// closes. A volume that cannot be locked leaves the disk handle refusing
// every write, with a reason that names the volume: the job then fails at
// its first write instead of writing round a mounted file system.
//
// A volume handle ("\\.\X:") is allowed to reach the sectors past its file
// system's own end (extended DASD I/O), and a volume that is to be written
// is dismounted as soon as its lock is granted, so that no file system keeps
// stale metadata over the data written under it.
//
// windows.h stays out of this header.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/win32/Win32DiskInstance.h"
#include "platform/win32/Win32Words.h"

namespace bv {

// Control codes the record issues (values as on Windows).
constexpr std::uint32_t kFsctlDismountVolume = 0x00090020u;
constexpr std::uint32_t kFsctlAllowExtendedDasdIo = 0x00090083u;

// What a device path opens, as far as its text tells.
struct Win32DevicePath {
  enum Kind {
    kNone,    // no device path: a file, a directory, a reserved name
    kDisk,    // "\\.\PhysicalDriveN"
    kVolume,  // "\\.\X:"
    kOther,   // any other device path ("\\.\NUL", "\\?\Volume{...}", ...)
  };
  Kind kind;
  int disk;     // kDisk: N
  char letter;  // kVolume: the letter, in capitals
};
// Both slashes, "." or "?" after the first two, and any case of
// "PhysicalDrive" are taken as the system takes them. "\\.\X:\" (with the
// final backslash) is the volume's root directory, no volume.
Win32DevicePath ClassifyWin32DevicePath(const char* path);

// One volume of the machine, lettered or not.
struct Win32Volume {
  // The volume's own name ("\\?\Volume{...}" without its final backslash),
  // which opens it whether it has a letter, a folder or nothing at all.
  std::string name;
  // How the user knows it: "E:", the first folder it is mounted in, or its
  // name where it has neither (an EFI or recovery partition).
  std::string shown;
};

// The few system services the record needs. The real one calls Windows;
// tests hand in their own to play volumes that Wine cannot show.
class Win32VolumeSystem {
 public:
  virtual ~Win32VolumeSystem() = default;
  // What the platform's CreateFile opened from `path`.
  virtual Win32DevicePath Classify(const char* path) = 0;
  // Every volume that can lie on a local disk, in the system's order:
  // those without a letter too, since a mounted one refuses the disk's
  // writes into its sectors just as a lettered one does.
  virtual std::vector<Win32Volume> Volumes() = 0;
  // The numbers of the disks that hold the volume; false when the volume
  // does not tell (no local disk volume).
  virtual bool DisksOfVolume(const Win32Volume& volume, std::vector<std::uint32_t>* disks) = 0;
  // The volume opened for reading and writing, sharing both, as a volume
  // lock requires; kInvalidHandle with the last error when refused.
  virtual Handle OpenVolume(const Win32Volume& volume) = 0;
  // A request without input or output (lock, dismount, extended DASD I/O,
  // a new reading of the disk's layout).
  virtual bool Control(Handle h, std::uint32_t code) = 0;
  // Who the disk opened as `h` says it is; false when it does not tell.
  virtual bool IdentifyDisk(Handle h, Win32DiskIdentity* id) {
    (void)h;
    (void)id;
    return false;
  }
  virtual void Close(Handle h) = 0;
  virtual std::uint32_t LastError() = 0;
};

// The Windows implementation of Win32VolumeSystem.
Win32VolumeSystem& RealWin32VolumeSystem();

class Win32DeviceHandles {
 public:
  explicit Win32DeviceHandles(Win32VolumeSystem& system) : system_(system) {}
  // Releases the volumes still held (only handles never closed hold any).
  ~Win32DeviceHandles();
  Win32DeviceHandles(const Win32DeviceHandles&) = delete;
  Win32DeviceHandles& operator=(const Win32DeviceHandles&) = delete;

  Win32VolumeSystem& System() { return system_; }

  // CreateFile opened `h` from `path` with `access`. A device path is
  // remembered; a volume opened for data access is granted extended DASD
  // I/O (where it is refused, the volume still reads and writes up to its
  // file system's end).
  void Opened(Handle h, const char* path, std::uint32_t access);
  // Whether `h` was opened from a device path and is not closed yet.
  bool IsDevice(Handle h);
  // FSCTL_LOCK_VOLUME on `h`. For a disk handle with write access, first
  // its identity: where the catalog listed the disk of that number, the disk
  // opened must tell the same number, vendor, product and serial, or its
  // writes are refused, naming both (numbers shift when a disk comes or
  // goes). Then its volumes (those not yet held; a second request retries the ones
  // that were refused); when one cannot be locked, false with *reason set
  // and the disk's own lock not asked. Else the handle's own lock, and for
  // a volume handle with write access its dismount once the lock is
  // granted. False with *reason empty: the handle's own lock was refused
  // and the system's last error tells why.
  bool Lock(Handle h, std::string* reason);
  // False when writes on `h` are refused (a volume of its disk could not be
  // locked), with the reason.
  bool WriteAllowed(Handle h, std::string* reason);
  // `h` is about to be closed: it is forgotten, and the volume handles it
  // held are given back, to be released once `h` itself is closed. A disk
  // handle that may write and whose lock was granted first asks the system
  // to read the disk's layout anew (IOCTL_DISK_UPDATE_PROPERTIES), so that
  // the partitions written show without a restart.
  std::vector<Handle> Forget(Handle h);
  void Release(const std::vector<Handle>& volumes);

  // The volumes `h` holds locked, as shown, in the order locked, with a
  // space between two.
  std::string HeldVolumes(Handle h);

 private:
  struct Record {
    Win32DevicePath path;
    bool writes;
    std::vector<std::pair<Win32Volume, Handle>> volumes;  // held locked and dismounted
    std::string refusal;  // why writes are refused; empty when they are not
    bool locked = false;  // the handle's own lock was granted
  };
  bool LockVolumesOf(Record& record);
  bool IsListedDisk(Handle h, Record& record);

  Win32VolumeSystem& system_;
  std::mutex lock_;
  std::map<Handle, Record> records_;
};

}  // namespace bv
