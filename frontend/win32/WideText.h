// UTF-8 inside, UTF-16 at the window system's boundary.
#pragma once

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace bv {

// The UTF-16 form of `text`; bytes that are not UTF-8 are taken in the ANSI
// code page. Null gives an empty text.
std::wstring WidenText(const char* text);
// The UTF-8 form of `text` (null gives an empty text).
std::string NarrowText(const wchar_t* text);

// SetDlgItemTextW / SetWindowTextW with a UTF-8 text.
void SetItemText(HWND dialog, int id, const char* text);
void SetCaption(HWND window, const char* text);

}  // namespace bv
