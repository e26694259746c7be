// The worker thread: waits for a confirmed job, runs exactly one operation on
// a fresh engine object, announces its result and ends the process.
#pragma once

#include <cstddef>

#include "control/JobRequest.h"
#include "control/Physical_Drive_Clone.h"
#include "core/CloneState.h"
#include "core/JobEnd.h"
#include "core/JobOutcome.h"
#include "core/Prompts.h"

namespace bv {

// What the front end hands the worker thread (its parameter). The front end
// writes `request` before it raises cloneRequested (a release store); the
// worker reads it only after it has seen the flag. The record outlives the
// process's last job.
struct WorkerSetup {
  Prompts* prompts = nullptr;          // the job's questions and the result box
  ExitCodes exitCodes = ExitCodes::kDesktop;
  LinkedCodec linkedCodec = nullptr;  // the engine's library, where it is linked
  JobRequest request;
};

// The thread routine (a bv::ThreadRoutine) over a WorkerSetup. Logs "Start
// Worker-Thread", polls cloneRequested every 1000 ms, then runs the job:
// constructs the engine, RunJob, then, when a question was declined, the
// German notice and EndAfterDeclinedQuestion; otherwise AnnounceResult (an
// abort's cause led by AbortCauseText of State().abortCause) and EndJob. Never returns (the process ends through Os().ExitProcess).
unsigned long WorkerRoutine(void* setup);

// Sleeps 1000 ms at a time until cloneRequested is set.
void WaitForCloneRequest();

// Logs the choice and runs `request` on `engine`:
//   restore: "Worker-Thread: CloneFromFile", CloneImage(target, path, true)
//   save:    "Worker-Thread: CloneToFile", CloneImage(source, path, false, layout)
//   copy:    "Worker-Thread: Clone action", CloneDevice(source, target)
JobOutcome RunJob(Physical_Drive_Clone& engine, const JobRequest& request);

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
// caption "Brevilon"). A success sets cloneFinished to 1 before the box.
void AnnounceResult(Prompts& prompts, CloneResult result, const char* cause);

// After the box: list indices to -1, cloneFinished 1, cloneRequested 0,
// minimises mainWindow and ends the process with JobExitCode(result).
[[noreturn]] void EndJob(CloneResult result, ExitCodes exitCodes);

// After a declined question: the German-only notice "Der Klonvorgang wurde
// abgebrochen" (no owner, caption "Brevilon"), then the end of the process
// with DeclinedExitCode. Nothing was started.
[[noreturn]] void EndAfterDeclinedQuestion(Prompts& prompts, ExitCodes exitCodes);

}  // namespace bv
