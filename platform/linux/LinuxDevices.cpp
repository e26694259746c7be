// Opening, reading and writing files and devices.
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
#include "platform/linux/LinuxErrors.h"
#include "platform/linux/LinuxHandles.h"
#include "platform/linux/LinuxInUse.h"
#include "platform/linux/LinuxSysfs.h"

namespace bv {

namespace {

// Creation values beside the two of Platform.h, as on Windows.
constexpr std::uint32_t kTruncateExisting = 5u;

Handle Fail(std::uint32_t code) {
  SetLinuxLastError(code);
  return kInvalidHandle;
}

}  // namespace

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
  } else {
    oflags |= mode.create;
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
  int fd = OpenRetrying(target.c_str(), oflags, 0666);
  if (fd < 0 && errno == EINVAL && (oflags & O_DIRECT)) {
    // The filesystem does not do direct I/O (ramfs, for example): go on
    // through the cache, still writing through.
    oflags &= ~O_DIRECT;
    fd = OpenRetrying(target.c_str(), oflags, 0666);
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
    // A share mode without read and write sharing holds a plain file
    // exclusively, any other shares it, across processes as on Windows; a refused open leaves the
    // file as it was.
    int r;
    do {
      r = flock(fd, (mode.exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      if (errno != EWOULDBLOCK) return failErrno();
      return fail(LinuxFailure::Of(LinuxCause::kShared, EWOULDBLOCK));
    }
  }
  if (mode.truncate && !file->isDevice && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)
    return failErrno();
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

Handle LinuxCreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                       std::uint32_t creation, std::uint32_t flags) {
  if (!path || !*path) return Fail(kErrorPathNotFound);
  LinuxOpenMode mode;
  std::string name;
  if (!DeviceNameFromPath(path, &name)) {
    switch (creation) {
      // The truncation waits until the share check has passed.
      case kCreateAlways: mode.create = O_CREAT; mode.truncate = true; break;
      case kCreateNew: mode.create = O_CREAT | O_EXCL; break;
      case kOpenAlways: mode.create = O_CREAT; break;
      case kTruncateExisting: mode.create = O_TRUNC; break;
      case kOpenExisting: break;
      default: return Fail(kErrorInvalidParameter);
    }
  }
  mode.read = (access & kGenericRead) != 0;
  mode.write = (access & kGenericWrite) != 0;
  mode.writeThrough = (flags & kFileFlagWriteThrough) != 0;
  mode.direct = (flags & kFileFlagNoBuffering) != 0;
  mode.exclusive = (share & (kFileShareRead | kFileShareWrite)) == 0;
  LinuxFailure why;
  std::shared_ptr<OpenFile> file = OpenLinuxFile(path, mode, &why);
  if (!file) {
    SetLinuxLastErrorFor(why);
    return kInvalidHandle;
  }
  SetLinuxLastError(kErrorSuccess);
  return RegisterOpenFile(std::move(file));
}

namespace {

// One read or write call. On an O_DIRECT descriptor a transfer whose buffer,
// length or position is not sector-aligned, or that the kernel refuses for
// its alignment, is done buffered for this call.
ssize_t TransferOnce(OpenFile& f, bool write, void* data, std::size_t size) {
  auto plain = [&]() -> ssize_t {
    return write ? ::write(f.fd, data, size) : ::read(f.fd, data, size);
  };
  if (!f.direct) return plain();
  const std::uint64_t unit = f.isBlock ? f.sectorSize : 512;
  off_t position = lseek(f.fd, 0, SEEK_CUR);
  bool aligned = position >= 0 && reinterpret_cast<std::uintptr_t>(data) % unit == 0 &&
                 size % unit == 0 && static_cast<std::uint64_t>(position) % unit == 0;
  if (aligned) {
    ssize_t r = plain();
    if (r >= 0 || errno != EINVAL) return r;
  }
  int fl = fcntl(f.fd, F_GETFL);
  if (fl < 0 || fcntl(f.fd, F_SETFL, fl & ~O_DIRECT) != 0) {
    errno = EINVAL;
    return -1;
  }
  ssize_t r = plain();
  int saved = errno;
  fcntl(f.fd, F_SETFL, fl);
  errno = saved;
  return r;
}

// Loops until `size` bytes moved, the end, or an error. Returns the bytes
// moved; *error is the errno that stopped it early (0 at the end or when
// all was moved).
std::size_t TransferAll(OpenFile& f, bool write, std::uint8_t* data, std::size_t size,
                        int* error) {
  std::size_t moved = 0;
  *error = 0;
  while (moved < size) {
    ssize_t r = TransferOnce(f, write, data + moved, size - moved);
    if (r > 0) {
      moved += static_cast<std::size_t>(r);
      continue;
    }
    if (r == 0) {
      if (write) *error = ENOSPC;  // a write that moves nothing has hit the end
      break;
    }
    if (errno == EINTR) continue;
    *error = errno;
    break;
  }
  return moved;
}

}  // namespace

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

namespace {

bool FailTransfer(std::uint32_t code, std::uint32_t* done) {
  if (done) *done = 0;
  SetLinuxLastError(code);
  return false;
}

}  // namespace

bool LinuxReadFile(Handle h, void* buffer, std::uint32_t size, std::uint32_t* done) {
  if (done) *done = 0;
  std::shared_ptr<OpenFile> f = LookupOpenFile(h);
  if (!f) return FailTransfer(kErrorInvalidHandle, done);
  if (!f->canRead) return FailTransfer(kErrorAccessDenied, done);
  if (size && !buffer) return FailTransfer(kErrorInvalidParameter, done);
  int error = 0;
  std::size_t moved = TransferAll(*f, false, static_cast<std::uint8_t*>(buffer), size, &error);
  if (done) *done = static_cast<std::uint32_t>(moved);
  if (error != 0) {
    SetLinuxLastError(Win32ErrorFromErrno(error));
    return moved > 0;
  }
  return true;
}

bool LinuxCloseHandle(Handle h) {
  if (!ReleaseOpenFile(h)) {
    SetLinuxLastError(kErrorInvalidHandle);
    return false;
  }
  return true;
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

bool OpenFileLength(const OpenFile& f, std::uint64_t* length) {
  LinuxFailure why;
  if (LengthOf(f, length, &why)) return true;
  SetLinuxLastErrorFor(why);
  return false;
}

bool LinuxGetFileSizeEx(Handle h, std::int64_t* size) {
  std::shared_ptr<OpenFile> f = LookupOpenFile(h);
  if (!f) {
    SetLinuxLastError(kErrorInvalidHandle);
    return false;
  }
  std::uint64_t length = 0;
  if (!OpenFileLength(*f, &length)) return false;
  *size = static_cast<std::int64_t>(length);
  return true;
}

}  // namespace bv
