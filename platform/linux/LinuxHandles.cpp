// An open file or device: its descriptors close with it.
#include "platform/linux/LinuxHandles.h"

#include <unistd.h>

namespace bv {

OpenFile::~OpenFile() {
  if (backingLockFd >= 0) ::close(backingLockFd);
  if (lockFd >= 0) ::close(lockFd);
  if (fd >= 0) ::close(fd);
}

}  // namespace bv
