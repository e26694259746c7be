/*
 * Turns a sysfs tree of block devices into a list of entries under Windows device names and
 * answers lookups on it. Refresh does the building: it scans the tree, numbers the disks, letters
 * the partitions, lays the stored mappings over the result and then works out which disk holds
 * which volume. Map, ClearMappings and Rebase change only its inputs (the mappings and the two
 * directories) and run it again, so the list is rebuilt whole. The Find methods walk the list from
 * the front, where mapped entries stand, and names are compared in the form CanonicalDeviceName
 * makes.
 */
#include "platform/linux/DeviceTable.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/linux/LinuxSysfs.h"

namespace bv {

namespace {

// The four characters backslash, backslash, dot, backslash.
constexpr char kDevicePrefix[] = "\\\\.\\";

// A string shorter than the prefix compares unequal, so it needs no length check.
bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Kernel names in a human order: "loop2" before "loop10", "sda" before "sdb".
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (da && db) {
      // Two digit runs are compared as numbers but kept as text, so a run of any length cannot
      // overflow.
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      // A run of zeros only has no such position (npos); the minimum then erases the whole run,
      // and zero becomes the empty string, shorter than any other number.
      na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
      // Without leading zeros the longer run is the larger number: "2" and "10" have sizes 1 and
      // 2, so loop2 comes first.
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // One name has run out here; the one with less left goes first, so "sda" comes before "sda1".
  // Names that differ only in leading zeros count as equal.
  return a.size() - i < b.size() - j;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A directory that cannot be opened gives an empty list, not an error. readdir promises no order,
// so the sort is what makes disk numbers and letters repeatable.
std::vector<std::string> ListDirectory(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

// Kernel names with a '!' stand for nodes in a subdirectory of /dev.
std::string NodeName(std::string kernelName) {
  // For example "cciss!c0d0" becomes "cciss/c0d0".
  std::replace(kernelName.begin(), kernelName.end(), '!', '/');
  return kernelName;
}

// An attribute that cannot be read counts as not set.
bool Flag(const std::string& path) {
  std::uint64_t v = 0;
  return ReadSysfsNumber(path, &v) && v != 0;
}

struct Partition {
  std::string name;
  unsigned number;
  dev_t device;
};

}  // namespace

bool CanonicalDeviceName(const std::string& name, std::string* canonical, std::string* reason) {
  std::string n = StartsWith(name, kDevicePrefix) ? name.substr(4) : name;
  // Any letter is taken, A: and B: too; Refresh starts at C:, so those two can only come from a
  // mapping.
  if (n.size() == 2 && std::isalpha(static_cast<unsigned char>(n[0])) && n[1] == ':') {
    *canonical = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(n[0])))) + ":";
    return true;
  }
  auto notADevice = [&] {
    if (reason) *reason = "not a device name (PhysicalDriveN or X:): " + name;
    return false;
  };
  static const char kDisk[] = "physicaldrive";
  const std::size_t prefix = sizeof kDisk - 1;
  // At least one digit and at most nine: nine digits fit a 32-bit long, so the strtol below cannot
  // overflow.
  if (n.size() <= prefix || n.size() > prefix + 9) return notADevice();
  for (std::size_t i = 0; i < prefix; ++i)
    if (std::tolower(static_cast<unsigned char>(n[i])) != kDisk[i]) return notADevice();
  std::string digits = n.substr(prefix);
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return notADevice();
  // One disk must have one spelling, since entries are found by comparing names: "0" passes, "01"
  // does not.
  if (digits.size() > 1 && digits[0] == '0') return notADevice();
  // A higher number would fall among the letters' selectors.
  if (std::strtol(digits.c_str(), nullptr, 10) >= kTableDiskLimit) {
    if (reason)
      *reason = "disk numbers go from 0 to " + std::to_string(kTableDiskLimit - 1) +
                ": PhysicalDrive" + digits;
    return false;
  }
  *canonical = "PhysicalDrive" + digits;
  return true;
}

bool DeviceNameFromPath(const char* path, std::string* name) {
  // strncmp stops at the end of a shorter path, so the offset of 4 is only used when four
  // characters are there.
  if (!path || std::strncmp(path, kDevicePrefix, 4) != 0) return false;
  *name = path + 4;
  return true;
}

DeviceTable& DeviceTable::Instance() {
  static DeviceTable table("/sys/block");
  return table;
}

DeviceTable::DeviceTable(std::string sysBlockDir, std::string devDir)
    : sysBlockDir_(std::move(sysBlockDir)), devDir_(std::move(devDir)) {
  Refresh();
}

