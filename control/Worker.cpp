/*
 * Carries a job on a thread that ends the whole process when it is done. WorkerRoutine polls a
 * shared flag, reads the request, builds the engine and calls RunJob. It then takes one of two
 * endings: EndAfterDeclinedQuestion, or AnnounceResult followed by EndJob. Both endings finish in
 * Os().ExitProcess and do not come back. The flag is the handover point, so the request has to be
 * complete before it is raised.
 */
#include "control/Worker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "core/CloneState.h"
#include "core/DebugLog.h"

namespace bv {

namespace {
const char kFailedGerman[] = "Der Klonvorgang ist fehlgeschlagen [%i]";
const char kFailedEnglish[] = "The Cloneprocess failed [%i]";
constexpr int kResultTextSize = 2048;
}  // namespace

// The acquire load pairs with the front end's release store, which makes the request written
// before the flag visible to this thread. A relaxed load could let the worker see the flag but an
// old request. Because of the polling, a job may start up to about a second after the flag is
// raised.
void WaitForCloneRequest() {
  while (!State().cloneRequested.load(std::memory_order_acquire)) Os().Sleep(1000);
}

JobOutcome RunJob(Physical_Drive_Clone& engine, const JobRequest& request) {
  switch (request.kind) {
    case JobKind::kRestore:
      DebugLog("Worker-Thread: CloneFromFile");
      // CloneImage takes a signed byte and casts it back to DeviceSelector, so the sign carries no
      // meaning of its own.
      return engine.CloneImage(static_cast<std::int8_t>(request.target),
                               request.imagePath.c_str(), true);
    case JobKind::kSave:
      DebugLog("Worker-Thread: CloneToFile");
      return engine.CloneImage(static_cast<std::int8_t>(request.source),
                               request.imagePath.c_str(), false, request.layout);
    case JobKind::kCopy:
      // The copy is handled after the switch, which also gives the function a return on its last
      // path.
      break;
  }
  DebugLog("Worker-Thread: Clone action");
  return engine.CloneDevice(request.source, request.target);
}

// The texts are constants, so the returned pointer stays valid; a caller has to expect null for
// kUser.
const char* AbortCauseText(InterruptCause cause, UiLanguage language) {
  switch (cause) {
    case InterruptCause::kTerminate:
      return Pick(language,
                  "Der Vorgang wurde durch eine Aufforderung zum Beenden (SIGTERM) angehalten.",
                  "The job was stopped by a request to end the program (SIGTERM).");
    case InterruptCause::kHangup:
      return Pick(language,
                  "Der Vorgang wurde angehalten: sein Terminal, seine Sitzung oder seine Konsole "
                  "wurde geschlossen.",
                  "The job was stopped: its terminal, session or console was closed.");
    case InterruptCause::kOutputClosed:
      return Pick(language,
                  "Der Vorgang wurde angehalten: der Leser seiner Standardausgabe ist fort.",
                  "The job was stopped: the reader of its standard output went away.");
    case InterruptCause::kErrorClosed:
      return Pick(language,
                  "Der Vorgang wurde angehalten: der Leser seiner Standardfehlerausgabe ist fort.",
                  "The job was stopped: the reader of its standard error went away.");
    case InterruptCause::kUser:
      break;
  }
  return nullptr;
}

void FormatResultText(CloneResult result, const char* failureText, char* out,
                      std::size_t size) {
  UiLanguage language = State().language.load();
  if (const ResultMessage* m = FindResultMessage(result)) {
    // Only the success texts carry "%i"; the others are plain.
    if (result == CLONE_OK) {
      // n is the length the full text needs, even if it was cut. For 40 characters in a 2048-byte
      // buffer the cause starts at out + 40 with 2008 bytes left. A negative n means a formatting
      // error, and n >= size a full buffer; in both cases the cause is left off.
      int n = std::snprintf(out, size, Pick(language, m->german, m->english), result);
      // What a success adds is its read-back ("Verified: ...").
      if (failureText && *failureText && n >= 0 && static_cast<std::size_t>(n) < size)
        std::snprintf(out + n, size - static_cast<std::size_t>(n), "\n%s", failureText);
      return;
    }
    // The code's own message, then what the operation found out about it.
    if (failureText && *failureText)
      std::snprintf(out, size, "%s\n%s", Pick(language, m->german, m->english), failureText);
    else
      std::snprintf(out, size, "%s", Pick(language, m->german, m->english));
    return;
  }
  // Reached only for codes that have no table entry, so the number in brackets is what identifies
  // them.
  int n = std::snprintf(out, size, Pick(language, kFailedGerman, kFailedEnglish), result);
  if (failureText && *failureText && n >= 0 && static_cast<std::size_t>(n) < size)
    std::snprintf(out + n, size - static_cast<std::size_t>(n), "\n%s", failureText);
}

void LogResult(CloneResult result, const char* failureText) {
  const ResultMessage* m = FindResultMessage(result);
  if (m)
    DebugLog(m->logLine);
  else
    DebugLogF("Worker-Thread: CLONE_FAILED [%i]", result);
  // The cause of a success is left out of the log here, while FormatResultText does show it.
  if (result != CLONE_OK && failureText && *failureText)
    DebugLogF("Worker-Thread: %s", failureText);
}

void AnnounceResult(Prompts& prompts, CloneResult result, const char* failureText) {
  CloneState& s = State();
  // The progress window closes at its next tick while the box is up.
  if (result == CLONE_OK) s.cloneFinished.store(1);
  LogResult(result, failureText);
  // A local array, so `sizeof text` below gives the full 2048 bytes and longer texts are cut
  // rather than overrun.
  char text[kResultTextSize];
  FormatResultText(result, failureText, text, sizeof text);
  prompts.Tell(s.mainWindow.load(), text, "Brevilon");
}

// All shared fields are reset before ExitProcess, since no statement after that call runs.
void EndJob(CloneResult result, ExitCodes exitCodes) {
  CloneState& s = State();
  s.sourceListIndex.store(-1);
  s.targetListIndex.store(-1);
  // Set for a failed job as well, whereas AnnounceResult raises it only on success.
  s.cloneFinished.store(1);
  s.cloneRequested.store(0);
  Os().CloseWindow(s.mainWindow.load());
  Os().ExitProcess(JobExitCode(result, exitCodes));
  // ExitProcess never returns; the compiler cannot see that through the
  // virtual call.
#if defined(__GNUC__)
  __builtin_unreachable();
#endif
}

void EndAfterDeclinedQuestion(Prompts& prompts, ExitCodes exitCodes) {
  prompts.Tell(nullptr, "Der Klonvorgang wurde abgebrochen", "Brevilon");
  // The notice has to come first, because the process is gone after this call.
  Os().ExitProcess(DeclinedExitCode(exitCodes));
#if defined(__GNUC__)
  // Keeps the [[noreturn]] promise for the compiler, for the same reason as in EndJob.
  __builtin_unreachable();
#endif
}

unsigned long WorkerRoutine(void* parameter) {
  // The setup is used in place, not copied, so it must stay alive for as long as this thread runs.
  WorkerSetup& setup = *static_cast<WorkerSetup*>(parameter);
  DebugLog("Start Worker-Thread");
  WaitForCloneRequest();
  DebugLog("Worker-Thread: CloneAction");
  // Bound only after the wait: before the flag is seen, the front end may still be writing the
  // request.
  const JobRequest& request = setup.request;
  // The engine is not destroyed before the process ends; the end of the
  // process releases the library and the memory.
  unsigned threads = request.threads;
  // A count of 0 asks for the machine's cores; if those are unknown too, one thread is used.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  Physical_Drive_Clone engine(*setup.prompts, threads, request.verify, setup.linkedCodec);
  JobOutcome outcome = RunJob(engine, request);
  // Does not return, so everything below deals only with jobs whose questions were not declined.
  if (outcome.declined) EndAfterDeclinedQuestion(*setup.prompts, setup.exitCodes);
  // An abort nobody asked for by hand says first what stopped it.
  if (outcome.result == CLONE_ERROR_ABORTED_BY_USER && State().abortRequested.load()) {
    // The reason goes on the first line and an existing cause below it: a cause "X" becomes the
    // reason, a line break, then "X". A null reason leaves the cause alone.
    if (const char* why = AbortCauseText(State().abortCause.load(), State().language.load()))
      outcome.cause = outcome.cause.empty() ? why : std::string(why) + "\n" + outcome.cause;
  }
  // Must come before EndJob, which ends the process and would leave the result untold.
  AnnounceResult(*setup.prompts, outcome.result, outcome.cause.c_str());
  EndJob(outcome.result, setup.exitCodes);
}

}  // namespace bv
