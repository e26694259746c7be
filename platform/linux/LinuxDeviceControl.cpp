// The device-control requests: geometry, partition record, length and the
// volume lock.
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
#include "platform/linux/LinuxErrors.h"
#include "platform/linux/LinuxHandles.h"
#include "platform/linux/LinuxInUse.h"
#include "platform/linux/LinuxSysfs.h"

namespace bv {

namespace {

constexpr std::uint32_t kTracksPerCylinder = 255;
constexpr std::uint32_t kSectorsPerTrack = 63;
constexpr std::uint32_t kRemovableMedia = 11;
constexpr std::uint32_t kFixedMedia = 12;

bool Fail(std::uint32_t code, std::uint32_t* bytesReturned) {
  if (bytesReturned) *bytesReturned = 0;
  SetLinuxLastError(code);
  return false;
}

bool Geometry(const OpenFile& f, DiskGeometry* g) {
  std::uint64_t length = 0;
  std::uint32_t sector = 512;
  bool removable = false;
  if (f.isBlock) {
    sector = f.sectorSize;
    dev_t disk = 0;
    if (DiskOfPartition(f.rdev, &disk)) {
      // A volume answers with the geometry of the disk that holds it.
      std::uint64_t sectors512 = 0;
      if (!ReadSysfsNumber(SysfsDirOfDevice(disk) + "/size", &sectors512)) {
        SetLinuxLastError(kErrorInvalidFunction);
        return false;
      }
      length = sectors512 * 512;
      std::uint64_t flag = 0;
      removable = ReadSysfsNumber(SysfsDirOfDevice(disk) + "/removable", &flag) && flag != 0;
    } else {
      if (!OpenFileLength(f, &length)) return false;
      std::uint64_t flag = 0;
      removable = ReadSysfsNumber(SysfsDirOfDevice(f.rdev) + "/removable", &flag) && flag != 0;
    }
  } else if (!OpenFileLength(f, &length)) {
    return false;
  }
  DiskGeometry out{};
  out.Cylinders = static_cast<std::int64_t>(
      length / (static_cast<std::uint64_t>(kTracksPerCylinder) * kSectorsPerTrack * sector));
  out.MediaType = removable ? kRemovableMedia : kFixedMedia;
  out.TracksPerCylinder = kTracksPerCylinder;
  out.SectorsPerTrack = kSectorsPerTrack;
  out.BytesPerSector = sector;
  *g = out;
  return true;
}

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

bool LinuxDeviceIoControl(Handle h, std::uint32_t code, const void* /*in*/,
                          std::uint32_t /*inSize*/, void* out, std::uint32_t outSize,
                          std::uint32_t* bytesReturned) {
  if (bytesReturned) *bytesReturned = 0;
  std::shared_ptr<OpenFile> f = LookupOpenFile(h);
  if (!f) return Fail(kErrorInvalidHandle, bytesReturned);
  std::uint32_t produced = 0;
  switch (code) {
    case kIoctlDiskGetDriveGeometry: {
      if (!out || outSize < sizeof(DiskGeometry))
        return Fail(kErrorInsufficientBuffer, bytesReturned);
      DiskGeometry g{};
      if (!Geometry(*f, &g)) return Fail(LinuxLastError(), bytesReturned);
      std::memcpy(out, &g, sizeof g);
      produced = sizeof g;
      break;
    }
    case kIoctlDiskGetPartitionInfo: {
      if (!out || outSize < sizeof(PartitionInformation))
        return Fail(kErrorInsufficientBuffer, bytesReturned);
      PartitionInformation p{};
      LinuxFailure why;
      if (!PartitionOf(*f, &p, &why)) {
        SetLinuxLastErrorFor(why);
        return Fail(LinuxLastError(), bytesReturned);
      }
      std::memcpy(out, &p, sizeof p);
      produced = sizeof p;
      break;
    }
    case kIoctlDiskGetLengthInfo: {
      if (!out || outSize < sizeof(std::int64_t))
        return Fail(kErrorInsufficientBuffer, bytesReturned);
      std::uint64_t length = 0;
      if (!OpenFileLength(*f, &length)) return Fail(LinuxLastError(), bytesReturned);
      std::int64_t value = static_cast<std::int64_t>(length);
      std::memcpy(out, &value, sizeof value);
      produced = sizeof value;
      break;
    }
    case kFsctlLockVolume: {
      // The refusal keeps the lock's own reason ("in use by another program").
      LinuxFailure why;
      if (!LockOpenFile(*f, &why)) {
        SetLinuxLastErrorFor(why);
        return false;
      }
      break;
    }
    default:
      return Fail(kErrorInvalidFunction, bytesReturned);
  }
  if (bytesReturned) *bytesReturned = produced;
  return true;
}

}  // namespace bv
