// The Linux platform's storage port: block devices and plain files standing
// in for them, opened as the platform has always opened them (the device
// table's names, the check that a name still leads to what was chosen, the
// write access a block device takes at its first write, O_DIRECT with its
// buffered fallback, the claim and the locks of the volume lock), moved by
// pread/pwrite; image files, temporaries and the standard streams.
//
// Errors carry errno and strerror's words, or the platform's own reason
// where it has one ("device is mounted or used by the system"), with a kind
// (LinuxStorageErrors.h). The path of an error is the one asked; its device
// what the system knows it as ("/dev/loop7p1"), where that says more.
#pragma once

#include <memory>
#include <string>

#include "platform/Storage.h"
#include "platform/linux/LinuxDevices.h"

namespace bv {

struct OpenFile;

// How a device is opened for `purpose`:
//   kGeometryQuery                no data access
//   kPartitionQuery, kMeasure     read
//   kCopySource, kSaveSource      read, O_DIRECT, O_SYNC
//   kCopyTarget, kRestoreTarget   read and write (a block device takes the
//                                 write access at its first write), O_DIRECT,
//                                 O_SYNC
// O_DIRECT falls back to buffered transfers where the file system refuses
// it at the open, and for one transfer that is not sector-aligned or that
// the kernel refuses for its alignment.
LinuxOpenMode LinuxModeFor(DevicePurpose purpose);

// The device side of a BlockDevice on an open file or device; `path` is
// the name asked, `device` what the system knows it as (may be empty).
std::unique_ptr<DeviceImpl> MakeLinuxDevice(std::shared_ptr<OpenFile> file, std::string path,
                                            std::string device);
// The file side of an ImageFile on the descriptor `fd`, closed at the end
// when `owned`.
std::unique_ptr<FileImpl> MakeLinuxFile(int fd, bool owned, std::string path);

class LinuxStorage final : public StoragePort {
 public:
  // `path`: a device name ("\\.\PhysicalDrive1", "\\.\E:", through the
  // device table), or a block device or plain file path. Anything else is
  // refused (kNotPlain) before it is opened. The device:
  //  - ReadAt/WriteAt: pread/pwrite, again after interruptions and partial
  //    transfers until all, the end or an error;
  //  - WriteAt without the lock refuses (nothing written) while the device
  //    is in use (InUse); a plain file standing in for a device keeps the
  //    length it had at the open: Size() is that length, reads end and
  //    writes stop there (kNoSpace);
  //  - Size(): BLKGETSIZE64; SectorSize(): BLKSSZGET (512 for files);
  //  - Geometry(): kUnsupported, Linux keeps no disk geometry;
  //  - Partition(): a partition's start, length and number from sysfs; a
  //    whole disk or a file offset 0, its length and number 0;
  //  - Lock(): the exclusive claim of the device (with the lock on a loop
  //    device's file), or the lock on a file standing in for a device;
  //    kAccessDenied while the system uses it (mounted, swap, a device on
  //    it: "device is mounted or used by the system"), kInUse while another
  //    program holds it ("device is in use by another program");
  //  - Flush(): fsync.
  Result<BlockDevice> OpenDevice(const std::string& path, DevicePurpose purpose) override;
  // A plain file by its own name (no link followed: kLink; anything else
  // kNotPlain, before it is opened), read-only, holding a shared flock: a
  // file that another open holds exclusively (a save writing it) is
  // kSharing.
  Result<ImageFile> OpenImage(const std::string& path) override;
  // LinuxNewFiles' unique file: O_EXCL | O_NOFOLLOW, mode 0600, an
  // exclusive flock while the handle lives.
  Result<ImageFile> CreateUnique(const std::string& prefix) override;
  // A descriptor of its own onto standard input or output, made once and
  // never closed; writes to a pipe whose reader went away fail (kClosed)
  // instead of ending the process.
  Result<ImageFile> StandardStream(int which) override;
  // fsync of `from`, rename(2) onto `to`, fsync of the folder; device names
  // and anything but plain files refused (kNotPlain, kLink for a link at
  // `to`), the error naming the name refused.
  SystemError RenameReplace(const std::string& from, const std::string& to) override;
  // unlink(2) of a plain file or a link itself; never a device name, a
  // device or a folder (kNotPlain).
  SystemError Remove(const std::string& path) override;
  // kSharing ("file is in use by another program") when one was held.
  SystemError RemoveStale(const std::string& prefix,
                          const std::function<bool(const std::string&)>& spare) override;
  PathKind KindOf(const std::string& path) override;
  // Device names through the table; block devices and plain files by path.
  Result<DeviceIdentity> IdentityOf(const std::string& path) override;
  // A device name's table path; for a block device path the kernel's node
  // ("/dev/sdb" for "/dev/disk/by-id/usb-..."), where it differs.
  std::string DescribeDevice(const std::string& path) override;
  // As a write without the lock would find it (LinuxInUse.h), for device
  // names and paths; a name the table lacks is free.
  SystemError InUse(const std::string& path) override;
  // The device table's entry of the filesystem that holds `path` (or its
  // folder, for a file yet to be made); a plain file behind a loop device
  // lies on that loop device. kNotFound when the table has none.
  Result<PathLocation> LocationOf(const std::string& path) override;
  int DiskOfVolume(char letter) override;
};

}  // namespace bv
