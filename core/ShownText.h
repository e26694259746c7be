// Text that came from outside the program (a volume label, a disk's model,
// a device's path) made safe to show among other lines: in a list, in the
// line that names the target of a job, in a drop-down row.
//
// Such text may hold control characters: a line feed there would start a
// false row of the list, a tab a false column, an escape sequence could
// move the cursor over what was printed. EscapeControls writes each control
// character as an escape that reads as what it is, and keeps every other
// byte as it is (UTF-8 stays UTF-8; bytes that are no UTF-8 stay too, and
// each platform shows them as it shows such bytes elsewhere):
//
//   line feed            "\n"
//   carriage return      "\r"
//   tab                  "\t"
//   every other C0 control (0x00..0x1F) and DEL (0x7F)
//                        "\xNN", two lower-case hex digits ("\x1b" for ESC)
//   a C1 control in UTF-8 (U+0080..U+009F, the bytes C2 80..C2 9F)
//                        "\xc2\xNN", the two bytes
//
// Backslashes are kept as they are, so that Windows paths and the rows'
// "Drive E:\" read as before: the result is for reading, not for parsing
// back ("\n" may also be those two characters themselves). Text without
// control characters comes back unchanged.
#pragma once

#include <string>

namespace bv {

std::string EscapeControls(const std::string& text);

}  // namespace bv
