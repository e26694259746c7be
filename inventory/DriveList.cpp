/*
 * Puts drive records and the whole list into their empty state; the selector is set after the
 * zeroing, because 0 is a disk number.
 */
#include "inventory/DriveList.h"

#include <cstring>

namespace bv {

void ClearDriveEntry(DriveEntry& entry) {
  std::memset(&entry, 0, sizeof entry);
  entry.selector = kEmptySelector;
}

void ClearDriveList(DriveList& list) {
  for (DriveEntry& e : list.entries) ClearDriveEntry(e);
  list.count = 0;
}

std::unique_ptr<DriveList> MakeDriveList() {
  auto list = std::make_unique<DriveList>();
  ClearDriveList(*list);
  return list;
}

}  // namespace bv
