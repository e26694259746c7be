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

namespace {
DriveList* MakeProcessList() {
  static DriveList list;
  ClearDriveList(list);
  return &list;
}
}  // namespace

DriveList& Drives() {
  static DriveList* list = MakeProcessList();
  return *list;
}

}  // namespace bv
