// Texts at the Windows API boundary. The program keeps its texts and paths in
// UTF-8; Windows takes and gives UTF-16 in its wide-character calls, which
// reach every file name and every character whatever the ANSI code page is.
// windows.h stays out of this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bv {

// Whether `text` begins with `prefix`, ASCII letters compared without case.
bool StartsWithNoCase(const char* text, const char* prefix);
// '\\' or '/', the two separators of a Windows path.
inline bool IsSlash(char c) { return c == '\\' || c == '/'; }

// The UTF-16 text of `text`. Bytes that are no valid UTF-8 are taken in the
// ANSI code page instead, as the ANSI calls took them, so that a name that
// came in that form (a command-line argument, say) still reaches its file.
// Null and "" give an empty text.
std::wstring WideFromUtf8(const char* text);
// The UTF-8 text of `length` UTF-16 units of `text`, or of all of it up to
// its NUL when `length` is negative. A lone surrogate becomes U+FFFD.
std::string Utf8FromWide(const wchar_t* text, long length = -1);
// A list of NUL-ended texts closed by an empty one (the save dialog's
// filter), each text converted as WideFromUtf8 does; the result holds every
// NUL, the closing one included. Null gives an empty list (one NUL).
std::wstring WideListFromUtf8(const char* texts);
// Copies `text` and its NUL into `out` of `size` bytes. False, writing
// nothing, when it does not fit.
bool CopyUtf8(const std::string& text, char* out, std::size_t size);

// The system's message for the Win32 error `code` (English where installed)
// in UTF-8, as one line in lower case without the final full stop; "error N"
// when the system has none. The last-error value is left as it was.
std::string Win32SystemErrorText(std::uint32_t code);

// The save dialog's extension offset, which counts UTF-16 units into the
// chosen name `file`, as a byte offset into the name's UTF-8 text. "No
// extension" comes as 0 or as the offset of the terminating NUL (the dialog
// gives the latter when the user typed none); both, and an offset past the
// name or one beyond 16 bits, give 0.
std::uint16_t Utf8ExtensionOffset(const wchar_t* file, std::uint32_t offset);

}  // namespace bv
