/*
 * Turns failures into a per-thread last-error code and, when asked, into words. An errno is mapped
 * straight to a code, while a LinuxFailure is mapped by its cause and falls back on its errno only
 * for kSystem. Each setter writes the code and the reason together, and DescribeLinuxError later
 * reads both on the same thread, preferring the stored reason to the general wording.
 */
#include "platform/linux/LinuxErrors.h"

#include <cerrno>
#include <cstdio>

#include "platform/Platform.h"
#include "platform/linux/LinuxStorageErrors.h"

namespace bv {

namespace {
thread_local std::uint32_t tLastError = 0;
// Null when the last error came without a reason. Only the pointer is kept, so the text must
// outlive every later DescribeLinuxError on this thread.
thread_local const char* tReason = nullptr;

// Null for a code not listed, which DescribeLinuxError then prints as a number.
const char* CommonMeaning(std::uint32_t code) {
  switch (code) {
    case kErrorSuccess: return "no error";
    case kErrorInvalidFunction: return "the request is not supported here";
    case kErrorFileNotFound: return "no such file or device";
    case kErrorPathNotFound: return "no such path";
    case kErrorAccessDenied: return "access is denied";
    case kErrorInvalidHandle: return "invalid handle";
    case kErrorNotEnoughMemory: return "not enough memory";
    case kErrorWriteProtect: return "the medium is write-protected";
    case kErrorNotReady: return "the device is not ready";
    case kErrorCrc: return "input/output error on the medium";
    case kErrorSectorNotFound: return "sector not found";
    case kErrorWriteFault: return "write fault";
    case kErrorReadFault: return "read fault";
    case kErrorGenFailure: return "the device does not work";
    case kErrorSharingViolation: return "in use by another program";
    case kErrorLockViolation: return "locked by another program";
    case kErrorHandleEof: return "end of file";
    case kErrorNotSupported: return "not supported";
    case kErrorFileExists: return "the file exists";
    case kErrorInvalidParameter: return "invalid parameter";
    case kErrorDiskFull: return "no space left on the device";
    case kErrorInsufficientBuffer: return "buffer too small";
    case kErrorBusy: return "the device is in use";
    case kErrorIoDevice: return "the device did not answer";
    case kErrorBrokenPipe: return "the pipe was closed at its other end";
    default: return nullptr;
  }
}
}  // namespace

// Many errnos share a code, so the errno cannot be recovered from the result. EAGAIN, for one, has
// no case and ends as kErrorGenFailure.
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
    case EPIPE: return kErrorBrokenPipe;
    default: return kErrorGenFailure;
  }
}

// Dropping the old reason matters when the same code is set twice: the earlier failure's words
// would otherwise describe the new one.
void SetLinuxLastError(std::uint32_t code) {
  tLastError = code;
  tReason = nullptr;
}

void SetLinuxLastErrorWithReason(std::uint32_t code, const char* reason) {
  tLastError = code;
  tReason = reason;
}

void DescribeLinuxError(std::uint32_t code, char* out, std::size_t size) {
  if (!out || size == 0) return;
  // With kErrorBusy set along with a reason, asking for kErrorBusy gives that reason, but asking
  // for kErrorNotReady gives "the device is not ready".
  const char* words = (code == tLastError && tReason) ? tReason : CommonMeaning(code);
  if (words)
    std::snprintf(out, size, "%s", words);
  else
    std::snprintf(out, size, "error %u", code);
}

std::uint32_t LinuxLastError() { return tLastError; }

// The cause decides before the errno does: kClaimed with EBUSY gives kErrorBusy, whereas kSystem
// with EBUSY gives kErrorSharingViolation.
void SetLinuxLastErrorFor(const LinuxFailure& failure) {
  const char* reason = LinuxCauseReason(failure.cause);
  switch (failure.cause) {
    case LinuxCause::kNone: SetLinuxLastError(kErrorSuccess); return;
    case LinuxCause::kSystem: SetLinuxLastError(Win32ErrorFromErrno(failure.error)); return;
    case LinuxCause::kNoPath: SetLinuxLastError(kErrorPathNotFound); return;
    case LinuxCause::kSwapped:
    case LinuxCause::kUsedBySystem:
    case LinuxCause::kLink:
    case LinuxCause::kNotPlainName:
      SetLinuxLastErrorWithReason(kErrorAccessDenied, reason);
      return;
    case LinuxCause::kReplaced:
    case LinuxCause::kNotADevice:
    case LinuxCause::kNotPlainFile:
      SetLinuxLastError(kErrorAccessDenied);
      return;
    // A refused flock arrives here with EWOULDBLOCK, which Win32ErrorFromErrno would turn into
    // kErrorGenFailure; going by the cause keeps the sharing violation.
    case LinuxCause::kShared: SetLinuxLastErrorWithReason(kErrorSharingViolation, reason); return;
    case LinuxCause::kClaimed: SetLinuxLastErrorWithReason(kErrorBusy, reason); return;
    case LinuxCause::kWriteProtected: SetLinuxLastError(kErrorWriteProtect); return;
    case LinuxCause::kNoRecord:
    case LinuxCause::kUnsupported:
      SetLinuxLastError(kErrorInvalidFunction);
      return;
  }
  // Reached only by a cause without a case above. With no default in the switch, a compiler that
  // warns about unhandled enumerators can point out a newly added cause.
  SetLinuxLastError(kErrorGenFailure);
}

// Call it straight after the failing call, since a cleanup call in between, such as close, may
// change errno.
std::uint32_t SetLinuxLastErrorFromErrno() {
  std::uint32_t code = Win32ErrorFromErrno(errno);
  tLastError = code;
  tReason = nullptr;
  return code;
}

}  // namespace bv
