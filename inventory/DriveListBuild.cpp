#include "inventory/DriveListBuild.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/CloneState.h"
#include "device/DeviceAccess.h"
#include "inventory/FieldSplit.h"
#include "inventory/Registry.h"
#include "core/DebugLog.h"

namespace bv {

const char* const kDiskEnumKey = "SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum";

namespace {

void CopyText(char* out, std::size_t size, const char* text, std::size_t length) {
  if (!out || size == 0) return;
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

int AddDisks(DriveList& list, LeftOut& leftOut) {
  std::int64_t n = ReadRegistryDword(kHkeyLocalMachine, kDiskEnumKey, "Count");
  if (n <= 0) return 0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (list.count >= kDriveListCapacity) {
      char range[48];
      if (i == n - 1)
        std::snprintf(range, sizeof range, "%lld", static_cast<long long>(i));
      else
        std::snprintf(range, sizeof range, "%lld-%lld", static_cast<long long>(i),
                      static_cast<long long>(n - 1));
      Append(leftOut.disks, range);
      break;
    }
    int disk = static_cast<int>(i);
    char name[16];
    std::snprintf(name, sizeof name, "%i", disk);
    char instance[kRegistryTextSize];
    ReadRegistryString(kHkeyLocalMachine, kDiskEnumKey, name, instance, sizeof instance);
    DriveEntry& e = list.entries[list.count];
    CutDeviceInstance(instance, e.model, sizeof e.model, e.revision, sizeof e.revision);
    e.selector = static_cast<std::uint8_t>(disk & 0xFF);
    e.driveType = DRIVE_WHOLE_DISK;
    e.totalBytes = MeasureDisk(disk);
    std::snprintf(e.label, sizeof e.label, "%s (%i)", "Komplette Disk", disk);
    e.serialNumber = 0;
    CopyText(e.fileSystemName, sizeof e.fileSystemName, "Festplatte");
    e.fileSystemFlags = DRIVE_WHOLE_DISK;
    list.count++;
  }
  return static_cast<int>(n);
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

std::int64_t ParseDecimal(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint64_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10u + static_cast<std::uint64_t>(*p++ - '0');
  if (negative) value = 0u - value;
  return static_cast<std::int64_t>(value);
}

void CutDeviceInstance(const char* text, char* model, std::size_t modelSize, char* revision,
                       std::size_t revisionSize) {
  CopyText(model, modelSize, "", 0);
  CopyText(revision, revisionSize, "", 0);
  if (!text) return;
  const char* last = std::strrchr(text, '\\');
  if (!last) return;
  std::size_t b = static_cast<std::size_t>(last - text);
  if (b < 16) return;
  CopyText(model, modelSize, text + 8, b - 16);
  CopyText(revision, revisionSize, text + b - 8, 8);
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
    if (tooLong) {
      Append(leftOut.longLines, RootOf(line, used));
    } else {
      int n = SplitFields(line, ">", fields);
      if (n >= 8 && line[0] != '>') {
        if (list.count < kDriveListCapacity) {
          FillVolumeEntry(list.entries[list.count], fields);
          list.count++;
        } else {
          Append(leftOut.volumes, fields[0]);
        }
      }
    }
    used = 0;
    tooLong = false;
  }
  AddDisks(list, leftOut);
  leftOut.Log();
  return list.count < 1 ? -1 : list.count;
}

}  // namespace bv
