#include "inventory/VolumeScan.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "core/DebugLog.h"

namespace bv {

const char* const kNoMediumFileSystemName = "Keine Datenträger vorhanden";

namespace {

void ReplaceSeparators(char* text) {
  for (char* p = text; *p; ++p)
    if (*p == '>') *p = kSeparatorStandIn;
}

// The drive-string list: the 260-byte buffer of the query, or a larger one
// when the system reports that the list does not fit in it, so that no root
// is lost for the buffer's sake (the text area and the list decide later).
std::vector<char> DriveStrings() {
  std::vector<char> list(kVolumeTextSize, '\0');
  std::uint32_t n = Os().GetLogicalDriveStrings(static_cast<std::uint32_t>(list.size()),
                                                list.data());
  if (n >= list.size()) {
    constexpr std::uint32_t kMost = 65536;
    std::uint32_t want = n < kMost ? n + 2 : kMost;
    list.assign(want, '\0');
    n = Os().GetLogicalDriveStrings(want - 1, list.data());
    if (n >= want - 1) list.assign(2, '\0');  // still changing, or absurd: list nothing
  }
  list.push_back('\0');  // the list always ends, whatever the platform wrote
  list.push_back('\0');
  return list;
}

}  // namespace

int FormatVolumeDescriptor(const char* root, const VolumeValues& v, char* out,
                           std::size_t size) {
  int n = std::snprintf(out, size,
                        "%s>%i>%u>%u>%u>%u>%" PRIu64 ">%" PRIu64 ">%" PRIu64 ">%s>%u>%s>%ld",
                        root ? root : "", static_cast<int>(v.driveType),
                        static_cast<unsigned>(v.sectorsPerCluster),
                        static_cast<unsigned>(v.bytesPerSector),
                        static_cast<unsigned>(v.freeClusters),
                        static_cast<unsigned>(v.totalClusters), v.freeBytesAvailable,
                        v.totalBytes, v.totalFreeBytes, v.label, static_cast<unsigned>(v.serial),
                        v.fileSystemName,
                        static_cast<long>(static_cast<std::int32_t>(v.flags)));
  if (n < 0 || static_cast<std::size_t>(n) >= size) return -1;
  return n;
}

std::int32_t QueryVolumeSerial(const char* root) {
  std::uint32_t serial = 0, maxComponent = 0, flags = 0;
  if (!Os().GetVolumeInformation(root, nullptr, 0, &serial, &maxComponent, &flags, nullptr, 0))
    return -1;
  return static_cast<std::int32_t>(serial);
}

void ScanVolumes(char* text, std::size_t* length) {
  std::size_t used = 0;
  std::string leftOut;
  std::vector<char> roots = DriveStrings();
  for (const char* root = roots.data(); *root; root += std::strlen(root) + 1) {
    if (used >= kDescriptorTextSize || !leftOut.empty()) {
      leftOut += leftOut.empty() ? "" : " ";
      leftOut += root;
      continue;
    }
    VolumeValues v;
    std::memset(&v, 0, sizeof v);
    std::uint32_t error = 0;
    v.driveType = static_cast<std::int32_t>(Os().GetDriveType(root));
    std::uint32_t maxComponent = 0;
    if (!Os().GetVolumeInformation(root, v.label, sizeof v.label, &v.serial, &maxComponent,
                                   &v.flags, v.fileSystemName, sizeof v.fileSystemName)) {
      v.label[0] = '\0';
      std::snprintf(v.fileSystemName, sizeof v.fileSystemName, "%s", kNoMediumFileSystemName);
      v.serial = static_cast<std::uint32_t>(QueryVolumeSerial(root));
      error = Os().GetLastError();
      v.flags = 0;
    }
    // The query hands back at most 259 characters, but say so rather than
    // trust it.
    v.label[sizeof v.label - 1] = '\0';
    v.fileSystemName[sizeof v.fileSystemName - 1] = '\0';
    ReplaceSeparators(v.label);
    ReplaceSeparators(v.fileSystemName);
    if (error != kErrorNotReady) {
      Os().GetDiskFreeSpace(root, &v.sectorsPerCluster, &v.bytesPerSector, &v.freeClusters,
                            &v.totalClusters);
      Os().GetDiskFreeSpaceEx(root, &v.freeBytesAvailable, &v.totalBytes, &v.totalFreeBytes);
    }
    char line[1024];
    int n = FormatVolumeDescriptor(root, v, line, sizeof line);
    if (n < 0 || used + static_cast<std::size_t>(n) + 1 > kDescriptorTextSize) {
      // Keep the roots before it; this one and every later one stay out, so
      // the list keeps the drive-string order without holes.
      leftOut = root;
      continue;
    }
    std::memcpy(text + used, line, static_cast<std::size_t>(n) + 1);
    used += static_cast<std::size_t>(n) + 1;
  }
  if (!leftOut.empty())
    DebugLogF("Inventory: descriptor text full (%u bytes), left out volumes %s",
              static_cast<unsigned>(kDescriptorTextSize), leftOut.c_str());
  *length = used;
}

}  // namespace bv
