// Reading back what a job wrote and comparing it with its source, through
// the same unbuffered, aligned access as the job, so that the device itself
// is read and not a cache.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Storage.h"
#include "platform/SystemError.h"

namespace bv {

struct Comparison {
  bool equal = false;
  // Not equal: the first byte that differs, or where a read failed.
  std::uint64_t firstDifference = 0;
  bool readFailed = false;
  SystemError failure;             // the failed read (or open), as the storage port said it
  const char* failedPath = nullptr;
  bool aborted = false;            // the user's abort stopped the reading
};

// Opens the device paths `a` and `b` for unbuffered reading (as a copy's
// source) and compares their first `bytes` bytes. The user's abort stops it
// (aborted, not equal). A device that ends before `bytes` is a failed read.
Comparison CompareDevices(const char* a, const char* b, std::uint64_t bytes);

// Reads `size` bytes (a whole number of sectors) of `device` at `at` into
// `buffer` (aligned) and compares them with `expected`. Sets `*c` and
// returns false on a difference or a failed read (an end before `size`
// bytes is one). `path` is the device's name as the user gave it.
bool CompareAt(BlockDevice& device, const char* path, std::uint8_t* buffer,
               const std::uint8_t* expected, std::uint32_t size, std::uint64_t at,
               Comparison* c);

// The words for a comparison in the current language: "Verified: all N
// bytes match the source" when equal, else the first difference and, below
// it, the device or file concerned (with the system's reason when a read
// failed). `other` is the path named for a difference.
std::string DescribeComparison(const Comparison& c, std::uint64_t bytes, const char* other);

}  // namespace bv
