// Saving a disk or partition into an image file ("CloneToFile"): the checks
// that need no data, the opening of source and image, the passes, and the
// endings (the final name, the kept blocks of a stopped save, the
// read-back).
//
// Every failure that would leave a wrong image ends the call with
// CLONE_FAILED and a cause: a failed or short write, a failed read, a source
// that ended early. The cause's second line names the file or device and
// the system's reason.
#include <cstdio>
#include <string>

#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "core/ImageStream.h"
#include "core/Trace.h"
#include "image/ImageJob.h"
#include "image/ImageVerify.h"
#include "image/SaveSteps.h"

namespace bv {
namespace imagejob {
namespace {

constexpr char kPartialSuffix[] = ".partial";
constexpr char kIncompleteSuffix[] = ".incomplete";
constexpr char kUnverifiedSuffix[] = ".unverified";

// The image's name: standard output, or a plain file (or none yet) that is
// not on the device and whose temporary name fits. False with *refused.
bool CheckSaveImage(const ImageJobArgs& args, ImageJob& job, JobOutcome* refused) {
  const char* imagePath = job.imagePath;
  const ImageMessages& text = *job.text;
  job.stream = IsImageStream(imagePath);
  if (job.stream) {
    // Causes name the stream as the user knows it.
    job.imagePath = text.standardOutput;
    job.writePath = job.imagePath;
    if (!args.verify) return true;
    FormatCause(job, "%s", text.streamNoVerify);
    *refused = JobOutcome::Of(CLONE_FAILED, job.cause);
    return false;
  }
  if (PathLiesOnDevice(imagePath, job.selector)) {
    *refused = JobOutcome::Of(CLONE_ERROR_TARGETS_EQUAL);
    return false;
  }
  // Nothing that is not a plain file is ever written as an image. The
  // temporary file is made new under this prefix and a random part, so
  // only its length can be judged here.
  job.writePath = std::string(imagePath) + kPartialSuffix;
  const bool usable = UsableImagePath(imagePath);
  if (usable && !TemporaryNameTooLong(job)) return true;
  FormatCause(job, text.imageNotAFile, usable ? job.writePath.c_str() : imagePath);
  DebugLog("CloneToFile: the image is no plain file");
  *refused = JobOutcome::Of(CLONE_ERROR_NO_DST_DEVICE, job.cause);
  return false;
}

// Everything a save checks before it opens anything for its transfer: the
// image's name and the source's size. False with *refused.
bool CheckSave(const ImageJobArgs& args, ImageJob& job, JobOutcome* refused) {
  const DeviceSelector device = args.device;
  // The checks alone (checkOnly) leave the job's own lines to the job.
  if (!args.checkOnly) {
    DebugLogF("CloneAction Source %c", static_cast<char>(device));
    DebugLogF("CloneAction Target %s", job.imagePath);
  }
  if (!CheckSaveImage(args, job, refused)) return false;
  std::snprintf(job.devicePath, sizeof job.devicePath, "%s", DevicePath(device).c_str());
  if (!args.checkOnly) {
    DebugLog(job.devicePath);
    DebugLog(job.imagePath);
  }
  if (MeasureSaveSource(*args.querier, device, job)) return true;
  DebugLog("CloneToFile: size of the source unknown");
  if (job.measureError.failed()) {
    AddDetail(job, job.measureError.About(job.devicePath));
  } else {
    FormatCause(job, "%s", job.text->sourceSizeUnknown);
    AddName(job, job.devicePath);
  }
  *refused = JobOutcome::Of(CLONE_ERROR_NO_SRC_DEVICE, job.cause);
  return false;
}

// Opening a save: the device, the image file and its header, the lock.
CloneResult OpenSave(ImageJob& job) {
  CloneResult result = OpenSaveSource(job);
  if (result == CLONE_OK) result = OpenSaveImage(job);
  if (result == CLONE_OK) result = LockSaveSource(job);
  return result;
}

// A save whose passes did not run through.
JobOutcome Stopped(ImageJob& job, CloneResult result) {
  if (result == CLONE_FAILED) {
    if (job.stream) MarkStoppedSave(job);
    return JobOutcome::Of(FailSave(job), job.cause);
  }
  if (result == CLONE_ERROR_ABORTED_BY_USER && job.stream) {
    // What went out cannot be called back: the reader must hear that it
    // is incomplete.
    MarkStoppedSave(job);
    FormatCause(job, job.text->streamIncomplete, job.bytesDone);
  } else if (result == CLONE_ERROR_ABORTED_BY_USER) {
    // The blocks finished so far stay, under a name that says what they are:
    // an image cut at a block boundary looks whole and would restore as a
    // success with the device's tail missing.
    MarkStoppedSave(job);
    std::string kept;
    SystemError why;
    if (!KeepAs(job, kIncompleteSuffix, &kept, &why))
      DebugLogF("CloneToFile: incomplete image stays as %s (%u)", job.writePath.c_str(),
                why.code);
    FormatCause(job, job.text->incompleteKept, kept.c_str());
  }
  CloseHandles(job);
  return JobOutcome::Of(result, job.cause);
}

// The read-back: the device is read again unlocked; the image is read
// through the handle that still holds it, before it takes the final name.
// False with *failed when it was stopped or found a difference.
bool ReadBack(ImageJob& job, unsigned threads, std::string* verified, JobOutcome* failed) {
  job.device = BlockDevice();
  EnterJobStage(JobStage::kVerifying, job.bytesDone);
  const Comparison c = CompareImageWithDevice(*job.codec, job.image, job.writePath.c_str(),
                                              job.devicePath, threads);
  if (c.aborted) {
    // The image is whole but not read back: it keeps a name that says so,
    // never the final one, and is never removed.
    std::string kept;
    KeepAs(job, kUnverifiedSuffix, &kept);
    FormatCause(job, job.text->unverifiedKept, kept.c_str());
    CloseHandles(job);
    *failed = JobOutcome::Of(CLONE_ERROR_ABORTED_BY_USER, job.cause);
    return false;
  }
  *verified = DescribeComparison(c, job.bytesDone, job.writePath.c_str());
  if (c.equal) return true;
  job.cause = *verified;
  *failed = JobOutcome::Of(FailSave(job), job.cause);
  return false;
}

// The image takes its final name; the outcome says what was saved.
JobOutcome Finish(ImageJob& job, bool verify, const std::string& verified) {
  const SystemError renamed = job.stream ? SystemError{} : PutInPlace(job, job.imagePath);
  if (renamed.failed()) {
    FormatCause(job, job.text->imageNotPutInPlace, job.imagePath);
    AddDetail(job, renamed.About(job.imagePath));
    return JobOutcome::Of(FailSave(job), job.cause);
  }
  FinishPasses(job);
  JobOutcome done = JobOutcome::Of(CLONE_OK);
  done.bytes = job.bytesDone;
  if (job.tailLeftOut) {
    FormatCause(job, job.text->tailLeftOut, job.tailLeftOut);
    done.cause = job.cause;
  }
  if (verify) {
    done.verified = true;
    done.cause = done.cause.empty() ? verified : done.cause + "\n" + verified;
  }
  return done;
}

}  // namespace
}  // namespace imagejob

using namespace imagejob;

JobOutcome RunSave(const ImageJobArgs& args) {
  ImageJob job;
  job.selector = args.device;
  job.imagePath = args.imagePath ? args.imagePath : "";
  job.codec = args.codec;
  job.compressedImage = args.layout == ImageLayout::kBlocks;
  job.text = &ImageMessagesFor(State().language.load());
  job.trace = args.trace;
  job.readDepth = args.readDepth;
  JobOutcome refused;
  if (!CheckSave(args, job, &refused)) return refused;
  // A save asks nothing: its checks end here.
  if (args.checkOnly) return JobOutcome::Of(CLONE_OK);
  TraceF(job.trace, job.text->banner, job.devicePath, job.imagePath, job.sourceSectors,
         static_cast<std::uint64_t>(0));
  State().statusText.Set(job.text->statusPrepare);
  CloneResult result = OpenSave(job);
  if (result != CLONE_OK) return JobOutcome::Of(FailSave(job, result), job.cause);
  State().statusText.Set(job.text->statusStarting);
  EnterJobStage(JobStage::kSaving, static_cast<std::uint64_t>(job.totalBytes));
  result = job.compressedImage ? PipelinedSave(job, args.threads) : RawSave(job);
  if (result != CLONE_OK) return Stopped(job, result);
  std::string verified;
  JobOutcome failed;
  if (args.verify && !ReadBack(job, args.threads, &verified, &failed)) return failed;
  return Finish(job, args.verify, verified);
}

}  // namespace bv
