// The causes of a save or restore that failed: a first line that says what
// went wrong, and below it the file or device with the system's reason.
#include <cstdarg>

#include "core/ErrorText.h"
#include "image/ImageJobState.h"

namespace bv {
namespace imagejob {

void FormatCause(ImageJob& job, const char* format, ...) {
  va_list args;
  va_start(args, format);
  job.cause = VPrintf(format, args);
  va_end(args);
}

void AddDetail(ImageJob& job, const SystemError& error) {
  if (!job.cause.empty()) job.cause += '\n';
  job.cause += DescribeError(error);
}

void AddName(ImageJob& job, const std::string& path) {
  if (!job.cause.empty()) job.cause += '\n';
  job.cause += DescribeName(path, Os().Storage().DescribeDevice(path));
}

void SaveReadCause(ImageJob& job, const SystemError& error) {
  FormatCause(job, job.text->deviceReadError, error.code);
  AddDetail(job, error.About(job.devicePath));
}

void RestoreReadCause(ImageJob& job, const SystemError& error) {
  FormatCause(job, job.text->imageReadError, error.code);
  AddDetail(job, error.About(job.imagePath));
}

// A failure that names no code is told as a write that did not go through.
void SaveWriteCause(ImageJob& job) {
  if (job.writeError) {
    FormatCause(job, job.text->imageWriteError, job.writeFailure.code);
    AddDetail(job, job.writeFailure.About(job.writePath));
  } else {
    FormatCause(job, "%s", job.text->imageShortWrite);
    AddName(job, job.writePath);
  }
}

void RestoreWriteCause(ImageJob& job, std::uint32_t written) {
  const ImageMessages& t = *job.text;
  if (job.writeError) {
    FormatCause(job, t.deviceWriteError, job.writeFailure.code);
    AddDetail(job, job.writeFailure.About(job.devicePath));
  } else {
    FormatCause(job, "%s", written ? t.deviceShortWrite : t.deviceNothingWritten);
    AddName(job, job.devicePath);
  }
}

}  // namespace imagejob
}  // namespace bv
