// A device's partition record and its volume lock: the exclusive claim of a
// block device (with the lock on a loop device's file), or the lock on a
// file standing in for a device.
#include <fcntl.h>
#include <sys/file.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/LinuxDevices.h"
#include "platform/linux/LinuxHandles.h"
#include "platform/linux/LinuxInUse.h"
#include "platform/linux/LinuxSysfs.h"

namespace bv {

namespace {

// Whether another open holds the exclusive claim of the partition.
bool PartitionClaimedElsewhere(dev_t partition) {
  const std::string name = SysfsNameOfDevice(partition);
  if (name.empty()) return false;
  int fd;
  do {
    fd = ::open(("/dev/" + name).c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) ::close(fd);
  return fd < 0 && errno == EBUSY;
}

}  // namespace

bool PartitionOf(const OpenFile& f, PartitionInformation* p, LinuxFailure* why) {
  PartitionInformation out{};
  dev_t disk = 0;
  if (f.isBlock && DiskOfPartition(f.rdev, &disk)) {
    const std::string dir = SysfsDirOfDevice(f.rdev);
    std::uint64_t start = 0, size = 0, number = 0;
    if (!ReadSysfsNumber(dir + "/start", &start) || !ReadSysfsNumber(dir + "/size", &size) ||
        !ReadSysfsNumber(dir + "/partition", &number)) {
      *why = LinuxFailure::Of(LinuxCause::kNoRecord);
      return false;
    }
    // sysfs counts in 512-byte units whatever the sector size.
    out.StartingOffset = static_cast<std::int64_t>(start * 512);
    out.PartitionLength = static_cast<std::int64_t>(size * 512);
    out.HiddenSectors = static_cast<std::uint32_t>(start * 512 / f.sectorSize);
    out.PartitionNumber = static_cast<std::uint32_t>(number);
    out.RecognizedPartition = 1;
  } else {
    std::uint64_t length = 0;
    if (!LengthOf(f, &length, why)) return false;
    out.StartingOffset = 0;
    out.PartitionLength = static_cast<std::int64_t>(length);
  }
  *p = out;
  return true;
}

bool LockOpenFile(OpenFile& f, LinuxFailure* why) {
  auto refuse = [why](LinuxCause cause, int error = 0) {
    *why = LinuxFailure::Of(cause, error);
    return false;
  };
  if (f.lockFd >= 0) return true;
  if (!f.isBlock) {
    if (!f.isDevice) return refuse(LinuxCause::kUnsupported);
    // A file standing in for a device is the storage of every loop device
    // over it: while one of them is mounted or held, the file is too.
    struct stat st;
    if (fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode)) {
      if (FileUsedBySystem(st.st_dev, st.st_ino)) return refuse(LinuxCause::kUsedBySystem, EBUSY);
      if (FileLoopClaimed(st.st_dev, st.st_ino)) return refuse(LinuxCause::kClaimed, EBUSY);
    }
    // An exclusive lock on the file keeps a second job on the same file out.
    std::string self = "/proc/self/fd/" + std::to_string(f.fd);
    int fd;
    do {
      fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return refuse(LinuxCause::kSystem, errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return refuse(LinuxCause::kClaimed, EBUSY);
    }
    f.lockFd = fd;
    return true;
  }
  if (BlockUsedBySystem(f.rdev)) return refuse(LinuxCause::kUsedBySystem, EBUSY);
  // A whole disk is in another program's hands as well when one of its
  // partitions is (some kernels let the disk be claimed beside it). The
  // partitions are probed before the disk is claimed: once this handle
  // holds the disk, a probe of its partitions is refused by that very
  // claim, and every partitioned disk would look held.
  for (dev_t partition : PartitionsOfDisk(f.rdev)) {
    if (PartitionClaimedElsewhere(partition)) return refuse(LinuxCause::kClaimed, EBUSY);
  }
  // Claim the very device this handle has open, whatever its name now is.
  std::string self = "/proc/self/fd/" + std::to_string(f.fd);
  int fd;
  do {
    fd = ::open(self.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return refuse(errno == EBUSY ? LinuxCause::kClaimed : LinuxCause::kSystem, errno);
  // A mount that slipped in before the claim holds the device now as well.
  if (BlockUsedBySystem(f.rdev)) {
    ::close(fd);
    return refuse(LinuxCause::kUsedBySystem, EBUSY);
  }
  // A loop device is its file: the lock holds the file too, so that a job
  // on the same file under another name (a file standing in for a device)
  // is kept out, and one that holds it already keeps this one out. A
  // partition is only a part of the file: it shares the file's lock with
  // the other partitions of its disk (a copy from one onto another holds
  // both), and the partition's own claim keeps a second job on it out.
  const std::string backing = LoopBackingPath(f.rdev);
  if (!backing.empty()) {
    dev_t disk = 0;
    const int mode = DiskOfPartition(f.rdev, &disk) ? LOCK_SH : LOCK_EX;
    int file;
    do {
      file = ::open(backing.c_str(), O_RDONLY | O_CLOEXEC);
    } while (file < 0 && errno == EINTR);
    if (file >= 0 && flock(file, mode | LOCK_NB) != 0) {
      ::close(file);
      ::close(fd);
      return refuse(LinuxCause::kClaimed, EBUSY);
    }
    f.backingLockFd = file;
  }
  // Another loop device over the same file is the same storage.
  if (OtherLoopClaimed(f.rdev)) {
    ::close(fd);
    if (f.backingLockFd >= 0) ::close(f.backingLockFd);
    f.backingLockFd = -1;
    return refuse(LinuxCause::kClaimed, EBUSY);
  }
  f.lockFd = fd;
  return true;
}

}  // namespace bv
