// libblkid reads a partition table from a file descriptor, and an image is
// no file it could read. It is handed a memory file (memfd) of the device's
// size, sparse, into which the sectors a DOS or GPT table can lie in are
// decoded from the image beforehand: the first and the last MiB (the MBR,
// both GPT headers and, as every partitioner lays them out, their entries),
// the entries wherever a GPT header places them, and every EBR of the
// extended partitions' chain. The probe is limited to those two kinds, so it
// reads nothing else; everything else reads as zeros, which no table takes
// for one of its structures. Probing through the mounted `disk` file instead
// would need the mount before its files were known and could not serve
// `mount --list`, which mounts nothing.
#include "frontend/mount/MountPartitions.h"

#include <blkid/blkid.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/CloneState.h"

namespace bv {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// The most EBRs followed: more logical partitions than any table holds.
constexpr int kMaxChain = 256;

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::uint64_t Le64(const std::uint8_t* p) { return Le32(p) | std::uint64_t(Le32(p + 4)) << 32; }

bool IsExtendedType(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Copies the device's bytes [offset, offset + size) into the memory file.
class Filler {
 public:
  Filler(ImageDisk& disk, int fd) : disk_(disk), fd_(fd) {}

  // The bytes, also handed back in `out` (may be null); false when they
  // cannot be read (the problem says why) or lie past the device's end.
  bool Copy(std::uint64_t offset, std::uint64_t size, std::vector<std::uint8_t>* out = nullptr) {
    const std::uint64_t end = disk_.Size();
    if (offset >= end) return false;
    size = std::min(size, end - offset);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    const DiskRead r = disk_.Read(offset, bytes.data(), bytes.size(), nullptr);
    if (r.failed) {
      if (problem.empty()) {
        char text[200];
        std::snprintf(text, sizeof text, "block %" PRIu64 " at byte %" PRIu64 " of the image %s",
                      r.block, r.fileOffset, r.damaged ? "is damaged" : "cannot be read");
        problem = text;
      }
      return false;
    }
    if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
        static_cast<ssize_t>(bytes.size()))
      return false;
    if (out) *out = std::move(bytes);
    return true;
  }

  std::string problem;

 private:
  ImageDisk& disk_;
  int fd_;
};

// Every EBR of the chain that the MBR's extended partition starts, in
// sectors of `unit` bytes.
void CopyChain(Filler& fill, const std::vector<std::uint8_t>& mbr, std::uint64_t unit) {
  if (mbr.size() < 512 || mbr[510] != 0x55 || mbr[511] != 0xAA) return;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* entry = mbr.data() + 446 + 16 * i;
    if (!IsExtendedType(entry[4])) continue;
    const std::uint64_t first = Le32(entry + 8);
    std::uint64_t at = first;
    std::set<std::uint64_t> seen;
    for (int n = 0; n < kMaxChain && at && seen.insert(at).second; ++n) {
      std::vector<std::uint8_t> ebr;
      if (!fill.Copy(at * unit, unit, &ebr) || ebr.size() < 512) break;
      const std::uint8_t* next = ebr.data() + 446 + 16;
      if (!IsExtendedType(next[4]) || Le32(next + 8) == 0) break;
      at = first + Le32(next + 8);
    }
  }
}

// A GPT header at sector 1 (and the one it names as its other copy), with
// their entries, in sectors of `unit` bytes. Returns the size of the disk
// the header was written for (its other copy is its last sector), 0 when
// there is no header.
std::uint64_t CopyGpt(Filler& fill, std::uint64_t unit) {
  std::uint64_t claimed = 0;
  std::vector<std::uint64_t> headers{1};
  for (std::size_t h = 0; h < headers.size() && h < 2; ++h) {
    std::vector<std::uint8_t> header;
    if (!fill.Copy(headers[h] * unit, unit, &header) || header.size() < 92 ||
        std::memcmp(header.data(), "EFI PART", 8) != 0)
      continue;
    const std::uint64_t entries = Le64(header.data() + 72);
    const std::uint64_t bytes = std::uint64_t(Le32(header.data() + 80)) * Le32(header.data() + 84);
    // No partitioner makes more than a few hundred KiB of entries.
    fill.Copy(entries * unit, std::min<std::uint64_t>(bytes, 4 * kMiB));
    if (h == 0) {
      const std::uint64_t other = Le64(header.data() + 32);
      headers.push_back(other);
      // An exabyte and beyond is no disk's size.
      if (other < (std::uint64_t(1) << 48)) claimed = (other + 1) * unit;
    }
  }
  return claimed;
}

