#include "platform/linux/LinuxFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/linux/DeviceTable.h"
#include "platform/linux/LinuxStorageErrors.h"
#include "platform/linux/LinuxSysfs.h"

namespace bv {

namespace {

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool SyncPath(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return r == 0;
}

// Opaque identities: files and block devices live in two halves of the
// value space so that they never meet by accident.
std::uint64_t FileIdentity(dev_t device, ino_t inode) {
  std::uint64_t v = (static_cast<std::uint64_t>(device) << 32) ^ static_cast<std::uint64_t>(inode);
  v &= ~(1ull << 63);
  return v ? v : 1;
}
std::uint64_t BlockIdentity(dev_t device) {
  return (1ull << 63) | static_cast<std::uint64_t>(device);
}

// The plain file behind a loop device that shows it from its first byte;
// false for anything else.
bool LoopBackingFile(dev_t device, struct stat* st) {
  const std::string backing = LoopBackingPath(device);
  if (backing.empty()) return false;
  std::uint64_t offset = 0;
  if (ReadSysfsNumber(SysfsDirOfDevice(device) + "/loop/offset", &offset) && offset != 0)
    return false;
  return ::stat(backing.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

std::uint64_t DiskIdentity(dev_t disk) {
  struct stat backing;
  if (LoopBackingFile(disk, &backing)) return FileIdentity(backing.st_dev, backing.st_ino);
  return BlockIdentity(disk);
}

}  // namespace

void IgnoreBrokenPipeSignal() {
  // A reader that goes away mid-image is the writer's error to report, not
  // a signal that ends the program before it can say so. A handler already
  // in place (the interrupts') makes the write fail as well and stays.
  struct sigaction now {};
  if (::sigaction(SIGPIPE, nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
    ::signal(SIGPIPE, SIG_IGN);
}

PathKind LinuxQueryPathKind(const char* path) {
  std::string name;
  if (!path || !*path) return PathKind::kMissing;
  if (DeviceNameFromPath(path, &name)) return PathKind::kDevice;
  struct stat st;
  if (::stat(path, &st) != 0) return PathKind::kMissing;
  if (S_ISREG(st.st_mode)) return PathKind::kRegularFile;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) return PathKind::kDevice;
  return PathKind::kOther;
}

LinuxFailure RenameOver(const char* from, const char* to, bool* aboutTarget) {
  std::string name;
  *aboutTarget = false;
  if (!from || !to || !*from || !*to) return LinuxFailure::Of(LinuxCause::kNoPath);
  if (DeviceNameFromPath(from, &name)) return LinuxFailure::Of(LinuxCause::kNotPlainFile);
  if (DeviceNameFromPath(to, &name)) {
    *aboutTarget = true;
    return LinuxFailure::Of(LinuxCause::kNotPlainFile);
  }
  struct stat st;
  if (::lstat(from, &st) != 0) return LinuxFailure::Errno(errno);
  if (!S_ISREG(st.st_mode)) return LinuxFailure::Of(LinuxCause::kNotPlainFile);
  // A link (or anything else) under the new name is never renamed over: the
  // user meant whatever it points to, and that is not ours to replace.
  struct stat there;
  if (::lstat(to, &there) == 0 && !S_ISREG(there.st_mode)) {
    *aboutTarget = true;
    return LinuxFailure::Of(S_ISLNK(there.st_mode) ? LinuxCause::kLink
                                                   : LinuxCause::kNotPlainName);
  }
  // The bytes first, then the name: a crash in between leaves the old file.
  if (!SyncPath(from, O_RDONLY)) return LinuxFailure::Errno(errno);
  if (::rename(from, to) != 0) {
    *aboutTarget = errno == EISDIR || errno == ENOTDIR;
    return LinuxFailure::Errno(errno);
  }
  SyncPath(DirectoryOf(to), O_RDONLY | O_DIRECTORY);
  return LinuxFailure();
}

bool NodeIdentity(const std::string& node, DeviceIdentity* id, int* error) {
  struct stat st;
  if (::stat(node.c_str(), &st) != 0) {
    if (error) *error = errno;
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    id->object = id->container = FileIdentity(st.st_dev, st.st_ino);
    return true;
  }
  if (!S_ISBLK(st.st_mode)) {
    if (error) *error = 0;
    return false;
  }
  dev_t disk = 0;
  if (DiskOfPartition(st.st_rdev, &disk)) {
    id->object = BlockIdentity(st.st_rdev);
    id->container = DiskIdentity(disk);
  } else {
    id->object = id->container = DiskIdentity(st.st_rdev);
  }
  return true;
}

}  // namespace bv
