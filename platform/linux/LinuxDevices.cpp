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

Handle LinuxCreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                       std::uint32_t creation, std::uint32_t flags) {
  if (!path || !*path) return Fail(kErrorPathNotFound);
  auto file = std::make_shared<OpenFile>();
  std::string target = path;
  std::string name;
  int oflags = O_CLOEXEC;
  bool truncateAfterShareCheck = false;
  if (DeviceNameFromPath(path, &name)) {
    const DeviceEntry* entry = DeviceTable::Instance().FindByName(name);
    if (!entry) return Fail(kErrorFileNotFound);
    file->isDevice = true;
    file->entry = *entry;
    target = entry->path;
  } else {
    switch (creation) {
      // The truncation waits until the share check below has passed.
      case kCreateAlways: oflags |= O_CREAT; truncateAfterShareCheck = true; break;
      case kCreateNew: oflags |= O_CREAT | O_EXCL; break;
      case kOpenAlways: oflags |= O_CREAT; break;
      case kTruncateExisting: oflags |= O_TRUNC; break;
      case kOpenExisting: break;
      default: return Fail(kErrorInvalidParameter);
    }
  }
  file->canRead = (access & kGenericRead) != 0;
  file->canWrite = (access & kGenericWrite) != 0;
  if (file->canRead && file->canWrite)
    oflags |= O_RDWR;
  else if (file->canWrite)
    oflags |= O_WRONLY;
  else
    oflags |= O_RDONLY;  // read access, or device control only
  if (flags & kFileFlagWriteThrough) oflags |= O_SYNC;
  if (flags & kFileFlagNoBuffering) oflags |= O_DIRECT;

  // Write access to a block device is taken at its first write (see
  // MakeWritable).
  struct stat before;
  bool deferWrite = file->canWrite && stat(target.c_str(), &before) == 0 &&
                    S_ISBLK(before.st_mode);
  if (deferWrite) oflags = (oflags & ~O_ACCMODE) | O_RDONLY;
  int fd = OpenRetrying(target.c_str(), oflags, 0666);
  if (fd < 0 && errno == EINVAL && (oflags & O_DIRECT)) {
    // The filesystem does not do direct I/O (ramfs, for example): go on
    // through the cache, still writing through.
    oflags &= ~O_DIRECT;
    fd = OpenRetrying(target.c_str(), oflags, 0666);
  }
  if (fd < 0) return Fail(Win32ErrorFromErrno(errno));
  file->fd = fd;
  file->direct = (oflags & O_DIRECT) != 0;
  file->writePending = deferWrite;
  file->path = target;

  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(Win32ErrorFromErrno(errno));  // file closes fd
  if (S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied);
  // A device is opened as the one that was named, listed and confirmed: a
  // path (or a link on it) that now leads elsewhere, say after someone
  // swapped a link while a question waited, is not opened as that device.
  if (file->isDevice) {
    const DeviceEntry& e = file->entry;
    const bool same = e.isFile ? S_ISREG(st.st_mode) && st.st_dev == e.fileDevice &&
                                     st.st_ino == e.fileInode
                               : S_ISBLK(st.st_mode) && (e.device == 0 || st.st_rdev == e.device);
    if (!same) {
      SetLinuxLastErrorWithReason(kErrorAccessDenied,
                                  "the name now leads to another file or device than the one chosen");
      return kInvalidHandle;
    }
  }
  if (!file->isDevice && S_ISREG(st.st_mode)) {
    // A share mode without read and write sharing holds a plain file
    // exclusively, any other shares it, across processes as on Windows; a refused open leaves the
    // file as it was.
    int r;
    do {
      r = flock(fd, ((share & (kFileShareRead | kFileShareWrite)) == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      if (errno != EWOULDBLOCK) return Fail(Win32ErrorFromErrno(errno));
      SetLinuxLastErrorWithReason(kErrorSharingViolation, "file is in use by another program");
      return kInvalidHandle;
    }
  }
  if (truncateAfterShareCheck && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)
    return Fail(Win32ErrorFromErrno(errno));
  if (file->isDevice && S_ISREG(st.st_mode)) file->deviceLength = st.st_size;
  // Swapped for something else between the look and the open.
  if (deferWrite && !S_ISBLK(st.st_mode)) return Fail(kErrorAccessDenied);
  if (S_ISBLK(st.st_mode)) {
    // A node that no longer is the device the table names is not that device.
    if (file->isDevice && !file->entry.isFile && file->entry.device != 0 &&
        st.st_rdev != file->entry.device)
      return Fail(kErrorFileNotFound);
    file->isBlock = true;
    file->rdev = st.st_rdev;
    int sector = 0;
    if (ioctl(fd, BLKSSZGET, &sector) == 0 && sector > 0)
      file->sectorSize = static_cast<std::uint32_t>(sector);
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

// Gives a block device handle the write access it was opened for: the same
// device opened again read-write, put in place of the read-only descriptor
// at the same position. Sets the last error and returns false when the
// system refuses (a read-only medium gives 19).
bool MakeWritable(OpenFile& f) {
  if (!f.writePending) return true;
  int fl = fcntl(f.fd, F_GETFL);
  if (fl < 0) {
    SetLinuxLastErrorFromErrno();
    return false;
  }
  std::string self = "/proc/self/fd/" + std::to_string(f.fd);
  int flags = (fl & (O_DIRECT | O_SYNC)) | (f.canRead ? O_RDWR : O_WRONLY) | O_CLOEXEC;
  int fd = OpenRetrying(self.c_str(), flags, 0);
  if (fd < 0) {
    SetLinuxLastErrorFromErrno();
    return false;
  }
  off_t position = lseek(f.fd, 0, SEEK_CUR);
  if (position < 0 || lseek(fd, position, SEEK_SET) != position ||
      dup3(fd, f.fd, O_CLOEXEC) < 0) {
    SetLinuxLastErrorFromErrno();
    ::close(fd);
    return false;
  }
  ::close(fd);
  f.writePending = false;
  return true;
}

// What a write through `f` without the volume lock would run into: for a
// block device its own use and its relatives' (LinuxInUse.h); for a file
// standing in for a device the loop devices over that file and another
// open's lock on it. A plain file opened by its own name is the caller's
// business (an image) and always free.
StorageUse WriteTargetUse(const OpenFile& f) {
  if (f.isBlock) return BlockWriteUse(f.rdev, f.path);
  if (!f.isDevice) return StorageUse::kFree;
  struct stat st;
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return StorageUse::kFree;
  // The lock is probed through this very file, whatever its name now is.
  return FileWriteUse("/proc/self/fd/" + std::to_string(f.fd), st.st_dev, st.st_ino);
}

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

bool LinuxWriteFile(Handle h, const void* buffer, std::uint32_t size, std::uint32_t* done) {
  if (done) *done = 0;
  std::shared_ptr<OpenFile> f = LookupOpenFile(h);
  if (!f) return FailTransfer(kErrorInvalidHandle, done);
  if (!f->canWrite) return FailTransfer(kErrorAccessDenied, done);
  if (size && !buffer) return FailTransfer(kErrorInvalidParameter, done);
  // Writing under a filesystem the system has mounted would corrupt it;
  // only the holder of the volume lock (which cannot be had while mounted)
  // may write, as on Windows. Another program's exclusive claim (its volume
  // lock) means it is writing or reading the device as a whole: writing
  // beside it would mix the two. LinuxQueryDeviceInUse asks the same.
  if (f->lockFd < 0) {
    const StorageUse use = WriteTargetUse(*f);
    if (use != StorageUse::kFree) {
      if (done) *done = 0;
      SetInUseError(use);
      return false;
    }
  }
  if (!MakeWritable(*f)) return FailTransfer(LinuxLastError(), done);
  std::uint32_t allowed = size;
  if (f->deviceLength >= 0) {
    off_t at = lseek(f->fd, 0, SEEK_CUR);
    std::int64_t room = at < 0 ? 0 : f->deviceLength - static_cast<std::int64_t>(at);
    if (room <= 0) return FailTransfer(kErrorDiskFull, done);
    if (static_cast<std::int64_t>(allowed) > room) allowed = static_cast<std::uint32_t>(room);
  }
  int error = 0;
  std::size_t moved = TransferAll(*f, true,
                                  static_cast<std::uint8_t*>(const_cast<void*>(buffer)), allowed,
                                  &error);
  if (error == 0 && allowed < size) error = ENOSPC;  // the stand-in device's end
  if (done) *done = static_cast<std::uint32_t>(moved);
  if (error != 0) {
    // At a block device's end the kernel answers ENOSPC, and so does a full
    // filesystem: both are "disk full" to the caller. A read-only device
    // answers EPERM, which Windows reports as write protection.
    std::uint32_t code = Win32ErrorFromErrno(error);
    int readOnly = 0;
    if (f->isBlock && (error == EPERM || error == EACCES || error == EROFS) &&
        ioctl(f->fd, BLKROGET, &readOnly) == 0 && readOnly)
      code = kErrorWriteProtect;
    SetLinuxLastError(code);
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

bool LinuxDeleteFile(const char* path) {
  std::string name;
  if (!path || !*path) {
    SetLinuxLastError(kErrorPathNotFound);
    return false;
  }
  struct stat st;
  if (DeviceNameFromPath(path, &name) ||
      (lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))) {
    SetLinuxLastError(kErrorAccessDenied);
    return false;
  }
  if (unlink(path) != 0) {
    SetLinuxLastErrorFromErrno();
    return false;
  }
  SetLinuxLastError(kErrorSuccess);
  return true;
}

bool OpenFileLength(const OpenFile& f, std::uint64_t* length) {
  struct stat st;
  if (fstat(f.fd, &st) != 0) {
    SetLinuxLastErrorFromErrno();
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    *length = static_cast<std::uint64_t>(st.st_size);
    return true;
  }
  if (S_ISBLK(st.st_mode)) {
    if (ioctl(f.fd, BLKGETSIZE64, length) == 0) return true;
    SetLinuxLastErrorFromErrno();
    return false;
  }
  SetLinuxLastError(kErrorInvalidFunction);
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
