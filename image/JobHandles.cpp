// The image's path, the two handles of a save or restore and the device's
// lock.
#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "image/ImageJobState.h"

namespace bv {
namespace imagejob {

bool UsableImagePath(const char* path) {
  const PathKind kind = Os().QueryPathKind(path);
  return kind == PathKind::kMissing || kind == PathKind::kRegularFile;
}

void CloseHandles(ImageJob& job) {
  if (job.device != kInvalidHandle) Os().CloseHandle(job.device);
  if (job.image != kInvalidHandle && !job.stream) Os().CloseHandle(job.image);
  job.device = kInvalidHandle;
  job.image = kInvalidHandle;
}

// The image file is never locked.
void LockDevice(ImageJob& job, const char* logLine) {
  State().statusText.Set(job.text->statusLocking);
  DebugLog(logLine);
  LockForTransfer(job.device);
}

}  // namespace imagejob
}  // namespace bv
