/*
 * Turns a failed Linux call, or a cause the platform found by itself, into the SystemError that
 * callers receive. A LinuxFailure carries a cause and an errno: the cause picks the kind and the
 * words, and leaves both to the errno where it is kSystem. A bare errno is wrapped as such a
 * failure and takes the same path, so both entries fill the fields alike. The global errno is not
 * read here, so its value has to be passed in before another call can change it.
 */
#include "platform/linux/LinuxStorageErrors.h"

#include <cerrno>
#include <cstring>

namespace bv {

ErrorKind ErrorKindOfErrno(int error) {
  switch (error) {
    case 0: return ErrorKind::kNone;
    case ENOENT:
    case ENOTDIR:
    case ENODEV:     // a node whose driver is gone
    case ENXIO:      // no medium or no device behind the node
    case ENOMEDIUM:
      return ErrorKind::kNotFound;
    case EACCES:
    case EPERM:
      return ErrorKind::kAccessDenied;
    case EBUSY:
    case ETXTBSY:
      return ErrorKind::kInUse;
    case EROFS: return ErrorKind::kWriteProtected;
    case EIO:
    case EILSEQ:
    case EBADMSG:
    case EREMOTEIO:
    case ETIMEDOUT:
      return ErrorKind::kIo;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return ErrorKind::kNoSpace;
    case ENOTTY:
    case ENOSYS:
    // ENOTSUP has the same value on Linux, so a case of its own would not compile.
    case EOPNOTSUPP:
    case ESPIPE:     // a position asked of a pipe or terminal
      return ErrorKind::kUnsupported;
    case EINVAL:
    case EBADF:
    case ENAMETOOLONG:
    case EOVERFLOW:
      return ErrorKind::kInvalid;
    case EEXIST: return ErrorKind::kExists;
    case ELOOP: return ErrorKind::kLink;
    case EISDIR: return ErrorKind::kNotPlain;
    case EPIPE: return ErrorKind::kClosed;
    case ENOMEM: return ErrorKind::kNoMemory;
    // EWOULDBLOCK, which a refused flock gives, has no case and ends here; OpenImage passes it
    // under kShared, so KindOf answers kSharing without asking this table.
    default: return ErrorKind::kOther;
  }
}

std::string ErrnoText(int error) {
  char buffer[256];
  // The GNU strerror_r: the words may or may not be put into the buffer.
  const char* words = ::strerror_r(error, buffer, sizeof buffer);
  // Both arms become a std::string, so the words are copied before buffer, where they may lie,
  // goes away.
  return words ? words : "error " + std::to_string(error);
}

const char* LinuxCauseReason(LinuxCause cause) {
  switch (cause) {
    case LinuxCause::kNone:
    case LinuxCause::kSystem: return nullptr;
    case LinuxCause::kNoPath: return "no path given";
    case LinuxCause::kSwapped:
    case LinuxCause::kReplaced:
      return "the name now leads to another file or device than the one chosen";
    case LinuxCause::kShared: return "file is in use by another program";
    case LinuxCause::kUsedBySystem: return "device is mounted or used by the system";
    case LinuxCause::kClaimed: return "device is in use by another program";
    case LinuxCause::kWriteProtected: return "the medium is write-protected";
    case LinuxCause::kNoRecord: return "the system tells no partition record of it";
    case LinuxCause::kUnsupported: return "not supported for this file or device";
    case LinuxCause::kNotADevice: return "neither a block device nor a plain file";
    case LinuxCause::kLink: return "the name is a symbolic link";
    case LinuxCause::kNotPlainName:
    case LinuxCause::kNotPlainFile:
      return "the name is no plain file";
  }
  return nullptr;
}

namespace {

ErrorKind KindOf(const LinuxFailure& f) {
  switch (f.cause) {
    case LinuxCause::kNone: return ErrorKind::kNone;
    case LinuxCause::kSystem: return ErrorKindOfErrno(f.error);
    case LinuxCause::kNoPath: return ErrorKind::kNotFound;
    case LinuxCause::kSwapped:
    case LinuxCause::kReplaced:
      return ErrorKind::kAccessDenied;
    case LinuxCause::kShared: return ErrorKind::kSharing;
    // The system guards a device it uses, as Windows guards a mounted
    // volume: a source may still be read beside it. Another program's claim
    // is the one refusal that keeps a source's job out.
    case LinuxCause::kUsedBySystem: return ErrorKind::kAccessDenied;
    case LinuxCause::kClaimed: return ErrorKind::kInUse;
    case LinuxCause::kWriteProtected: return ErrorKind::kWriteProtected;
    case LinuxCause::kNoRecord:
    case LinuxCause::kUnsupported:
      return ErrorKind::kUnsupported;
    case LinuxCause::kNotADevice:
    case LinuxCause::kNotPlainName:
    case LinuxCause::kNotPlainFile:
      return ErrorKind::kNotPlain;
    case LinuxCause::kLink: return ErrorKind::kLink;
  }
  return ErrorKind::kOther;
}

}  // namespace

SystemError LinuxError(const LinuxFailure& failure, const std::string& operation,
                       const std::string& path, const std::string& device) {
  SystemError e;
  if (!failure.failed()) return e;
  e.kind = KindOf(failure);
  // LinuxFailure::Errno(0) counts as failed because its cause is kSystem, yet 0 maps to kNone,
  // which would read as success.
  if (e.kind == ErrorKind::kNone) e.kind = ErrorKind::kOther;  // a failure with errno 0
  // Stays 0 for a cause found without a failed call, such as kNoPath in OpenImage, so a 0 here is
  // no sign of success.
  e.code = static_cast<std::uint32_t>(failure.error);
  e.operation = operation;
  e.path = path;
  if (device != path) e.device = device;
  const char* reason = LinuxCauseReason(failure.cause);
  // The cause's words win: kShared with EWOULDBLOCK reads as a file in use, while code still holds
  // the errno.
  e.text = reason ? reason : ErrnoText(failure.error);
  return e;
}

// An error of 0 still comes back as a failure, of kind kOther, so call this only after a call has
// failed.
SystemError ErrnoError(int error, const std::string& operation, const std::string& path,
                       const std::string& device) {
  return LinuxError(LinuxFailure::Errno(error), operation, path, device);
}

}  // namespace bv
