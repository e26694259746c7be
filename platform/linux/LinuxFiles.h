// The Linux platform's calls on paths beside the open of LinuxDevices.h:
// what a path is, renaming over a file, what a node opens, and the broken
// pipe's signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Platform.h"
#include "platform/linux/LinuxStorageErrors.h"

namespace bv {

// Device names ("\\.\E:") give kDevice; otherwise stat(2) of the path.
PathKind LinuxQueryPathKind(const char* path);
// fsync of `from`, rename(2) onto `to`, fsync of the directory; plain files
// only, never over a link or anything else that is no plain file. The cause
// when refused (kNoPath, kNotPlainFile, kLink, kNotPlainName, or errno);
// *aboutTarget tells whether it is `to` that was refused.
LinuxFailure RenameOver(const char* from, const char* to, bool* aboutTarget);
// What the node `node` opens. Block devices: their device number, within
// the disk holding them; a loop device (or its partition) over a plain file
// counts as that file. Files: their st_dev and inode. False with stat's
// errno in *error (when given), or 0 there for anything else.
bool NodeIdentity(const std::string& node, DeviceIdentity* id, int* error);
// Writes to a pipe whose reader went away fail from now on instead of
// ending the process, unless a handler of SIGPIPE is in place already.
void IgnoreBrokenPipeSignal();

}  // namespace bv
