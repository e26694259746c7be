// The partitions of the device an image stands for, read off its partition
// table (MBR with its extended partitions, or GPT) by libblkid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/ImageDisk.h"

namespace bv {

struct MountPartition {
  int number = 0;            // as the kernel would number it: 1-4 primary, 5 on logical
  std::uint64_t start = 0;   // bytes from the device's start
  std::uint64_t size = 0;    // bytes (cut where an incomplete image ends)
  std::uint64_t tableSize = 0;  // bytes as the table gives them
  std::string type;          // the GPT type GUID, or the MBR type as 0xNN
  std::string typeName;      // what that type is commonly called; empty when unknown
  std::string label;         // the GPT partition name; empty for MBR
};

struct MountPartitionTable {
  std::string scheme;        // "gpt", "dos", or empty when no table was found
  std::vector<MountPartition> partitions;
  std::string problem;       // why the table could not be read (a damaged block), else empty
};

// Reads the partition table of `disk` (calls Read, no stream: nothing is
// read ahead). Extended partitions, which are containers and no volume, are
// left out.
MountPartitionTable ReadMountPartitions(ImageDisk& disk);

}  // namespace bv
