// The device catalog of the Linux platform, made from the device table: its
// lettered volumes (LinuxVolumes.h) and its disks PhysicalDrive0 .. N.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Catalog.h"
#include "platform/linux/DeviceTable.h"

namespace bv {

class LinuxCatalog final : public DeviceCatalog {
 public:
  // The table's lettered volumes, by letter.
  std::vector<CatalogVolume> Volumes() override;
  // One past the table's highest disk number, so that every disk the table
  // names is counted under its own number (a disk mapped as PhysicalDrive9
  // beside two others counts ten, the numbers between them without a disk).
  int DiskCount() override;
  CatalogDisk Disk(int number) override;
};

// The model and revision of the table's disk `d`: vendor and model from
// sysfs ("ATA" and PCI-style ids like "0x1af4" are no vendor names); a loop
// device without them "Loop " and its backing file's name; a file standing
// in for a disk "File " and its name; anything else its kernel name.
void DescribeLinuxDisk(const DeviceEntry& d, std::string* model, std::string* revision);

// The length in bytes of what the table's entry `d` stands for, opened for
// reading as the entry names it: a block device's length, a file's size.
// False when it cannot be opened (no rights, no medium), when the path now
// leads to another device or file than the table's, or when the system
// does not tell the length.
bool MeasureLinuxDevice(const DeviceEntry& d, std::uint64_t* size);

}  // namespace bv
