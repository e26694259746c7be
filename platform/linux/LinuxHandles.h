// An open file or device of the Linux platform, as the storage port's
// devices and files hold it (shared, so that a transfer running on one
// thread keeps it open while another lets go).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux/DeviceTable.h"

namespace bv {

struct OpenFile {
  int fd = -1;
  int lockFd = -1;            // the exclusive claim of a granted volume lock
  int backingLockFd = -1;     // with it, for a loop device: the lock on its file
  bool canRead = false;       // opened for reading
  bool canWrite = false;      // opened for writing
  bool direct = false;        // the descriptor carries O_DIRECT
  // A block device opened for writing is held read-only until its first
  // write, so that handles which only measure or read never hold a disk
  // open for writing.
  bool writePending = false;
  bool isBlock = false;       // a block device (whatever name it was opened by)
  bool isDevice = false;      // opened through a device name ("\\.\E:")
  dev_t rdev = 0;             // block devices: the device number
  std::uint32_t sectorSize = 512;  // block devices: the logical sector size
  std::string path;           // what was opened
  DeviceEntry entry;          // device names: the table entry at open time
  // A regular file opened through a device name stands for a device of its
  // size at open: it does not grow, writes end at that length (-1: no limit).
  std::int64_t deviceLength = -1;

  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();                // closes both descriptors
};

}  // namespace bv
