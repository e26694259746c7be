// A device of the storage port on the platform's open file: positional
// transfers, its size, partition record, lock and flush.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/linux/LinuxHandles.h"
#include "platform/linux/LinuxStorage.h"

namespace bv {

namespace {

// A descriptor that closes with the last transfer using it.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int d) : fd(d) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

class LinuxDevice final : public DeviceImpl {
 public:
  LinuxDevice(std::shared_ptr<OpenFile> file, std::string path, std::string device)
      : file_(std::move(file)),
        path_(std::move(path)),
        device_(std::move(device)),
        writable_(!file_->writePending) {}

  Transfer ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    Transfer t;
    if (!file_->canRead) return Refused(EBADF, "read");
    if (size && !buffer) return Refused(EINVAL, "read");
    // A file standing in for a device ends where it ended at the open.
    if (file_->deviceLength >= 0) size = Within(offset, size);
    int error = 0;
    t.done = MoveAll(false, offset, static_cast<std::uint8_t*>(buffer), size, &error);
    if (error != 0) t.error = ErrnoError(error, "read", path_, device_);
    return t;
  }

  Transfer WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) override {
    Transfer t;
    if (!file_->canWrite) return Refused(EBADF, "write");
    if (size && !buffer) return Refused(EINVAL, "write");
    // Writing under a file system the system has mounted would corrupt it,
    // and writing beside another program's claim would mix two jobs' data:
    // only the holder of the lock, which neither lets have, writes then.
    if (!locked_.load(std::memory_order_acquire)) {
      // One probe at a time: the probe of a file's lock takes that lock for
      // a moment, and two of this device's own probes would see each other.
      std::unique_lock<std::mutex> probing(probe_);
      const StorageUse use = WriteTargetUse(*file_);
      probing.unlock();
      if (use != StorageUse::kFree) {
        t.error = LinuxError(LinuxFailure::Of(use == StorageUse::kUsedBySystem
                                                  ? LinuxCause::kUsedBySystem
                                                  : LinuxCause::kClaimed,
                                              EBUSY),
                             "write", path_, device_);
        return t;
      }
    }
    if (!writable_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> guard(mutex_);
      LinuxFailure why;
      if (!MakeWritable(*file_, &why)) {
        t.error = LinuxError(why, "write", path_, device_);
        return t;
      }
      writable_.store(true, std::memory_order_release);
    }
    std::size_t allowed = size;
    if (file_->deviceLength >= 0) allowed = Within(offset, size);
    int error = 0;
    if (allowed > 0)
      t.done = MoveAll(true, offset,
                       static_cast<std::uint8_t*>(const_cast<void*>(buffer)), allowed, &error);
    if (error == 0 && t.done < size) error = ENOSPC;  // the device's end
    if (error != 0) t.error = LinuxError(WriteFailure(*file_, error), "write", path_, device_);
    return t;
  }

  Result<std::uint64_t> Size() override {
    if (file_->deviceLength >= 0)
      return Result<std::uint64_t>::Of(static_cast<std::uint64_t>(file_->deviceLength));
    std::uint64_t length = 0;
    LinuxFailure why;
    if (!LengthOf(*file_, &length, &why))
      return Result<std::uint64_t>::Failed(LinuxError(why, "size", path_, device_));
    return Result<std::uint64_t>::Of(length);
  }

  std::uint32_t SectorSize() override { return file_->sectorSize; }

  Result<DiskGeometry> Geometry() override {
    SystemError e;
    e.kind = ErrorKind::kUnsupported;
    e.operation = "geometry";
    e.path = path_;
    e.device = device_;
    e.text = "Linux keeps no disk geometry";
    return Result<DiskGeometry>::Failed(e);
  }

  Result<PartitionInformation> Partition() override {
    PartitionInformation p{};
    LinuxFailure why;
    if (!PartitionOf(*file_, &p, &why))
      return Result<PartitionInformation>::Failed(LinuxError(why, "partition", path_, device_));
    if (file_->deviceLength >= 0) p.PartitionLength = file_->deviceLength;
    return Result<PartitionInformation>::Of(p);
  }

  SystemError Lock() override {
    std::lock_guard<std::mutex> guard(mutex_);
    LinuxFailure why;
    if (!LockOpenFile(*file_, &why)) return LinuxError(why, "lock", path_, device_);
    locked_.store(true, std::memory_order_release);
    return SystemError();
  }

