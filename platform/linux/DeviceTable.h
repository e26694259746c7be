// The Linux device table: which block device or file stands behind each
// Windows device name. Whole disks are "PhysicalDriveN" (N from 0, in a
// stable order), partitions take drive letters from C: on, in a stable order;
// names mapped with --device replace or add entries. "\\.\HarddiskN" names no
// device, as on Windows.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bv {

struct DeviceEntry {
  std::string name;       // "PhysicalDrive0" or "E:"
  std::string path;       // "/dev/vda", "/dev/loop3p1" or an image file
  bool isFile = false;    // a regular file stands in for the device
  bool isDisk = false;    // a whole disk (PhysicalDriveN)
  int diskNumber = -1;    // a disk's own number; for a volume, the disk holding it (-1: none)
  char letter = 0;        // a volume's letter 'C'..'Z'; 0 for disks
  std::string sysfsName;  // "vda", "loop3p1"; empty for files
  dev_t device = 0;       // block device number (st_rdev); 0 for files
  dev_t fileDevice = 0;   // for files: st_dev and st_ino of the file
  ino_t fileInode = 0;
};

class DeviceTable {
 public:
  // The process-wide table, built from sysfs on first use.
  static DeviceTable& Instance();

  // Rebuilds the automatic entries from /sys/block, then applies the mappings.
  void Refresh();
  // Maps "PhysicalDriveN" or "X:" (case-insensitive; "\\.\" prefix allowed)
  // to a block device or regular file. False with a reason when the name is
  // not a device name or the path is neither a block device nor a file.
  bool Map(const std::string& name, const std::string& path, std::string* error);

  // The entry for a device name ("PhysicalDrive1", "E:", upper or lower case),
  // or null.
  const DeviceEntry* FindByName(const std::string& name) const;
  // The entry whose block device number is `device`, or null.
  const DeviceEntry* FindByDevice(dev_t device) const;
  // The file-backed entry for this file, or null.
  const DeviceEntry* FindByFile(dev_t fileDevice, ino_t inode) const;
  // Lettered volumes in letter order; disks in number order.
  std::vector<const DeviceEntry*> Volumes() const;
  std::vector<const DeviceEntry*> Disks() const;

 private:
  DeviceTable();
  std::vector<DeviceEntry> entries_;
  std::vector<std::pair<std::string, std::string>> mappings_;
  bool built_ = false;
};

// Turns a Win32 device path ("\\.\PhysicalDrive1", "\\.\E:") into the table
// name ("PhysicalDrive1", "E:"). False for any other path (a plain file path).
bool DeviceNameFromPath(const char* path, std::string* name);

}  // namespace bv
