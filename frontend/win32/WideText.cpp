/*
 * Converts UTF-8 texts to UTF-16 right before passing them to the wide window calls.
 */
#include "frontend/win32/WideText.h"

namespace bv {

void SetItemText(HWND dialog, int id, const char* text) {
  ::SetDlgItemTextW(dialog, id, WideFromUtf8(text).c_str());
}

void SetCaption(HWND window, const char* text) {
  ::SetWindowTextW(window, WideFromUtf8(text).c_str());
}

}  // namespace bv
