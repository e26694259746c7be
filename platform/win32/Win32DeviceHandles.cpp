#include "platform/win32/Win32DeviceHandles.h"

#include "platform/win32/Win32Api.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/win32/Win32Platform.h"
#include "platform/win32/Win32Text.h"

namespace bv {

static_assert(kFsctlDismountVolume == FSCTL_DISMOUNT_VOLUME, "FSCTL_DISMOUNT_VOLUME");
static_assert(kFsctlAllowExtendedDasdIo == FSCTL_ALLOW_EXTENDED_DASD_IO,
              "FSCTL_ALLOW_EXTENDED_DASD_IO");

namespace {

// The reason a disk handle gives for its refused writes. A lock refused
// with "access denied" (or an open refused for sharing) means files are
// open on the volume, or it holds the system or a page file.
std::string VolumeRefusal(char letter, const char* step, std::uint32_t error) {
  std::string words;
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
      error == ERROR_LOCK_VIOLATION) {
    words = "it is in use";
  } else {
    words = Win32SystemErrorText(error);
  }
  return std::string("volume ") + letter + ": on this disk cannot be " + step + " (" + words +
         ")";
}

class RealVolumeSystem final : public Win32VolumeSystem {
 public:
  Win32DevicePath Classify(const char* path) override { return ClassifyWin32DevicePath(path); }

  std::string VolumeLetters() override {
    std::string letters;
    const DWORD mask = ::GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
      if (!(mask & (DWORD{1} << i))) continue;
      const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
      // CD drives number their devices apart from the disks, and network
      // and RAM drives lie on no disk of this machine.
      const UINT type = ::GetDriveTypeW(root);
      if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE) {
        letters += static_cast<char>('A' + i);
      }
    }
    return letters;
  }

  bool DisksOfVolume(char letter, std::vector<std::uint32_t>* disks) override {
    const wchar_t path[] = {L'\\', L'\\', L'.', L'\\', static_cast<wchar_t>(letter), L':', L'\0'};
    return Win32DisksOfVolume(path, disks);
  }

  Handle OpenVolume(char letter) override {
    const wchar_t path[] = {L'\\', L'\\', L'.', L'\\', static_cast<wchar_t>(letter), L':', L'\0'};
    HANDLE h = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    return h == nullptr ? kInvalidHandle : reinterpret_cast<Handle>(h);
  }

  bool Control(Handle h, std::uint32_t code) override {
    DWORD returned = 0;
    return ::DeviceIoControl(reinterpret_cast<HANDLE>(h), code, nullptr, 0, nullptr, 0,
                             &returned, nullptr) != FALSE;
  }

  void Close(Handle h) override { ::CloseHandle(reinterpret_cast<HANDLE>(h)); }

  std::uint32_t LastError() override { return ::GetLastError(); }
};

}  // namespace

Win32DevicePath ClassifyWin32DevicePath(const char* path) {
  Win32DevicePath what{Win32DevicePath::kNone, -1, 0};
  if (!IsWin32DevicePath(path)) return what;
  what.kind = Win32DevicePath::kOther;
  // "\\.\", "\\?\" and their forward-slash spellings.
  if (!(IsSlash(path[0]) && IsSlash(path[1]) && (path[2] == '.' || path[2] == '?') &&
        IsSlash(path[3]))) {
    return what;
  }
  const char* name = path + 4;
  if (StartsWithNoCase(name, "PhysicalDrive")) {
    const char* digits = name + std::strlen("PhysicalDrive");
    const std::size_t count = std::strspn(digits, "0123456789");
    if (count > 0 && count <= 6 && digits[count] == '\0') {
      what.kind = Win32DevicePath::kDisk;
      what.disk = std::atoi(digits);
    }
    return what;
  }
  if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' && name[2] == '\0') {
    what.kind = Win32DevicePath::kVolume;
    what.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  }
  return what;
}

Win32VolumeSystem& RealWin32VolumeSystem() {
  // Stateless; never destroyed, so that a platform living to the process end
  // finds it.
  static RealVolumeSystem* system = new RealVolumeSystem();
  return *system;
}

Win32DeviceHandles::~Win32DeviceHandles() {
  for (auto& entry : records_) {
    for (auto& volume : entry.second.volumes) system_.Close(volume.second);
  }
}

