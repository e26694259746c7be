// The second stage of the inventory: the descriptor lines parsed back into
// DriveList entries, followed by one entry per physical disk the platform's
// catalog counts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "inventory/DriveList.h"

namespace bv {

// Longest descriptor line the parser takes (its line buffer is 512 bytes).
constexpr std::size_t kMaxDescriptorLine = 511;

// Converts like the C library's decimal conversion: optional blanks, an
// optional sign, the leading digits; 0 when there are none. Digits past the
// range wrap modulo 2^64 instead of failing.
std::int64_t ParseDecimal(const char* text);

// Appends one whole-disk entry per disk Os().Catalog() counts (disk i is
// "\\.\PhysicalDrive%i"), with its model (cut to 127 bytes), its revision
// (63) and its size (-2 when it could not be measured). Returns the count
// the catalog gives, 0 when it counts none. Disks that no longer fit in the
// 64 records are left out, unasked, with one log line naming them.
int AddPhysicalDisks(DriveList& list);

// Rebuilds `list` from `length` bytes of descriptor text (count set to 0
// first, records overwritten in place), then appends the disks. A line with
// fewer than 8 fields or starting with ">" adds nothing. Lines longer than
// 511 characters and entries past the 64th are left out, and one log line
// names what was. Returns count, or -1 when count is below 1.
int BuildDriveList(DriveList& list, const char* text, std::size_t length);

}  // namespace bv
