/*
 * Holds what one job needs for its device work: the path buffer, the codec's entry points and,
 * unless the codec is linked in, the opened library. CloneDevice and CloneImage each put a
 * DeviceQuerier over the same devicePath_ buffer, fill an argument record and forward it, so an
 * engine should run one operation at a time. A copy is read back here in Verify, while an image
 * job gets the verify flag in its arguments.
 */
#include "control/Physical_Drive_Clone.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "core/JobEnd.h"
#include "device/DeviceAccess.h"
#include "device/DeviceCopy.h"
#include "image/ImageJob.h"
#include "device/Verify.h"

namespace bv {

Physical_Drive_Clone::Physical_Drive_Clone(Prompts& prompts, unsigned threads, bool verify,
                                           const CodecSource& codec, TraceOutput trace)
    : prompts_(prompts), threads_(threads ? threads : 1), verify_(verify), trace_(trace) {
  DebugLog("Worker-Thread: Init Physical_Drive_Class");
  // The trailing parentheses zero the buffer, so it starts out as an empty string.
  devicePath_ = new char[kDevicePathSize]();
  // A linked codec wins: libraryPath is then ignored and libraryModule_ stays null.
  const bool linked = codec.linked != nullptr;
  if (!linked) {
    const char* path = codec.libraryPath.empty() ? State().libraryPath : codec.libraryPath.c_str();
    libraryModule_ = Os().OpenLibrary(path);
  }
  // With no module each name yields null, so a library that failed to open and one that lacks an
  // entry point both end in the Complete() test below.
  auto entry = [&](const char* name) -> void* {
    if (linked) return codec.linked(name);
    return libraryModule_ ? Os().LibraryEntry(libraryModule_, name) : nullptr;
  };
  codec_ = Codec::Find(entry);
  // A library without one of its entry points is as unusable as one that
  // does not load: the image operations would call through a null pointer.
  if (!codec_.Complete()) {
    DebugLog("Worker-Thread: Library Error in Load Physical_Drive_Class");
    // Nothing of an unusable library is kept: the run ends without a job.
    codec_ = Codec();
    // The entry points were dropped first, since they point into the library being closed. Setting
    // the handle to null keeps the destructor from closing it again.
    if (libraryModule_) Os().CloseLibrary(libraryModule_);
    libraryModule_ = nullptr;
  }
}

Physical_Drive_Clone::~Physical_Drive_Clone() {
  delete[] devicePath_;
  devicePath_ = nullptr;
  if (libraryModule_) Os().CloseLibrary(libraryModule_);
  libraryModule_ = nullptr;
}

JobOutcome Physical_Drive_Clone::CloneDevice(std::uint8_t sourceDevice,
                                             std::uint8_t targetDevice) {
  DeviceQuerier querier(devicePath_, kDevicePathSize);
  DeviceCopyArgs args;
  args.source = sourceDevice;
  args.target = targetDevice;
  args.prompts = &prompts_;
  args.querier = &querier;
  args.threads = threads_;
  args.trace = trace_;
  JobOutcome outcome = CopyDevice(args);
  // A declined or failed copy keeps its outcome as it is; only a finished one is worth comparing.
  if (verify_ && outcome.result == CLONE_OK && !outcome.declined) {
    Verify(&outcome, DevicePath(sourceDevice).c_str(), DevicePath(targetDevice).c_str());
  }
  return outcome;
}

JobOutcome Physical_Drive_Clone::CloneImage(std::int8_t device, const char* imagePath,
                                            bool fromFile, ImageLayout layout) {
  DeviceQuerier querier(devicePath_, kDevicePathSize);
  ImageJobArgs args;
  args.device = static_cast<DeviceSelector>(device);
  args.imagePath = imagePath;
  args.fromFile = fromFile;
  args.layout = layout;
  args.prompts = &prompts_;
  args.querier = &querier;
  args.threads = threads_;
  args.trace = trace_;
  args.verify = verify_;
  args.codec = &codec_;
  return RunImageJob(args);
}

void Physical_Drive_Clone::Verify(JobOutcome* outcome, const char* source, const char* target) {
  DebugLog("Verify: reading back");
  EnterJobStage(JobStage::kVerifying, outcome->bytes);
  const Comparison c = CompareDevices(source, target, outcome->bytes);
  // The copy itself had succeeded, but an abort during the read-back still turns the result into
  // an abort. The empty cause lets the caller's abort text stand alone.
  if (c.aborted) {
    outcome->result = CLONE_ERROR_ABORTED_BY_USER;
    outcome->cause.clear();
    return;
  }
  // Set for equal data too, because the announcement appends this text to the success message.
  outcome->cause = DescribeComparison(c, outcome->bytes, target);
  DebugLogF("Verify: %s", outcome->cause.c_str());
  if (c.equal)
    outcome->verified = true;
  else
    outcome->result = CLONE_FAILED;
}

}  // namespace bv
