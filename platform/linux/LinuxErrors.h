// errno values as the Win32 error codes that callers print and test, and the
// thread's last-error value of the Linux platform.
#pragma once

#include <cstdint>

namespace bv {

std::uint32_t Win32ErrorFromErrno(int error);
void SetLinuxLastError(std::uint32_t code);
std::uint32_t LinuxLastError();

}  // namespace bv
