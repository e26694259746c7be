// The catalog of the scripted platform: volumes and disks as a test sets
// them, and the disks the caller asked for.
#pragma once

#include <string>
#include <vector>

#include "platform/Catalog.h"

namespace bv {

class ScriptedCatalog final : public DeviceCatalog {
 public:
  // Volumes() gives them in this order.
  std::vector<CatalogVolume> volumes;
  // Disk(n) gives the one numbered n; a number without one gives no model
  // and no size.
  std::vector<CatalogDisk> disks;
  // What DiskCount() gives; -1: one past the highest number in `disks`.
  int diskCount = -1;
  // The numbers Disk() was asked for, in order.
  std::vector<int> disksAsked;

  // A described volume with a label and a file system, fixed, 512-byte
  // sectors in 8-sector clusters. The references the two Adds return hold
  // until the next Add of their kind.
  CatalogVolume& AddVolume(char letter, const std::string& label, const std::string& fileSystem);
  // A disk that was measured at `size` bytes.
  CatalogDisk& AddDisk(int number, const std::string& model, std::uint64_t size);

  std::vector<CatalogVolume> Volumes() override { return volumes; }
  int DiskCount() override;
  CatalogDisk Disk(int number) override;
};

}  // namespace bv
