// Why a file or device call of the Linux platform was refused, as the
// platform itself knows it: the errno a system call gave, or a cause of the
// platform's own (a device that is mounted, a name that now leads
// elsewhere) with its words. The open, lock and write code of the platform
// answers with it; the storage port turns it into a SystemError, and the
// Win32-shaped calls of Platform.h into their last-error value
// (LinuxErrors.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/SystemError.h"

namespace bv {

enum class LinuxCause : std::uint8_t {
  kNone,
  kSystem,          // the system call's errno says it
  kNoPath,          // no path was given
  kSwapped,         // the name now leads to another file or device than the one chosen
  kReplaced,        // what the name showed before the open is not what opened
  kShared,          // another open holds the plain file (its lock)
  kUsedBySystem,    // mounted, swap, or held by a device built on it
  kClaimed,         // another program holds the device exclusively
  kWriteProtected,  // the medium refuses writes (errno: what the write met)
  kNoRecord,        // the system tells no partition record of it
  kUnsupported,     // the request does not apply to this file or device
  kNotADevice,      // a device path that is neither a block device nor a plain file
  kLink,            // the name is a symbolic link, never followed
  kNotPlainName,    // the name (a rename's target) is no plain file
  kNotPlainFile,    // the file to rename or remove is no plain file
};

struct LinuxFailure {
  LinuxCause cause = LinuxCause::kNone;
  int error = 0;  // the errno behind it, 0 where no system call failed

  bool failed() const { return cause != LinuxCause::kNone; }
  static LinuxFailure Errno(int e) { return {LinuxCause::kSystem, e}; }
  static LinuxFailure Of(LinuxCause c, int e = 0) { return {c, e}; }
};

// The kind of an errno value (kNone for 0, kOther for one of no kind the
// port names).
ErrorKind ErrorKindOfErrno(int error);
// strerror's words for `error` (thread-safe).
std::string ErrnoText(int error);
// The platform's own words for a cause, null where errno's words say it
// (kSystem, kNone). The texts are literals.
const char* LinuxCauseReason(LinuxCause cause);

// The error `failure` is, met by `operation` on `path` (known to the
// system as `device`, where that says more): code = its errno, text = the
// platform's reason or else strerror's words, kind from the cause or else
// from the errno.
SystemError LinuxError(const LinuxFailure& failure, const std::string& operation,
                       const std::string& path, const std::string& device = std::string());
// The same for a bare errno value.
SystemError ErrnoError(int error, const std::string& operation, const std::string& path,
                       const std::string& device = std::string());

}  // namespace bv
