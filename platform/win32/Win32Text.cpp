/*
 * Converts texts between UTF-8 and UTF-16 and turns Win32 error codes into short phrases. Text
 * going in passes from WideFromUtf8 through WideFromBytes, which picks the code page, to
 * WideFromCodePage, which makes the system call; WideListFromUtf8 repeats that for each entry.
 * Text coming back goes through Utf8FromWide, on which the error text and the extension offset
 * also rely. An empty result stands both for empty input and for a failed conversion.
 */
#include "platform/win32/Win32Text.h"

#include "platform/win32/Win32Api.h"

#include <cctype>
#include <cstring>
#include <cwchar>

namespace bv {

// A text shorter than the prefix stops at its own NUL, which differs from the prefix's character
// there, so nothing is read past it. An empty prefix matches.
bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    // The casts matter: std::tolower is undefined for negative values, which bytes from 0x80 up
    // would be as signed char.
    if (std::tolower(static_cast<unsigned char>(*text)) !=
        std::tolower(static_cast<unsigned char>(*prefix))) {
      return false;
    }
  }
  return true;
}

namespace {

// The first call only measures, the second fills. With an explicit byte count no NUL is counted in
// `n`.
std::wstring WideFromCodePage(UINT codePage, DWORD flags, const char* text, int bytes) {
  const int n = ::MultiByteToWideChar(codePage, flags, text, bytes, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(codePage, flags, text, bytes, &wide[0], n);
  return wide;
}

std::wstring WideFromBytes(const char* text, int bytes) {
  if (bytes <= 0) return std::wstring();
  // The strict flag makes the call fail on malformed UTF-8 instead of substituting characters;
  // that empty result triggers the fallback. A lone byte 0xE4 takes this path.
  std::wstring wide = WideFromCodePage(CP_UTF8, MB_ERR_INVALID_CHARS, text, bytes);
  if (!wide.empty()) return wide;
  return WideFromCodePage(CP_ACP, 0, text, bytes);
}

}  // namespace

std::wstring WideFromUtf8(const char* text) {
  if (!text) return std::wstring();
  return WideFromBytes(text, static_cast<int>(std::strlen(text)));
}

std::string Utf8FromWide(const wchar_t* text, long length) {
  if (!text) return std::string();
  const int units = length < 0 ? static_cast<int>(std::wcslen(text)) : static_cast<int>(length);
  if (units <= 0) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, units, &utf8[0], n, nullptr, nullptr);
  return utf8;
}

std::wstring WideListFromUtf8(const char* texts) {
  std::wstring list;
  // "a", NUL, "b", NUL, NUL gives the same five units in UTF-16.
  for (const char* at = texts; at && *at; at += std::strlen(at) + 1) {
    list += WideFromUtf8(at);
    list += L'\0';
  }
  list += L'\0';
  return list;
}

bool CopyUtf8(const std::string& text, char* out, std::size_t size) {
  // The size must leave room for the NUL: three bytes of text need a size of 4.
  if (!out || text.size() >= size) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

std::string Win32SystemErrorText(std::uint32_t code) {
  // Read before any other call, since the calls below may change it.
  const DWORD error = ::GetLastError();
  wchar_t wide[512];
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // English where the system has it, as the rest of the trace; otherwise the
  // system's own language, which the wide call gives whatever the ANSI code
  // page can show.
  DWORD length = ::FormatMessageW(flags, nullptr, code,
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), wide,
                                  sizeof wide / sizeof wide[0], nullptr);
  if (length == 0) {
    length = ::FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                              wide, sizeof wide / sizeof wide[0], nullptr);
  }
  std::string text =
      length > 0 && length < sizeof wide / sizeof wide[0] ? Utf8FromWide(wide, length) : "";
  // One line: the line breaks inside become spaces, those at the end go,
  // and so does the final full stop.
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  if (text.empty()) {
    text = "error " + std::to_string(static_cast<unsigned long>(code));
  } else {
    // "Access is denied" reads "access is denied" inside a sentence; a
    // leading abbreviation ("CRC error", "I/O device error") keeps its
    // capitals.
    bool abbreviation = false;
    // Starts at 1 because a capital first letter alone proves nothing: "A device" becomes "a
    // device".
    for (std::size_t i = 1; i < text.size() && text[i] != ' '; ++i) {
      abbreviation = abbreviation || std::isupper(static_cast<unsigned char>(text[i]));
    }
    if (!abbreviation) {
      text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
  }
  ::SetLastError(error);
  return text;
}

std::uint16_t Utf8ExtensionOffset(const wchar_t* file, std::uint32_t offset) {
  if (!file || offset == 0 || offset >= std::wcslen(file)) return 0;
  // Converts just the part before the extension and counts its bytes: for "ä.img" offset 2 becomes
  // 3.
  const std::size_t bytes = Utf8FromWide(file, static_cast<long>(offset)).size();
  return bytes > 0 && bytes <= 0xFFFFu ? static_cast<std::uint16_t>(bytes) : 0;
}

}  // namespace bv
