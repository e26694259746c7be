/*
 * Passes the program's questions and notices on to the platform's dialogs and reduces each answer
 * to a bool.
 */
#include "frontend/PlatformPrompts.h"

namespace bv {

bool PlatformPrompts::Confirm(WindowHandle owner, const char* text, const char* caption,
                              std::uint32_t buttons) {
  const int answer = Os().MessageBox(owner, text, caption, buttons);
  // The low four bits select the button set. OK confirms an OK/Cancel box; with any other set only
  // Yes does.
  return (buttons & 0xFu) == kMbOkCancel ? answer == kIdOk : answer == kIdYes;
}

void PlatformPrompts::Tell(WindowHandle owner, const char* text, const char* caption) {
  Os().MessageBox(owner, text, caption, kMbOk);
}

bool PlatformPrompts::ChooseImageFile(SaveFileRequest* request) {
  return Os().GetSaveFileName(request);
}

}  // namespace bv
