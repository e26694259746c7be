// The one error value of the program: what was asked (the operation), of
// which file or device (the path as the user named it, and what the system
// knows it as where that says more), the system's own code and the system's
// reason in its own words. Every layer passes it on as a value; the result
// codes and texts that users see are made from it at the edge.
//
// The code is the system's (errno on Linux, GetLastError on Windows) and is
// only shown. Decisions are taken on `kind`, which each platform derives
// from its own codes, so that the logic never compares numbers of one
// system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace bv {

enum class ErrorKind : std::uint8_t {
  kNone = 0,        // no error
  kNotFound,        // no such file or device (or a folder on the way is missing)
  kAccessDenied,    // the user may not (permissions, a mounted volume Windows guards)
  kInUse,           // another program holds it for itself (busy, mounted, claimed)
  kSharing,         // another open holds the file (a second save of one name)
  kWriteProtected,  // the medium refuses every write
  kIo,              // the medium failed the transfer (a bad sector, a gone device)
  kNoSpace,         // the file system or the device is full / ended
  kUnsupported,     // the system does not do this for this file or device
  kInvalid,         // the request is not one the system takes (a bad name, a bad size)
  kExists,          // a new file's name is taken
  kLink,            // the name is a symbolic link, which is never followed
  kNotPlain,        // the name is a folder, pipe or device where a plain file is needed
  kClosed,          // the other end of a pipe went away
  kNoMemory,        // the system has no memory for it
  kOther,           // anything else; the code and text say what
};

struct SystemError {
  ErrorKind kind = ErrorKind::kNone;
  std::uint32_t code = 0;  // the system's own number; 0 where it has none
  std::string operation;   // "open", "read", "write", "lock", "size", "rename", ...
  std::string path;        // the name it was asked of, as given
  std::string device;      // what the system knows `path` as, where it says more
  std::string text;        // the reason in the system's words, no final full stop

  bool failed() const { return kind != ErrorKind::kNone; }
  explicit operator bool() const { return failed(); }

  // The same error said of another name (a caller that knows the name the
  // user gave where the platform saw another).
  SystemError About(std::string newPath, std::string newDevice = std::string()) const {
    SystemError e = *this;
    e.path = std::move(newPath);
    if (!newDevice.empty()) e.device = std::move(newDevice);
    return e;
  }
};

// A value or the error that kept it from being made.
template <class T>
struct Result {
  T value{};
  SystemError error;

  bool ok() const { return !error.failed(); }
  static Result Of(T v) {
    Result r;
    r.value = std::move(v);
    return r;
  }
  static Result Failed(SystemError e) {
    Result r;
    r.error = std::move(e);
    return r;
  }
};

// What one positional transfer did. `done` is the number of bytes really
// moved. A read with done < size and no error reached the end of the file
// or device; a write with done < size always carries an error (kNoSpace at
// the end of a device). A transfer that failed part-way says how much went
// through before the failure in `done`.
struct Transfer {
  std::size_t done = 0;
  SystemError error;

  bool ok() const { return !error.failed(); }
};

}  // namespace bv
