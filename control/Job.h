// One job, built from the request the front end made of the user's choice.
// The front end runs it on a thread of its own: the job asks its questions
// through the front end's prompts, reports its progress and reads the abort
// flag in the shared record, and returns how it ended. It never shows its
// result and never ends the process: the front end announces the result
// (JobAnnouncement.h) and chooses the exit code (ExitCodeOf).
#pragma once

#include "control/JobRequest.h"
#include "control/Physical_Drive_Clone.h"
#include "core/JobEnd.h"
#include "core/Prompts.h"

namespace bv {

// What the front end writes on standard error when the job ends with
// kCodecUnusable (German only, whatever the language; no window shows it).
const char* LibraryErrorText();

class Job {
 public:
  // The operations' trace goes where `trace` says.
  Job(JobRequest request, Prompts& prompts, CodecSource codec, TraceOutput trace = TraceOutput());

  // Logs "Worker-Thread: CloneAction", builds the engine on the job's
  // compression library and runs the one operation of the request (RunJob)
  // with the request's threads (0: the machine's cores) and read-back.
  // Ends with kCodecUnusable, before any device is opened, when the library
  // is unusable; with kDeclined when the user answered No to a question of
  // the operation; otherwise kFinished with its outcome, whose cause an
  // abort nobody asked for by hand leads with what stopped it
  // (AbortCauseText of State().abortCause).
  JobEnd Run();

  const JobRequest& Request() const { return request_; }

 private:
  JobRequest request_;
  Prompts& prompts_;
  CodecSource codec_;
  TraceOutput trace_;
};

// Logs the choice and runs `request` on `engine`:
//   restore: "Worker-Thread: CloneFromFile", CloneImage(target, path, true)
//   save:    "Worker-Thread: CloneToFile", CloneImage(source, path, false, layout)
//   copy:    "Worker-Thread: Clone action", CloneDevice(source, target)
JobOutcome RunJob(Physical_Drive_Clone& engine, const JobRequest& request);

}  // namespace bv
