// Message boxes, the save dialog and the main window of the Win32 platform.
#include "platform/win32/Win32Api.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/win32/Win32Platform.h"

namespace bv {

namespace {

// Questions now waiting for their answer (a count: boxes of several threads
// may be up at once).
std::atomic<int> gQuestionsPending{0};

// A box that offers a choice asks a question; a box with OK alone informs.
bool IsQuestion(std::uint32_t type) { return (type & 0xFu) != MB_OK; }

// The size of OPENFILENAMEA as version 4 of the dialog knows it (up to
// lpTemplateName): every version of Windows accepts it.
constexpr DWORD kOpenFileNameVersion400Size = 76;
static_assert(sizeof(void*) != 4 || offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR) ==
                                         kOpenFileNameVersion400Size,
              "OPENFILENAMEA version 4 is 76 bytes on 32-bit Windows");


// The program's texts are UTF-8 ("Datenträger"); the ANSI box would show
// their umlauts as two characters each, so the box is shown in UTF-16.
std::wstring WideFromUtf8(const char* text) {
  if (!text || !*text) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) {
    // Not UTF-8: take the bytes in the ANSI code page, as MessageBoxA would.
    n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
    wide.resize(wide.size() - 1);
    return wide;
  }
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], n);
  wide.resize(wide.size() - 1);
  return wide;
}

}  // namespace

void BeginWin32Question() { gQuestionsPending.fetch_add(1); }
void EndWin32Question() { gQuestionsPending.fetch_sub(1); }
bool Win32QuestionPending() { return gQuestionsPending.load() > 0; }

int Win32Platform::MessageBox(WindowHandle owner, const char* text, const char* caption,
                              std::uint32_t type) {
  std::wstring wideText = WideFromUtf8(text), wideCaption = WideFromUtf8(caption);
  // An interrupt while the question is up ends the process (see
  // WatchInterrupts); an information box only delays the work's own end.
  const bool question = IsQuestion(type);
  if (question) BeginWin32Question();
  int answer = ::MessageBoxW(static_cast<HWND>(owner), wideText.c_str(), wideCaption.c_str(), type);
  if (question) EndWin32Question();
  return answer;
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
