// The desktop program's start-up sequence, apart from its windows: the
// library step, the worker and progress threads, the main window, the
// language choice, the rights check, the selection and the message loop,
// with every way the run can end. The windows themselves are the shell's
// (the Win32 front end; a fake one in tests).
#pragma once

#include "control/Job.h"
#include "control/JobRequest.h"
#include "core/CloneState.h"
#include "core/Prompts.h"

namespace bv {

// The job as the desktop hands it from the selection dialog to its worker
// thread (the thread's parameter). The selection writes `request` before it
// raises cloneRequested (a release store); the worker reads it only after it
// has seen the flag. The record outlives the process's last job.
struct DesktopJob {
  Prompts* prompts = nullptr;  // the job's questions and the result box
  CodecSource codec;           // the library start-up wrote out
  JobRequest request;
};

// What start-up asks of the window system.
class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // Loads the title and class name, registers the main window class and
  // creates the hidden main window; sets State().instance and
  // State().mainWindow. False when the window cannot be created.
  virtual bool CreateMainWindow() = 0;
  // Runs the language dialog modally over the main window; stores the
  // chosen index in State().language on OK and on Cancel alike. Returns the
  // dialog's result: 1 (OK) or 2 (Cancel, Escape, the close box).
  virtual int RunLanguageDialog() = 0;
  // Whether the user's token grants access that only administrators have.
  virtual bool IsAdministrator() = 0;
  // Runs the selection dialog modally over the main window. Returns 1 when
  // the user confirmed a job: then `job.request` holds it and
  // cloneRequested has been raised; anything else when the user aborted.
  virtual int RunSelectionDialog(DesktopJob& job) = 0;
  // Hides and updates the main window once the job is handed over.
  virtual void HideMainWindow() = 0;
  // The worker thread's routine over a DesktopJob: it waits for
  // cloneRequested, runs the job, announces its result and ends the process.
  virtual ThreadRoutine WorkerRoutine() = 0;
  // The progress thread's routine (it waits for cloneRequested itself).
  virtual ThreadRoutine ProgressRoutine() = 0;
  // Loads the accelerators, makes the service-process call and runs the
  // message loop until the quit message; returns its code.
  virtual int RunMessageLoop() = 0;
};

// The message shown to a user without administrator rights.
const char* AdministratorText(UiLanguage language);

// The About box's text: the version, the publisher's notice and where to ask.
const char* AboutText(UiLanguage language);

// The initial stack commit of the worker and the progress thread.
constexpr std::uint32_t kDesktopThreadStackCommit = 65535;

// Runs the desktop program. `prompts` shows the boxes (owner null for the
// start error and the rights message). Ends the process itself (exit code
// 0) when the library cannot be written, the language dialog or the
// selection dialog is cancelled, or the rights check fails; the worker ends
// it after a job. Returns the exit code of the entry otherwise: 0 when the
// main window cannot be created, else the message loop's code. `job` takes
// the prompts and the library file written at start.
int RunDesktop(DesktopShell& shell, Prompts& prompts, DesktopJob& job);

}  // namespace bv
