#include "platform/win32/Win32DeviceHandles.h"

#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Overlapped.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwchar>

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
std::string VolumeRefusal(const std::string& volume, const char* step, std::uint32_t error) {
  std::string words;
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
      error == ERROR_LOCK_VIOLATION) {
    words = "it is in use";
  } else {
    words = Win32SystemErrorText(error);
  }
  return "volume " + volume + " on this disk cannot be " + step + " (" + words + ")";
}

// "E:" for a volume mounted as E:\, else the first folder it is mounted
// in; empty when it is mounted nowhere.
std::string ShownName(const std::wstring& volumeName) {
  DWORD length = 0;
  ::GetVolumePathNamesForVolumeNameW(volumeName.c_str(), nullptr, 0, &length);
  if (length == 0) return std::string();
  std::vector<wchar_t> paths(length + 1, L'\0');
  if (!::GetVolumePathNamesForVolumeNameW(volumeName.c_str(), paths.data(), length, &length))
    return std::string();
  std::string first;
  for (const wchar_t* p = paths.data(); *p; p += std::wcslen(p) + 1) {
    if (p[0] && p[1] == L':' && p[2] == L'\\' && p[3] == L'\0') {
      return std::string{static_cast<char>(p[0]), ':'};
    }
    if (first.empty()) first = Utf8FromWide(p);
  }
  return first;
}

class RealVolumeSystem final : public Win32VolumeSystem {
 public:
  Win32DevicePath Classify(const char* path) override { return ClassifyWin32DevicePath(path); }

  std::vector<Win32Volume> Volumes() override {
    std::vector<Win32Volume> volumes;
    wchar_t name[MAX_PATH + 1] = {};
    HANDLE search = ::FindFirstVolumeW(name, MAX_PATH + 1);
    if (search == INVALID_HANDLE_VALUE) return volumes;
    do {
      // CD drives number their devices apart from the disks, and network
      // and RAM drives lie on no disk of this machine.
      const UINT type = ::GetDriveTypeW(name);
      if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;
      std::wstring wide(name);
      Win32Volume volume;
      volume.shown = ShownName(wide);
      // The final backslash opens the root directory; without it, the volume.
      if (!wide.empty() && wide.back() == L'\\') wide.pop_back();
      volume.name = Utf8FromWide(wide.c_str());
      if (volume.shown.empty()) volume.shown = volume.name;
      try {
        volumes.push_back(std::move(volume));
      } catch (...) {
        break;
      }
    } while (::FindNextVolumeW(search, name, MAX_PATH + 1));
    ::FindVolumeClose(search);
    return volumes;
  }

  bool DisksOfVolume(const Win32Volume& volume, std::vector<std::uint32_t>* disks) override {
    return Win32DisksOfVolume(WideFromUtf8(volume.name.c_str()).c_str(), disks);
  }

  Handle OpenVolume(const Win32Volume& volume) override {
    HANDLE h = ::CreateFileW(WideFromUtf8(volume.name.c_str()).c_str(),
                             GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    return h == nullptr ? kInvalidHandle : reinterpret_cast<Handle>(h);
  }

  bool Control(Handle h, std::uint32_t code) override {
    DWORD returned = 0;
    return Win32DeviceControl(reinterpret_cast<HANDLE>(h), code, nullptr, 0, nullptr, 0,
                              &returned) != FALSE;
  }

  bool IdentifyDisk(Handle h, Win32DiskIdentity* id) override {
    return QueryWin32DiskIdentity(h, id);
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
  const std::vector<Win32Volume> volumes = system_.Volumes();
  for (const Win32Volume& candidate : volumes) {
    const bool held = std::any_of(record.volumes.begin(), record.volumes.end(),
                                  [&candidate](const std::pair<Win32Volume, Handle>& v) {
                                    return v.first.name == candidate.name;
                                  });
    if (held) continue;
    std::vector<std::uint32_t> disks;
    if (!system_.DisksOfVolume(candidate, &disks)) continue;
    if (std::find(disks.begin(), disks.end(), static_cast<std::uint32_t>(record.path.disk)) ==
        disks.end()) {
      continue;
    }
    const Handle volume = system_.OpenVolume(candidate);
    if (!IsValidHandle(volume)) {
      record.refusal = VolumeRefusal(candidate.shown, "opened", system_.LastError());
      return false;
    }
    if (!system_.Control(volume, kFsctlLockVolume)) {
      const std::uint32_t error = system_.LastError();
      system_.Close(volume);
      record.refusal = VolumeRefusal(candidate.shown, "locked", error);
      return false;
    }
    // The lock alone already lets the disk handle write the volume's
    // sectors; the dismount makes the file system read its metadata afresh
    // when the volume comes back, instead of trusting what it cached.
    system_.Control(volume, kFsctlDismountVolume);
    try {
      record.volumes.emplace_back(candidate, volume);
    } catch (...) {
      system_.Close(volume);
      record.refusal = VolumeRefusal(candidate.shown, "locked", ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
  }
  record.refusal.clear();
  return true;
}

bool Win32DeviceHandles::IsListedDisk(Handle h, Record& record) {
  Win32DiskIdentity listed;
  if (!ListedWin32Disk(record.path.disk, &listed)) return true;
  Win32DiskIdentity opened;
  const bool told = system_.IdentifyDisk(h, &opened);
  if (told && SameWin32Disk(listed, opened)) return true;
  const std::string name = "\\\\.\\PhysicalDrive" + std::to_string(record.path.disk);
  record.refusal = name + " is not the disk that was listed: the list showed " +
                   DescribeWin32Disk(listed) + ", " +
                   (told ? "it is " + DescribeWin32Disk(opened) : "it tells no identity");
  return false;
}

bool Win32DeviceHandles::Lock(Handle h, std::string* reason) {
  if (reason) reason->clear();
  std::lock_guard<std::mutex> hold(lock_);
  auto found = records_.find(h);
  if (found == records_.end()) return system_.Control(h, kFsctlLockVolume);
  Record& record = found->second;
  if (record.path.kind == Win32DevicePath::kDisk && record.writes &&
      (!IsListedDisk(h, record) || !LockVolumesOf(record))) {
    if (reason) *reason = record.refusal;
    return false;
  }
  const bool granted = system_.Control(h, kFsctlLockVolume);
  if (granted) record.locked = true;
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
  const Record& record = found->second;
  if (record.path.kind == Win32DevicePath::kDisk && record.writes && record.locked) {
    // The error of a refused request is not the caller's: the handle's
    // close comes next and tells its own.
    const DWORD error = ::GetLastError();
    system_.Control(h, kIoctlDiskUpdateProperties);
    ::SetLastError(error);
  }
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

std::string Win32DeviceHandles::HeldVolumes(Handle h) {
  std::string shown;
  std::lock_guard<std::mutex> hold(lock_);
  auto found = records_.find(h);
  if (found == records_.end()) return shown;
  for (auto& volume : found->second.volumes) {
    if (!shown.empty()) shown += ' ';
    shown += volume.first.shown;
  }
  return shown;
}

}  // namespace bv
