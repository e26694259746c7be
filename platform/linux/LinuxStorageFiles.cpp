// Image files of the storage port: an existing image opened for reading, a
// new temporary, and the standard streams.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/linux/DeviceTable.h"
#include "platform/linux/LinuxDevices.h"
#include "platform/linux/LinuxFiles.h"
#include "platform/linux/LinuxNewFiles.h"
#include "platform/linux/LinuxStorage.h"

namespace bv {

namespace {

class LinuxFile final : public FileImpl {
 public:
  LinuxFile(int fd, bool owned, std::string path)
      : fd_(fd), owned_(owned), path_(std::move(path)) {}
  LinuxFile(const LinuxFile&) = delete;
  LinuxFile& operator=(const LinuxFile&) = delete;
  ~LinuxFile() override {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }

  Transfer Read(void* buffer, std::size_t size) override {
    return Move(false, buffer, size, -1);
  }
  Transfer ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    return Move(false, buffer, size, static_cast<off_t>(offset));
  }
  Transfer Write(const void* buffer, std::size_t size) override {
    return Move(true, const_cast<void*>(buffer), size, -1);
  }

  Result<std::uint64_t> Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0)
      return Result<std::uint64_t>::Failed(ErrnoError(errno, "size", path_));
    if (S_ISREG(st.st_mode)) return Result<std::uint64_t>::Of(static_cast<std::uint64_t>(st.st_size));
    std::uint64_t length = 0;
    if (S_ISBLK(st.st_mode) && ::ioctl(fd_, BLKGETSIZE64, &length) == 0)
      return Result<std::uint64_t>::Of(length);
    // A pipe or terminal has no length to tell.
    return Result<std::uint64_t>::Failed(
        LinuxError(LinuxFailure::Of(LinuxCause::kUnsupported), "size", path_));
  }

  SystemError Seek(std::uint64_t offset) override {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
      return ErrnoError(errno, "seek", path_);
    return SystemError();
  }

  SystemError Flush() override {
    struct stat st;
    // What went into a pipe or terminal is the reader's; only storage syncs.
    if (::fstat(fd_, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)))
      return SystemError();
    int r;
    do {
      r = ::fsync(fd_);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? SystemError() : ErrnoError(errno, "flush", path_);
  }

  HandleKind Kind() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return HandleKind::kOther;
    if (S_ISREG(st.st_mode)) return HandleKind::kRegularFile;
    if (S_ISBLK(st.st_mode)) return HandleKind::kDevice;
    return HandleKind::kOther;
  }

 private:
  // read/write at the position (at < 0) or pread/pwrite at `at`, again
  // after interruptions and partial transfers until all, the end or an
  // error.
  Transfer Move(bool write, void* buffer, std::size_t size, off_t at) {
    Transfer t;
    const char* operation = write ? "write" : "read";
    if (size && !buffer) {
      t.error = ErrnoError(EINVAL, operation, path_);
      return t;
    }
    auto* data = static_cast<std::uint8_t*>(buffer);
    while (t.done < size) {
      const std::size_t left = size - t.done;
      ssize_t r;
      if (at < 0)
        r = write ? ::write(fd_, data + t.done, left) : ::read(fd_, data + t.done, left);
      else
        r = write ? ::pwrite(fd_, data + t.done, left, at + static_cast<off_t>(t.done))
                  : ::pread(fd_, data + t.done, left, at + static_cast<off_t>(t.done));
      if (r > 0) {
        t.done += static_cast<std::size_t>(r);
        continue;
      }
      if (r == 0) {
        if (write) t.error = ErrnoError(ENOSPC, operation, path_);
        break;
      }
      if (errno == EINTR) continue;
      t.error = ErrnoError(errno, operation, path_);
      break;
    }
    return t;
  }

  const int fd_;
  const bool owned_;
  const std::string path_;
};

}  // namespace

std::unique_ptr<FileImpl> MakeLinuxFile(int fd, bool owned, std::string path) {
  return std::make_unique<LinuxFile>(fd, owned, std::move(path));
}

Result<ImageFile> LinuxStorage::OpenImage(const std::string& path) {
  auto fail = [&](LinuxFailure why) {
    return Result<ImageFile>::Failed(LinuxError(why, "open", path));
  };
  std::string name;
  if (path.empty()) return fail(LinuxFailure::Of(LinuxCause::kNoPath));
  if (DeviceNameFromPath(path.c_str(), &name)) return fail(LinuxFailure::Of(LinuxCause::kNotPlainFile));
  // Looked at first, so that a device or pipe under the name (or at the
  // end of a link) is never opened; what opens is then checked to be what
  // was looked at. A link to a plain file is read through: reading is all
  // that is done with it, and `latest.bvf -> monday.bvf` is a common habit.
  struct stat before;
  if (::stat(path.c_str(), &before) != 0) return fail(LinuxFailure::Errno(errno));
  if (!S_ISREG(before.st_mode)) return fail(LinuxFailure::Of(LinuxCause::kNotPlainFile));
  const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(LinuxFailure::Errno(errno));
  auto refuse = [&](LinuxFailure why) {
    ::close(fd);
    return fail(why);
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return refuse(LinuxFailure::Errno(errno));
  if (!S_ISREG(st.st_mode) || st.st_dev != before.st_dev || st.st_ino != before.st_ino)
    return refuse(LinuxFailure::Of(LinuxCause::kReplaced));
  // An image that a save is still writing is held exclusively by it.
  int r;
  do {
    r = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0)
    return refuse(errno == EWOULDBLOCK ? LinuxFailure::Of(LinuxCause::kShared, EWOULDBLOCK)
                                       : LinuxFailure::Errno(errno));
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
    return refuse(LinuxFailure::Errno(errno));
  return Result<ImageFile>::Of(ImageFile(path, MakeLinuxFile(fd, true, path)));
}

Result<ImageFile> LinuxStorage::CreateUnique(const std::string& prefix) {
  std::string name;
  LinuxFailure why;
  const int fd = CreateUniqueDescriptor(prefix, &name, &why);
  if (fd < 0) return Result<ImageFile>::Failed(LinuxError(why, "create", prefix));
  return Result<ImageFile>::Of(ImageFile(name, MakeLinuxFile(fd, true, name)));
}

Result<ImageFile> LinuxStorage::StandardStream(int which) {
  static std::mutex lock;
  static int streams[2] = {-1, -1};
  const std::string name = "-";
  if (which != kStdInput && which != kStdOutput)
    return Result<ImageFile>::Failed(ErrnoError(EINVAL, "open", name));
  std::lock_guard<std::mutex> guard(lock);
  if (streams[which] < 0) {
    // A descriptor of its own, so that the image's bytes never meet stdio's
    // buffers on the same stream.
    const int fd = ::fcntl(which, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
      // A process may be started without one of its standard streams.
      SystemError e = ErrnoError(errno, "open", name);
      if (errno == EBADF) e.kind = ErrorKind::kNotFound;
      return Result<ImageFile>::Failed(e);
    }
    if (which == kStdOutput) IgnoreBrokenPipeSignal();
    streams[which] = fd;
  }
  return Result<ImageFile>::Of(ImageFile(name, MakeLinuxFile(streams[which], false, name)));
}

}  // namespace bv
