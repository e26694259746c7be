// The Win32 storage port's block devices: a disk, a volume or a plain file
// standing in for one, opened with its purpose's profile through the
// platform's CreateFile and moved by positional transfers.
#include "platform/win32/Win32Storage.h"

#include "platform/win32/Win32Api.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/Win32Platform.h"
#include "platform/win32/Win32Reasons.h"

namespace bv {

namespace {

// Carries out positional reads and writes, size and geometry questions, locking and flushing on
// one open handle, and turns each failed call into a SystemError built from the thread's
// last-error value. OpenDevice picks the profile for the purpose, opens the handle and hands it to
// a Win32Device, which owns it from then on and closes it when destroyed. Transfers carry their
// own offset, so threads sharing the device share no position; the sector size is the one value
// kept between calls. A failed write may ask for the size to settle what kind of failure it was.
class Win32Device final : public DeviceImpl {
 public:
  Win32Device(Win32Platform& platform, Handle h, std::string path)
      : platform_(platform), h_(h), path_(std::move(path)) {}
  // Copying is deleted below, so one object owns the handle and it is closed once.
  ~Win32Device() override { platform_.CloseHandle(h_); }
  Win32Device(const Win32Device&) = delete;
  Win32Device& operator=(const Win32Device&) = delete;

  // A count short of `size` with no error means that the end was reached.
  Transfer ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    return Win32ReadRange(platform_, h_, path_, offset, buffer, size);
  }

  Transfer WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) override {
    Transfer t;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    // Each pass resumes after the bytes already moved: 2.5 GiB goes out as calls of 1 GiB, 1 GiB
    // and 0.5 GiB. A size of 0 makes no call and succeeds.
    while (t.done < size) {
      const auto ask = static_cast<std::uint32_t>(std::min(size - t.done, kWin32MostPerCall));
      std::uint32_t put = 0;
      const bool ok = platform_.WriteFileAt(h_, offset + t.done, bytes + t.done, ask, &put);
      t.done += put;
      if (ok && put > 0) continue;
      // A call that succeeds but moves nothing would loop forever, so it is reported as a full
      // disk. The platform did not fail here, so an earlier reason must not lend its words to that
      // code.
      if (ok) ForgetWin32Reason();
      t.error =
          Win32Error(platform_, "write", path_,
                     ok ? static_cast<std::uint32_t>(ERROR_DISK_FULL) : platform_.GetLastError());
      // A device ends where it ends: a write refused there is out of room,
      // whatever the system calls it.
      if (t.error.kind != ErrorKind::kNoSpace && Kind() == HandleKind::kDevice) {
        // The error is already built, so the calls Size makes cannot disturb its code or words.
        // The test is on the first unwritten byte: on a device of 1,048,576 bytes, a write at
        // 1,046,528 that fails after 2,048 bytes stands at the end and becomes kNoSpace. Only the
        // kind changes, and if Size fails it stays as it was.
        const Result<std::uint64_t> length = Size();
        if (length.ok() && offset + t.done >= length.value) t.error.kind = ErrorKind::kNoSpace;
      }
      break;
    }
    return t;
  }

  Result<std::uint64_t> Size() override {
    std::int64_t length = 0;
    std::uint32_t returned = 0;
    const bool answered = platform_.DeviceIoControl(h_, kIoctlDiskGetLengthInfo, nullptr, 0,
                                                    &length, sizeof length, &returned);
    if (answered && returned >= sizeof length && length > 0) {
      return Result<std::uint64_t>::Of(static_cast<std::uint64_t>(length));
    }
    // Kept now, because the calls that follow may replace the last-error value.
    const std::uint32_t refusal = answered ? 0 : platform_.GetLastError();
    // The file size is the length of a plain file only: for a device handle
    // some systems answer 0, which would make any device look empty.
    if (platform_.QueryHandleKind(h_) == HandleKind::kRegularFile) {
      std::int64_t size = 0;
      if (platform_.GetFileSizeEx(h_, &size) && size >= 0) {
        return Result<std::uint64_t>::Of(static_cast<std::uint64_t>(size));
      }
      return Result<std::uint64_t>::Failed(
          Win32Error(platform_, "size", path_, platform_.GetLastError()));
    }
    // An answer that was short or not above 0 leaves no refusal code and falls through to
    // kUnsupported.
    if (refusal != 0) {
      return Result<std::uint64_t>::Failed(Win32Error(platform_, "size", path_, refusal));
    }
    SystemError none;
    none.kind = ErrorKind::kUnsupported;
    none.operation = "size";
    none.path = path_;
    none.text = "the device tells no length";
    return Result<std::uint64_t>::Failed(none);
  }

