// The Linux platform's calls on paths and open files beside the basic open,
// read and write of LinuxDevices.h: what a path or handle is, the file
// position, renaming over a file, and what a device name opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Platform.h"
#include "platform/linux/LinuxStorageErrors.h"

namespace bv {

// Device names ("\\.\E:") give kDevice; otherwise stat(2) of the path.
PathKind LinuxQueryPathKind(const char* path);
// A regular file (also one standing in for a device) gives kRegularFile; a
// block device kDevice; anything else, or an unknown handle, kOther.
HandleKind LinuxQueryHandleKind(Handle h);
// lseek(2) with the Win32 origins.
bool LinuxSetFilePointerEx(Handle h, std::int64_t distance, std::int64_t* newPosition,
                           std::uint32_t method);
// fsync of `from`, rename(2) onto `to`, fsync of the directory. Plain files
// only: device names fail with 5.
bool LinuxMoveFileReplace(const char* from, const char* to);
// The same with the cause (kNoPath, kNotPlainFile, kLink, kNotPlainName, or
// errno); *aboutTarget tells whether it is `to` that was refused.
LinuxFailure RenameOver(const char* from, const char* to, bool* aboutTarget);
// Block devices: their device number, within the disk holding them; a
// loop device (or its partition) over a plain file counts as that file.
// Files: their st_dev and inode.
bool LinuxQueryDeviceIdentity(const char* devicePath, DeviceIdentity* id);
// The same for a node: a block device or a plain file. False with stat's
// errno in *error (when given), or 0 there for anything else.
bool NodeIdentity(const std::string& node, DeviceIdentity* id, int* error);
// Standard input or output as a handle of the platform's (a descriptor of
// its own onto the stream, made once). Writing to a pipe whose reader went
// away fails with an error (the broken pipe's signal is ignored from the
// first call on, unless the interrupts' handler already catches it) instead
// of ending the process.
Handle LinuxStandardStream(int which);
// Writes to a pipe whose reader went away fail from now on instead of
// ending the process, unless a handler of SIGPIPE is in place already.
void IgnoreBrokenPipeSignal();
// The table path of a device name ("/dev/loop7p1", or a file standing in).
bool LinuxDescribeDevice(const char* devicePath, char* out, std::size_t size);

}  // namespace bv
