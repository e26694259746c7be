// Opening files and devices, their write access and their length.
#include "platform/linux/LinuxDevices.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/DeviceTable.h"
#include "platform/linux/LinuxHandles.h"
#include "platform/linux/LinuxInUse.h"
#include "platform/linux/LinuxSysfs.h"

namespace bv {

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

namespace {

// A table entry for a device path that is no device name: what the path
// shows now, so that the open can check that it opened that.
DeviceEntry EntryOfNode(const std::string& path, const struct stat& st) {
  DeviceEntry e;
  e.path = path;
  if (S_ISREG(st.st_mode)) {
    e.isFile = true;
    e.fileDevice = st.st_dev;
    e.fileInode = st.st_ino;
  } else {
    e.device = st.st_rdev;
  }
  return e;
}

}  // namespace

std::shared_ptr<OpenFile> OpenLinuxFile(const char* path, const LinuxOpenMode& mode,
                                        LinuxFailure* why) {
  auto fail = [why](LinuxFailure f) {
    *why = f;
    return std::shared_ptr<OpenFile>();
  };
  auto failErrno = [&]() { return fail(LinuxFailure::Errno(errno)); };
  if (!path || !*path) return fail(LinuxFailure::Of(LinuxCause::kNoPath));
  auto file = std::make_shared<OpenFile>();
  std::string target = path;
  std::string name;
  int oflags = O_CLOEXEC;
  if (DeviceNameFromPath(path, &name)) {
    const DeviceEntry* entry = DeviceTable::Instance().FindByName(name);
    if (!entry) return fail(LinuxFailure::Errno(ENOENT));
    file->isDevice = true;
    file->entry = *entry;
    target = entry->path;
  } else if (mode.asDevice) {
    struct stat now;
    if (::stat(path, &now) != 0) return failErrno();
    if (!S_ISBLK(now.st_mode) && !S_ISREG(now.st_mode))
      return fail(LinuxFailure::Of(S_ISDIR(now.st_mode) ? LinuxCause::kSystem
                                                        : LinuxCause::kNotADevice,
                                   S_ISDIR(now.st_mode) ? EISDIR : 0));
    file->isDevice = true;
    file->entry = EntryOfNode(path, now);
  }
  file->canRead = mode.read;
  file->canWrite = mode.write;
  if (mode.read && mode.write)
    oflags |= O_RDWR;
  else if (mode.write)
    oflags |= O_WRONLY;
  else
    oflags |= O_RDONLY;  // read access, or device control only
  if (mode.writeThrough) oflags |= O_SYNC;
  if (mode.direct) oflags |= O_DIRECT;

  // Write access to a block device is taken at its first write (see
  // MakeWritable).
  struct stat before;
  const bool looked = stat(target.c_str(), &before) == 0;
  bool deferWrite = file->canWrite && looked && S_ISBLK(before.st_mode);
  if (deferWrite) oflags = (oflags & ~O_ACCMODE) | O_RDONLY;
  // A plain file swapped for a pipe after the look would hold the open up
  // until a writer came; the flag is taken off once the open shows a file.
  const bool nonBlocking = file->isDevice && looked && S_ISREG(before.st_mode);
  if (nonBlocking) oflags |= O_NONBLOCK;
  int fd = OpenRetrying(target.c_str(), oflags);
  if (fd < 0 && errno == EINVAL && (oflags & O_DIRECT)) {
    // The filesystem does not do direct I/O (ramfs, for example): go on
    // through the cache, still writing through.
    oflags &= ~O_DIRECT;
    fd = OpenRetrying(target.c_str(), oflags);
  }
  if (fd < 0) return failErrno();
  file->fd = fd;
  file->direct = (oflags & O_DIRECT) != 0;
  file->writePending = deferWrite;
  file->path = target;

  struct stat st;
  if (fstat(fd, &st) != 0) return failErrno();  // file closes fd
  if (S_ISDIR(st.st_mode)) return fail(LinuxFailure::Errno(EISDIR));
  // A device is opened as the one that was named, listed and confirmed: a
  // path (or a link on it) that now leads elsewhere, say after someone
  // swapped a link while a question waited, is not opened as that device.
  if (file->isDevice) {
    const DeviceEntry& e = file->entry;
    const bool same = e.isFile ? S_ISREG(st.st_mode) && st.st_dev == e.fileDevice &&
                                     st.st_ino == e.fileInode
                               : S_ISBLK(st.st_mode) && (e.device == 0 || st.st_rdev == e.device);
    if (!same) return fail(LinuxFailure::Of(LinuxCause::kSwapped));
  }
  if (!file->isDevice && S_ISREG(st.st_mode)) {
    // A plain file opened by its own name is shared with other readers,
    // across processes; one that another open holds exclusively (a save
    // writing it) is refused.
    int r;
    do {
      r = flock(fd, LOCK_SH | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      if (errno != EWOULDBLOCK) return failErrno();
      return fail(LinuxFailure::Of(LinuxCause::kShared, EWOULDBLOCK));
    }
  }
  if (file->isDevice && S_ISREG(st.st_mode)) file->deviceLength = st.st_size;
  // Swapped for something else between the look and the open.
  if (deferWrite && !S_ISBLK(st.st_mode)) return fail(LinuxFailure::Of(LinuxCause::kReplaced));
  if (S_ISBLK(st.st_mode)) {
    file->isBlock = true;
    file->rdev = st.st_rdev;
    int sector = 0;
    if (ioctl(fd, BLKSSZGET, &sector) == 0 && sector > 0)
      file->sectorSize = static_cast<std::uint32_t>(sector);
  }
  if (nonBlocking) {
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return failErrno();
  }
  *why = LinuxFailure();
  return file;
}

bool MakeWritable(OpenFile& f, LinuxFailure* why) {
  if (!f.writePending) return true;
  auto fail = [&](int error) {
    *why = WriteFailure(f, error);
    return false;
  };
  int fl = fcntl(f.fd, F_GETFL);
  if (fl < 0) return fail(errno);
  std::string self = "/proc/self/fd/" + std::to_string(f.fd);
  int flags = (fl & (O_DIRECT | O_SYNC)) | (f.canRead ? O_RDWR : O_WRONLY) | O_CLOEXEC;
  int fd = OpenRetrying(self.c_str(), flags, 0);
  if (fd < 0) return fail(errno);
  off_t position = lseek(f.fd, 0, SEEK_CUR);
  if (position < 0 || lseek(fd, position, SEEK_SET) != position ||
      dup3(fd, f.fd, O_CLOEXEC) < 0) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  ::close(fd);
  f.writePending = false;
  return true;
}

LinuxFailure WriteFailure(const OpenFile& f, int error) {
  int readOnly = 0;
  if (f.isBlock && (error == EPERM || error == EACCES || error == EROFS) &&
      ioctl(f.fd, BLKROGET, &readOnly) == 0 && readOnly)
    return LinuxFailure::Of(LinuxCause::kWriteProtected, error);
  return LinuxFailure::Errno(error);
}

StorageUse WriteTargetUse(const OpenFile& f) {
  if (f.isBlock) return BlockWriteUse(f.rdev, f.path);
  if (!f.isDevice) return StorageUse::kFree;
  struct stat st;
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return StorageUse::kFree;
  // The lock is probed through this very file, whatever its name now is.
  return FileWriteUse("/proc/self/fd/" + std::to_string(f.fd), st.st_dev, st.st_ino);
}

LinuxFailure RemovePlainFile(const char* path) {
  std::string name;
  if (!path || !*path) return LinuxFailure::Of(LinuxCause::kNoPath);
  struct stat st;
  if (DeviceNameFromPath(path, &name) ||
      (lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)))
    return LinuxFailure::Of(LinuxCause::kNotPlainFile);
  if (unlink(path) != 0) return LinuxFailure::Errno(errno);
  return LinuxFailure();
}

bool LengthOf(const OpenFile& f, std::uint64_t* length, LinuxFailure* why) {
  struct stat st;
  if (fstat(f.fd, &st) != 0) {
    *why = LinuxFailure::Errno(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    *length = static_cast<std::uint64_t>(st.st_size);
    return true;
  }
  if (S_ISBLK(st.st_mode)) {
    if (ioctl(f.fd, BLKGETSIZE64, length) == 0) return true;
    *why = LinuxFailure::Errno(errno);
    return false;
  }
  *why = LinuxFailure::Of(LinuxCause::kUnsupported);
  return false;
}

}  // namespace bv
