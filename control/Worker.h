// The worker thread: waits for a confirmed job, runs exactly one operation on
// a fresh engine object, announces its result and ends the process.
#pragma once

#include "control/CloneResult.h"
#include "control/Physical_Drive_Clone.h"

namespace bv {

// The thread routine (a bv::ThreadRoutine). Logs "Start Worker-Thread",
// polls cloneRequested every 1000 ms, then runs the job: constructs the
// engine, RunJob, AnnounceResult, EndJob. Ignores its parameter; never
// returns (the process ends through Os().ExitProcess).
unsigned long WorkerRoutine(void* parameter);

// Sleeps 1000 ms at a time until cloneRequested is set.
void WaitForCloneRequest();

// The operation a job runs, by the first test that holds: restoreFromImage,
// then saveToImage, otherwise the device copy.
enum class JobKind { kRestore, kSave, kCopy };
JobKind ChooseJob();

// Logs the choice and runs it on `engine`:
//   restore: "Worker-Thread: CloneFromFile", CloneImage(targetDevice, imagePath, true, 5)
//   save:    "Worker-Thread: CloneToFile", CloneImage(sourceDevice, imagePath, false, imageMode)
//   copy:    "Worker-Thread: Clone action", CloneDevice(sourceDevice, targetDevice)
// Returns the operation's result.
CloneResult RunJob(Physical_Drive_Clone& engine);

// The announcement text of `result` in the current language, into `out`:
// the named code's message, the success text with the value, or for any
// other value the failure text "... [%i]" followed on a new line by
// `failureText` when that is non-empty.
void FormatResultText(CloneResult result, const char* failureText, char* out, std::size_t size);

// Logs the result and shows its text in the result box (owner mainWindow,
// caption "Brevilon", OK). A success sets cloneFinished to 1 before the box.
void AnnounceResult(CloneResult result, const char* failureText);

// After the box: list indices to -1, cloneFinished 1, cloneRequested 0,
// minimises mainWindow and ends the process with JobExitCode(result).
[[noreturn]] void EndJob(CloneResult result);

}  // namespace bv
