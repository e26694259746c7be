// Message boxes, the save dialog and the main window of the Win32 platform.
#include "platform/win32/Win32Api.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/Win32Platform.h"
#include "platform/win32/Win32Text.h"

namespace bv {

namespace {

// Questions now waiting for their answer (a count: boxes of several threads
// may be up at once).
std::atomic<int> gQuestionsPending{0};
// Boxes of any kind now up, questions and notices alike.
std::atomic<int> gBoxesUp{0};

// A box that offers a choice asks a question; a box with OK alone informs.
bool IsQuestion(std::uint32_t type) { return (type & 0xFu) != MB_OK; }

// The size of OPENFILENAMEW as version 4 of the dialog knows it (up to
// lpTemplateName): every version of Windows accepts it.
constexpr DWORD kOpenFileNameVersion400Size = 76;
static_assert(sizeof(void*) != 4 || offsetof(OPENFILENAMEW, lpTemplateName) + sizeof(LPCWSTR) ==
                                         kOpenFileNameVersion400Size,
              "OPENFILENAMEW version 4 is 76 bytes on 32-bit Windows");

}  // namespace

void BeginWin32Question() { gQuestionsPending.fetch_add(1); }
void EndWin32Question() { gQuestionsPending.fetch_sub(1); }
bool Win32QuestionPending() { return gQuestionsPending.load() > 0; }
bool Win32MessageBoxUp() { return gBoxesUp.load() > 0; }

// The program's texts are UTF-8 ("Datenträger"); the ANSI box would show
// their umlauts as two characters each, so the box is shown in UTF-16.
int Win32Platform::MessageBox(WindowHandle owner, const char* text, const char* caption,
                              std::uint32_t type) {
  std::wstring wideText = WideFromUtf8(text), wideCaption = WideFromUtf8(caption);
  // An interrupt while the question is up ends the process (see
  // WatchInterrupts); an information box only delays the work's own end.
  const bool question = IsQuestion(type);
  if (question) BeginWin32Question();
  gBoxesUp.fetch_add(1);
  int answer = ::MessageBoxW(static_cast<HWND>(owner), wideText.c_str(), wideCaption.c_str(), type);
  gBoxesUp.fetch_sub(1);
  if (question) EndWin32Question();
  return answer;
}

bool Win32Platform::GetSaveFileName(SaveFileRequest* request) {
  if (!request || !request->file || request->fileSize == 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::wstring filter = WideListFromUtf8(request->filter);
  const std::wstring title = WideFromUtf8(request->title);
  // As many UTF-16 units as the caller has bytes: a UTF-8 name is never
  // shorter than its UTF-16 form, so a name that does not fit here would
  // not fit the caller's buffer either.
  std::vector<wchar_t> file(request->fileSize, L'\0');
  std::size_t presetLength = 0;
  while (presetLength + 1 < request->fileSize && request->file[presetLength]) ++presetLength;
  const std::wstring preset = WideFromUtf8(std::string(request->file, presetLength).c_str());
  preset.copy(file.data(), preset.size() < file.size() ? preset.size() : file.size() - 1);

  OPENFILENAMEW dialog;
  ZeroMemory(&dialog, sizeof dialog);
  dialog.lStructSize = kOpenFileNameVersion400Size;
  dialog.hwndOwner = static_cast<HWND>(request->owner);
  dialog.lpstrFilter = request->filter ? filter.c_str() : nullptr;
  dialog.nFilterIndex = request->filterIndex;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrTitle = request->title ? title.c_str() : nullptr;
  dialog.Flags = request->flags;
  const BOOL ok = ::GetSaveFileNameW(&dialog);
  request->filterIndex = dialog.nFilterIndex;
  request->fileExtension = 0;
  if (!ok) return false;
  file.back() = L'\0';
  if (!CopyUtf8(Utf8FromWide(file.data()), request->file, request->fileSize)) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  request->fileExtension = Utf8ExtensionOffset(file.data(), dialog.nFileExtension);
  return true;
}

void Win32Platform::CloseWindow(WindowHandle window) {
  if (window) ::CloseWindow(static_cast<HWND>(window));
}

}  // namespace bv
