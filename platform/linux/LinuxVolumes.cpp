// Volume queries of the Linux platform. Lettered volumes are the device
// table's; their type comes from sysfs, their label, serial and file-system
// name from libblkid, and their free space from statvfs of the mount point.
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

#include "platform/linux/DeviceTable.h"
#include "platform/linux/LinuxErrors.h"
#include "platform/linux/LinuxSysfs.h"

namespace bv {

namespace {

constexpr std::uint32_t kErrorUnrecognizedVolume = 1005;

// File-system flags as Windows reports them for comparable file systems.
constexpr std::uint32_t kCaseSensitiveSearch = 0x1;
constexpr std::uint32_t kCasePreservedNames = 0x2;
constexpr std::uint32_t kUnicodeOnDisk = 0x4;
constexpr std::uint32_t kPersistentAcls = 0x8;
constexpr std::uint32_t kReadOnlyVolume = 0x80000;

// The table entry of a root "C:\" ("C:" and "c:/" too), or null.
const DeviceEntry* VolumeOf(const char* root) {
  if (!root) return nullptr;
  std::string name = root;
  while (!name.empty() && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  std::string canonical;
  if (!CanonicalDeviceName(name, &canonical) || canonical.size() != 2) return nullptr;
  const DeviceEntry* e = DeviceTable::Instance().FindByName(canonical);
  return e && !e->isDisk ? e : nullptr;
}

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

// The volume of a root that a query can read: null with the last error set
// for an unknown root (3) or a drive without a medium (21).
const DeviceEntry* ReadyVolumeOf(const char* root) {
  const DeviceEntry* e = VolumeOf(root);
  if (!e) {
    SetLinuxLastError(kErrorPathNotFound);
    return nullptr;
  }
  if (NoMedium(*e)) {
    SetLinuxLastError(kErrorNotReady);
    return nullptr;
  }
  return e;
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

void CopyOut(char* out, std::uint32_t size, const std::string& text) {
  if (!out || size == 0) return;
  std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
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

// Where the volume is mounted: the first mount of its whole file system
// (root "/"), else any mount of it. Matched by device number, or by the
// mount source for file systems that report a device number of their own.
bool MountPointOf(const DeviceEntry& e, std::string* mountPoint) {
  if (e.isFile || !e.device) return false;
  std::ifstream in("/proc/self/mountinfo");
  std::string line, any;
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
    if (!match) continue;
    if (std::strcmp(root, "/") == 0) {
      *mountPoint = Unescape(point);
      return true;
    }
    if (any.empty()) any = Unescape(point);
  }
  if (any.empty()) return false;
  *mountPoint = any;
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

}  // namespace

std::uint32_t LinuxGetLogicalDriveStrings(std::uint32_t bufferSize, char* buffer) {
  std::string all;
  for (const DeviceEntry* v : DeviceTable::Instance().Volumes()) {
    if (!v->letter) continue;
    all += v->letter;
    all += ":\\";
    all += '\0';
  }
  std::uint32_t length = static_cast<std::uint32_t>(all.size());
  // Too small: the size needed, with the closing NUL, and nothing written.
  if (!buffer || length + 1 > bufferSize) return length + 1;
  std::memcpy(buffer, all.data(), all.size());
  buffer[all.size()] = '\0';
  SetLinuxLastError(kErrorSuccess);
  return length;
}

std::uint32_t LinuxGetDriveType(const char* root) {
  const DeviceEntry* e = VolumeOf(root);
  if (!e) return kDriveNoRootDir;
  if (e->isFile) return kDriveFixed;
  std::string disk = SysfsNameOfDevice(e->holderDevice ? e->holderDevice : e->device);
  std::string scsiType;
  ReadSysfsLine(DiskSysfsDir(*e) + "/device/type", &scsiType);
  if (StartsWith(disk, "sr") || scsiType == "5") return kDriveCdrom;
  if (StartsWith(disk, "ram") || StartsWith(disk, "zram") || StartsWith(disk, "brd"))
    return kDriveRamdisk;
  std::uint64_t removable = 0;
  if (e->removable ||
      (ReadSysfsNumber(DiskSysfsDir(*e) + "/removable", &removable) && removable))
    return kDriveRemovable;
  return kDriveFixed;
}

bool LinuxGetVolumeInformation(const char* root, char* label, std::uint32_t labelSize,
                               std::uint32_t* serial, std::uint32_t* maxComponent,
                               std::uint32_t* flags, char* fsName, std::uint32_t fsNameSize) {
  const DeviceEntry* e = ReadyVolumeOf(root);
  if (!e) return false;
  errno = 0;
  blkid_probe probe = blkid_new_probe_from_filename(e->path.c_str());
  if (!probe) {
    int err = errno;
    SetLinuxLastError(err ? Win32ErrorFromErrno(err) : kErrorIoDevice);
    return false;
  }
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe,
                                    BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
  int rc = blkid_do_safeprobe(probe);
  if (rc != 0) {
    blkid_free_probe(probe);
    // 1: nothing found; -2: two file systems claim it. Windows calls such a
    // volume unrecognised. -1: the device could not be read.
    SetLinuxLastError(rc == -1 ? kErrorIoDevice : kErrorUnrecognizedVolume);
    return false;
  }
  const char* value = nullptr;
  std::string type, text, uuid;
  if (blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0 && value) type = value;
  if (blkid_probe_lookup_value(probe, "LABEL", &value, nullptr) == 0 && value) text = value;
  if (blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 && value) uuid = value;
  blkid_free_probe(probe);
  CopyOut(label, labelSize, text);
  CopyOut(fsName, fsNameSize, type);
  if (serial) *serial = SerialOfUuid(uuid.c_str());
  if (maxComponent) *maxComponent = 255;
  if (flags) *flags = FlagsOf(type, *e);
  SetLinuxLastError(kErrorSuccess);
  return true;
}

namespace {

// Free-space figures of a volume: from statvfs where it is mounted; an
// unmounted one reports its size with no free space known (0), counted in
// one-sector clusters.
struct Space {
  std::uint32_t bytesPerSector, sectorsPerCluster, freeClusters, totalClusters;
  std::uint64_t freeAvailable, totalBytes, totalFree;
};

std::uint32_t Clamp32(std::uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

bool VolumeSpace(const char* root, Space* s) {
  const DeviceEntry* e = ReadyVolumeOf(root);
  if (!e) return false;
  s->bytesPerSector = SectorSize(*e);
  std::string mountPoint;
  struct statvfs fs;
  if (MountPointOf(*e, &mountPoint) && statvfs(mountPoint.c_str(), &fs) == 0) {
    std::uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    s->sectorsPerCluster =
        unit >= s->bytesPerSector ? static_cast<std::uint32_t>(unit / s->bytesPerSector) : 1;
    s->freeClusters = Clamp32(fs.f_bavail);
    s->totalClusters = Clamp32(fs.f_blocks);
    s->freeAvailable = static_cast<std::uint64_t>(fs.f_bavail) * unit;
    s->totalBytes = static_cast<std::uint64_t>(fs.f_blocks) * unit;
    s->totalFree = static_cast<std::uint64_t>(fs.f_bfree) * unit;
  } else {
    std::uint64_t bytes = VolumeBytes(*e);
    s->sectorsPerCluster = 1;
    s->freeClusters = 0;
    s->totalClusters = Clamp32(bytes / s->bytesPerSector);
    s->freeAvailable = 0;
    s->totalBytes = bytes;
    s->totalFree = 0;
  }
  SetLinuxLastError(kErrorSuccess);
  return true;
}

}  // namespace

bool LinuxGetDiskFreeSpace(const char* root, std::uint32_t* sectorsPerCluster,
                           std::uint32_t* bytesPerSector, std::uint32_t* freeClusters,
                           std::uint32_t* totalClusters) {
  Space s;
  if (!VolumeSpace(root, &s)) return false;
  if (sectorsPerCluster) *sectorsPerCluster = s.sectorsPerCluster;
  if (bytesPerSector) *bytesPerSector = s.bytesPerSector;
  if (freeClusters) *freeClusters = s.freeClusters;
  if (totalClusters) *totalClusters = s.totalClusters;
  return true;
}

bool LinuxGetDiskFreeSpaceEx(const char* root, std::uint64_t* freeAvailable,
                             std::uint64_t* totalBytes, std::uint64_t* totalFree) {
  Space s;
  if (!VolumeSpace(root, &s)) return false;
  if (freeAvailable) *freeAvailable = s.freeAvailable;
  if (totalBytes) *totalBytes = s.totalBytes;
  if (totalFree) *totalFree = s.totalFree;
  return true;
}

}  // namespace bv
