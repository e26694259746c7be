// The Win32 platform's own reasons for its refusals: a code in the thread's
// last-error value, with words that DescribeError gives in place of the
// system's for that code.
#pragma once

#include <cstdint>
#include <string>

namespace bv {

// Sets the last error to `code`; DescribeError then gives `reason` for it.
void SetWin32ErrorWithReason(std::uint32_t code, const std::string& reason);
// Drops a reason set earlier, so that the system's words describe the next
// error.
void ForgetWin32Reason();

}  // namespace bv
