// The desktop's windows: the hidden main window, the language dialog, the
// selection dialog, the progress thread and the message loop, as start-up
// asks for them.
#pragma once

#include "core/Prompts.h"
#include "frontend/DesktopStartup.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace bv {

class Win32Shell final : public DesktopShell {
 public:
  Win32Shell(HINSTANCE instance, Prompts& prompts) : instance_(instance), prompts_(prompts) {}

  bool CreateMainWindow() override;
  int RunLanguageDialog() override;
  bool IsAdministrator() override;
  int RunSelectionDialog(DesktopJob& job) override;
  void HideMainWindow() override;
  ThreadRoutine WorkerRoutine() override;
  ThreadRoutine ProgressRoutine() override;
  int RunMessageLoop() override;

 private:
  HINSTANCE instance_;
  Prompts& prompts_;
  HWND mainWindow_ = nullptr;
};

// The service-process call where the system has it (none of the NT family
// does): registers the process as an ordinary one. Nothing happens where
// the library or the function is missing.
void CallRegisterServiceProcess();

}  // namespace bv
