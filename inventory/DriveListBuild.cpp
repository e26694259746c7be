/*
 * Fills the drive list from a text of NUL-ended descriptor lines, whose fields are split at ">",
 * and then from the catalog's disks. Volumes go in first and disks are appended behind them, both
 * up to the list's capacity. What does not fit, or comes in too long a line, is gathered while
 * building and logged once at the end. The field buffers belong to the shared state and are
 * overwritten line by line, so an entry takes copies.
 */
#include "inventory/DriveListBuild.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "inventory/FieldSplit.h"
#include "platform/Catalog.h"
#include "platform/Platform.h"

namespace bv {

namespace {

void CopyText(char* out, std::size_t size, const char* text, std::size_t length) {
  if (!out || size == 0) return;
  // Longer text is cut so that the terminator still fits: a size of 64 keeps at most 63
  // characters.
  if (length > size - 1) length = size - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

void CopyText(char* out, std::size_t size, const char* text) {
  CopyText(out, size, text, std::strlen(text));
}

// What a build had to leave out, gathered into one log line.
struct LeftOut {
  std::string longLines;  // roots of lines over 511 characters
  std::string volumes;    // roots of volumes past the 64th entry
  std::string disks;      // numbers of disks past the 64th entry
  bool any() const { return !longLines.empty() || !volumes.empty() || !disks.empty(); }
  void Log() const {
    if (!any()) return;
    std::string line = "Inventory: left out";
    if (!longLines.empty()) line += " lines over 511 characters (" + longLines + ")";
    if (!volumes.empty()) line += " volumes past 64 entries (" + volumes + ")";
    if (!disks.empty()) line += " disks past 64 entries (" + disks + ")";
    DebugLog(line.c_str());
  }
};

void Append(std::string& list, const std::string& item) {
  if (!list.empty()) list += ' ';
  list += item;
}

// The root of a descriptor line, for the log: its text up to the first ">".
std::string RootOf(const char* line, std::size_t length) {
  std::size_t n = 0;
  while (n < length && n < 16 && line[n] != '>') ++n;
  return std::string(line, n);
}

// Appends behind list.count and returns the catalog's number of disks, even when fewer found room.
int AddDisks(DriveList& list, LeftOut& leftOut) {
  DeviceCatalog& catalog = Os().Catalog();
  const int n = catalog.DiskCount();
  if (n <= 0) return 0;
  for (int disk = 0; disk < n; ++disk) {
    if (list.count >= kDriveListCapacity) {
      // The first disk without room ends the loop, so one range names the rest: with 60 volumes
      // and 8 disks, disks 0 to 3 fill the table and "4-7" is logged.
      char range[48];
      if (disk == n - 1)
        std::snprintf(range, sizeof range, "%i", disk);
      else
        std::snprintf(range, sizeof range, "%i-%i", disk, n - 1);
      Append(leftOut.disks, range);
      break;
    }
    const CatalogDisk found = catalog.Disk(disk);
    DriveEntry& e = list.entries[list.count];
    CopyText(e.model, sizeof e.model, found.model.c_str());
    CopyText(e.revision, sizeof e.revision, found.revision.c_str());
    e.selector = static_cast<std::uint8_t>(disk & 0xFF);
    e.driveType = DRIVE_WHOLE_DISK;
    e.totalBytes = found.measured ? static_cast<std::int64_t>(found.size) : -2;
    std::snprintf(e.label, sizeof e.label, "%s (%i)", "Komplette Disk", disk);
    e.serialNumber = 0;
    CopyText(e.fileSystemName, sizeof e.fileSystemName, "Festplatte");
    e.fileSystemFlags = DRIVE_WHOLE_DISK;
    list.count++;
  }
  return n;
}

void FillVolumeEntry(DriveEntry& e, char (*f)[1024]) {
  e.selector = static_cast<std::uint8_t>(f[0][0]);
  e.driveType = static_cast<std::int32_t>(ParseDecimal(f[1]));
  e.sectorsPerCluster = static_cast<std::uint32_t>(ParseDecimal(f[2]));
  e.bytesPerSector = static_cast<std::uint32_t>(ParseDecimal(f[3]));
  e.freeClusters = static_cast<std::uint32_t>(ParseDecimal(f[4]));
  e.totalClusters = static_cast<std::uint32_t>(ParseDecimal(f[5]));
  e.freeBytesAvailable = ParseDecimal(f[6]);
  e.totalBytes = ParseDecimal(f[7]);
  e.totalFreeBytes = ParseDecimal(f[8]);
  CopyText(e.label, sizeof e.label, f[9]);
  // Both 32-bit fields keep the low 32 bits, so that a serial above
  // 2147483647 survives on every target.
  e.serialNumber = static_cast<std::uint32_t>(ParseDecimal(f[10]));
  CopyText(e.fileSystemName, sizeof e.fileSystemName, f[11]);
  e.fileSystemFlags = static_cast<std::int32_t>(static_cast<std::uint32_t>(ParseDecimal(f[12])));
}

}  // namespace

// Skips leading white space, takes one optional sign and stops at the first character that is no
// digit; null or a text without digits gives 0.
std::int64_t ParseDecimal(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint64_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10u + static_cast<std::uint64_t>(*p++ - '0');
  // Unsigned arithmetic wraps where signed would overflow: "-10" becomes 2^64 - 10 here, which the
  // cast turns into -10.
  if (negative) value = 0u - value;
  return static_cast<std::int64_t>(value);
}

int AddPhysicalDisks(DriveList& list) {
  LeftOut leftOut;
  int n = AddDisks(list, leftOut);
  leftOut.Log();
  return n;
}

int BuildDriveList(DriveList& list, const char* text, std::size_t length) {
  list.count = 0;
  if (!State().fieldBuffers) AllocateFieldBuffers();
  char (*fields)[1024] = State().fieldBuffers;
  LeftOut leftOut;
  char line[kMaxDescriptorLine + 1];
  std::size_t used = 0;
  bool tooLong = false;
  // Without a text or field buffers no line is read, yet the disks are still added. A line is
  // handled when its NUL arrives, so characters behind the last NUL make no entry.
  for (std::size_t i = 0; text && fields && i < length; ++i) {
    char c = text[i];
    if (c != '\0') {
      if (used < kMaxDescriptorLine)
        line[used++] = c;
      else
        tooLong = true;
      continue;
    }
    line[used] = '\0';
    // The buffer still holds the start of the line, which is enough to name its root in the log.
    if (tooLong) {
      Append(leftOut.longLines, RootOf(line, used));
    } else {
      int n = SplitFields(line, ">", fields);
      // A line with fewer than 8 fields or an empty root makes no entry and is not logged as left
      // out.
      if (n >= 8 && line[0] != '>') {
        if (list.count < kDriveListCapacity) {
          FillVolumeEntry(list.entries[list.count], fields);
          list.count++;
        } else {
          Append(leftOut.volumes, fields[0]);
        }
      }
    }
    // Both are reset for the next line; a tooLong left set would drop every line after a long one.
    used = 0;
    tooLong = false;
  }
  AddDisks(list, leftOut);
  leftOut.Log();
  // Counts volumes and disks together: 3 volumes and 2 disks give 5, an empty list gives -1.
  return list.count < 1 ? -1 : list.count;
}

}  // namespace bv
