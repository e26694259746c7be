// Small readers of sysfs and of the mount table, shared by the device table
// and the device calls. Each returns false or an empty value when the entry
// is missing or unreadable; none sets the last error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bv {

// The first line of a sysfs attribute file, without its line break.
bool ReadSysfsLine(const std::string& path, std::string* text);
// A decimal number from a sysfs attribute file.
bool ReadSysfsNumber(const std::string& path, std::uint64_t* value);
// "maj:min" from a sysfs "dev" file.
bool ReadSysfsDevice(const std::string& path, dev_t* device);

// "/sys/dev/block/MAJ:MIN", the sysfs directory of a block device number.
std::string SysfsDirOfDevice(dev_t device);
// The kernel name of a block device ("loop3p1"), empty when unknown.
std::string SysfsNameOfDevice(dev_t device);
// For a partition: the device number of the disk holding it. False for a
// whole disk or an unknown device.
bool DiskOfPartition(dev_t partition, dev_t* disk);
// The device numbers of the partitions of a whole disk (none for others).
std::vector<dev_t> PartitionsOfDisk(dev_t disk);

// The file behind a loop device (or behind the loop device that holds a
// partition), empty for anything else.
std::string LoopBackingPath(dev_t device);

// Whether the block device is in use by the system: mounted (per
// /proc/self/mountinfo), an active swap area, or held by another device
// (device mapper, md, ...).
bool BlockDeviceInUse(dev_t device);
// The same for the device, its partitions when it is a whole disk, and the
// disk holding it when it is a partition: anything whose writing would
// change the bytes of a filesystem the system is using.
bool BlockDeviceOrRelativesInUse(dev_t device);

}  // namespace bv
