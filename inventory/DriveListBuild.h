// The second stage of the inventory: the descriptor lines parsed back into
// DriveList entries, followed by one entry per physical disk the registry
// counts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "inventory/DriveList.h"

namespace bv {

// The registry key that counts the disks ("Count") and names them ("0"..).
extern const char* const kDiskEnumKey;  // SYSTEM\CurrentControlSet\Services\Disk\Enum
// Longest descriptor line the parser takes (its line buffer is 512 bytes).
constexpr std::size_t kMaxDescriptorLine = 511;

// Converts like the C library's decimal conversion: optional blanks, an
// optional sign, the leading digits; 0 when there are none. Digits past the
// range wrap modulo 2^64 instead of failing.
std::int64_t ParseDecimal(const char* text);

// Cuts model and revision from a device-instance text T: with B the position
// of the last backslash, the model is T[8, B-8) and the revision T[B-8, B).
// No backslash, or fewer than 16 characters before it: both empty. Each is
// cut to its buffer (127 and 63 characters).
void CutDeviceInstance(const char* text, char* model, std::size_t modelSize, char* revision,
                       std::size_t revisionSize);

// Appends one whole-disk entry per disk the registry counts (disk i is
// "\\.\PhysicalDrive%i"), with its size from MeasureDisk. Returns the count
// the registry gives, 0 when there is none or it is 0 or less. Disks that no
// longer fit in the 64 records are left out, with one log line naming them.
int AddPhysicalDisks(DriveList& list);

// Rebuilds `list` from `length` bytes of descriptor text (count set to 0
// first, records overwritten in place), then appends the disks. A line with
// fewer than 8 fields or starting with ">" adds nothing. Lines longer than
// 511 characters and entries past the 64th are left out, and one log line
// names what was. Returns count, or -1 when count is below 1.
int BuildDriveList(DriveList& list, const char* text, std::size_t length);

}  // namespace bv
