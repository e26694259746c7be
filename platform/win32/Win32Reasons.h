// The Win32 platform's own reasons for its refusals: a code in the thread's
// last-error value, with words that DescribeError gives in place of the
// system's for that code, and where the code alone would say less, the kind
// of error it is (a rename refused because the name is a link).
#pragma once

#include <cstdint>
#include <string>

#include "platform/SystemError.h"

namespace bv {

// The words of the refusals of a name that must be a plain file.
constexpr char kWin32LinkRefusal[] = "the name is a link";
constexpr char kWin32NotPlainRefusal[] = "the name is no plain file";

// Sets the last error to `code`; DescribeError then gives `reason` for it.
void SetWin32ErrorWithReason(std::uint32_t code, const std::string& reason);
// The same, and the storage port's errors of that code are of `kind`.
void SetWin32ErrorWithReason(std::uint32_t code, const std::string& reason, ErrorKind kind);
// Drops a reason set earlier, so that the system's words describe the next
// error.
void ForgetWin32Reason();
// The kind the calling thread's reason gives its code: kNone when no reason
// of the platform's own stands for `code`, or it names no kind. The
// last-error value is left as it was.
ErrorKind Win32ReasonKind(std::uint32_t code);

}  // namespace bv
