/*
 * Answers the catalog's questions about volumes and disks from the process-wide device table,
 * asking it anew on each call and keeping nothing itself. Disk texts come from sysfs attributes
 * or, for a file standing in for a disk, from its name. A disk's size is taken from the block
 * layer first, and the device or file is opened only when that gives nothing.
 */
#include "platform/linux/LinuxCatalog.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/linux/LinuxSysfs.h"
#include "platform/linux/LinuxVolumes.h"

namespace bv {

namespace {

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// A missing attribute and a blank one both give the empty string, so callers test for that alone.
// The trim matters because SCSI names come padded with blanks.
std::string Attribute(const std::string& path) {
  std::string text;
  return ReadSysfsLine(path, &text) ? Trim(text) : std::string();
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void DescribeLinuxDisk(const DeviceEntry& d, std::string* model, std::string* revision) {
  // Cleared first, since a file returns early and has no revision.
  model->clear();
  revision->clear();
  if (d.isFile) {
    *model = "File " + BaseName(d.path);
    return;
  }
  std::string dir = SysfsDirOfDevice(d.device);
  std::string vendor = Attribute(dir + "/device/vendor");
  std::string name = Attribute(dir + "/device/model");
  if (vendor == "ATA" || vendor.compare(0, 2, "0x") == 0) vendor.clear();
  *model = vendor.empty() ? name : name.empty() ? vendor : vendor + " " + name;
  *revision = Attribute(dir + "/device/rev");
  // NVMe disks give their revision under this name.
  if (revision->empty()) *revision = Attribute(dir + "/device/firmware_rev");
  // Neither vendor nor model was found. A loop device over /images/a.img becomes "Loop a.img".
  if (model->empty()) {
    std::string backing = Attribute(dir + "/loop/backing_file");
    *model = !backing.empty() ? "Loop " + BaseName(backing) : d.sysfsName;
  }
}

bool MeasureLinuxDevice(const DeviceEntry& d, std::uint64_t* size) {
  int fd;
  do {
    fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  // Checks the open descriptor, not the path, so the thing checked is the very thing measured.
  bool ok = fstat(fd, &st) == 0;
  // Measured only as the device or file the table names: a path (or a
  // link on it) that now leads elsewhere measures nothing.
  if (ok && d.isFile) {
    // Device and inode together identify the file; another file put under the same name fails
    // here.
    ok = S_ISREG(st.st_mode) && st.st_dev == d.fileDevice && st.st_ino == d.fileInode;
    if (ok) *size = static_cast<std::uint64_t>(st.st_size);
  } else if (ok) {
    std::uint64_t length = 0;
    // An entry without a device number accepts any block device. The size is written only on
    // success.
    ok = S_ISBLK(st.st_mode) && (d.device == 0 || st.st_rdev == d.device) &&
         ioctl(fd, BLKGETSIZE64, &length) == 0;
    if (ok) *size = length;
  }
  ::close(fd);
  return ok;
}

std::vector<CatalogVolume> LinuxCatalog::Volumes() {
  std::vector<CatalogVolume> out;
  for (const DeviceEntry* v : DeviceTable::Instance().Volumes()) out.push_back(DescribeLinuxVolume(*v));
  return out;
}

int LinuxCatalog::DiskCount() {
  // Starting at -1 makes an empty table count 0 disks.
  int highest = -1;
  for (const DeviceEntry* d : DeviceTable::Instance().Disks())
    if (d->diskNumber > highest) highest = d->diskNumber;
  return highest + 1;
}

CatalogDisk LinuxCatalog::Disk(int number) {
  CatalogDisk disk;
  disk.number = number;
  // A number without a disk, such as a gap counted by DiskCount, matches nothing and returns with
  // only its number filled in.
  for (const DeviceEntry* d : DeviceTable::Instance().Disks()) {
    if (d->diskNumber != number) continue;
    DescribeLinuxDisk(*d, &disk.model, &disk.revision);
    // The block layer tells a disk's length without opening it, so that a
    // user without the rights to open the disk still sees its size; a
    // device that reports none (a reader without a medium) is asked itself.
    const std::uint64_t sysfsBytes = d->isFile ? 0 : BlockLayerBytes(*d);
    // Files were given 0 above, so they are measured by opening them.
    if (sysfsBytes > 0) {
      disk.size = sysfsBytes;
      disk.measured = true;
    } else {
      // On failure the disk is still returned with its model, marked as not measured.
      disk.measured = MeasureLinuxDevice(*d, &disk.size);
    }
    break;
  }
  return disk;
}

}  // namespace bv
