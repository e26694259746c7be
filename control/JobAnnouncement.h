// How a job's end is told: the result box's text, the result's debug-log
// lines, the notice after a declined question. Every front end tells a
// job's end with these, through its own prompts; none of them ends the
// process.
#pragma once

#include <cstddef>

#include "core/CloneState.h"
#include "core/JobEnd.h"
#include "core/JobOutcome.h"
#include "core/Prompts.h"

namespace bv {

// The line that tells what stopped a job that nobody cancelled by hand, in
// `language`: a request to end the program, the terminal or session closed,
// standard output's or standard error's reader gone. Null for kUser (the
// result's own message says it all).
const char* AbortCauseText(InterruptCause cause, UiLanguage language);

// The announcement text of `result` in the current language, into `out`:
// the named code's message (the success text with the value), or for any
// other value the failure text "... [%i]"; followed on new lines by `cause`
// when that is non-empty (never for success).
void FormatResultText(CloneResult result, const char* cause, char* out, std::size_t size);

// The debug-log lines of a result: the named code's log line, or
// "Worker-Thread: CLONE_FAILED [%i]" for any other value; then, for a
// result other than success, "Worker-Thread: " and the cause when there is
// one.
void LogResult(CloneResult result, const char* cause);

// Logs the result and tells its text in the result box (owner mainWindow,
// caption "Brevilon"). A success sets cloneFinished to 1 before the box, so
// that the desktop's progress window closes while the box is up.
void AnnounceResult(Prompts& prompts, CloneResult result, const char* cause);

// After a declined question: the German-only notice "Der Klonvorgang wurde
// abgebrochen" (no owner, caption "Brevilon"). Nothing was started.
void TellDeclined(Prompts& prompts);

// Tells how `end` ended: a finished job's result (AnnounceResult), the
// notice after a declined question (TellDeclined), or, for an unusable
// library, LibraryErrorText on standard error and no box at all.
void TellJobEnd(Prompts& prompts, const JobEnd& end);

}  // namespace bv
