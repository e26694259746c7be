// The table of everything the user may pick as source or target: lettered
// volumes first, then whole physical disks, in the order they were found.
#pragma once

#include <cstdint>
#include <memory>

namespace bv {

// driveType and fileSystemFlags of a whole-disk entry.
constexpr std::int32_t DRIVE_WHOLE_DISK = -10;

constexpr int kDriveListCapacity = 64;
constexpr int kEntryTextSize = 1024;
constexpr int kModelTextSize = 128;
constexpr int kRevisionTextSize = 64;
// selector of a record that holds nothing.
constexpr std::uint8_t kEmptySelector = 255;

// One volume or one whole disk. An empty record has selector 255, every
// number 0 and every text empty.
struct DriveEntry {
  std::uint8_t selector;  // volume: the drive letter; disk: the disk number (low byte)
  std::int32_t driveType;  // GetDriveTypeA value, or DRIVE_WHOLE_DISK
  std::uint32_t sectorsPerCluster;
  std::uint32_t bytesPerSector;
  std::uint32_t freeClusters;
  std::uint32_t totalClusters;
  std::int64_t freeBytesAvailable;
  std::int64_t totalBytes;  // disk: the catalog's size (-2 when it could not be measured)
  std::int64_t totalFreeBytes;
  char label[kEntryTextSize];
  char fileSystemName[kEntryTextSize];
  std::uint32_t serialNumber;
  std::int32_t fileSystemFlags;
  char model[kModelTextSize];
  char revision[kRevisionTextSize];
};

// Exactly 64 records followed by the number in use. Entries 0..count-1 are
// valid.
struct DriveList {
  DriveEntry entries[kDriveListCapacity];
  std::int32_t count;
};

// Makes `entry` an empty record.
void ClearDriveEntry(DriveEntry& entry);
// Makes all 64 records empty and count 0 (the state at program start).
void ClearDriveList(DriveList& list);

// A new list with every record empty (the state a front end starts from;
// the list is too large for a thread's stack).
std::unique_ptr<DriveList> MakeDriveList();

}  // namespace bv
