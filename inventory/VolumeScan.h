// The first stage of the inventory: one VolumeDescriptor line per lettered
// volume of the platform's catalog, "%s>%i>%u>%u>%u>%u>%I64u>%I64u>%I64u>%s>%u>%s>%ld"
// (root, drive type, the four cluster figures, the three byte figures, label,
// serial, file-system name, flags), each ended by a NUL byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bv {

constexpr std::size_t kDescriptorTextSize = 10240;
constexpr std::size_t kVolumeTextSize = 260;  // label, file-system name
// The file-system name of a volume the system could not describe.
extern const char* const kNoMediumFileSystemName;  // "Keine Datenträger vorhanden"
// A ">" in a label or file-system name is written as this character, so that
// the text stays one field and no later field moves.
constexpr char kSeparatorStandIn = '_';

// What one root yielded, as it goes into its descriptor.
struct VolumeValues {
  std::int32_t driveType;
  std::uint32_t sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
  std::uint64_t freeBytesAvailable, totalBytes, totalFreeBytes;
  char label[kVolumeTextSize];
  std::uint32_t serial;
  char fileSystemName[kVolumeTextSize];
  std::uint32_t flags;
};

// Formats one descriptor (without its NUL) into `out`; returns its length,
// or -1 when it does not fit in `size` bytes (then `out` holds nothing
// usable). The 64-bit fields print as unsigned decimals and the flags as a
// signed 32-bit value on every target.
int FormatVolumeDescriptor(const char* root, const VolumeValues& v, char* out, std::size_t size);

// Fills `text` (kDescriptorTextSize bytes) with one descriptor per volume of
// Os().Catalog(), in the catalog's order, and stores in *length the bytes
// used counting each line's NUL. A volume the system could not describe
// still gets a line (empty label, "Keine Datenträger vorhanden", the serial
// the catalog gives, flags 0). Label and file-system name are cut to 259
// bytes. Roots whose line no longer fits are left out, with one log line
// naming them.
void ScanVolumes(char* text, std::size_t* length);

}  // namespace bv
