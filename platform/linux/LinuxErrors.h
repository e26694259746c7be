// errno values as the Win32 error codes that callers print and test, and the
// thread's last-error value of the Linux platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bv {

struct LinuxFailure;

// The Win32 code that stands for `error` (an errno value): ENOENT 2,
// EACCES/EPERM 5, EROFS 19, EBUSY 32, EINVAL 87, ENOSPC 112, EIO 23, ...
// 0 gives 0; an errno without a closer match gives 31 (ERROR_GEN_FAILURE).
std::uint32_t Win32ErrorFromErrno(int error);
// The calling thread's last-error value (thread-local, starts at 0).
void SetLinuxLastError(std::uint32_t code);
std::uint32_t LinuxLastError();
// Sets the last error from errno and returns the code set.
std::uint32_t SetLinuxLastErrorFromErrno();
// Sets the last error together with a reason in words that says more than
// the code does ("device is mounted"); DescribeLinuxError gives it back for
// that code until the next last error is set. `reason` must be a literal.
void SetLinuxLastErrorWithReason(std::uint32_t code, const char* reason);
// The reason for `code` in words: the calling thread's own reason when its
// last error is `code` and came with one, else the code's common meaning.
void DescribeLinuxError(std::uint32_t code, char* out, std::size_t size);
// Sets the last error that the Win32-shaped calls leave for `failure`
// (LinuxStorageErrors.h): the code of its errno, or of its cause with the
// cause's reason where the platform has always given one.
void SetLinuxLastErrorFor(const LinuxFailure& failure);

}  // namespace bv
