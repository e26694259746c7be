// The file a save writes. Its image is written under a temporary name beside
// the final one (NAME.partial and a random part), made new and held
// exclusively, and renamed over the final name only once every block is
// written: a failure, a crash or a killed process never touches an earlier
// image of that name. A failed save removes the temporary file; one cut off
// by the user's abort keeps the blocks finished so far as NAME.incomplete,
// never under the final name.
#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "image/SaveSteps.h"

namespace bv {
namespace imagejob {

namespace {

// What CreateUniqueFile adds to the temporary prefix: a full stop and a
// random part, with room to spare.
constexpr std::size_t kUniqueNameRoom = 16;

// Keeps RemoveStaleFiles off a file that is the device being saved (a file
// standing in for it, or the file behind its loop device).
struct SpareSource {
  DeviceSelector device;
};
bool SpareSourceFile(const char* path, void* context) {
  return PathLiesOnDevice(path, static_cast<SpareSource*>(context)->device);
}

// What crashed runs left is removed first, unless it is the very device
// being saved; one that another save still holds means that save is
// running, and two saves of one name would race for it. Then the file is
// made new under a name nobody can plant beforehand, for its owner alone,
// and held while it is written. The delete share lets it be renamed into
// place while still held.
Handle CreateTemporary(ImageJob& job) {
  const std::string prefix = job.writePath;
  SpareSource spare{job.selector};
  if (!Os().RemoveStaleFiles(prefix.c_str(), SpareSourceFile, &spare)) {
    AddDetail(job, prefix.c_str(), Os().GetLastError());
    return kInvalidHandle;
  }
  char made[kPathTextSize];
  const Handle h = Os().CreateUniqueFile(prefix.c_str(), made, sizeof made);
  if (!IsValidHandle(h)) {
    AddDetail(job, job.writePath.c_str(), Os().GetLastError());
    return kInvalidHandle;
  }
  job.writePath = made;
  job.created = true;
  return h;
}

bool WriteHeader(ImageJob& job) {
  std::uint8_t header[kImageHeaderSize];
  MakeImageHeader(job.compressedImage, header);
  std::uint32_t written = 0;
  if (ExaminedWrite(job, job.image, header, kImageHeaderSize, &written)) return true;
  SaveWriteCause(job);
  return false;
}

}  // namespace

bool TemporaryNameTooLong(const ImageJob& job) {
  return job.writePath.size() + kUniqueNameRoom >= kPathTextSize;
}

CloneResult OpenSaveImage(ImageJob& job) {
  if (job.stream) {
    job.image = Os().StandardStream(kStdOutput);
    if (!IsValidHandle(job.image)) {
      job.image = kInvalidHandle;
      AddDetail(job, job.writePath.c_str(), Os().GetLastError());
    }
  } else {
    job.image = CreateTemporary(job);
  }
  if (job.image == kInvalidHandle) {
    CloseHandles(job);
    return CLONE_ERROR_NO_DST_DEVICE;
  }
  if (!job.stream && Os().QueryHandleKind(job.image) != HandleKind::kRegularFile) {
    // Swapped for something else since it was looked at.
    FormatCause(job, job.text->imageNotAFile, job.writePath.c_str());
    CloseHandles(job);
    return CLONE_ERROR_NO_DST_DEVICE;
  }
  return WriteHeader(job) ? CLONE_OK : CLONE_FAILED;
}

// Unless `name` is (or lies on) the device being saved: renaming over a
// file the job reads would throw away the source itself.
bool PutInPlace(const ImageJob& job, const std::string& name) {
  if (PathLiesOnDevice(name.c_str(), job.selector)) {
    Os().SetLastError(kErrorAccessDenied);
    return false;
  }
  return Os().MoveFileReplace(job.writePath.c_str(), name.c_str());
}

bool KeepAs(ImageJob& job, const char* suffix, std::string* name) {
  const std::string kept = std::string(job.imagePath) + suffix;
  const bool renamed = UsableImagePath(kept.c_str()) && PutInPlace(job, kept);
  *name = renamed ? kept : job.writePath;
  return renamed;
}

// So that no reader takes its blocks for a whole image: a stream the reader
// already has, or the blocks kept after the user's abort. The raw layout
// has no records, so nothing can mark it. A mark that cannot be written
// (the reader is gone, the disk is full) is only logged: the job's result
// already says that it stopped.
void MarkStoppedSave(ImageJob& job) {
  if (!job.compressedImage || job.image == kInvalidHandle) return;
  std::uint8_t mark[kStoppedSaveMarkSize];
  MakeStoppedSaveMark(mark);
  std::uint32_t written = 0;
  Os().SetLastError(0);
  if (!Os().WriteFile(job.image, mark, kStoppedSaveMarkSize, &written) ||
      written != kStoppedSaveMarkSize)
    DebugLogF("CloneToFile: mark of the stopped save not written (%u)", Os().GetLastError());
}

// The temporary file holds no complete image of the device. An earlier
// image under the final name is never touched.
CloneResult FailSave(ImageJob& job, CloneResult result) {
  const bool opened = job.image != kInvalidHandle && job.created;
  CloseHandles(job);
  if (opened && !job.stream) {
    if (Os().DeleteFile(job.writePath.c_str()))
      DebugLog("CloneToFile: incomplete image removed");
    else
      DebugLogF("CloneToFile: incomplete image not removed (%u)", Os().GetLastError());
  }
  return result;
}

bool WriteBlock(ImageJob& job, const EncodedBlock& block) {
  std::uint32_t written = 0;
  if (!ExaminedWrite(job, job.image, block.record, kBlockRecordSize, &written) ||
      (block.dataSize && !ExaminedWrite(job, job.image, block.data, block.dataSize, &written))) {
    SaveWriteCause(job);
    return false;
  }
  return true;
}

}  // namespace imagejob
}  // namespace bv
