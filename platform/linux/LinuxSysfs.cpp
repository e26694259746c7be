/*
 * Answers questions about block devices, given by device number, from sysfs, the process's mount
 * table and the swap list. The sysfs lookups start from the /sys/dev/block/MAJ:MIN link, whose
 * target's place in the tree ties a partition to its disk; the wider in-use check and the loop
 * lookup step between the two that way. Nothing is cached, so an answer holds for the moment it
 * was read. A source that cannot be opened counts as showing no use, so false means that no use
 * was found.
 */
#include "platform/linux/LinuxSysfs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace bv {

bool ReadSysfsLine(const std::string& path, std::string* text) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  // An empty file fails here, while a file holding just a line break gives true with empty text.
  if (!std::getline(in, line)) return false;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  *text = line;
  return true;
}

bool ReadSysfsNumber(const std::string& path, std::uint64_t* value) {
  std::string text;
  if (!ReadSysfsLine(path, &text) || text.empty()) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // The number must reach the end of the text: 512 passes, 512k stops at the k and is refused.
  if (end == text.c_str() || *end != '\0') return false;
  *value = v;
  return true;
}

bool ReadSysfsDevice(const std::string& path, dev_t* device) {
  std::string text;
  if (!ReadSysfsLine(path, &text)) return false;
  unsigned int major = 0, minor = 0;
  char tail = 0;
  // The third conversion catches leftovers: 8:1 fills two values and passes, 8:1x fills three and
  // is refused.
  if (std::sscanf(text.c_str(), "%u:%u%c", &major, &minor, &tail) != 2) return false;
  *device = makedev(major, minor);
  return true;
}

std::string SysfsDirOfDevice(dev_t device) {
  return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

std::string SysfsNameOfDevice(dev_t device) {
  char resolved[PATH_MAX];
  if (!realpath(SysfsDirOfDevice(device).c_str(), resolved)) return std::string();
  const char* slash = std::strrchr(resolved, '/');
  return slash ? std::string(slash + 1) : std::string(resolved);
}

bool DiskOfPartition(dev_t partition, dev_t* disk) {
  // This path is a symbolic link and is followed before the ".." below, which therefore reaches
  // the disk's directory and not /sys/dev/block.
  std::string dir = SysfsDirOfDevice(partition);
  struct stat st;
  if (stat((dir + "/partition").c_str(), &st) != 0) return false;
  // A partition's sysfs directory lies inside its disk's.
  return ReadSysfsDevice(dir + "/../dev", disk);
}

std::vector<dev_t> PartitionsOfDisk(dev_t disk) {
  std::vector<dev_t> result;
  std::string dir = SysfsDirOfDevice(disk);
  DIR* d = opendir(dir.c_str());
  if (!d) return result;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string sub = dir + "/" + e->d_name;
    struct stat st;
    if (stat((sub + "/partition").c_str(), &st) != 0) continue;
    dev_t part = 0;
    if (ReadSysfsDevice(sub + "/dev", &part)) result.push_back(part);
  }
  closedir(d);
  return result;
}

namespace {

bool Mounted(dev_t device) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Fields: id parent major:minor root mountpoint ...
    unsigned int major = 0, minor = 0;
    if (std::sscanf(line.c_str(), "%*u %*u %u:%u", &major, &minor) == 2 &&
        makedev(major, minor) == device)
      return true;
  }
  return false;
}

bool ActiveSwap(dev_t device) {
  std::ifstream in("/proc/swaps");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::string path = line.substr(0, line.find_first_of(" \t"));
    struct stat st;
    // st_rdev is the device the node stands for; st_dev would be the filesystem the node lies on.
    // A swap file is no block device and never matches.
    if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
        st.st_rdev == device)
      return true;
  }
  return false;
}

bool HasHolders(dev_t device) {
  DIR* d = opendir((SysfsDirOfDevice(device) + "/holders").c_str());
  if (!d) return false;
  bool any = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') {
      any = true;
      break;
    }
  }
  closedir(d);
  return any;
}

}  // namespace

bool BlockDeviceInUse(dev_t device) {
  return Mounted(device) || ActiveSwap(device) || HasHolders(device);
}

bool BlockDeviceOrRelativesInUse(dev_t device) {
  if (BlockDeviceInUse(device)) return true;
  dev_t disk = 0;
  // For a partition its sibling partitions are not asked: 8:1 looks at 8:1 and 8:0, not at 8:2.
  if (DiskOfPartition(device, &disk)) return BlockDeviceInUse(disk);
  for (dev_t part : PartitionsOfDisk(device))
    if (BlockDeviceInUse(part)) return true;
  return false;
}

std::string LoopBackingPath(dev_t device) {
  dev_t disk = 0;
  // The backing_file attribute belongs to the whole loop device, so loop3p1 is looked up through
  // loop3.
  if (DiskOfPartition(device, &disk)) device = disk;
  std::string backing;
  if (!ReadSysfsLine(SysfsDirOfDevice(device) + "/loop/backing_file", &backing)) return "";
  return backing;
}

}  // namespace bv
