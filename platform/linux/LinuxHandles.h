// The open files and devices of the Linux platform, behind the opaque
// handles the callers hold. Safe to use from several threads; a handle
// closed on one thread stays usable by a call already running on another
// until that call returns.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/linux/DeviceTable.h"

namespace bv {

struct OpenFile {
  int fd = -1;
  int lockFd = -1;            // the exclusive claim of a granted volume lock
  int backingLockFd = -1;     // with it, for a loop device: the lock on its file
  bool canRead = false;       // opened with GENERIC_READ
  bool canWrite = false;      // opened with GENERIC_WRITE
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

// Makes a handle for `file` (never kNullHandle or kInvalidHandle).
Handle RegisterOpenFile(std::shared_ptr<OpenFile> file);
// The open file behind `h`, or null (an unknown or closed handle).
std::shared_ptr<OpenFile> LookupOpenFile(Handle h);
// Forgets `h` and returns its file (closed once the last user lets go), or
// null when `h` was not open.
std::shared_ptr<OpenFile> ReleaseOpenFile(Handle h);

}  // namespace bv