void Win32DeviceHandles::Opened(Handle h, const char* path, std::uint32_t access) {
  if (!IsValidHandle(h) || !path) return;
  const Win32DevicePath what = system_.Classify(path);
  if (what.kind == Win32DevicePath::kNone) return;
  try {
    std::lock_guard<std::mutex> hold(lock_);
    Record& record = records_[h];
    // A value closed behind the platform's back comes again: what its old
    // record held goes now.
    for (auto& volume : record.volumes) system_.Close(volume.second);
    record = Record{what, (access & GENERIC_WRITE) != 0, {}, {}};
  } catch (...) {
    // Without a record the handle is still told apart by the disk requests;
    // it only misses the volume locks, which the system then enforces by
    // refusing the writes itself.
  }
  // Only handles that move data read or write past the file system's end;
  // a query handle (no access) never does.
  if (what.kind == Win32DevicePath::kVolume && (access & (GENERIC_READ | GENERIC_WRITE))) {
    system_.Control(h, kFsctlAllowExtendedDasdIo);
  }
}

bool Win32DeviceHandles::IsDevice(Handle h) {
  std::lock_guard<std::mutex> hold(lock_);
  return records_.count(h) != 0;
}

bool Win32DeviceHandles::LockVolumesOf(Record& record) {
  const std::string letters = system_.VolumeLetters();
  for (char letter : letters) {
    const bool held = std::any_of(record.volumes.begin(), record.volumes.end(),
                                  [letter](const std::pair<char, Handle>& v) {
                                    return v.first == letter;
                                  });
    if (held) continue;
    std::vector<std::uint32_t> disks;
    if (!system_.DisksOfVolume(letter, &disks)) continue;
    if (std::find(disks.begin(), disks.end(), static_cast<std::uint32_t>(record.path.disk)) ==
        disks.end()) {
      continue;
    }
    const Handle volume = system_.OpenVolume(letter);
    if (!IsValidHandle(volume)) {
      record.refusal = VolumeRefusal(letter, "opened", system_.LastError());
      return false;
    }
    if (!system_.Control(volume, kFsctlLockVolume)) {
      const std::uint32_t error = system_.LastError();
      system_.Close(volume);
      record.refusal = VolumeRefusal(letter, "locked", error);
      return false;
    }
    // The lock alone already lets the disk handle write the volume's
    // sectors; the dismount makes the file system read its metadata afresh
    // when the volume comes back, instead of trusting what it cached.
    system_.Control(volume, kFsctlDismountVolume);
    try {
      record.volumes.emplace_back(letter, volume);
    } catch (...) {
      system_.Close(volume);
      record.refusal = VolumeRefusal(letter, "locked", ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
  }
  record.refusal.clear();
  return true;
}

bool Win32DeviceHandles::Lock(Handle h, std::string* reason) {
  if (reason) reason->clear();
  std::lock_guard<std::mutex> hold(lock_);
  auto found = records_.find(h);
  if (found == records_.end()) return system_.Control(h, kFsctlLockVolume);
  Record& record = found->second;
  if (record.path.kind == Win32DevicePath::kDisk && record.writes && !LockVolumesOf(record)) {
    if (reason) *reason = record.refusal;
    return false;
  }
  const bool granted = system_.Control(h, kFsctlLockVolume);
  if (granted && record.path.kind == Win32DevicePath::kVolume && record.writes) {
    const std::uint32_t error = system_.LastError();
    system_.Control(h, kFsctlDismountVolume);
    // The lock's answer stands, whatever the dismount said.
    ::SetLastError(error);
  }
  return granted;
}

bool Win32DeviceHandles::WriteAllowed(Handle h, std::string* reason) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = records_.find(h);
  if (found == records_.end() || found->second.refusal.empty()) return true;
  if (reason) *reason = found->second.refusal;
  return false;
}

std::vector<Handle> Win32DeviceHandles::Forget(Handle h) {
  std::vector<Handle> volumes;
  std::lock_guard<std::mutex> hold(lock_);
  auto found = records_.find(h);
  if (found == records_.end()) return volumes;
  try {
    for (auto& volume : found->second.volumes) volumes.push_back(volume.second);
  } catch (...) {
    // No room to hand them back: released now, a moment before the disk
    // handle closes, when its writes are all done.
    for (auto& volume : found->second.volumes) system_.Close(volume.second);
    volumes.clear();
  }
  records_.erase(found);
  return volumes;
}

void Win32DeviceHandles::Release(const std::vector<Handle>& volumes) {
  for (Handle volume : volumes) system_.Close(volume);
}

std::string Win32DeviceHandles::HeldLetters(Handle h) {
  std::string letters;
  std::lock_guard<std::mutex> hold(lock_);
  auto found = records_.find(h);
  if (found == records_.end()) return letters;
  for (auto& volume : found->second.volumes) letters += volume.first;
  return letters;
}

}  // namespace bv