  SystemError Flush() override {
    int r;
    do {
      r = ::fsync(file_->fd);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? SystemError() : ErrnoError(errno, "flush", path_, device_);
  }

  HandleKind Kind() override {
    return file_->isBlock ? HandleKind::kDevice : HandleKind::kRegularFile;
  }

 private:
  Transfer Refused(int error, const char* operation) {
    Transfer t;
    t.error = ErrnoError(error, operation, path_, device_);
    return t;
  }

  // How much of `size` bytes at `offset` lies before the stand-in's end.
  std::size_t Within(std::uint64_t offset, std::size_t size) const {
    const std::uint64_t length = static_cast<std::uint64_t>(file_->deviceLength);
    if (offset >= length) return 0;
    return length - offset < size ? static_cast<std::size_t>(length - offset) : size;
  }

  // Moves `size` bytes at `offset`, again after interruptions and partial
  // transfers, until all, the end (a read or write that moves nothing), or
  // an error. The bytes moved; *error the errno that stopped it early (0 at
  // the end or when all moved; ENOSPC for a write that moved nothing).
  std::size_t MoveAll(bool write, std::uint64_t offset, std::uint8_t* data, std::size_t size,
                      int* error) {
    std::size_t moved = 0;
    *error = 0;
    while (moved < size) {
      const ssize_t r = MoveOnce(write, offset + moved, data + moved, size - moved);
      if (r > 0) {
        moved += static_cast<std::size_t>(r);
        continue;
      }
      if (r == 0) {
        if (write) *error = ENOSPC;
        break;
      }
      if (errno == EINTR) continue;
      *error = errno;
      break;
    }
    return moved;
  }

  static ssize_t Positional(int fd, bool write, std::uint64_t offset, std::uint8_t* data,
                            std::size_t size) {
    const off_t at = static_cast<off_t>(offset);
    return write ? ::pwrite(fd, data, size, at) : ::pread(fd, data, size, at);
  }

  // One pread or pwrite. On an O_DIRECT descriptor a transfer whose buffer,
  // length or offset is not sector-aligned, or that the kernel refuses for
  // its alignment, goes through a buffered descriptor of the same file.
  ssize_t MoveOnce(bool write, std::uint64_t offset, std::uint8_t* data, std::size_t size) {
    if (!file_->direct) return Positional(file_->fd, write, offset, data, size);
    const std::uint64_t unit = file_->isBlock ? file_->sectorSize : 512;
    const bool aligned = reinterpret_cast<std::uintptr_t>(data) % unit == 0 &&
                         size % unit == 0 && offset % unit == 0;
    if (aligned) {
      const ssize_t r = Positional(file_->fd, write, offset, data, size);
      if (r >= 0 || errno != EINVAL) return r;
    }
    int error = 0;
    std::shared_ptr<Descriptor> buffered = Buffered(write, &error);
    if (!buffered) {
      errno = error;
      return -1;
    }
    return Positional(buffered->fd, write, offset, data, size);
  }

  // The buffered twin of the O_DIRECT descriptor: the same file opened
  // again without O_DIRECT, with write access once the device has it.
  std::shared_ptr<Descriptor> Buffered(bool write, int* error) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (buffered_ && (!write || bufferedWritable_)) return buffered_;
    const int fl = ::fcntl(file_->fd, F_GETFL);
    if (fl < 0) {
      *error = errno;
      return nullptr;
    }
    const int access = fl & O_ACCMODE;
    const std::string self = "/proc/self/fd/" + std::to_string(file_->fd);
    const int fd = OpenRetrying(self.c_str(), access | (fl & O_SYNC) | O_CLOEXEC);
    if (fd < 0) {
      *error = errno;
      return nullptr;
    }
    buffered_ = std::make_shared<Descriptor>(fd);
    bufferedWritable_ = access != O_RDONLY;
    return buffered_;
  }

  const std::shared_ptr<OpenFile> file_;
  const std::string path_;
  const std::string device_;
  // The write access, the buffered twin and the lock are taken by one
  // thread at a time; transfers run side by side.
  std::mutex mutex_;
  std::mutex probe_;  // the in-use probe of a write without the lock
  std::atomic<bool> writable_;
  std::atomic<bool> locked_{false};
  std::shared_ptr<Descriptor> buffered_;
  bool bufferedWritable_ = false;
};

}  // namespace

LinuxOpenMode LinuxModeFor(DevicePurpose purpose) {
  LinuxOpenMode mode;
  mode.asDevice = true;
  switch (purpose) {
    case DevicePurpose::kGeometryQuery: break;
    case DevicePurpose::kPartitionQuery:
    case DevicePurpose::kMeasure:
      mode.read = true;
      break;
    case DevicePurpose::kCopySource:
    case DevicePurpose::kSaveSource:
      mode.read = true;
      mode.direct = mode.writeThrough = true;
      break;
    case DevicePurpose::kCopyTarget:
    case DevicePurpose::kRestoreTarget:
      mode.read = mode.write = true;
      mode.direct = mode.writeThrough = true;
      break;
  }
  return mode;
}

std::unique_ptr<DeviceImpl> MakeLinuxDevice(std::shared_ptr<OpenFile> file, std::string path,
                                            std::string device) {
  return std::make_unique<LinuxDevice>(std::move(file), std::move(path), std::move(device));
}

}  // namespace bv
