// Message boxes, the save dialog and the main window of the Win32 platform.
#include "platform/win32/Win32Api.h"

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "platform/win32/Win32Platform.h"

namespace bv {

namespace {

std::atomic<bool> gAnswerYes{false};

// The size of OPENFILENAMEA as version 4 of the dialog knows it (up to
// lpTemplateName): every version of Windows accepts it.
constexpr DWORD kOpenFileNameVersion400Size = 76;
static_assert(sizeof(void*) != 4 || offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR) ==
                                         kOpenFileNameVersion400Size,
              "OPENFILENAMEA version 4 is 76 bytes on 32-bit Windows");

}  // namespace

void SetWin32AnswerYes(bool yes) { gAnswerYes.store(yes); }
bool Win32AnswerYes() { return gAnswerYes.load(); }

int Win32Platform::MessageBox(WindowHandle owner, const char* text, const char* caption,
                              std::uint32_t type) {
  if (Win32AnswerYes()) {
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
    switch (type & 0xFu) {
      case MB_YESNO:
      case MB_YESNOCANCEL:
        return kIdYes;
      default:
        return kIdOk;
    }
  }
  return ::MessageBoxA(static_cast<HWND>(owner), text, caption, type);
}

bool Win32Platform::GetSaveFileName(SaveFileRequest* request) {
  OPENFILENAMEA dialog;
  ZeroMemory(&dialog, sizeof dialog);
  dialog.lStructSize = kOpenFileNameVersion400Size;
  dialog.hwndOwner = static_cast<HWND>(request->owner);
  dialog.lpstrFilter = request->filter;
  dialog.nFilterIndex = request->filterIndex;
  dialog.lpstrFile = request->file;
  dialog.nMaxFile = request->fileSize;
  dialog.lpstrTitle = request->title;
  dialog.Flags = request->flags;
  BOOL ok = ::GetSaveFileNameA(&dialog);
  request->filterIndex = dialog.nFilterIndex;
  request->fileExtension = ok ? dialog.nFileExtension : 0;
  return ok != FALSE;
}

void Win32Platform::CloseWindow(WindowHandle window) {
  if (window) ::CloseWindow(static_cast<HWND>(window));
}

}  // namespace bv
