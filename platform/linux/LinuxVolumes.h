// The lettered volumes of the Linux device table as the catalog gives them:
// their type from sysfs, their label, serial and file system from libblkid,
// their space from statvfs of the mount point (or, unmounted, their size).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Catalog.h"
#include "platform/linux/DeviceTable.h"

namespace bv {

// What the system tells of the table's volume `e` (an entry with a letter).
// A volume without a medium (a size of 0) is not described and has no space
// figures; one that libblkid finds no single file system on, or cannot read,
// is not described but has them. The serial of an undescribed volume is
// 0xFFFFFFFF. Its mount state is known for block devices; a file standing in
// for a volume has kUnknown.
CatalogVolume DescribeLinuxVolume(const DeviceEntry& e);

// Every mount point of the table's entry `e` (a block device), in the
// mount table's order; none for a file or an unmounted device.
std::vector<std::string> MountPointsOf(const DeviceEntry& e);

// The length of `e` as the block layer gives it (sysfs, in 512-byte units
// whatever the sector size), or a file's size: told without opening it. 0
// when unknown.
std::uint64_t BlockLayerBytes(const DeviceEntry& e);

}  // namespace bv
