#include "platform/linux/LinuxErrors.h"

#include <cerrno>

#include "platform/Platform.h"

namespace bv {

namespace {
thread_local std::uint32_t tLastError = 0;
}

std::uint32_t Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0: return kErrorSuccess;
    case ENOENT:
    case ENODEV:     // a device node whose driver is gone
      return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    // A read-only medium: Windows reports the write protection itself.
    case EROFS: return kErrorWriteProtect;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case ENXIO:      // no medium behind the node, or a request past its end
    case ENOMEDIUM:
      return kErrorNotReady;
    case EIO:
    case EILSEQ:
    case EBADMSG:
      return kErrorCrc;
    // A device held exclusively elsewhere: Windows answers an open of a
    // locked volume with a sharing violation.
    case EBUSY:
    case ETXTBSY:
      return kErrorSharingViolation;
    case EEXIST: return kErrorFileExists;
    case EINVAL:
    case ENAMETOOLONG:
    case EOVERFLOW:
      return kErrorInvalidParameter;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kErrorDiskFull;
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP:
      return kErrorInvalidFunction;
    case ETIMEDOUT:
    case EREMOTEIO:
      return kErrorIoDevice;
    default: return kErrorGenFailure;
  }
}

void SetLinuxLastError(std::uint32_t code) { tLastError = code; }

std::uint32_t LinuxLastError() { return tLastError; }

std::uint32_t SetLinuxLastErrorFromErrno() {
  std::uint32_t code = Win32ErrorFromErrno(errno);
  tLastError = code;
  return code;
}

}  // namespace bv
