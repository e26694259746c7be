// The image's path, the two handles of a save or restore and the device's
// lock.
#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "image/ImageJobState.h"

namespace bv {
namespace imagejob {

bool UsableImagePath(const char* path) {
  const PathKind kind = Os().Storage().KindOf(path);
  return kind == PathKind::kMissing || kind == PathKind::kRegularFile;
}

void CloseHandles(ImageJob& job) {
  job.device = BlockDevice();
  job.image = ImageFile();
}

SystemError LockTwice(BlockDevice& device) {
  const SystemError first = device.Lock();
  return first.failed() ? device.Lock() : first;
}

// The image file is never locked.
void LockDevice(ImageJob& job, const char* logLine) {
  State().statusText.Set(job.text->statusLocking);
  DebugLog(logLine);
  LockTwice(job.device);
}

}  // namespace imagejob
}  // namespace bv
