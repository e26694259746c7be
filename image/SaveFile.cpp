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

// What CreateUnique adds to the temporary prefix: a full stop and a random
// part, with room to spare.
constexpr std::size_t kUniqueNameRoom = 16;

// What crashed runs left is removed first, unless it is the very device
// being saved (a file standing in for it, or the file behind its loop
// device); one that another save still holds means that save is running,
// and two saves of one name would race for it. Then the file is made new
// under a name nobody can plant beforehand, for its owner alone, and held
// while it is written.
bool CreateTemporary(ImageJob& job) {
  StoragePort& storage = Os().Storage();
  const std::string prefix = job.writePath;
  const DeviceSelector source = job.selector;
  const SystemError stale = storage.RemoveStale(
      prefix, [source](const std::string& path) { return PathLiesOnDevice(path.c_str(), source); });
  if (stale.failed()) {
    AddDetail(job, stale.About(prefix));
    return false;
  }
  Result<ImageFile> made = storage.CreateUnique(prefix);
  if (!made.ok()) {
    AddDetail(job, made.error.About(prefix));
    return false;
  }
  job.image = std::move(made.value);
  job.writePath = job.image.Path();
  job.created = true;
  return true;
}

bool WriteHeader(ImageJob& job) {
  std::uint8_t header[kImageHeaderSize];
  MakeImageHeader(job.compressedImage, header);
  if (ExaminedWrite(job, job.image.Write(header, kImageHeaderSize), kImageHeaderSize))
    return true;
  SaveWriteCause(job);
  return false;
}

}  // namespace

bool TemporaryNameTooLong(const ImageJob& job) {
  return job.writePath.size() + kUniqueNameRoom >= kPathTextSize;
}

CloneResult OpenSaveImage(ImageJob& job) {
  if (job.stream) {
    Result<ImageFile> out = Os().Storage().StandardStream(kStdOutput);
    if (out.ok())
      job.image = std::move(out.value);
    else
      AddDetail(job, out.error.About(job.writePath));
  } else {
    CreateTemporary(job);
  }
  if (!job.image) {
    CloseHandles(job);
    return CLONE_ERROR_NO_DST_DEVICE;
  }
  if (!job.stream && job.image.Kind() != HandleKind::kRegularFile) {
    // Swapped for something else since it was looked at.
    FormatCause(job, job.text->imageNotAFile, job.writePath.c_str());
    CloseHandles(job);
    return CLONE_ERROR_NO_DST_DEVICE;
  }
  return WriteHeader(job) ? CLONE_OK : CLONE_FAILED;
}

// Unless `name` is (or lies on) the device being saved: renaming over a
// file the job reads would throw away the source itself.
SystemError PutInPlace(const ImageJob& job, const std::string& name) {
  if (!PathLiesOnDevice(name.c_str(), job.selector))
    return Os().Storage().RenameReplace(job.writePath, name);
  SystemError refused;
  refused.kind = ErrorKind::kAccessDenied;
  refused.operation = "rename";
  refused.path = name;
  return refused;
}

bool KeepAs(ImageJob& job, const char* suffix, std::string* name, SystemError* why) {
  const std::string kept = std::string(job.imagePath) + suffix;
  SystemError refused;
  if (!UsableImagePath(kept.c_str())) {
    refused.kind = ErrorKind::kNotPlain;
    refused.operation = "rename";
    refused.path = kept;
  } else {
    refused = PutInPlace(job, kept);
  }
  *name = refused.failed() ? job.writePath : kept;
  if (why) *why = refused;
  return !refused.failed();
}

// So that no reader takes its blocks for a whole image: a stream the reader
// already has, or the blocks kept after the user's abort. The raw layout
// has no records, so nothing can mark it. A mark that cannot be written
// (the reader is gone, the disk is full) is only logged: the job's result
// already says that it stopped.
void MarkStoppedSave(ImageJob& job) {
  if (!job.compressedImage || !job.image) return;
  std::uint8_t mark[kStoppedSaveMarkSize];
  MakeStoppedSaveMark(mark);
  const Transfer t = job.image.Write(mark, kStoppedSaveMarkSize);
  if (!t.ok() || t.done != kStoppedSaveMarkSize)
    DebugLogF("CloneToFile: mark of the stopped save not written (%u)", t.error.code);
}

// The temporary file holds no complete image of the device. An earlier
// image under the final name is never touched.
CloneResult FailSave(ImageJob& job, CloneResult result) {
  const bool opened = job.image && job.created;
  CloseHandles(job);
  if (opened && !job.stream) {
    const SystemError removed = Os().Storage().Remove(job.writePath);
    if (!removed.failed())
      DebugLog("CloneToFile: incomplete image removed");
    else
      DebugLogF("CloneToFile: incomplete image not removed (%u)", removed.code);
  }
  return result;
}

bool WriteBlock(ImageJob& job, const EncodedBlock& block) {
  if (!ExaminedWrite(job, job.image.Write(block.record, kBlockRecordSize), kBlockRecordSize) ||
      (block.dataSize &&
       !ExaminedWrite(job, job.image.Write(block.data, block.dataSize), block.dataSize))) {
    SaveWriteCause(job);
    return false;
  }
  return true;
}

}  // namespace imagejob
}  // namespace bv
