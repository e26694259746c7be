// The Win32 storage port's image files: an existing image opened for
// reading, a new temporary made by CreateUniqueFile, and the standard
// streams an image travels through.
#include "platform/win32/Win32Storage.h"

#include "platform/win32/Win32Api.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/Win32Platform.h"
#include "platform/win32/Win32Reasons.h"
#include "platform/win32/Win32Text.h"

namespace bv {

namespace {


// A plain file is moved by offsets alone, its position kept here: a ReadAt
// from another thread then never moves what the next Read reads. A
// standard stream (a pipe, a console, a file it was sent to) is read and
// written where the stream stands, and is never closed here.
class Win32File final : public FileImpl {
 public:
  enum Mode { kPlainFile, kStream };

  Win32File(Win32Platform& platform, Handle h, std::string path, Mode mode)
      : platform_(platform), h_(h), path_(std::move(path)), mode_(mode) {}
  ~Win32File() override {
    if (mode_ == kPlainFile) platform_.CloseHandle(h_);
  }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  Transfer Read(void* buffer, std::size_t size) override {
    if (mode_ == kStream) {
      // What the stream has now: fewer bytes than asked are no end.
      Transfer t;
      std::uint32_t got = 0;
      const auto ask = static_cast<std::uint32_t>(std::min(size, kWin32MostPerCall));
      if (!platform_.ReadFile(h_, buffer, ask, &got)) {
        t.error = Win32Error(platform_, "read", path_, platform_.GetLastError());
      }
      t.done = got;
      return t;
    }
    std::lock_guard<std::mutex> hold(position_lock_);
    const Transfer t = ReadRange(position_, buffer, size);
    position_ += t.done;
    return t;
  }

  Transfer ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    if (mode_ == kStream) {
      ForgetWin32Reason();
      Transfer t;
      t.error = Win32Error(platform_, "read", path_, ERROR_NOT_SUPPORTED);
      return t;
    }
    return ReadRange(offset, buffer, size);
  }

  Transfer Write(const void* buffer, std::size_t size) override {
    std::lock_guard<std::mutex> hold(position_lock_);
    Transfer t;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (t.done < size) {
      const auto ask = static_cast<std::uint32_t>(std::min(size - t.done, kWin32MostPerCall));
      std::uint32_t put = 0;
      const bool ok = mode_ == kStream ? platform_.WriteFile(h_, bytes + t.done, ask, &put)
                                       : platform_.WriteFileAt(h_, position_ + t.done,
                                                               bytes + t.done, ask, &put);
      t.done += put;
      if (ok && put > 0) continue;
      if (ok) ForgetWin32Reason();
      t.error =
          Win32Error(platform_, "write", path_,
                     ok ? static_cast<std::uint32_t>(ERROR_DISK_FULL) : platform_.GetLastError());
      break;
    }
    if (mode_ == kPlainFile) position_ += t.done;
    return t;
  }

  Result<std::uint64_t> Size() override {
    std::int64_t size = 0;
    if (platform_.GetFileSizeEx(h_, &size) && size >= 0) {
      return Result<std::uint64_t>::Of(static_cast<std::uint64_t>(size));
    }
    return Result<std::uint64_t>::Failed(
        Win32Error(platform_, "size", path_, platform_.GetLastError()));
  }

  SystemError Seek(std::uint64_t offset) override {
    if (mode_ == kPlainFile) {
      std::lock_guard<std::mutex> hold(position_lock_);
      position_ = offset;
      return SystemError();
    }
    if (platform_.SetFilePointerEx(h_, static_cast<std::int64_t>(offset), nullptr, kFileBegin)) {
      return SystemError();
    }
    return Win32Error(platform_, "seek", path_, platform_.GetLastError());
  }

  SystemError Flush() override {
    // A pipe or a console has no medium; flushing a pipe would wait for its
    // reader instead.
    if (::GetFileType(reinterpret_cast<HANDLE>(h_)) != FILE_TYPE_DISK) return SystemError();
    if (::FlushFileBuffers(reinterpret_cast<HANDLE>(h_))) return SystemError();
    ForgetWin32Reason();
    return Win32Error(platform_, "flush", path_, platform_.GetLastError());
  }

  HandleKind Kind() override { return platform_.QueryHandleKind(h_); }

 private:
  Transfer ReadRange(std::uint64_t offset, void* buffer, std::size_t size) {
    return Win32ReadRange(platform_, h_, path_, offset, buffer, size);
  }

  Win32Platform& platform_;
  const Handle h_;
  const std::string path_;
  const Mode mode_;
  std::mutex position_lock_;
  std::uint64_t position_ = 0;
};

Result<ImageFile> Made(Win32Platform& platform, Handle h, const std::string& path,
                       Win32File::Mode mode) {
  try {
    return Result<ImageFile>::Of(
        ImageFile(path, std::unique_ptr<FileImpl>(new Win32File(platform, h, path, mode))));
  } catch (...) {
    if (mode == Win32File::kPlainFile) platform.CloseHandle(h);
    ForgetWin32Reason();
    return Result<ImageFile>::Failed(Win32Error(platform, "open", path, ERROR_NOT_ENOUGH_MEMORY));
  }
}

}  // namespace

Result<ImageFile> Win32Storage::OpenImage(const std::string& path) {
  // A device or a device name is never opened as an image.
  if (IsWin32DevicePath(path.c_str()) || IsWin32ReservedName(path.c_str())) {
    return Result<ImageFile>::Failed(Refuse("open", path, false));
  }
  const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path.c_str()).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Result<ImageFile>::Failed(Refuse("open", path, false));
  }
  // Read access alone: a read-only image restores as well. A link to a plain
  // file is read through (reading is all that is done with it); what opened
  // is checked below to be a plain file on a disk.
  const Handle h =
      platform_.CreateFile(path.c_str(), kGenericRead, kFileShareRead | kFileShareWrite,
                           kOpenExisting, kFileAttributeNormal);
  if (!IsValidHandle(h)) {
    return Result<ImageFile>::Failed(Win32Error(platform_, "open", path, platform_.GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION info;
  ZeroMemory(&info, sizeof info);
  const bool disk = ::GetFileType(reinterpret_cast<HANDLE>(h)) == FILE_TYPE_DISK &&
                    ::GetFileInformationByHandle(reinterpret_cast<HANDLE>(h), &info);
  if (!disk || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    platform_.CloseHandle(h);
    return Result<ImageFile>::Failed(Refuse("open", path, false));
  }
  return Made(platform_, h, path, Win32File::kPlainFile);
}

Result<ImageFile> Win32Storage::CreateUnique(const std::string& prefix) {
  // The prefix, a full stop and the random part, with room to spare.
  std::string made(prefix.size() + 64, '\0');
  const Handle h = platform_.CreateUniqueFile(prefix.c_str(), &made[0], made.size());
  if (!IsValidHandle(h)) {
    return Result<ImageFile>::Failed(
        Win32Error(platform_, "create", prefix, platform_.GetLastError()));
  }
  made.resize(made.find('\0'));
  return Made(platform_, h, made, Win32File::kPlainFile);
}

Result<ImageFile> Win32Storage::StandardStream(int which) {
  const std::string name = "-";
  const Handle h = platform_.StandardStream(which);
  if (!IsValidHandle(h)) {
    SystemError e = Win32Error(platform_, "open", name, platform_.GetLastError());
    // A process may be started without one of its standard streams.
    if (which == kStdInput || which == kStdOutput) e.kind = ErrorKind::kNotFound;
    return Result<ImageFile>::Failed(e);
  }
  return Made(platform_, h, name, Win32File::kStream);
}

}  // namespace bv
