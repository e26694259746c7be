// The causes of a save or restore that failed: a first line that says what
// went wrong, and below it the file or device with the system's reason.
#include <cstdarg>

#include "image/ImageJobState.h"

namespace bv {
namespace imagejob {

void FormatCause(ImageJob& job, const char* format, ...) {
  va_list args;
  va_start(args, format);
  job.cause = VPrintf(format, args);
  va_end(args);
}

void AddDetail(ImageJob& job, const char* path, std::uint32_t code, bool withCode) {
  char line[kCauseLineSize];
  if (withCode)
    DescribeProblem(path, code, line, sizeof line);
  else
    DescribeDevicePath(path, line, sizeof line);
  if (!job.cause.empty()) job.cause += '\n';
  job.cause += line;
}

void SaveReadCause(ImageJob& job, std::uint32_t error) {
  FormatCause(job, job.text->deviceReadError, error);
  AddDetail(job, job.devicePath, error);
}

void RestoreReadCause(ImageJob& job, std::uint32_t error) {
  FormatCause(job, job.text->imageReadError, error);
  AddDetail(job, job.imagePath, error);
}

void SaveWriteCause(ImageJob& job) {
  if (job.writeError)
    FormatCause(job, job.text->imageWriteError, job.writeError);
  else
    FormatCause(job, "%s", job.text->imageShortWrite);
  AddDetail(job, job.writePath.c_str(), job.writeError, job.writeError != 0);
}

void RestoreWriteCause(ImageJob& job, std::uint32_t written) {
  const ImageMessages& t = *job.text;
  if (job.writeError)
    FormatCause(job, t.deviceWriteError, job.writeError);
  else
    FormatCause(job, "%s", written ? t.deviceShortWrite : t.deviceNothingWritten);
  AddDetail(job, job.devicePath, job.writeError, job.writeError != 0);
}

}  // namespace imagejob
}  // namespace bv
