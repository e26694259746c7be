// The Linux device table: which block device or file stands behind each
// Windows device name. Whole disks are "PhysicalDriveN" (N from 0, in a
// stable order), partitions take drive letters from C: on, in a stable order;
// names mapped with --device replace or add entries. "\\.\HarddiskN" names no
// device, as on Windows.
//
// The table is built and mapped by the start-up thread before any other
// thread runs; afterwards it is only read. Pointers it hands out stay valid
// until the next Refresh, Map or ClearMappings.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bv {

// The program carries a device in one byte, where 0..29 are disk numbers and
// the letters' character codes start at 30; a disk numbered 30 or more could
// be listed but never selected, so the table stops at this many disks.
constexpr int kTableDiskLimit = 30;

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
  // For a block device that is a partition: the device number of the disk
  // holding it and its partition number (1..); 0 for anything else.
  dev_t holderDevice = 0;
  unsigned partitionNumber = 0;
  bool removable = false; // sysfs "removable"
  bool mapped = false;    // entered with --device
};

class DeviceTable {
 public:
  // The process-wide table, built from /sys/block on first use.
  static DeviceTable& Instance();
  // A table read from another tree laid out like /sys/block (tests), whose
  // device nodes are named under `devDir`.
  explicit DeviceTable(std::string sysBlockDir, std::string devDir = "/dev");

  // Rebuilds the automatic entries from the sysfs tree, then applies the
  // mappings (a mapping whose path has gone is skipped).
  //  - Whole disks, sorted by kernel name (digit runs compared as numbers),
  //    become PhysicalDrive0, 1, ...; ram*, zram*, hidden disks, loop
  //    devices without a backing file, read-only loop devices and disks of
  //    size 0 are left out, except removable ones (a reader with no medium).
  //    What is left out takes no number.
  //  - Only PhysicalDrive0 .. PhysicalDrive29 are given; a disk that would
  //    come after them is left out with its partitions.
  //  - Partitions take the letters C: .. Z: in disk order, then by
  //    partition number; those beyond Z: get none.
  // Read-only loop devices, disks beyond the last number and partitions
  // beyond Z: each leave a one-line note in LeftOut().
  void Refresh();
  // Maps "PhysicalDriveN" or "X:" (case-insensitive; "\\.\" prefix allowed)
  // to a block device or regular file, replacing an earlier mapping or
  // automatic entry of that name. False with a one-line reason when the name
  // is not a device name or the path is neither a block device nor a file.
  bool Map(const std::string& name, const std::string& path, std::string* error);
  // Forgets every mapping and rebuilds (tests).
  void ClearMappings();
  // Reads another tree from now on, without mappings (tests: the process's
  // table, on a tree that no other test's loop devices reach).
  void Rebase(std::string sysBlockDir, std::string devDir);

  // The entry for a device name ("PhysicalDrive1", "E:", upper or lower case,
  // "\\.\" prefix allowed), or null.
  const DeviceEntry* FindByName(const std::string& name) const;
  // The entry whose block device number is `device`, or null. A mapped entry
  // is preferred to an automatic one for the same device.
  const DeviceEntry* FindByDevice(dev_t device) const;
  // The file-backed entry for this file, or null.
  const DeviceEntry* FindByFile(dev_t fileDevice, ino_t inode) const;
  // Lettered volumes in letter order; disks in number order.
  std::vector<const DeviceEntry*> Volumes() const;
  std::vector<const DeviceEntry*> Disks() const;
  // One line per device the last Refresh found but did not list, with the
  // reason ("loop7: read-only loop device, not listed"): disks in disk
  // order, then partitions in letter order.
  const std::vector<std::string>& LeftOut() const { return leftOut_; }

 private:
  void ApplyMapping(const std::string& name, const std::string& path);
  void LinkVolumesToDisks();

  std::string sysBlockDir_;
  std::string devDir_;
  std::vector<DeviceEntry> entries_;
  std::vector<std::pair<std::string, std::string>> mappings_;
  std::vector<std::string> leftOut_;
  bool built_ = false;
};

// Turns a Win32 device path ("\\.\PhysicalDrive1", "\\.\E:") into the table
// name ("PhysicalDrive1", "E:"). Any path starting with "\\.\" is a device
// path (so "\\.\Harddisk1" gives "Harddisk1", which the table does not
// know). False for any other path (a plain file path).
bool DeviceNameFromPath(const char* path, std::string* name);

// The canonical table name for a device name: "PhysicalDriveN" (no leading
// zeros, N from 0 to 29) or an upper-case "X:", with an optional "\\.\"
// prefix removed. False when `name` is neither, with a one-line reason in
// `reason` when given.
bool CanonicalDeviceName(const std::string& name, std::string* canonical,
                         std::string* reason = nullptr);

}  // namespace bv
