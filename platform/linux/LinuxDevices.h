// Files and devices of the Linux platform as the storage port opens, locks
// and measures them, and where a file lies. Failures give their cause
// (LinuxStorageErrors.h).
#pragma once

#include <cstdint>
#include <memory>

#include <sys/types.h>

#include "platform/Platform.h"
#include "platform/linux/DeviceTable.h"
#include "platform/linux/LinuxInUse.h"
#include "platform/linux/LinuxStorageErrors.h"

namespace bv {

struct OpenFile;

// How OpenLinuxFile opens a path.
struct LinuxOpenMode {
  bool read = false;          // read access (neither: device queries only)
  bool write = false;         // write access; a block device takes it at its first write
  bool direct = false;        // O_DIRECT, buffered where the file system refuses it
  bool writeThrough = false;  // O_SYNC
  // A path that is no device name ("/dev/loop3", "disk.img") is opened as a
  // device as well: a block device or a plain file standing in for one,
  // checked at the open to be what the path showed just before.
  bool asDevice = false;
};

// The open behind the storage port's OpenDevice and OpenImage.
// Device names ("\\.\E:") are looked up in the device table and opened as
// the entry that was listed and confirmed: a path, or a link on it, that
// now leads elsewhere fails (kSwapped). A device is never created or
// truncated, and a plain file standing in for one keeps its length at the
// open as the device's (deviceLength). Plain files opened by their own name
// take a shared flock, refused as kShared while another open holds the
// file exclusively. Null, with the cause in *why, when it cannot be opened.
std::shared_ptr<OpenFile> OpenLinuxFile(const char* path, const LinuxOpenMode& mode,
                                        LinuxFailure* why);

// Gives a block device opened for writing the write access it waited for
// (the same device opened again read-write in place of the read-only
// descriptor). kWriteProtected where the medium is read-only. Not for use
// by two threads at once on one file.
bool MakeWritable(OpenFile& f, LinuxFailure* why);
// What a write through `f` without the volume lock would run into: for a
// block device its own use and its relatives' (LinuxInUse.h); for a file
// standing in for a device the loop devices over that file and another
// open's lock on it; a plain file opened by its own name is always free.
StorageUse WriteTargetUse(const OpenFile& f);
// The cause that a write through `f` stopped by `error` (errno) met: a
// read-only block device refuses as kWriteProtected, whatever errno says.
LinuxFailure WriteFailure(const OpenFile& f, int error);
// The length of what an open file stands for: st_size of a regular file,
// BLKGETSIZE64 of a block device; the cause for anything else or when the
// system does not answer.
bool LengthOf(const OpenFile& f, std::uint64_t* length, LinuxFailure* why);
// The volume lock, held in `f` until it closes: the exclusive claim (O_EXCL)
// of a block device, refused while the device, or for a disk one of its
// partitions, or another loop device over the same file, is in use or
// claimed; for a loop device with a lock on its file as well. For a file
// standing in for a device an exclusive lock on the file, refused while a
// loop device over the file is in use or claimed; a plain file opened by
// its own name is kUnsupported.
bool LockOpenFile(OpenFile& f, LinuxFailure* why);
// The partition record: a partition's start, length and number from
// sysfs; a whole disk or a file gives offset 0 and its length.
bool PartitionOf(const OpenFile& f, PartitionInformation* p, LinuxFailure* why);

// Removes a regular file or a link (the link itself). Device names, block
// devices and directories are never removed (kNotPlainFile); else kNoPath
// or unlink's errno.
LinuxFailure RemovePlainFile(const char* path);
// open(2), again while a signal interrupts it.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);
// The table entry of a loop device that shows the file (st_dev, st_ino) from
// its first byte, null when none does.
const DeviceEntry* LoopEntryOverFile(dev_t fileDevice, ino_t inode);

// Which volume and disk hold `path` (or its directory when it does not exist
// yet): the table entry of its filesystem's block device; a path that is
// itself the file behind a file-mapped device, or a block device node,
// reports that device. False when the table knows nothing of it.
bool LinuxQueryPathLocation(const char* path, PathLocation* where);
// The disk number holding the volume with this letter, -1 when unknown.
int LinuxQueryDiskOfVolume(char letter);

}  // namespace bv
