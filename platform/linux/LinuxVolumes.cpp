// The lettered volumes of the Linux platform: the device table's, described
// from sysfs, libblkid, /proc/self/mountinfo and statvfs.
#include "platform/linux/LinuxVolumes.h"

#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/DeviceTable.h"
#include "platform/linux/LinuxSysfs.h"

namespace bv {

namespace {

// File-system flags as Windows reports them for comparable file systems.
constexpr std::uint32_t kCaseSensitiveSearch = 0x1;
constexpr std::uint32_t kCasePreservedNames = 0x2;
constexpr std::uint32_t kUnicodeOnDisk = 0x4;
constexpr std::uint32_t kPersistentAcls = 0x8;
constexpr std::uint32_t kReadOnlyVolume = 0x80000;

// The sysfs directory of the disk that holds the volume (or of the device
// itself when it is whole).
std::string DiskSysfsDir(const DeviceEntry& e) {
  return SysfsDirOfDevice(e.holderDevice ? e.holderDevice : e.device);
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Whether a block volume has no medium (a card reader or an optical drive
// without one reports a size of 0).
bool NoMedium(const DeviceEntry& e) {
  if (e.isFile) return false;
  std::uint64_t sectors = 0;
  return ReadSysfsNumber(SysfsDirOfDevice(e.device) + "/size", &sectors) && sectors == 0;
}

std::uint64_t VolumeBytes(const DeviceEntry& e) {
  if (e.isFile) {
    struct stat st;
    return stat(e.path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  std::uint64_t sectors = 0;
  ReadSysfsNumber(SysfsDirOfDevice(e.device) + "/size", &sectors);
  return sectors * 512u;  // sysfs counts 512-byte units whatever the sector size
}

std::uint32_t SectorSize(const DeviceEntry& e) {
  std::uint64_t size = 0;
  if (!e.isFile && ReadSysfsNumber(DiskSysfsDir(e) + "/queue/logical_block_size", &size) &&
      size >= 512 && size <= 65536)
    return static_cast<std::uint32_t>(size);
  return 512;
}

// Undoes the octal escapes (\040 for a blank) of /proc/self/mountinfo.
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() + 0 && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Every mount of the volume, in the mount table's order, each with whether
// it mounts the whole file system (root "/") rather than a part of it.
// Matched by device number, or by the mount source for file systems that
// report a device number of their own.
std::vector<std::pair<std::string, bool>> MountsOf(const DeviceEntry& e) {
  std::vector<std::pair<std::string, bool>> mounts;
  if (e.isFile || !e.device) return mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    unsigned int maj = 0, min = 0;
    char root[4096], point[4096];
    if (std::sscanf(line.c_str(), "%*u %*u %u:%u %4095s %4095s", &maj, &min, root, point) != 4)
      continue;
    bool match = makedev(maj, min) == e.device;
    if (!match) {
      std::size_t dash = line.find(" - ");
      char type[256], source[4096];
      if (dash != std::string::npos &&
          std::sscanf(line.c_str() + dash + 3, "%255s %4095s", type, source) == 2)
        match = Unescape(source) == e.path;
    }
    if (match) mounts.emplace_back(Unescape(point), std::strcmp(root, "/") == 0);
  }
  return mounts;
}

// Where the volume is mounted: the first mount of its whole file system,
// else any mount of it.
bool MountPointOf(const DeviceEntry& e, std::string* mountPoint) {
  const auto mounts = MountsOf(e);
  for (const auto& m : mounts) {
    if (!m.second) continue;
    *mountPoint = m.first;
    return true;
  }
  if (mounts.empty()) return false;
  *mountPoint = mounts.front().first;
  return true;
}

// The 32-bit serial of a UUID text: its last eight hex digits. That is the
// whole volume id of FAT and exFAT ("1234-ABCD"), the low half of NTFS's
// 64-bit one, and the low 32 bits of a 128-bit UUID.
std::uint32_t SerialOfUuid(const char* uuid) {
  std::string hex;
  for (const char* p = uuid; p && *p; ++p)
    if (std::isxdigit(static_cast<unsigned char>(*p))) hex += *p;
  if (hex.size() > 8) hex.erase(0, hex.size() - 8);
  return hex.empty() ? 0 : static_cast<std::uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
}

std::uint32_t FlagsOf(const std::string& type, const DeviceEntry& e) {
  std::uint32_t flags;
  if (type == "vfat" || type == "exfat" || type == "msdos")
    flags = kCasePreservedNames | kUnicodeOnDisk;
  else if (type == "ntfs" || type == "ntfs3")
    flags = kCasePreservedNames | kUnicodeOnDisk | kPersistentAcls;
  else
    flags = kCaseSensitiveSearch | kCasePreservedNames | kUnicodeOnDisk | kPersistentAcls;
  std::uint64_t ro = 0;
  if (!e.isFile && ReadSysfsNumber(SysfsDirOfDevice(e.device) + "/ro", &ro) && ro)
    flags |= kReadOnlyVolume;
  return flags;
}

std::uint32_t DriveTypeOf(const DeviceEntry& e) {
  if (e.isFile) return kDriveFixed;
  std::string disk = SysfsNameOfDevice(e.holderDevice ? e.holderDevice : e.device);
  std::string scsiType;
  ReadSysfsLine(DiskSysfsDir(e) + "/device/type", &scsiType);
  if (StartsWith(disk, "sr") || scsiType == "5") return kDriveCdrom;
  if (StartsWith(disk, "ram") || StartsWith(disk, "zram") || StartsWith(disk, "brd"))
    return kDriveRamdisk;
  std::uint64_t removable = 0;
  if (e.removable || (ReadSysfsNumber(DiskSysfsDir(e) + "/removable", &removable) && removable))
    return kDriveRemovable;
  return kDriveFixed;
}

// Label, serial, file system and flags from the one file system libblkid
// finds on the volume. False when it finds none, two that claim it, or
// cannot read the device; *noMedium then says whether the device has no
// medium to read.
bool DescribeFileSystem(const DeviceEntry& e, CatalogVolume* v, bool* noMedium) {
  *noMedium = false;
  errno = 0;
  blkid_probe probe = blkid_new_probe_from_filename(e.path.c_str());
  if (!probe) {
    *noMedium = errno == ENOMEDIUM;
    return false;
  }
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe,
                                    BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
  const int rc = blkid_do_safeprobe(probe);
  if (rc != 0) {
    blkid_free_probe(probe);
    return false;
  }
  const char* value = nullptr;
  std::string type, label, uuid;
  if (blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0 && value) type = value;
  if (blkid_probe_lookup_value(probe, "LABEL", &value, nullptr) == 0 && value) label = value;
  if (blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 && value) uuid = value;
  blkid_free_probe(probe);
  v->described = true;
  v->label = label;
  v->fileSystem = type;
  v->serial = SerialOfUuid(uuid.c_str());
  v->flags = FlagsOf(type, e);
  return true;
}

std::uint32_t Clamp32(std::uint64_t v) {
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

// The space figures: the free space from statvfs where the volume is
// mounted, its size always the block layer's (a file system may be smaller
// than its partition, and the partition is what a job reads or writes); an
// unmounted one reports no free space (0), counted in one-sector clusters.
void MeasureSpace(const DeviceEntry& e, bool mounted, const std::string& mountPoint,
                  CatalogVolume* v) {
  v->bytesPerSector = SectorSize(e);
  struct statvfs fs;
  if (mounted && statvfs(mountPoint.c_str(), &fs) == 0) {
    std::uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    v->sectorsPerCluster =
        unit >= v->bytesPerSector ? static_cast<std::uint32_t>(unit / v->bytesPerSector) : 1;
    v->freeClusters = Clamp32(fs.f_bavail);
    v->totalClusters = Clamp32(fs.f_blocks);
    v->freeBytesAvailable = static_cast<std::uint64_t>(fs.f_bavail) * unit;
    v->totalBytes = VolumeBytes(e);
    v->totalFreeBytes = static_cast<std::uint64_t>(fs.f_bfree) * unit;
  } else {
    std::uint64_t bytes = VolumeBytes(e);
    v->sectorsPerCluster = 1;
    v->freeClusters = 0;
    v->totalClusters = Clamp32(bytes / v->bytesPerSector);
    v->freeBytesAvailable = 0;
    v->totalBytes = bytes;
    v->totalFreeBytes = 0;
  }
}

}  // namespace

std::vector<std::string> MountPointsOf(const DeviceEntry& e) {
  std::vector<std::string> points;
  for (const auto& m : MountsOf(e)) points.push_back(m.first);
  return points;
}

std::uint64_t BlockLayerBytes(const DeviceEntry& e) { return VolumeBytes(e); }

CatalogVolume DescribeLinuxVolume(const DeviceEntry& e) {
  CatalogVolume v;
  v.letter = e.letter;
  v.driveType = DriveTypeOf(e);
  v.disk = e.diskNumber;
  std::string mountPoint;
  const bool mounted = MountPointOf(e, &mountPoint);
  v.mount = e.isFile ? MountState::kUnknown : mounted ? MountState::kMounted
                                                      : MountState::kNotMounted;
  v.serial = 0xFFFFFFFFu;
  // A drive without a medium has nothing to describe or measure.
  if (NoMedium(e)) return v;
  bool noMedium = false;
  if (!DescribeFileSystem(e, &v, &noMedium) && noMedium) return v;
  MeasureSpace(e, mounted, mountPoint, &v);
  return v;
}

}  // namespace bv
