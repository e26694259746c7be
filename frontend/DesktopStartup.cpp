#include "frontend/DesktopStartup.h"

#include "core/DebugLog.h"
#include "frontend/ResourceFile.h"
#include "inventory/FieldSplit.h"

namespace bv {

const char* AdministratorText(UiLanguage language) {
  return Pick(language, "Sie benötigen Administratorenrechte um Brevilon fehlerfrei auszuführen!",
              "You need Administrator-Rights to run Brevilon without errors");
}

const char* AboutText(UiLanguage language) {
  return Pick(language,
              "Brevilon Version 2.0.0.0\n"
              "Copyright (C) 2026 The Brevilon developers\n"
              "Für weitere Informationen lesen Sie bitte die readme.txt\n"
              "oder schreiben Sie eine Email an support@brevilon.example",
              "Brevilon Version 2.0.0.0\n"
              "Copyright (C) 2026 The Brevilon developers\n"
              "For further informationen read the readme.txt or write an email to "
              "support@brevilon.example");
}

namespace {

// Ctrl-C in a console that the desktop program shares: a running job stops
// at its next block, as the progress window's cancel does; before a job,
// nothing has been done and the program may end at once.
bool OnDesktopInterrupt(InterruptCause cause) {
  if (!State().cloneRequested.load()) return false;
  RequestAbort(cause);
  return true;
}

// The run ends before any job: the main window is minimised, never shown.
[[noreturn]] void EndWithoutJob() {
  Os().CloseWindow(State().mainWindow.load());
  Os().ExitProcess(0);
#if defined(__GNUC__)
  __builtin_unreachable();
#endif
}

}  // namespace

int RunDesktop(DesktopShell& shell, Prompts& prompts, DesktopJob& job) {
  CloneState& s = State();
  job.prompts = &prompts;
  // Logs "Extract Compression Lib" first of all; on failure it shows the
  // German start error, and the run ends with 0.
  if (!ExtractCompressionLibrary(prompts))
    Os().ExitProcess(JobExitCode(CLONE_FAILED, ExitCodes::kDesktop));
  job.codec.libraryPath = s.libraryPath;
  DebugLog("Init Program");
  Os().WatchInterrupts(OnDesktopInterrupt);

  // Instance start. Without the field buffers the inventory cannot split
  // its records: the run ends as a start error would.
  if (!AllocateFieldBuffers()) {
    DebugLog("Init Program: out of memory");
    prompts.Tell(nullptr, StartErrorText(s.language.load()), "Brevilon");
    Os().ExitProcess(0);
  }
  // Both threads only poll cloneRequested until the selection raises it.
  if (!Os().CreateThread(shell.WorkerRoutine(), &job, kDesktopThreadStackCommit))
    DebugLog("Init Program: the worker thread cannot start");
  if (!Os().CreateThread(shell.ProgressRoutine(), nullptr, kDesktopThreadStackCommit))
    DebugLog("Init Program: the progress thread cannot start");
  if (!shell.CreateMainWindow()) return 0;

  if (shell.RunLanguageDialog() != kIdOk) EndWithoutJob();
  if (!shell.IsAdministrator()) {
    prompts.Tell(nullptr, AdministratorText(s.language.load()), "Brevilon");
    Os().ExitProcess(0);
  }
  if (shell.RunSelectionDialog(job) != kIdOk) EndWithoutJob();
  shell.HideMainWindow();
  return shell.RunMessageLoop();
}

}  // namespace bv
