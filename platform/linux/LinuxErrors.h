// errno values as the Win32 error codes that callers print and test, and the
// thread's last-error value of the Linux platform.
#pragma once

#include <cstdint>

namespace bv {

// The Win32 code that stands for `error` (an errno value): ENOENT 2,
// EACCES/EPERM 5, EROFS 19, EBUSY 32, EINVAL 87, ENOSPC 112, EIO 23, ...
// 0 gives 0; an errno without a closer match gives 31 (ERROR_GEN_FAILURE).
std::uint32_t Win32ErrorFromErrno(int error);
// The calling thread's last-error value (thread-local, starts at 0).
void SetLinuxLastError(std::uint32_t code);
std::uint32_t LinuxLastError();
// Sets the last error from errno and returns the code set.
std::uint32_t SetLinuxLastErrorFromErrno();

}  // namespace bv
