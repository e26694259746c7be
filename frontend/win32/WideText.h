// Texts of the desktop's windows: UTF-8 inside, UTF-16 at the window
// system's boundary (the conversions are the Win32 platform's own).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/win32/Win32Text.h"

namespace bv {

// SetDlgItemTextW / SetWindowTextW with a UTF-8 text.
void SetItemText(HWND dialog, int id, const char* text);
void SetCaption(HWND window, const char* text);

}  // namespace bv
