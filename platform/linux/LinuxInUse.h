// Whether writing a block device, or a plain file that stands in for one,
// would write under something the system or another program is using.
//
// A file and the loop devices over it are one storage: a write into the
// file changes what a loop device over it reads, so the file is in use
// exactly when one of its loop devices (or a partition of one) is; and a
// loop device shares its storage with every other loop device over the
// same file. None of these tests takes anything: a claim probe is an
// exclusive open that is closed at once.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bv {

enum class StorageUse {
  kFree,
  kUsedBySystem,  // mounted, an active swap area, or held by a device built on it
  kClaimed,       // another open holds it exclusively (O_EXCL, or a job's lock on its file)
};

// The loop devices whose backing file is the file (fileSystem, inode):
// their device numbers and kernel names ("loop3"), from sysfs.
struct LoopOverFile {
  dev_t device;
  std::string name;
};
std::vector<LoopOverFile> LoopDevicesOverFile(dev_t fileSystem, ino_t inode);

// Whether another open holds the block device node `node` exclusively (an
// O_EXCL open is refused as busy). For a whole disk this covers claims on
// its partitions, and for a partition claims on its disk.
bool BlockClaimedElsewhere(const std::string& node);
// Whether another open holds the lock on the plain file `path` (a job that
// writes it as a device, or a job on a loop device over it). Asked for a
// partition of a loop device over the file, only a lock that holds the
// whole file counts: jobs on the disk's other partitions share the file.
bool FileLockedElsewhere(const std::string& path, bool asPartition = false);

// The system's use of the block device `device`: it, its partitions or the
// disk holding it (BlockDeviceOrRelativesInUse), and where it is a loop
// device (or a partition of one) every other loop device over its file.
bool BlockUsedBySystem(dev_t device);

// For a loop device (or a partition of one): whether another open holds
// another loop device over the same file exclusively.
bool OtherLoopClaimed(dev_t device);

// What a write into the block device `device`, opened as `node`, through a
// handle without the volume lock would run into, in the order a write
// tests: the system's use (BlockUsedBySystem), then a claim on the device
// itself, a lock on its backing file, or a claim on another loop device
// over that file.
StorageUse BlockWriteUse(dev_t device, const std::string& node);

// The same for a plain file that stands in for a device: a loop device
// over it (or a partition of one) used by the system; then a lock on the
// file held by another open (probed through `lockPath`, which names the
// file) or a claim on one of its loop devices. The file is (fileSystem,
// inode).
StorageUse FileWriteUse(const std::string& lockPath, dev_t fileSystem, ino_t inode);
// The system's use alone, for the volume lock of such a file.
bool FileUsedBySystem(dev_t fileSystem, ino_t inode);
// Another program's claim on a loop device over the file, for the volume
// lock of such a file (which takes the file's own lock itself).
bool FileLoopClaimed(dev_t fileSystem, ino_t inode);

// The same for the node `node` (a block device or a plain file standing in
// for one): BlockWriteUse or FileWriteUse as it is now; kFree for anything
// else, for a path that is missing, and for a block device other than
// `expected` (0: any).
StorageUse NodeWriteUse(const std::string& node, dev_t expected = 0);



}  // namespace bv
