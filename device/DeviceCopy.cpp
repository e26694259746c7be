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

// The layout disk tools assume for a disk that keeps no geometry record of
// its own: 255 tracks of 63 sectors per cylinder.
constexpr std::uint32_t kAssumedTracksPerCylinder = 255;
constexpr std::uint32_t kAssumedSectorsPerTrack = 63;

// What the copy knows of one device before it opens it for transfer.
struct CopyExtent {
  Result<DiskGeometry> geometry;  // kUnsupported where the system keeps none
  DeviceMeasure measure;

  bool GeometryKnown() const { return geometry.ok(); }
  // A record that exists may still fail to be read (counted as zero).
  bool GeometryExists() const { return geometry.error.kind != ErrorKind::kUnsupported; }
  // The geometry as compared and shown: all zero when it cannot be read.
  DiskGeometry Shown() const { return geometry.ok() ? geometry.value : DiskGeometry{}; }
  bool LengthKnown() const { return measure.LengthKnown(); }
  std::uint64_t Length() const { return measure.length.value; }
  // A length of 0 only ever comes from a plain file; a geometry of no
  // sectors tells nothing.
  bool Known() const {
    return LengthKnown() || (GeometryKnown() && GeometrySectors(geometry.value) > 0);
  }
  // Bytes to copy: the true length where the device reports one; the
  // geometry's sectors otherwise (which drop the last partial cylinder).
  std::uint64_t Bytes() const {
    if (LengthKnown()) return Length();
    return GeometrySectors(Shown()) * kCopySectorSize;
  }
  std::uint64_t Sectors() const {
    if (LengthKnown()) return Length() / kCopySectorSize;
    return GeometrySectors(Shown());
  }
  // Where the system keeps no geometry, the question shows the cylinders
  // the device's length makes in the assumed layout.
  DiskGeometry Assumed() const {
    DiskGeometry g{};
    g.BytesPerSector = measure.sectorSize;
    g.TracksPerCylinder = kAssumedTracksPerCylinder;
    g.SectorsPerTrack = kAssumedSectorsPerTrack;
    const std::uint64_t sector = measure.sectorSize ? measure.sectorSize : 512;
    const std::uint64_t cylinder =
        static_cast<std::uint64_t>(kAssumedTracksPerCylinder) * kAssumedSectorsPerTrack * sector;
    g.Cylinders = static_cast<std::int64_t>(Length() / cylinder);
    return g;
  }
};

// Asks a Yes/No question without owner; true for Yes.
bool Confirm(Prompts& prompts, const std::string& text) {
  return prompts.Confirm(nullptr, text.c_str(), "Brevilon", kMbYesNo);
}

// `first`, then below it the device as DeviceName names it.
std::string FailureLines(const char* first, const std::string& devicePath) {
  return std::string(first) + "\n" + DeviceName(devicePath);
}

