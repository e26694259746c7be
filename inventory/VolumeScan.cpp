/*
 * Turns the platform's volume catalog into descriptor text: one NUL-terminated line per volume,
 * packed back to back, its fields parted by '>'. ScanVolumes walks the catalog in order, ValuesOf
 * copies a volume into fixed-size buffers and replaces separators in its texts, and
 * FormatVolumeDescriptor prints the line. Once a line does not fit, that volume and the later ones
 * are only named in the log.
 */
#include "inventory/VolumeScan.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Catalog.h"
#include "platform/Platform.h"
#include "core/DebugLog.h"

namespace bv {

const char* const kNoMediumFileSystemName = "Keine Datenträger vorhanden";

namespace {

// A '>' inside a label would split it in two and shift the fields after it. The swap is byte for
// byte, so the length stays the same.
void ReplaceSeparators(char* text) {
  for (char* p = text; *p; ++p)
    if (*p == '>') *p = kSeparatorStandIn;
}

// Copies a text of the catalog into a 260-byte buffer of the descriptor,
// cut to 259 bytes as the volume query's buffers always cut it.
void CopyVolumeText(char (&out)[kVolumeTextSize], const std::string& text) {
  std::snprintf(out, sizeof out, "%s", text.c_str());
}

VolumeValues ValuesOf(const CatalogVolume& c) {
  VolumeValues v;
  // A volume that is not described gets only a file-system name below, so its empty label and zero
  // flags come from here.
  std::memset(&v, 0, sizeof v);
  v.driveType = static_cast<std::int32_t>(c.driveType);
  if (c.described) {
    CopyVolumeText(v.label, c.label);
    CopyVolumeText(v.fileSystemName, c.fileSystem);
    v.flags = c.flags;
  } else {
    CopyVolumeText(v.fileSystemName, kNoMediumFileSystemName);
  }
  v.serial = c.serial;
  ReplaceSeparators(v.label);
  ReplaceSeparators(v.fileSystemName);
  v.sectorsPerCluster = c.sectorsPerCluster;
  v.bytesPerSector = c.bytesPerSector;
  v.freeClusters = c.freeClusters;
  v.totalClusters = c.totalClusters;
  v.freeBytesAvailable = c.freeBytesAvailable;
  v.totalBytes = c.totalBytes;
  v.totalFreeBytes = c.totalFreeBytes;
  return v;
}

}  // namespace

int FormatVolumeDescriptor(const char* root, const VolumeValues& v, char* out,
                           std::size_t size) {
  // The flags are printed signed, so 0x80000000 appears as -2147483648, while the serial is
  // printed unsigned.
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
  // snprintf returns the length the whole line needs without its NUL, so n equal to size already
  // means a cut line.
  if (n < 0 || static_cast<std::size_t>(n) >= size) return -1;
  return n;
}

void ScanVolumes(char* text, std::size_t* length) {
  std::size_t used = 0;
  std::string leftOut;
  for (const CatalogVolume& volume : Os().Catalog().Volumes()) {
    char root[4] = {volume.letter, ':', '\\', '\0'};
    if (used >= kDescriptorTextSize || !leftOut.empty()) {
      leftOut += leftOut.empty() ? "" : " ";
      leftOut += root;
      continue;
    }
    const VolumeValues v = ValuesOf(volume);
    char line[1024];
    int n = FormatVolumeDescriptor(root, v, line, sizeof line);
    if (n < 0 || used + static_cast<std::size_t>(n) + 1 > kDescriptorTextSize) {
      // Keep the roots before it; this one and every later one stay out, so
      // the list keeps the catalog's order without holes.
      leftOut = root;
      continue;
    }
    // The NUL goes along as the line's end: with used at 100, a 60-character line fills bytes 100
    // to 160 and the next starts at 161.
    std::memcpy(text + used, line, static_cast<std::size_t>(n) + 1);
    used += static_cast<std::size_t>(n) + 1;
  }
  if (!leftOut.empty())
    DebugLogF("Inventory: descriptor text full (%u bytes), left out volumes %s",
              static_cast<unsigned>(kDescriptorTextSize), leftOut.c_str());
  *length = used;
}

}  // namespace bv
