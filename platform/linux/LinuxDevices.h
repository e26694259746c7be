// Files and devices of the Linux platform: the CreateFile, ReadFile,
// WriteFile, CloseHandle, GetFileSizeEx, DeviceIoControl and location calls
// of Platform.h, each with its Win32 contract. Failures set the thread's last
// error (LinuxErrors.h) to the Win32 code of the cause.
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
  int create = 0;             // plain files: O_CREAT, O_EXCL, O_TRUNC as wanted
  bool truncate = false;      // plain files: emptied once the lock below is had
  bool exclusive = false;     // plain files: an exclusive flock instead of a shared one
  // A path that is no device name ("/dev/loop3", "disk.img") is opened as a
  // device as well: a block device or a plain file standing in for one,
  // checked at the open to be what the path showed just before.
  bool asDevice = false;
};

// The open behind LinuxCreateFile and the storage port's OpenDevice.
// Device names ("\\.\E:") are looked up in the device table and opened as
// the entry that was listed and confirmed: a path, or a link on it, that
// now leads elsewhere fails (kSwapped). A device is never created or
// truncated, and a plain file standing in for one keeps its length at the
// open as the device's (deviceLength). Plain files opened by their own name
// take a flock (shared, or exclusive), refused as kShared while another
// open holds it. Null, with the cause in *why, when it cannot be opened.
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
// The length of what an open file stands for (see OpenFileLength), with
// the cause where it has none.
bool LengthOf(const OpenFile& f, std::uint64_t* length, LinuxFailure* why);
// The volume lock (FSCTL_LOCK_VOLUME below), held in `f` until it closes.
bool LockOpenFile(OpenFile& f, LinuxFailure* why);
// The partition record (IOCTL_DISK_GET_PARTITION_INFO below).
bool PartitionOf(const OpenFile& f, PartitionInformation* p, LinuxFailure* why);

// Opens a file or a device.
//  - "\\.\NAME" paths are device names looked up in the device table
//    ("PhysicalDriveN", "X:"); a name the table lacks ("HarddiskN" always)
//    fails with 2. A device is never created or truncated.
//  - Every other path is a plain file path: CREATE_ALWAYS creates or
//    truncates (mode 0666 under the umask), OPEN_EXISTING needs the file,
//    CREATE_NEW, OPEN_ALWAYS and TRUNCATE_EXISTING act as on Windows; a
//    directory fails with 5; an unknown creation value with 87.
//  - access 0 opens for device control only; GENERIC_READ / GENERIC_WRITE
//    give read, write or both.
//  - FILE_FLAG_NO_BUFFERING gives O_DIRECT and FILE_FLAG_WRITE_THROUGH
//    O_SYNC; where the filesystem refuses O_DIRECT the open goes on buffered
//    with O_SYNC. The share word is not enforced.
//  - A block device opened for writing is held read-only until the first
//    WriteFile, which takes the write access then; so measuring or reading
//    a disk never holds it open for writing. A medium the system will not
//    write fails that first write (19 for a read-only one), not the open.
Handle LinuxCreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                       std::uint32_t creation, std::uint32_t flags);

// Reads `size` bytes at the handle's position, continuing after partial
// transfers and interrupted calls, until done, the end, or an error. The end
// gives success with what was read (0 at the end itself). An error after
// some bytes gives success with those bytes and the error's code as the last
// error; an error before any fails. A handle without read access fails with 5.
bool LinuxReadFile(Handle h, void* buffer, std::uint32_t size, std::uint32_t* done);
// Closes the handle and releases its lock. Unknown handles fail with 6.
bool LinuxCloseHandle(Handle h);
// Removes a regular file or a link (the link itself). Device names, block
// devices and directories are never removed (kNotPlainFile); else kNoPath
// or unlink's errno.
LinuxFailure RemovePlainFile(const char* path);
// open(2), again while a signal interrupts it.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);
// The table entry of a loop device that shows the file (st_dev, st_ino) from
// its first byte, null when none does.
const DeviceEntry* LoopEntryOverFile(dev_t fileDevice, ino_t inode);
// The length of a regular file (st_size) or block device (BLKGETSIZE64);
// other kinds fail with 1.
bool LinuxGetFileSizeEx(Handle h, std::int64_t* size);
// The length of what an open file stands for: st_size of a regular file,
// BLKGETSIZE64 of a block device. False, with the last error, for anything
// else or when the system does not answer.
bool OpenFileLength(const OpenFile& f, std::uint64_t* length);

// The four device-control requests:
//  - IOCTL_DISK_GET_DRIVE_GEOMETRY: logical sector size, 255 tracks per
//    cylinder, 63 sectors per track, cylinders = length / (255*63*sector);
//    for a partition the disk holding it; for a file its length with
//    512-byte sectors. MediaType 11 for removable media, 12 otherwise.
//  - IOCTL_DISK_GET_PARTITION_INFO: a partition's start, length and number
//    from sysfs; a whole disk or a file gives offset 0 and its length.
//  - IOCTL_DISK_GET_LENGTH_INFO: BLKGETSIZE64 or the file's size.
//  - FSCTL_LOCK_VOLUME: an exclusive claim (O_EXCL) on the block device,
//    held until the handle closes; refused with 5 while the device, or for
//    a disk one of its partitions, or another loop device over the same
//    file, is in use or claimed. For a file-backed device an exclusive lock
//    on the file, refused with 5 while a loop device over the file is in
//    use or claimed; a plain file fails with 1.
// Output buffers too small fail with 122; other codes fail with 1. On
// success *bytesReturned (if given) is the output length, otherwise 0.
bool LinuxDeviceIoControl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize,
                          void* out, std::uint32_t outSize, std::uint32_t* bytesReturned);

// Which volume and disk hold `path` (or its directory when it does not exist
// yet): the table entry of its filesystem's block device; a path that is
// itself the file behind a file-mapped device, or a block device node,
// reports that device. False when the table knows nothing of it.
bool LinuxQueryPathLocation(const char* path, PathLocation* where);
// The disk number holding the volume with this letter, -1 when unknown.
int LinuxQueryDiskOfVolume(char letter);

}  // namespace bv
