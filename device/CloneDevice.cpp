// The disk-to-disk copy: compares the two devices, asks the user, opens and
// locks both, then hands the blocks to CopyBlocks.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/CloneState.h"
#include "control/JobEnd.h"
#include "control/Physical_Drive_Clone.h"
#include "control/Trace.h"
#include "device/CopyBlocks.h"
#include "device/CopyTexts.h"
#include "device/DeviceAccess.h"
#include "shell/DebugLog.h"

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

// Asks a Yes/No question without owner; any answer but Yes ends the process.
void Confirm(const std::string& text) {
  if (Os().MessageBox(nullptr, text.c_str(), "Brevilon", kMbYesNo) != kIdYes)
    EndAfterDeclinedQuestion();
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

CloneResult Physical_Drive_Clone::CloneDevice(std::uint8_t sourceDevice,
                                              std::uint8_t targetDevice) {
  DebugLog("Physical-Drive: Physical_Drive_Clone::Init");
  SetFailureText("");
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
    if (sourceDevice != targetDevice) {
      // Two names of one device, or a device and the disk holding it: say
      // which, since the names themselves differ.
      char a[600], b[600], both[kFailureTextSize];
      DescribeDevicePath(sourcePath, a, sizeof a);
      DescribeDevicePath(targetPath, b, sizeof b);
      std::snprintf(both, sizeof both, "%s / %s", a, b);
      SetFailureText(both);
    }
    return CLONE_ERROR_TARGETS_EQUAL;
  }

  CopyExtent source, target;
  source.geometryKnown = QueryGeometry(sourceDevice, &source.geometry);
  target.geometryKnown = QueryGeometry(targetDevice, &target.geometry);
  source.length = QueryPathLength(sourcePath);
  target.length = QueryPathLength(targetPath);
  // A device that tells neither its geometry nor its length is as good as
  // one that cannot be opened; say so before asking anything.
  if (!source.Known()) {
    DebugLog("CLONE_ERROR_NO_SRC_DEVICE");
    SetFailureLines(t.causeSourceSizeUnknown, sourcePath);
    return CLONE_ERROR_NO_SRC_DEVICE;
  }
  if (!target.Known()) {
    DebugLog("CLONE_ERROR_NO_DST_DEVICE");
    SetFailureLines(t.causeTargetSizeUnknown, targetPath);
    return CLONE_ERROR_NO_DST_DEVICE;
  }
  const std::uint64_t totalBytes = source.Bytes();
  const std::uint64_t sourceSectors = source.Sectors();
  const std::uint64_t targetSectors = target.Sectors();

  if (!SameGeometry(source.geometry, target.geometry))
    Confirm(MismatchQuestion(t, sourceDevice, targetDevice, source.geometry, target.geometry));

  Trace(t.traceHeadline);
  TraceF(t.traceDevices, sourcePath, targetPath);
  TraceF(t.traceSourceSize, sourceSectors);
  TraceF(t.traceTargetSize, targetSectors);

  Confirm(std::string(t.warningPart1) + t.warningPart2);

  state.statusText.Set(t.statusPreparing);
  AlignedBuffer buffer(COPY_BLOCK_SIZE);
  if (!buffer.data()) {
    SetFailureText(t.causeNoBuffer);
    return CLONE_FAILED;
  }

  char problem[kFailureTextSize];
  Handle sourceHandle = OpenForTransfer(sourcePath);
  if (sourceHandle == kInvalidHandle) {
    SetFailureText(DescribeProblem(sourcePath, Os().GetLastError(), problem, sizeof problem));
    DebugLog("CLONE_ERROR_NO_SRC_DEVICE");
    return CLONE_ERROR_NO_SRC_DEVICE;
  }
  Handle targetHandle = OpenForTransfer(targetPath);
  if (targetHandle == kInvalidHandle) {
    SetFailureText(DescribeProblem(targetPath, Os().GetLastError(), problem, sizeof problem));
    Os().CloseHandle(sourceHandle);
    DebugLog("CLONE_ERROR_NO_DST_DEVICE");
    return CLONE_ERROR_NO_DST_DEVICE;
  }

  state.statusText.Set(t.statusLocking);
  // The copy goes on whether the locks were granted or not.
  LockForTransfer(sourceHandle);
  LockForTransfer(targetHandle);
  state.statusText.Set(t.statusStarting);

  CopyBlocksJob job{sourceHandle, targetHandle, totalBytes, sourceSectors, buffer.data(), &t,
                    sourcePath, targetPath};
  char cause[kFailureTextSize] = {};
  CloneResult result = CopyBlocks(job, cause, sizeof cause);
  Os().CloseHandle(sourceHandle);
  Os().CloseHandle(targetHandle);
  if (result == CLONE_FAILED) SetFailureText(cause);
  return result;
}

}  // namespace bv