void DeviceTable::Refresh() {
  entries_.clear();
  leftOut_.clear();
  // Partitions wait here until the disks are done, because letters are dealt out across all disks
  // in one run.
  std::vector<DeviceEntry> partitions;
  int diskNumber = 0;
  // The machine's own disks come first and loop devices after them, so that
  // attaching a loop device never moves a real disk to another number.
  std::vector<std::string> names = ListDirectory(sysBlockDir_);
  // The split keeps the natural order within both groups: loop2, sda, sdb, loop10 end as sda, sdb,
  // loop2, loop10.
  std::stable_partition(names.begin(), names.end(),
                        [](const std::string& n) { return !StartsWith(n, "loop"); });
  for (const std::string& name : names) {
    const std::string base = sysBlockDir_ + "/" + name;
    if (StartsWith(name, "ram") || StartsWith(name, "zram")) continue;
    if (Flag(base + "/hidden")) continue;
    const bool loop = StartsWith(name, "loop");
    // The kernel shows this attribute only while a file is attached to the loop device.
    if (loop && !Exists(base + "/loop/backing_file")) continue;
    std::uint64_t sectors = 0;
    ReadSysfsNumber(base + "/size", &sectors);
    bool removable = Flag(base + "/removable");
    if (sectors == 0 && !removable) continue;
    dev_t device = 0;
    if (!ReadSysfsDevice(base + "/dev", &device)) continue;
    // Package systems mount their images through read-only loop devices,
    // often dozens of them; none is a disk to copy onto, and listing them
    // would use up the few disk numbers there are.
    if (loop && Flag(base + "/ro")) {
      leftOut_.push_back(name + ": read-only loop device, not listed");
      continue;
    }
    // Going on instead of stopping gives each further disk its own note. Its partitions are read
    // only below, so they drop out with it.
    if (diskNumber >= kTableDiskLimit) {
      leftOut_.push_back(name + ": more than " + std::to_string(kTableDiskLimit) +
                         " disks, not listed");
      continue;
    }

    DeviceEntry disk;
    disk.name = "PhysicalDrive" + std::to_string(diskNumber);
    disk.path = devDir_ + "/" + NodeName(name);
    disk.isDisk = true;
    disk.diskNumber = diskNumber;
    disk.sysfsName = name;
    disk.device = device;
    disk.removable = removable;
    entries_.push_back(disk);

    std::vector<Partition> parts;
    for (const std::string& sub : ListDirectory(base)) {
      std::uint64_t number = 0;
      dev_t partDevice = 0;
      // Only a partition's directory has this attribute; other entries of the disk's directory,
      // such as "queue", are passed over here.
      if (!ReadSysfsNumber(base + "/" + sub + "/partition", &number)) continue;
      if (!ReadSysfsDevice(base + "/" + sub + "/dev", &partDevice)) continue;
      parts.push_back({sub, static_cast<unsigned>(number), partDevice});
    }
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Partition& a, const Partition& b) { return a.number < b.number; });
    for (const Partition& p : parts) {
      // Name and letter stay empty until the letters are dealt out below.
      DeviceEntry v;
      v.path = devDir_ + "/" + NodeName(p.name);
      v.diskNumber = diskNumber;
      v.sysfsName = p.name;
      v.device = p.device;
      v.holderDevice = device;
      v.partitionNumber = p.number;
      v.removable = removable;
      partitions.push_back(v);
    }
    // Reached only by a listed disk, so the automatic numbers have no gaps.
    ++diskNumber;
  }
  char letter = 'C';
  for (DeviceEntry& v : partitions) {
    // C to Z serve 24 partitions; after that the letter stays one past Z, and each further
    // partition gets a note.
    if (letter > 'Z') {
      leftOut_.push_back(v.sysfsName + ": no drive letter left after Z:, not listed");
      continue;
    }
    v.letter = letter++;
    v.name = std::string(1, v.letter) + ":";
    entries_.push_back(v);
  }
  // Mappings go on after the automatic entries, so that they can replace them by name. The links
  // come last because a mapping may have put another device behind a disk's name.
  for (const auto& m : mappings_) ApplyMapping(m.first, m.second);
  LinkVolumesToDisks();
  built_ = true;
}

