// The device catalog: what the system tells of its lettered volumes and its
// physical disks, the facts the drive list is made of. It only looks: it
// writes nothing, locks nothing and keeps nothing open.
//
// Three implementations exist: Win32 (the drive strings, the volume and
// free-space queries, the disk enumeration in the registry), Linux (the
// device table, sysfs, libblkid, statvfs; drive letters and disk numbers
// are the table's names) and Scripted (tests: the facts as a test sets
// them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bv {

// Whether a file system of the volume is mounted. Windows cannot tell that
// without locking the volume, which would dismount it: there it is kUnknown.
enum class MountState : std::uint8_t { kUnknown, kNotMounted, kMounted };

// One lettered volume.
struct CatalogVolume {
  char letter = 0;  // 'C'; its root is "C:\"
  // The drive type in the values of GetDriveTypeA (kDriveFixed, kDriveCdrom,
  // ... of Platform.h).
  std::uint32_t driveType = 0;
  // Whether the system could describe the volume (label, serial, file
  // system, flags). False for a drive without a medium, a file system the
  // system does not know, or a device it cannot read.
  bool described = false;
  std::string label;
  // When not described: what the serial query alone gave, 0xFFFFFFFF
  // where that failed as well (as it normally does).
  std::uint32_t serial = 0;
  std::string fileSystem;  // "NTFS", "ext4"
  std::uint32_t flags = 0;  // file-system flags, as Windows gives them
  // The space figures as the system gives them; 0 where it gives none (a
  // drive that is not ready is not asked).
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t bytesPerSector = 0;
  std::uint32_t freeClusters = 0;
  std::uint32_t totalClusters = 0;
  std::uint64_t freeBytesAvailable = 0;  // free bytes the running user may use
  std::uint64_t totalBytes = 0;
  std::uint64_t totalFreeBytes = 0;
  int disk = -1;  // the number of the disk that holds it; -1 when unknown
  MountState mount = MountState::kUnknown;
};

// One physical disk, by its number ("\\.\PhysicalDrive%i").
struct CatalogDisk {
  int number = 0;
  std::string model;     // the disk's model as the list shows it; may be empty
  std::string revision;  // its firmware revision; may be empty
  // Whether the disk could be opened and measured; size is its length in
  // bytes then.
  bool measured = false;
  std::uint64_t size = 0;
};

class DeviceCatalog {
 public:
  virtual ~DeviceCatalog() = default;
  // Every lettered volume, in the system's order (Windows: the order of the
  // drive strings; Linux: by letter).
  virtual std::vector<CatalogVolume> Volumes() = 0;
  // How many disks the system counts: they are numbered 0 .. count-1. 0 when
  // it counts none (or cannot say).
  virtual int DiskCount() = 0;
  // Disk `number` (0 .. DiskCount()-1): its model and its size. Describing
  // a disk opens it, so a caller asks only for the disks it shows. A number
  // the system counts without a disk behind it gives no model and no size.
  virtual CatalogDisk Disk(int number) = 0;
};

}  // namespace bv
