/*
 * Answers disk queries from lists that a test fills. Each Add appends a filled-in record and hands
 * back the stored one for further shaping, and the lists are searched afresh on each query, so
 * later changes show at once.
 */
#include "platform/scripted/ScriptedCatalog.h"

#include "platform/Platform.h"

namespace bv {

CatalogVolume& ScriptedCatalog::AddVolume(char letter, const std::string& label,
                                          const std::string& fileSystem) {
  CatalogVolume v;
  v.letter = letter;
  v.driveType = kDriveFixed;
  v.described = true;
  v.label = label;
  v.fileSystem = fileSystem;
  v.sectorsPerCluster = 8;
  v.bytesPerSector = 512;
  volumes.push_back(v);
  return volumes.back();
}

CatalogDisk& ScriptedCatalog::AddDisk(int number, const std::string& model, std::uint64_t size) {
  CatalogDisk d;
  d.number = number;
  d.model = model;
  d.measured = true;
  d.size = size;
  disks.push_back(d);
  return disks.back();
}

// With disks 0 and 2 listed this gives 3, the missing 1 included; an empty list gives 0.
int ScriptedCatalog::DiskCount() {
  if (diskCount >= 0) return diskCount;
  int highest = -1;
  for (const CatalogDisk& d : disks)
    if (d.number > highest) highest = d.number;
  return highest + 1;
}

CatalogDisk ScriptedCatalog::Disk(int number) {
  disksAsked.push_back(number);
  // The first match wins where two disks share a number.
  for (const CatalogDisk& d : disks)
    if (d.number == number) return d;
  CatalogDisk none;
  none.number = number;
  return none;
}

}  // namespace bv
