#include "platform/linux/LinuxInUse.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/DeviceTable.h"
#include "platform/linux/LinuxDevices.h"
#include "platform/linux/LinuxSysfs.h"
#include "platform/Platform.h"

namespace bv {

namespace {

// The node of a loop device in /dev, when it is that device.
bool LoopNode(const LoopOverFile& loop, std::string* node) {
  *node = "/dev/" + loop.name;
  struct stat st;
  return stat(node->c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == loop.device;
}

bool AnyUsedBySystem(const std::vector<LoopOverFile>& loops) {
  for (const LoopOverFile& loop : loops)
    if (BlockDeviceOrRelativesInUse(loop.device)) return true;
  return false;
}

bool AnyClaimed(const std::vector<LoopOverFile>& loops) {
  std::string node;
  for (const LoopOverFile& loop : loops)
    if (LoopNode(loop, &node) && BlockClaimedElsewhere(node)) return true;
  return false;
}

// For a loop device or a partition of one: the other loop devices over the
// same file. None for any other device.
std::vector<LoopOverFile> OtherLoopsOverTheFile(dev_t device) {
  const std::string backing = LoopBackingPath(device);
  if (backing.empty()) return {};
  struct stat file;
  if (stat(backing.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return {};
  dev_t loop = device;
  dev_t disk = 0;
  if (DiskOfPartition(device, &disk)) loop = disk;
  std::vector<LoopOverFile> others;
  for (const LoopOverFile& l : LoopDevicesOverFile(file.st_dev, file.st_ino))
    if (l.device != loop) others.push_back(l);
  return others;
}

}  // namespace

std::vector<LoopOverFile> LoopDevicesOverFile(dev_t fileSystem, ino_t inode) {
  std::vector<LoopOverFile> found;
  DIR* d = opendir("/sys/block");
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, "loop", 4) != 0) continue;
    const std::string dir = std::string("/sys/block/") + e->d_name;
    std::string backing;
    // Only a bound loop device has the attribute; a file that was removed
    // reads with " (deleted)" and stats as nothing.
    if (!ReadSysfsLine(dir + "/loop/backing_file", &backing) || backing.empty()) continue;
    struct stat st;
    if (stat(backing.c_str(), &st) != 0 || st.st_dev != fileSystem || st.st_ino != inode)
      continue;
    dev_t device = 0;
    if (ReadSysfsDevice(dir + "/dev", &device)) found.push_back({device, e->d_name});
  }
  closedir(d);
  return found;
}

bool BlockClaimedElsewhere(const std::string& node) {
  const int fd = OpenRetrying(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY;
  ::close(fd);
  return false;
}

bool FileLockedElsewhere(const std::string& path, bool asPartition) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held =
      flock(fd, (asPartition ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool BlockUsedBySystem(dev_t device) {
  return BlockDeviceOrRelativesInUse(device) || AnyUsedBySystem(OtherLoopsOverTheFile(device));
}

StorageUse BlockWriteUse(dev_t device, const std::string& node) {
  if (BlockUsedBySystem(device)) return StorageUse::kUsedBySystem;
  if (BlockClaimedElsewhere(node)) return StorageUse::kClaimed;
  // A loop device writes its file: a job that holds the file under another
  // name holds this device as well.
  const std::string backing = LoopBackingPath(device);
  dev_t disk = 0;
  if (!backing.empty() && FileLockedElsewhere(backing, DiskOfPartition(device, &disk)))
    return StorageUse::kClaimed;
  if (OtherLoopClaimed(device)) return StorageUse::kClaimed;
  return StorageUse::kFree;
}

bool OtherLoopClaimed(dev_t device) { return AnyClaimed(OtherLoopsOverTheFile(device)); }

bool FileUsedBySystem(dev_t fileSystem, ino_t inode) {
  return AnyUsedBySystem(LoopDevicesOverFile(fileSystem, inode));
}

bool FileLoopClaimed(dev_t fileSystem, ino_t inode) {
  return AnyClaimed(LoopDevicesOverFile(fileSystem, inode));
}

StorageUse FileWriteUse(const std::string& lockPath, dev_t fileSystem, ino_t inode) {
  const std::vector<LoopOverFile> loops = LoopDevicesOverFile(fileSystem, inode);
  if (AnyUsedBySystem(loops)) return StorageUse::kUsedBySystem;
  if (FileLockedElsewhere(lockPath) || AnyClaimed(loops)) return StorageUse::kClaimed;
  return StorageUse::kFree;
}

StorageUse NodeWriteUse(const std::string& node, dev_t expected) {
  struct stat st;
  if (stat(node.c_str(), &st) != 0) return StorageUse::kFree;
  // A node that no longer is the device expected would not open as that
  // device either.
  if (S_ISBLK(st.st_mode) && (expected == 0 || st.st_rdev == expected))
    return BlockWriteUse(st.st_rdev, node);
  if (S_ISREG(st.st_mode)) return FileWriteUse(node, st.st_dev, st.st_ino);
  return StorageUse::kFree;
}

}  // namespace bv
