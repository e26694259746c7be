/*
 * Runs one request on the calling thread and hands back how it ended as a value. Job::Run builds
 * an engine, leaves early if its codec is unusable, and passes the request to RunJob, which picks
 * the engine call by job kind. Afterwards Run sorts out a declined question and puts the reason
 * for an abort in front of the cause, so the caller only has to announce the returned JobEnd.
 */
#include "control/Job.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "control/JobAnnouncement.h"
#include "core/CloneState.h"
#include "core/DebugLog.h"

namespace bv {

const char* LibraryErrorText() {
  return "Fehler beim initialisieren der Anwendung.[15]\nBitte installieren Sie das Produkt neu!\n";
}

Job::Job(JobRequest request, Prompts& prompts, CodecSource codec, TraceOutput trace)
    : request_(std::move(request)), prompts_(prompts), codec_(std::move(codec)), trace_(trace) {}

JobEnd Job::Run() {
  DebugLog("Worker-Thread: CloneAction");
  unsigned threads = request_.threads;
  // hardware_concurrency may answer 0 when the core count is unknown; the floor of 1 covers that.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  Physical_Drive_Clone engine(prompts_, threads, request_.verify, codec_, trace_);
  JobEnd end;
  if (!engine.CodecUsable()) {
    end.kind = JobEndKind::kCodecUnusable;
    return end;
  }
  end.outcome = RunJob(engine, request_);
  if (end.outcome.declined) {
    end.kind = JobEndKind::kDeclined;
    return end;
  }
  // An abort nobody asked for by hand says first what stopped it.
  CloneState& s = State();
  if (end.outcome.result == CLONE_ERROR_ABORTED_BY_USER && s.abortRequested.load()) {
    // For kUser the text is null and the cause stays as the operation left it.
    if (const char* why = AbortCauseText(s.abortCause.load(), s.language.load())) {
      std::string& cause = end.outcome.cause;
      cause = cause.empty() ? why : std::string(why) + "\n" + cause;
    }
  }
  return end;
}

JobOutcome RunJob(Physical_Drive_Clone& engine, const JobRequest& request) {
  switch (request.kind) {
    case JobKind::kRestore:
      DebugLog("Worker-Thread: CloneFromFile");
      return engine.CloneImage(static_cast<std::int8_t>(request.target),
                               request.imagePath.c_str(), true);
    case JobKind::kSave:
      DebugLog("Worker-Thread: CloneToFile");
      return engine.CloneImage(static_cast<std::int8_t>(request.source),
                               request.imagePath.c_str(), false, request.layout);
    case JobKind::kCopy:
      // Leaving the switch here lets the copy calls at the end serve as the function's final
      // return.
      break;
  }
  DebugLog("Worker-Thread: Clone action");
  return engine.CloneDevice(request.source, request.target);
}

}  // namespace bv