  std::uint32_t SectorSize() override {
    // Asked once, even when several threads come together. A failed or zero answer is not asked
    // again, and 512 stands for the life of the device.
    std::call_once(sectorAsked_, [this] {
      const Result<DiskGeometry> g = Geometry();
      if (g.ok() && g.value.BytesPerSector > 0) sectorSize_ = g.value.BytesPerSector;
    });
    return sectorSize_;
  }

  Result<DiskGeometry> Geometry() override {
    DiskGeometry g{};
    std::uint32_t returned = 0;
    if (platform_.DeviceIoControl(h_, kIoctlDiskGetDriveGeometry, nullptr, 0, &g, sizeof g,
                                  &returned)) {
      return Result<DiskGeometry>::Of(g);
    }
    return Result<DiskGeometry>::Failed(
        Win32Error(platform_, "geometry", path_, platform_.GetLastError()));
  }

  Result<PartitionInformation> Partition() override {
    PartitionInformation p{};
    std::uint32_t returned = 0;
    if (platform_.DeviceIoControl(h_, kIoctlDiskGetPartitionInfo, nullptr, 0, &p, sizeof p,
                                  &returned)) {
      return Result<PartitionInformation>::Of(p);
    }
    return Result<PartitionInformation>::Failed(
        Win32Error(platform_, "partition", path_, platform_.GetLastError()));
  }

  SystemError Lock() override {
    std::uint32_t returned = 0;
    if (platform_.DeviceIoControl(h_, kFsctlLockVolume, nullptr, 0, nullptr, 0, &returned)) {
      return SystemError();
    }
    return Win32Error(platform_, "lock", path_, platform_.GetLastError());
  }

  SystemError Flush() override {
    if (::FlushFileBuffers(reinterpret_cast<HANDLE>(h_))) return SystemError();
    // The flush goes straight to the system, so a reason left by an earlier platform call would
    // not belong to this failure.
    ForgetWin32Reason();
    return Win32Error(platform_, "flush", path_, platform_.GetLastError());
  }

  HandleKind Kind() override { return platform_.QueryHandleKind(h_); }

 private:
  Win32Platform& platform_;
  const Handle h_;
  const std::string path_;
  std::once_flag sectorAsked_;
  std::uint32_t sectorSize_ = 512;
};

}  // namespace

Result<BlockDevice> Win32Storage::OpenDevice(const std::string& path, DevicePurpose purpose) {
  const Win32OpenProfile profile = Win32ProfileFor(purpose);
  const Handle h = platform_.CreateFile(path.c_str(), profile.access, profile.share,
                                        profile.creation, profile.flags);
  if (!IsValidHandle(h)) {
    return Result<BlockDevice>::Failed(
        Win32Error(platform_, "open", path, platform_.GetLastError()));
  }
  std::unique_ptr<DeviceImpl> device;
  try {
    device.reset(new Win32Device(platform_, h, path));
  } catch (...) {
    // No Win32Device came into being, so no destructor will close the handle and it is closed by
    // hand. Past this block the object owns it.
    platform_.CloseHandle(h);
    ForgetWin32Reason();
    return Result<BlockDevice>::Failed(
        Win32Error(platform_, "open", path, ERROR_NOT_ENOUGH_MEMORY));
  }
  return Result<BlockDevice>::Of(BlockDevice(path, std::move(device)));
}

}  // namespace bv