struct KnownType {
  const char* type;
  const char* name;
};
const KnownType kKnownTypes[] = {
    {"0fc63daf-8483-4772-8e79-3d69d8477de4", "Linux filesystem"},
    {"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "EFI System"},
    {"ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "Microsoft basic data"},
    {"0657fd6d-a4ab-43c4-84e5-0933c84b4f4f", "Linux swap"},
    {"e6d6d379-f507-44c2-a23c-238f2a3df928", "Linux LVM"},
    {"a19d880f-05fc-4d3b-a006-743f0f84911e", "Linux RAID"},
    {"21686148-6449-6e6f-744e-656564454649", "BIOS boot"},
    {"e3c9e316-0b5c-4db8-817d-f92df00215ae", "Microsoft reserved"},
    {"de94bba4-06d1-4d40-a16a-bfd50179d6ac", "Windows recovery"},
    {"0x83", "Linux"},
    {"0x82", "Linux swap"},
    {"0x8e", "Linux LVM"},
    {"0x07", "NTFS/exFAT"},
    {"0x0b", "FAT32"},
    {"0x0c", "FAT32 (LBA)"},
    {"0x06", "FAT16"},
    {"0x0e", "FAT16 (LBA)"},
    {"0xef", "EFI System"},
};

const char* TypeName(const std::string& type) {
  for (const KnownType& k : kKnownTypes)
    if (type == k.type) return k.name;
  return "";
}

// What blkid finds in the memory file with sectors of `unit` bytes.
bool Probe(int fd, std::uint64_t size, unsigned unit, std::uint64_t deviceEnd,
           MountPartitionTable* table) {
  blkid_probe pr = blkid_new_probe();
  if (!pr) return false;
  bool found = false;
  if (blkid_probe_set_device(pr, fd, 0, static_cast<blkid_loff_t>(size)) == 0) {
    blkid_probe_set_sectorsize(pr, unit);
    blkid_probe_enable_superblocks(pr, 0);
    blkid_probe_enable_partitions(pr, 1);
    char dos[] = "dos", gpt[] = "gpt";
    char* kinds[] = {dos, gpt, nullptr};
    blkid_probe_filter_partitions_type(pr, BLKID_FLTR_ONLYIN, kinds);
    blkid_partlist list = blkid_probe_get_partitions(pr);
    const int count = list ? blkid_partlist_numof_partitions(list) : 0;
    if (list && count > 0) {
      found = true;
      blkid_parttable root = blkid_partlist_get_table(list);
      const char* scheme = root ? blkid_parttable_get_type(root) : nullptr;
      table->scheme = scheme ? scheme : "";
      for (int i = 0; i < count; ++i) {
        blkid_partition p = blkid_partlist_get_partition(list, i);
        if (!p || blkid_partition_is_extended(p)) continue;
        MountPartition m;
        m.number = blkid_partition_get_partno(p);
        // blkid counts in 512-byte sectors whatever the device's sectors.
        m.start = static_cast<std::uint64_t>(blkid_partition_get_start(p)) * 512;
        m.tableSize = static_cast<std::uint64_t>(blkid_partition_get_size(p)) * 512;
        m.size = m.start >= deviceEnd ? 0 : std::min(m.tableSize, deviceEnd - m.start);
        const char* guid = blkid_partition_get_type_string(p);
        if (guid) {
          m.type = guid;
        } else {
          char hex[8];
          std::snprintf(hex, sizeof hex, "0x%02x", blkid_partition_get_type(p) & 0xFF);
          m.type = hex;
        }
        m.typeName = TypeName(m.type);
        const char* name = blkid_partition_get_name(p);
        if (name) m.label = name;
        table->partitions.push_back(m);
      }
      std::sort(table->partitions.begin(), table->partitions.end(),
                [](const MountPartition& a, const MountPartition& b) { return a.number < b.number; });
    }
  }
  blkid_free_probe(pr);
  return found;
}

}  // namespace

MountPartitionTable ReadMountPartitions(ImageDisk& disk) {
  MountPartitionTable table;
  const std::uint64_t size = disk.Size();
  if (size < 1024) return table;
  const int fd = ::memfd_create("brevilon-partitions", MFD_CLOEXEC);
  if (fd < 0) {
    table.problem = std::string("memfd_create: ") + std::strerror(errno);
    return table;
  }
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    table.problem = std::string("ftruncate: ") + std::strerror(errno);
    ::close(fd);
    return table;
  }
  Filler fill(disk, fd);
  std::vector<std::uint8_t> first;
  fill.Copy(0, std::min(size, kMiB), &first);
  if (size > kMiB) fill.Copy(size - kMiB, kMiB);
  // An incomplete image ends before the disk its GPT was written for, which
  // blkid would take for a table that does not fit its disk: it is shown
  // the disk's whole size, the partitions are cut where the image ends.
  std::uint64_t probeSize = size;
  for (std::uint64_t unit : {512u, 4096u}) {
    CopyChain(fill, first, unit);
    probeSize = std::max(probeSize, CopyGpt(fill, unit));
  }
  if (probeSize > size && ::ftruncate(fd, static_cast<off_t>(probeSize)) != 0) probeSize = size;
  // A table in sectors of 512 bytes, else in those of 4096.
  for (unsigned unit : {512u, 4096u}) {
    table.partitions.clear();
    if (Probe(fd, probeSize, unit, size, &table)) break;
  }
  table.problem = fill.problem;
  ::close(fd);
  return table;
}

}  // namespace bv
