#include "frontend/win32/WideText.h"

namespace bv {

std::wstring WidenText(const char* text) {
  if (!text || !*text) return std::wstring();
  UINT page = CP_UTF8;
  DWORD flags = MB_ERR_INVALID_CHARS;
  int n = ::MultiByteToWideChar(page, flags, text, -1, nullptr, 0);
  if (n <= 0) {
    page = CP_ACP;
    flags = 0;
    n = ::MultiByteToWideChar(page, flags, text, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
  }
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(page, flags, text, -1, &wide[0], n);
  wide.resize(static_cast<std::size_t>(n) - 1);
  return wide;
}

std::string NarrowText(const wchar_t* text) {
  if (!text || !*text) return std::string();
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &narrow[0], n, nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(n) - 1);
  return narrow;
}

void SetItemText(HWND dialog, int id, const char* text) {
  ::SetDlgItemTextW(dialog, id, WidenText(text).c_str());
}

void SetCaption(HWND window, const char* text) {
  ::SetWindowTextW(window, WidenText(text).c_str());
}

}  // namespace bv