// Whether the two devices differ enough to ask the mismatch question, and
// what it shows. Where both keep a geometry record (or fail to give one for
// a reason other than having none) the records are compared; where neither
// has one, the question is the same one asked of what there is: the sector
// size and the length.
struct Mismatch {
  bool differ = false;
  DiskGeometry source{}, target{};
};
Mismatch CompareExtents(const CopyExtent& s, const CopyExtent& d) {
  Mismatch m;
  if (s.GeometryExists() || d.GeometryExists()) {
    m.source = s.Shown();
    m.target = d.Shown();
    m.differ = !SameGeometry(m.source, m.target);
    return m;
  }
  m.source = s.Assumed();
  m.target = d.Assumed();
  m.differ = s.measure.sectorSize != d.measure.sectorSize || s.Length() != d.Length();
  return m;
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
  const std::string sourcePath = DevicePath(sourceDevice);
  const std::string targetPath = DevicePath(targetDevice);
  if (DevicesOverlap(sourceDevice, targetDevice)) {
    DebugLog("Physical-Drive: CLONE_ERROR_TARGETS_EQUAL");
    if (sourceDevice == targetDevice) return JobOutcome::Of(CLONE_ERROR_TARGETS_EQUAL);
    // Two names of one device, or a device and the disk holding it: say
    // which, since the names themselves differ.
    return JobOutcome::Of(CLONE_ERROR_TARGETS_EQUAL,
                          DeviceName(sourcePath) + " / " + DeviceName(targetPath));
  }

  CopyExtent source, target;
  source.geometry = args.querier->Geometry(sourceDevice);
  target.geometry = args.querier->Geometry(targetDevice);
  source.measure = MeasureDevice(sourcePath);
  target.measure = MeasureDevice(targetPath);
  // A device that tells neither its geometry nor its length is as good as
  // one that cannot be opened; say so before asking anything, with the
  // system's reason where it could not even be opened (no right to it).
  if (!source.Known()) {
    DebugLog("CLONE_ERROR_NO_SRC_DEVICE");
    return JobOutcome::Of(CLONE_ERROR_NO_SRC_DEVICE,
                          source.measure.Opened()
                              ? FailureLines(t.causeSourceSizeUnknown, sourcePath)
                              : DescribeDeviceError(sourcePath, source.measure.openError));
  }
  if (!target.Known()) {
    DebugLog("CLONE_ERROR_NO_DST_DEVICE");
    return JobOutcome::Of(CLONE_ERROR_NO_DST_DEVICE,
                          target.measure.Opened()
                              ? FailureLines(t.causeTargetSizeUnknown, targetPath)
                              : DescribeDeviceError(targetPath, target.measure.openError));
  }
  const std::uint64_t totalBytes = source.Bytes();
  const std::uint64_t sourceSectors = source.Sectors();
  const std::uint64_t targetSectors = target.Sectors();

  // A target too small for the source would be overwritten to its end and
  // the copy fail all the same. Only true lengths are compared: a geometry
  // drops a disk's last partial cylinder, and a volume's geometry is its
  // whole disk's; without them the copy ends at the target's end as before.
  if (source.LengthKnown() && target.LengthKnown() && source.Length() > target.Length()) {
    char cause[2 * kCauseLineSize];
    std::snprintf(cause, sizeof cause, t.causeTargetTooSmall, source.Length(), target.Length());
    DebugLogF("Physical-Drive: source of %" PRIu64 " bytes does not fit (%" PRIu64 ")",
              source.Length(), target.Length());
    return JobOutcome::Of(CLONE_ERROR_SRC_NO_DST,
                          std::string(cause) + "\n" + DeviceName(targetPath));
  }
  // A target that is mounted or held refuses the first write: the copy
  // fails with that write's cause before anything is asked.
  const SystemError inUse = Os().Storage().InUse(targetPath);
  if (inUse) {
    char cause[kCauseLineSize];
    std::snprintf(cause, sizeof cause, t.causeWriteError, inUse.code);
    DebugLogF("Physical-Drive: target in use (%u)", inUse.code);
    return JobOutcome::Of(CLONE_FAILED,
                          std::string(cause) + "\n" + DescribeDeviceError(targetPath, inUse));
  }
  if (args.checkOnly) return JobOutcome::Of(CLONE_OK);

  const Mismatch mismatch = CompareExtents(source, target);
  if (mismatch.differ &&
      !Confirm(prompts, MismatchQuestion(t, sourceDevice, targetDevice, mismatch.source,
                                         mismatch.target)))
    return JobOutcome::Declined();

  Trace(args.trace, t.traceHeadline);
  TraceF(args.trace, t.traceDevices, sourcePath.c_str(), targetPath.c_str());
  TraceF(args.trace, t.traceSourceSize, sourceSectors);
  TraceF(args.trace, t.traceTargetSize, targetSectors);

  if (!Confirm(prompts, std::string(t.warningPart1) + t.warningPart2))
    return JobOutcome::Declined();

  state.statusText.Set(t.statusPreparing);

  Result<BlockDevice> sourceOpen = OpenDevice(sourcePath, DevicePurpose::kCopySource);
  if (!sourceOpen.ok()) {
    DebugLog("CLONE_ERROR_NO_SRC_DEVICE");
    return JobOutcome::Of(CLONE_ERROR_NO_SRC_DEVICE,
                          DescribeDeviceError(sourcePath, sourceOpen.error));
  }
  Result<BlockDevice> targetOpen = OpenDevice(targetPath, DevicePurpose::kCopyTarget);
  if (!targetOpen.ok()) {
    DebugLog("CLONE_ERROR_NO_DST_DEVICE");
    return JobOutcome::Of(CLONE_ERROR_NO_DST_DEVICE,
                          DescribeDeviceError(targetPath, targetOpen.error));
  }
  BlockDevice& sourceHandle = sourceOpen.value;
  BlockDevice& targetHandle = targetOpen.value;

  state.statusText.Set(t.statusLocking);
  // The copy goes on whether the locks were granted or not, unless another
  // program is writing the source: its blocks would be torn.
  const SystemError sourceRefused = LockSourceForTransfer(sourceHandle);
  if (sourceRefused) {
    DebugLog("CLONE_ERROR_NO_SRC_LOCK");
    return JobOutcome::Of(CLONE_ERROR_NO_SRC_LOCK,
                          DescribeDeviceError(sourcePath, sourceRefused));
  }
  LockForTransfer(targetHandle);
  state.statusText.Set(t.statusStarting);
  state.progressStage = JobStage::kCopying;

  CopyBlocksJob job;
  job.source = &sourceHandle;
  job.target = &targetHandle;
  job.totalBytes = totalBytes;
  job.sourceSectors = sourceSectors;
  job.texts = &t;
  job.sourcePath = sourcePath;
  job.targetPath = targetPath;
  job.threads = args.threads;
  job.trace = args.trace;
  job.exactTotal = source.LengthKnown();
  const CopyBlocksResult copied = CopyBlocks(job);
  JobOutcome outcome =
      JobOutcome::Of(copied.result, copied.result == CLONE_FAILED ? copied.cause : "");
  outcome.bytes = copied.bytesCopied;
  return outcome;
}

}  // namespace bv
