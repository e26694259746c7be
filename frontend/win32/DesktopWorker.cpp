#include "frontend/win32/DesktopWorker.h"

#include "control/JobAnnouncement.h"
#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "frontend/win32/ProgressWindow.h"

namespace bv {

void WaitForCloneRequest() {
  while (!State().cloneRequested.load(std::memory_order_acquire)) Os().Sleep(1000);
}

void EndDesktopJob(Prompts& prompts, const JobEnd& end) {
  CloneState& s = State();
  MarkDesktopJobEnded();
  TellJobEnd(prompts, end);
  if (end.kind == JobEndKind::kFinished) {
    s.sourceListIndex.store(-1);
    s.targetListIndex.store(-1);
    s.cloneFinished.store(1);
    s.cloneRequested.store(0);
    Os().CloseWindow(s.mainWindow.load());
  }
  // The engine is gone by now; the end of the process releases the rest.
  Os().ExitProcess(ExitCodeOf(end, ExitCodes::kDesktop));
  // ExitProcess never returns; the compiler cannot see that through the
  // virtual call.
#if defined(__GNUC__)
  __builtin_unreachable();
#endif
}

unsigned long DesktopWorkerRoutine(void* parameter) {
  DesktopJob& job = *static_cast<DesktopJob*>(parameter);
  DebugLog("Start Worker-Thread");
  WaitForCloneRequest();
  Job running(job.request, *job.prompts, job.codec);
  EndDesktopJob(*job.prompts, running.Run());
}

}  // namespace bv
