// The storage port's devices and its questions about names.
#include "platform/linux/LinuxStorage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/DeviceTable.h"
#include "platform/linux/LinuxFiles.h"
#include "platform/linux/LinuxHandles.h"
#include "platform/linux/LinuxInUse.h"
#include "platform/linux/LinuxNewFiles.h"
#include "platform/linux/LinuxSysfs.h"

namespace bv {

namespace {

// The table entry of a device name; null for a path that is no device name
// (*isName false) and for a name the table lacks.
const DeviceEntry* EntryOf(const std::string& path, bool* isName) {
  std::string name;
  *isName = DeviceNameFromPath(path.c_str(), &name);
  // The entry belongs to the table; callers here only read it.
  return *isName ? DeviceTable::Instance().FindByName(name) : nullptr;
}

}  // namespace

Result<BlockDevice> LinuxStorage::OpenDevice(const std::string& path, DevicePurpose purpose) {
  // Worked out before the open, so that a failed open can name the device as well.
  const std::string device = DescribeDevice(path);
  LinuxFailure why;
  std::shared_ptr<OpenFile> file = OpenLinuxFile(path.c_str(), LinuxModeFor(purpose), &why);
  if (!file) return Result<BlockDevice>::Failed(LinuxError(why, "open", path, device));
  return Result<BlockDevice>::Of(BlockDevice(path, MakeLinuxDevice(std::move(file), path, device)));
}

SystemError LinuxStorage::RenameReplace(const std::string& from, const std::string& to) {
  bool aboutTarget = false;
  // RenameOver tells through `aboutTarget` which of the two names its failure concerns, and the
  // error carries that one.
  const LinuxFailure why = RenameOver(from.c_str(), to.c_str(), &aboutTarget);
  return LinuxError(why, "rename", aboutTarget ? to : from);
}

SystemError LinuxStorage::Remove(const std::string& path) {
  return LinuxError(RemovePlainFile(path.c_str()), "remove", path);
}

SystemError LinuxStorage::RemoveStale(const std::string& prefix,
                                      const std::function<bool(const std::string&)>& spare) {
  if (RemoveStaleUniqueFiles(prefix, spare)) return SystemError();
  // The false answer does not say which file was held, so the error names the prefix. EWOULDBLOCK
  // is the errno flock(2) gives for a lock held elsewhere.
  return LinuxError(LinuxFailure::Of(LinuxCause::kShared, EWOULDBLOCK), "remove", prefix);
}

PathKind LinuxStorage::KindOf(const std::string& path) {
  return LinuxQueryPathKind(path.c_str());
}

Result<DeviceIdentity> LinuxStorage::IdentityOf(const std::string& path) {
  bool isName = false;
  const DeviceEntry* e = EntryOf(path, &isName);
  // A device name missing from the table ends here; otherwise it would be looked up as a file path
  // below.
  if (isName && !e)
    return Result<DeviceIdentity>::Failed(ErrnoError(ENOENT, "identify", path));
  const std::string node = e ? e->path : path;
  DeviceIdentity id{};
  int error = 0;
  if (NodeIdentity(node, &id, &error)) return Result<DeviceIdentity>::Of(id);
  // NodeIdentity can fail without an errno. `error` is then still 0, and the cause becomes that
  // the node is not a device.
  const LinuxFailure why =
      error ? LinuxFailure::Errno(error) : LinuxFailure::Of(LinuxCause::kNotADevice);
  // The node is added only when a device name was translated; for a plain path it would repeat
  // `path`.
  return Result<DeviceIdentity>::Failed(LinuxError(why, "identify", path, e ? node : ""));
}

std::string LinuxStorage::DescribeDevice(const std::string& path) {
  bool isName = false;
  const DeviceEntry* e = EntryOf(path, &isName);
  // For a device name the table alone decides, and the file system is not asked. An empty result
  // means there is nothing to add to the name given.
  if (isName) return e ? e->path : std::string();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::string();
  std::string kernel = SysfsNameOfDevice(st.st_rdev);
  if (kernel.empty()) return std::string();
  // Kernel names with a '!' stand for nodes in a folder of /dev.
  std::replace(kernel.begin(), kernel.end(), '!', '/');
  // For example, the kernel name cciss!c0d0 becomes /dev/cciss/c0d0. If that is what the caller
  // passed, the result is empty.
  const std::string node = "/dev/" + kernel;
  return node == path ? std::string() : node;
}

SystemError LinuxStorage::InUse(const std::string& path) {
  bool isName = false;
  const DeviceEntry* e = EntryOf(path, &isName);
  if (isName && !e) return SystemError();
  // A table entry is probed together with the device number recorded for it, a bare path by the
  // path alone.
  const StorageUse use = e ? NodeWriteUse(e->path, e->device) : NodeWriteUse(path);
  if (use == StorageUse::kFree) return SystemError();
  // Any use other than the system's counts as another program's claim; both carry EBUSY, and the
  // cause keeps them apart.
  const LinuxCause cause =
      use == StorageUse::kUsedBySystem ? LinuxCause::kUsedBySystem : LinuxCause::kClaimed;
  return LinuxError(LinuxFailure::Of(cause, EBUSY), "write", path, DescribeDevice(path));
}

}  // namespace bv
