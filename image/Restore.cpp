// Writing an image back onto a device ("CloneFromFile"): the checks that
// need no data, the question, the lock, the passes and the read-back.
//
// Every failure that would leave a wrongly restored device ends the call
// with CLONE_FAILED and a cause: a failed or short write, a failed read,
// damaged blocks, a record beyond the buffers, an image that ends early.
// The cause's second line names the file or device and the system's reason.
#include <cstdio>

#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "core/ImageStream.h"
#include "core/Trace.h"
#include "image/ImageJob.h"
#include "image/ImageVerify.h"
#include "image/RestoreSteps.h"

namespace bv {
namespace imagejob {
namespace {

// Everything a restore checks by name alone: the image is standard input,
// or a plain file that is not on the device. False with *refused.
bool CheckRestore(const ImageJobArgs& args, ImageJob& job, JobOutcome* refused) {
  const char* imagePath = job.imagePath;
  const ImageMessages& text = *job.text;
  // The checks alone (checkOnly) leave the job's own lines to the job.
  if (!args.checkOnly) {
    DebugLogF("CloneAction Source %s", imagePath);
    DebugLogF("CloneAction Target %c", static_cast<char>(args.device));
  }
  job.stream = IsImageStream(imagePath);
  if (job.stream) {
    // Causes name the stream as the user knows it.
    job.imagePath = text.standardInput;
    job.writePath = job.imagePath;
    if (args.verify) {
      FormatCause(job, "%s", text.streamNoVerify);
      *refused = JobOutcome::Of(CLONE_FAILED, job.cause);
      return false;
    }
  } else if (PathLiesOnDevice(imagePath, job.selector)) {
    *refused = JobOutcome::Of(CLONE_ERROR_TARGETS_EQUAL);
    return false;
  } else if (!UsableImagePath(imagePath)) {
    // Nothing that is not a plain file is ever opened as an image.
    FormatCause(job, text.imageNotAFile, imagePath);
    DebugLog("CloneFromFile: the image is no plain file");
    *refused = JobOutcome::Of(CLONE_ERROR_NO_SRC_DEVICE, job.cause);
    return false;
  }
  std::snprintf(job.devicePath, sizeof job.devicePath, "%s", DevicePath(args.device).c_str());
  if (!args.checkOnly) {
    DebugLog(job.imagePath);
    DebugLog(job.devicePath);
  }
  // Asked as the save asks them; the restore uses nothing they report.
  args.querier->Geometry(args.device);
  args.querier->Partition(args.device);
  return true;
}

// Asks before the restore locks or writes anything; true for Yes.
bool ConfirmRestore(Prompts& prompts, const ImageMessages& text) {
  char question[1024];
  std::snprintf(question, sizeof question, "%s%s", text.questionWarning, text.questionProceed);
  return prompts.Confirm(nullptr, question, "Brevilon", kMbYesNo);
}

// The end of a restore that ran through, and its read-back.
JobOutcome Finish(ImageJob& job, const ImageJobArgs& args) {
  FinishPasses(job);
  if (job.damagedBlocks) {
    FormatCause(job, job.text->damagedBlocks, job.damagedBlocks);
    return JobOutcome::Of(CLONE_FAILED, job.cause);
  }
  JobOutcome done = JobOutcome::Of(CLONE_OK);
  done.bytes = job.bytesWritten;
  if (!args.verify) return done;
  EnterJobStage(JobStage::kVerifying, done.bytes);
  const Comparison c =
      CompareImageWithDevice(*job.codec, job.imagePath, job.devicePath, args.threads);
  if (c.aborted) return JobOutcome::Of(CLONE_ERROR_ABORTED_BY_USER);
  const std::string verified = DescribeComparison(c, done.bytes, job.devicePath);
  if (!c.equal) return JobOutcome::Of(CLONE_FAILED, verified);
  done.verified = true;
  done.cause = verified;
  return done;
}

}  // namespace
}  // namespace imagejob

using namespace imagejob;

JobOutcome RunRestore(const ImageJobArgs& args) {
  ImageJob job;
  job.selector = args.device;
  job.imagePath = args.imagePath ? args.imagePath : "";
  job.codec = args.codec;
  // The layout is the header's.
  job.compressedImage = true;
  job.text = &ImageMessagesFor(State().language.load());
  job.trace = args.trace;
  job.writeDepth = args.writeDepth;
  job.progressByDevice = true;
  JobOutcome refused;
  if (!CheckRestore(args, job, &refused)) return refused;
  if (!args.checkOnly) {
    TraceF(job.trace, job.text->banner, job.imagePath, job.devicePath, job.sourceSectors,
           static_cast<std::uint64_t>(0));
    State().statusText.Set(job.text->statusPrepare);
  }
  CloneResult result = OpenRestore(job, args.checkOnly);
  if (result != CLONE_OK) {
    CloseHandles(job);
    return JobOutcome::Of(result, job.cause);
  }
  // Asked once everything that needs no data has been checked, and before
  // the lock and the first write.
  if (args.checkOnly || !ConfirmRestore(*args.prompts, *job.text)) {
    CloseHandles(job);
    return args.checkOnly ? JobOutcome::Of(CLONE_OK) : JobOutcome::Declined();
  }
  LockDevice(job, "Lock Target");
  State().statusText.Set(job.text->statusStarting);
  EnterJobStage(JobStage::kRestoring, job.deviceTotal);
  result = job.compressedImage ? PipelinedRestore(job, args.threads) : RawRestore(job, args.threads);
  if (result != CLONE_OK) {
    CloseHandles(job);
    return JobOutcome::Of(result, job.cause);
  }
  return Finish(job, args);
}

}  // namespace bv
