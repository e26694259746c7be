// The first stage of the inventory: one VolumeDescriptor line per drive root,
// "%s>%i>%u>%u>%u>%u>%I64u>%I64u>%I64u>%s>%u>%s>%ld" (root, drive type, the
// four GetDiskFreeSpaceA values, the three GetDiskFreeSpaceExA values, label,
// serial, file-system name, flags), each ended by a NUL byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bv {

constexpr std::size_t kDescriptorTextSize = 10240;
constexpr std::size_t kVolumeTextSize = 260;  // label, file-system name, drive strings
// The file-system name of a root whose volume query failed.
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

// The volume serial number of `root` from GetVolumeInformationA, or -1 when
// the query fails.
std::int32_t QueryVolumeSerial(const char* root);

// Fills `text` (kDescriptorTextSize bytes) with one descriptor per root of
// the drive-string list, in list order, and stores in *length the bytes used
// counting each line's NUL. A volume whose query fails still gets a line
// (empty label, "Keine Datenträger vorhanden", the serial of a second query);
// a drive that is not ready (error 21) gets no free-space queries. Roots whose
// line no longer fits are left out, with one log line naming them.
void ScanVolumes(char* text, std::size_t* length);

}  // namespace bv
