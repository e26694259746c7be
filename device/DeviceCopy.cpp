#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/CloneState.h"
#include "core/CopyTexts.h"
#include "core/DebugLog.h"
#include "core/Trace.h"
#include "device/CopyBlocks.h"
#include "device/DeviceAccess.h"
#include "device/DeviceCopy.h"

namespace bv {

namespace {

constexpr std::uint64_t kCopySectorSize = 512;

// What the copy knows of one device before it opens it for transfer.
struct CopyExtent {
  DiskGeometry geometry{};  // all zero when the geometry cannot be read
  bool geometryKnown = false;
  std::int64_t length = -1;  // the true length in bytes, -1 when unknown

  // A length of 0 only ever comes from a plain file; a geometry of no
  // sectors tells nothing.
  bool Known() const { return length >= 0 || (geometryKnown && GeometrySectors(geometry) > 0); }
  // Bytes to copy: the true length where the device reports one; the
  // geometry's sectors otherwise (which drop the last partial cylinder).
  std::uint64_t Bytes() const {
    if (length >= 0) return static_cast<std::uint64_t>(length);
    return GeometrySectors(geometry) * kCopySectorSize;
  }
  std::uint64_t Sectors() const {
    if (length >= 0) return static_cast<std::uint64_t>(length) / kCopySectorSize;
    return GeometrySectors(geometry);
  }
};

// Asks a Yes/No question without owner; true for Yes.
bool Confirm(Prompts& prompts, const std::string& text) {
  return prompts.Confirm(nullptr, text.c_str(), "Brevilon", kMbYesNo);
}

// `first`, then below it the device path as DescribeDevicePath names it.
std::string FailureLines(const char* first, const char* devicePath) {
  char name[600];
  DescribeDevicePath(devicePath, name, sizeof name);
  return std::string(first) + "\n" + name;
}

std::string MismatchQuestion(const CopyTexts& t, std::uint8_t sourceDevice,
                             std::uint8_t targetDevice, const DiskGeometry& s,
                             const DiskGeometry& d) {
  char line[512];
  char sourceName[32], targetName[32];
  std::string text = t.mismatchLines[0];
  std::snprintf(line, sizeof line, t.mismatchLines[1],
                CopyDeviceName(sourceDevice, sourceName, sizeof sourceName),
                CopyDeviceName(targetDevice, targetName, sizeof targetName));
  text += line;
  std::snprintf(line, sizeof line, t.mismatchLines[2], s.BytesPerSector, d.BytesPerSector);
  text += line;
  std::snprintf(line, sizeof line, t.mismatchLines[3], static_cast<std::uint64_t>(s.Cylinders),
                static_cast<std::uint64_t>(d.Cylinders));
  text += line;
  std::snprintf(line, sizeof line, t.mismatchLines[4], s.SectorsPerTrack, d.SectorsPerTrack);
  text += line;
  std::snprintf(line, sizeof line, t.mismatchLines[5], s.TracksPerCylinder, d.TracksPerCylinder);
  text += line;
  text += t.mismatchLines[6];
  text += t.mismatchLines[7];
  return text;
}

}  // namespace

const char* CopyDeviceName(std::uint8_t selector, char* out, std::size_t size) {
  // A letter prints as itself with its root, "C:\"; a disk number has no
  // letter, so it is named the way its device path names it.
  if (IsDiskSelector(selector))
    std::snprintf(out, size, "PhysicalDrive%i", static_cast<int>(selector));
  else
    std::snprintf(out, size, "%c:\\", static_cast<char>(selector));
  return out;
}

JobOutcome CopyDevice(const DeviceCopyArgs& args) {
  const DeviceSelector sourceDevice = args.source;
  const DeviceSelector targetDevice = args.target;
  Prompts& prompts = *args.prompts;
  if (!args.checkOnly) DebugLog("Physical-Drive: Physical_Drive_Clone::Init");
  CloneState& state = State();
  const CopyTexts& t = CopyTextsFor(state.language.load());

  // A volume and the disk that holds it are one device as far as writing
  // goes: copying one onto the other would overwrite the data being read.
  char sourcePath[kDevicePathTextSize];
  char targetPath[kDevicePathTextSize];
  FormatDevicePath(sourceDevice, sourcePath, sizeof sourcePath);
  FormatDevicePath(targetDevice, targetPath, sizeof targetPath);
  if (DevicesOverlap(sourceDevice, targetDevice)) {
    DebugLog("Physical-Drive: CLONE_ERROR_TARGETS_EQUAL");
    if (sourceDevice == targetDevice) return JobOutcome::Of(CLONE_ERROR_TARGETS_EQUAL);
    // Two names of one device, or a device and the disk holding it: say
    // which, since the names themselves differ.
    char a[600], b[600];
    DescribeDevicePath(sourcePath, a, sizeof a);
    DescribeDevicePath(targetPath, b, sizeof b);
    return JobOutcome::Of(CLONE_ERROR_TARGETS_EQUAL, std::string(a) + " / " + b);
  }

  CopyExtent source, target;
  source.geometryKnown = args.querier->QueryGeometry(sourceDevice, &source.geometry);
  target.geometryKnown = args.querier->QueryGeometry(targetDevice, &target.geometry);
  std::uint32_t sourceOpenError = 0, targetOpenError = 0;
  source.length = QueryPathLength(sourcePath, &sourceOpenError);
  target.length = QueryPathLength(targetPath, &targetOpenError);
  // A device that tells neither its geometry nor its length is as good as
  // one that cannot be opened; say so before asking anything, with the
  // system's reason where it could not even be opened (no right to it).
  if (!source.Known()) {
    DebugLog("CLONE_ERROR_NO_SRC_DEVICE");
    char problem[kCauseLineSize];
    return JobOutcome::Of(
        CLONE_ERROR_NO_SRC_DEVICE,
        sourceOpenError ? DescribeProblem(sourcePath, sourceOpenError, problem, sizeof problem)
                        : FailureLines(t.causeSourceSizeUnknown, sourcePath));
  }
  if (!target.Known()) {
    DebugLog("CLONE_ERROR_NO_DST_DEVICE");
    char problem[kCauseLineSize];
    return JobOutcome::Of(
        CLONE_ERROR_NO_DST_DEVICE,
        targetOpenError ? DescribeProblem(targetPath, targetOpenError, problem, sizeof problem)
                        : FailureLines(t.causeTargetSizeUnknown, targetPath));
  }
  const std::uint64_t totalBytes = source.Bytes();
  const std::uint64_t sourceSectors = source.Sectors();
  const std::uint64_t targetSectors = target.Sectors();

  // A target too small for the source would be overwritten to its end and
  // the copy fail all the same. Only true lengths are compared: a geometry
  // drops a disk's last partial cylinder, and a volume's geometry is its
  // whole disk's; without them the copy ends at the target's end as before.
  if (source.length >= 0 && target.length >= 0 && source.length > target.length) {
    char cause[2 * kCauseLineSize];
    char name[kCauseLineSize];
    std::snprintf(cause, sizeof cause, t.causeTargetTooSmall,
                  static_cast<std::uint64_t>(source.length),
                  static_cast<std::uint64_t>(target.length));
    std::string text = std::string(cause) + "\n" + DescribeDevicePath(targetPath, name, sizeof name);
    DebugLogF("Physical-Drive: source of %" PRIu64 " bytes does not fit (%" PRIu64 ")",
              static_cast<std::uint64_t>(source.length),
              static_cast<std::uint64_t>(target.length));
    return JobOutcome::Of(CLONE_ERROR_SRC_NO_DST, text);
  }
  // A target that is mounted or held refuses the first write: the copy
  // fails with that write's cause before anything is asked.
  if (Os().QueryDeviceInUse(targetPath)) {
    const std::uint32_t code = Os().GetLastError();
    // The reason is the thread's own only until the next failure.
    char problem[kCauseLineSize];
    DescribeProblem(targetPath, code, problem, sizeof problem);
    char cause[kCauseLineSize];
    std::snprintf(cause, sizeof cause, t.causeWriteError, code);
    DebugLogF("Physical-Drive: target in use (%u)", code);
    return JobOutcome::Of(CLONE_FAILED, std::string(cause) + "\n" + problem);
  }
  if (args.checkOnly) return JobOutcome::Of(CLONE_OK);

  if (!SameGeometry(source.geometry, target.geometry) &&
      !Confirm(prompts,
               MismatchQuestion(t, sourceDevice, targetDevice, source.geometry, target.geometry)))
    return JobOutcome::Declined();

  Trace(args.trace, t.traceHeadline);
  TraceF(args.trace, t.traceDevices, sourcePath, targetPath);
  TraceF(args.trace, t.traceSourceSize, sourceSectors);
  TraceF(args.trace, t.traceTargetSize, targetSectors);

  if (!Confirm(prompts, std::string(t.warningPart1) + t.warningPart2))
    return JobOutcome::Declined();

  state.statusText.Set(t.statusPreparing);

  char problem[kCauseLineSize];
  Handle sourceHandle = OpenSourceForTransfer(sourcePath);
  if (sourceHandle == kInvalidHandle) {
    DescribeProblem(sourcePath, Os().GetLastError(), problem, sizeof problem);
    DebugLog("CLONE_ERROR_NO_SRC_DEVICE");
    return JobOutcome::Of(CLONE_ERROR_NO_SRC_DEVICE, problem);
  }
  Handle targetHandle = OpenForTransfer(targetPath);
  if (targetHandle == kInvalidHandle) {
    DescribeProblem(targetPath, Os().GetLastError(), problem, sizeof problem);
    Os().CloseHandle(sourceHandle);
    DebugLog("CLONE_ERROR_NO_DST_DEVICE");
    return JobOutcome::Of(CLONE_ERROR_NO_DST_DEVICE, problem);
  }

  state.statusText.Set(t.statusLocking);
  // The copy goes on whether the locks were granted or not, unless another
  // program is writing the source: its blocks would be torn.
  if (!LockSourceForTransfer(sourceHandle)) {
    DescribeProblem(sourcePath, Os().GetLastError(), problem, sizeof problem);
    Os().CloseHandle(sourceHandle);
    Os().CloseHandle(targetHandle);
    DebugLog("CLONE_ERROR_NO_SRC_LOCK");
    return JobOutcome::Of(CLONE_ERROR_NO_SRC_LOCK, problem);
  }
  LockForTransfer(targetHandle);
  state.statusText.Set(t.statusStarting);

  CopyBlocksJob job{sourceHandle, targetHandle, totalBytes, sourceSectors, &t,
                    sourcePath, targetPath};
  job.threads = args.threads;
  job.trace = args.trace;
  job.exactTotal = source.length >= 0;
  std::uint64_t copied = 0;
  job.bytesCopied = &copied;
  char cause[2 * kCauseLineSize] = {};
  CloneResult result = CopyBlocks(job, cause, sizeof cause);
  Os().CloseHandle(sourceHandle);
  Os().CloseHandle(targetHandle);
  JobOutcome outcome = JobOutcome::Of(result, result == CLONE_FAILED ? cause : "");
  outcome.bytes = copied;
  return outcome;
}

}  // namespace bv