void DeviceTable::ApplyMapping(const std::string& name, const std::string& path) {
  struct stat st;
  // Leaving here keeps any automatic entry of that name, and the mapping stays stored, so a later
  // Refresh applies it once the path is back.
  if (stat(path.c_str(), &st) != 0) return;
  DeviceEntry e;
  e.name = name;
  e.path = path;
  e.mapped = true;
  // stat follows symbolic links, so a link to a device node gives the number of the device itself.
  if (S_ISBLK(st.st_mode)) {
    e.device = st.st_rdev;
    e.sysfsName = SysfsNameOfDevice(st.st_rdev);
    dev_t disk = 0;
    if (DiskOfPartition(st.st_rdev, &disk)) {
      e.holderDevice = disk;
      std::uint64_t number = 0;
      if (ReadSysfsNumber(SysfsDirOfDevice(st.st_rdev) + "/partition", &number))
        e.partitionNumber = static_cast<unsigned>(number);
      // The flag is read from the holding disk, as Refresh does for its own partitions.
      e.removable = Flag(SysfsDirOfDevice(disk) + "/removable");
    } else {
      e.removable = Flag(SysfsDirOfDevice(st.st_rdev) + "/removable");
    }
  } else if (S_ISREG(st.st_mode)) {
    e.isFile = true;
    e.fileDevice = st.st_dev;
    e.fileInode = st.st_ino;
  } else {
    // Map refuses such a path, but it may have come to lead elsewhere since; the entry it would
    // replace is still in place.
    return;
  }
  // Canonical names: "X:" or "PhysicalDriveN".
  if (name.size() > 2) {
    // Skips the 13 characters of "PhysicalDrive", so "PhysicalDrive7" gives 7. This relies on Map
    // storing canonical names only.
    e.isDisk = true;
    e.diskNumber = static_cast<int>(std::strtol(name.c_str() + 13, nullptr, 10));
  } else {
    e.letter = name[0];
  }
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const DeviceEntry& x) { return x.name == name; }),
                 entries_.end());
  // Mapped entries come first, so that they win lookups by device number.
  entries_.insert(entries_.begin(), e);
}

void DeviceTable::LinkVolumesToDisks() {
  for (DeviceEntry& v : entries_) {
    if (v.isDisk) continue;
    // Drops the number Refresh put in: if PhysicalDrive0 is now mapped to a file, the volumes of
    // the real disk lie on no listed disk and keep -1.
    v.diskNumber = -1;
    if (v.isFile) continue;
    // A whole device under a letter lies on itself.
    dev_t holder = v.holderDevice ? v.holderDevice : v.device;
    // The first match wins, and mapped disks stand first: with PhysicalDrive5 mapped to the disk
    // that is also PhysicalDrive0, its volumes report disk 5.
    for (const DeviceEntry& d : entries_)
      if (d.isDisk && !d.isFile && d.device == holder) {
        v.diskNumber = d.diskNumber;
        break;
      }
  }
}

bool DeviceTable::Map(const std::string& name, const std::string& path, std::string* error) {
  std::string canonical;
  if (!CanonicalDeviceName(name, &canonical, error)) return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (error) *error = "cannot use " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) {
    if (error) *error = path + " is neither a block device nor a regular file";
    return false;
  }
  bool replaced = false;
  // Keeps one mapping per canonical name; mapping "e:" after "E:" changes the path and keeps its
  // place in the order.
  for (auto& m : mappings_)
    if (m.first == canonical) {
      m.second = path;
      replaced = true;
    }
  if (!replaced) mappings_.emplace_back(canonical, path);
  Refresh();
  return true;
}

void DeviceTable::ClearMappings() {
  // The automatic entries that mappings had replaced come back with the rebuild.
  mappings_.clear();
  Refresh();
}

void DeviceTable::Rebase(std::string sysBlockDir, std::string devDir) {
  sysBlockDir_ = std::move(sysBlockDir);
  devDir_ = std::move(devDir);
  // Rebuilds as well, so both directories must be set before this call.
  ClearMappings();
}

const DeviceEntry* DeviceTable::FindByName(const std::string& name) const {
  std::string canonical;
  if (!CanonicalDeviceName(name, &canonical)) return nullptr;
  for (const DeviceEntry& e : entries_)
    if (e.name == canonical) return &e;
  return nullptr;
}

const DeviceEntry* DeviceTable::FindByDevice(dev_t device) const {
  // 0 stands for "no block device" in an entry, so it must not match one.
  if (device == 0) return nullptr;
  for (const DeviceEntry& e : entries_)
    if (!e.isFile && e.device == device) return &e;
  return nullptr;
}

const DeviceEntry* DeviceTable::FindByFile(dev_t fileDevice, ino_t inode) const {
  for (const DeviceEntry& e : entries_)
    if (e.isFile && e.fileDevice == fileDevice && e.fileInode == inode) return &e;
  return nullptr;
}

std::vector<const DeviceEntry*> DeviceTable::Volumes() const {
  std::vector<const DeviceEntry*> out;
  for (const DeviceEntry& e : entries_)
    if (e.letter) out.push_back(&e);
  // Mapped entries stand at the front of the list whatever their letter, so list order is not
  // letter order.
  std::sort(out.begin(), out.end(),
            [](const DeviceEntry* a, const DeviceEntry* b) { return a->letter < b->letter; });
  return out;
}

std::vector<const DeviceEntry*> DeviceTable::Disks() const {
  std::vector<const DeviceEntry*> out;
  for (const DeviceEntry& e : entries_)
    if (e.isDisk) out.push_back(&e);
  // Numbers may have gaps here, since a mapping can name any disk from 0 to 29.
  std::sort(out.begin(), out.end(), [](const DeviceEntry* a, const DeviceEntry* b) {
    return a->diskNumber < b->diskNumber;
  });
  return out;
}

}  // namespace bv
