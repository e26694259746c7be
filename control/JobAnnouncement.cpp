/*
 * Turns a job's end into what the user and the debug log get to see. TellJobEnd chooses by kind
 * between standard error, the declined notice and AnnounceResult, which logs the result, formats
 * it into a stack buffer and shows the box. Language and main window are read from the shared
 * State() at the time of the call, so a change made during the job takes effect. AbortCauseText is
 * used earlier, while the job's cause is still being put together.
 */
#include "control/JobAnnouncement.h"

#include <cstdio>

#include "control/Job.h"
#include "core/DebugLog.h"

namespace bv {

namespace {
const char kFailedGerman[] = "Der Klonvorgang ist fehlgeschlagen [%i]";
const char kFailedEnglish[] = "The Cloneprocess failed [%i]";
// Counts the terminating null as well, so a text is cut after 2047 characters.
constexpr int kResultTextSize = 2048;
}  // namespace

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
    // A cancel by hand needs no extra line, so this falls to the null return, which callers must
    // test for before using the text.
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
      // snprintf returns the length the whole text needs, not what fitted. With size 2048 and a
      // text of 30 characters, the cause goes to out + 30 with 2018 bytes left. If n reached size,
      // the text was already cut, and appending would write past the buffer with a wrapped
      // remainder, hence the n < size test.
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
  // A code without a table entry shows its number instead: were 99 such a code, the English text
  // would read "The Cloneprocess failed [99]". The cause is appended under the same length test as
  // above.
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
  // A success keeps its cause out of the log here, although the box shows it.
  if (result != CLONE_OK && failureText && *failureText)
    DebugLogF("Worker-Thread: %s", failureText);
}

void AnnounceResult(Prompts& prompts, CloneResult result, const char* failureText) {
  CloneState& s = State();
  // The progress window closes at its next tick while the box is up.
  if (result == CLONE_OK) s.cloneFinished.store(1);
  // Logged before Tell, so the log already holds the result while the box is waiting.
  LogResult(result, failureText);
  char text[kResultTextSize];
  FormatResultText(result, failureText, text, sizeof text);
  prompts.Tell(s.mainWindow.load(), text, "Brevilon");
}

void TellDeclined(Prompts& prompts) {
  prompts.Tell(nullptr, "Der Klonvorgang wurde abgebrochen", "Brevilon");
}

// Each kind returns from its own case. The cause is passed on as a pointer into `end`, which
// therefore has to live until the box is answered.
void TellJobEnd(Prompts& prompts, const JobEnd& end) {
  switch (end.kind) {
    case JobEndKind::kCodecUnusable:
      Os().WriteStderr(LibraryErrorText());
      return;
    case JobEndKind::kDeclined:
      TellDeclined(prompts);
      return;
    case JobEndKind::kFinished:
      AnnounceResult(prompts, end.outcome.result, end.outcome.cause.c_str());
      return;
  }
}

}  // namespace bv
