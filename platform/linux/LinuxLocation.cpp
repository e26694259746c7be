// Where a file lies: its filesystem's block device, found in the device table.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/linux/DeviceTable.h"
#include "platform/linux/LinuxDevices.h"
#include "platform/linux/LinuxSysfs.h"

namespace bv {

// Writing the device writes the file, and the other way round. A loop
// device listed by itself and mapped by a name of the user's is told by the
// mapped name, as FindByDevice tells it: that is the name a job is given.
const DeviceEntry* LoopEntryOverFile(dev_t fileDevice, ino_t inode) {
  const DeviceTable& table = DeviceTable::Instance();
  const DeviceEntry* found = nullptr;
  for (const DeviceEntry* d : table.Disks()) {
    if (d->isFile || d->device == 0) continue;
    const std::string backing = LoopBackingPath(d->device);
    if (backing.empty()) continue;
    struct stat st;
    if (stat(backing.c_str(), &st) != 0 || st.st_dev != fileDevice || st.st_ino != inode) continue;
    if (d->mapped) return d;
    if (!found) found = d;
  }
  return found;
}

namespace {

bool Report(const DeviceEntry& e, PathLocation* where) {
  where->letter = e.letter;
  where->disk = e.diskNumber;
  return true;
}

std::string ParentDirectory(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

}  // namespace

bool LinuxQueryPathLocation(const char* path, PathLocation* where) {
  if (!path || !*path || !where) return false;
  struct stat st;
  if (stat(path, &st) != 0) {
    // A file yet to be made lies where its directory lies.
    if (errno != ENOENT || stat(ParentDirectory(path).c_str(), &st) != 0) return false;
  } else if (S_ISREG(st.st_mode)) {
    if (const DeviceEntry* e = DeviceTable::Instance().FindByFile(st.st_dev, st.st_ino))
      return Report(*e, where);
    // The file behind a loop device lies on that device as much as on the
    // filesystem that holds it; the loop device is the one a job may write.
    if (const DeviceEntry* e = LoopEntryOverFile(st.st_dev, st.st_ino)) return Report(*e, where);
  }
  const DeviceTable& table = DeviceTable::Instance();
  // A device node names the device itself, not the filesystem holding /dev.
  dev_t device = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
  if (const DeviceEntry* e = table.FindByDevice(device)) return Report(*e, where);
  // A partition without a letter still lies on its disk.
  dev_t disk = 0;
  if (DiskOfPartition(device, &disk))
    if (const DeviceEntry* d = table.FindByDevice(disk))
      if (d->isDisk) {
        where->letter = 0;
        where->disk = d->diskNumber;
        return true;
      }
  return false;
}

int LinuxQueryDiskOfVolume(char letter) {
  const DeviceEntry* e = DeviceTable::Instance().FindByName(std::string(1, letter) + ":");
  return e && e->letter ? e->diskNumber : -1;
}

}  // namespace bv
