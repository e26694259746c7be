/*
 * Tries a request out through CopyDevice and RunImageJob, the same functions the real job calls,
 * but with checkOnly set. CheckJob fills their arguments from the request, and MakeJobCheck wraps
 * it into a callback for the selection that answers true only for CLONE_OK and otherwise logs and
 * formats the refusal.
 */
#include "control/JobChecks.h"

#include "control/Physical_Drive_Clone.h"
#include "control/JobAnnouncement.h"
#include "device/DeviceCopy.h"
#include "device/DeviceQuerier.h"
#include "image/ImageJob.h"

namespace bv {

namespace {

// The checks ask nothing; should one ever try, its question is declined
// and nothing is told.
class NoQuestions : public Prompts {
 public:
  bool Confirm(WindowHandle, const char*, const char*, std::uint32_t) override { return false; }
  void Tell(WindowHandle, const char*, const char*) override {}
  bool ChooseImageFile(SaveFileRequest*) override { return false; }
};

constexpr std::size_t kResultTextSize = 2048;

}  // namespace

JobOutcome CheckJob(const JobRequest& request) {
  NoQuestions prompts;
  // Buffer and querier are local to the call, so a check shares no path buffer with an engine.
  char path[kDevicePathSize] = {};
  DeviceQuerier querier(path, sizeof path);
  if (request.kind == JobKind::kCopy) {
    DeviceCopyArgs args;
    args.source = request.source;
    args.target = request.target;
    args.prompts = &prompts;
    args.querier = &querier;
    args.checkOnly = true;
    return CopyDevice(args);
  }
  // An image job has one device side: a restore writes to the target, a save reads from the
  // source.
  const bool restore = request.kind == JobKind::kRestore;
  ImageJobArgs args;
  args.device = restore ? request.target : request.source;
  args.imagePath = request.imagePath.c_str();
  args.fromFile = restore;
  args.layout = request.layout;
  args.prompts = &prompts;
  args.querier = &querier;
  args.verify = request.verify;
  args.checkOnly = true;
  return RunImageJob(args);
}

JobCheck MakeJobCheck(bool verify) {
  // `verify` is captured by value because the callback outlives this call.
  return [verify](const SelectionChoice& choice, std::string* refusal) {
    // The thread count of 1 has no effect, as CheckJob does not pass it on.
    const JobOutcome outcome = CheckJob(MakeJobRequest(choice, 1, verify));
    if (outcome.result == CLONE_OK) return true;
    LogResult(outcome.result, outcome.cause.c_str());
    char text[kResultTextSize];
    FormatResultText(outcome.result, outcome.cause.c_str(), text, sizeof text);
    if (refusal) *refusal = text;
    return false;
  };
}

}  // namespace bv
