// The working state of one save or restore and the steps both share: the
// causes, the examined write, the read sizes and the pass's trace. Internal
// to image/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/CloneResult.h"
#include "core/ImageTexts.h"
#include "core/Trace.h"
#include "device/DeviceAccess.h"
#include "image/Codec.h"
#include "image/ImageFormat.h"
#include "image/Printf.h"
#include "image/WholeReads.h"
#include "platform/Storage.h"

namespace bv {
namespace imagejob {

// The working state of one call.
struct ImageJob {
  const ImageMessages* text = nullptr;
  const Codec* codec = nullptr;
  TraceOutput trace;  // where the job's trace goes
  // restore: the device writes kept going at once with threads (0: the
  // default depth; 1: one write after another).
  std::size_t writeDepth = 0;
  // save: the device reads kept going at once with threads (0: the default
  // depth; 1: one read after another).
  std::size_t readDepth = 0;
  DeviceSelector selector = 0;  // the device saved or restored
  // save: the temporary file was made by this job (only then may a failure
  // remove it).
  bool created = false;
  // save: why the source could not be opened to be measured.
  SystemError measureError;
  bool compressedImage = false;
  const char* imagePath = nullptr;
  std::string writePath;  // save: the temporary name the image is written under
  char devicePath[kDevicePathTextSize] = {};
  BlockDevice device;  // save: the source; restore: the target
  ImageFile image;     // a stream's is the process's own and stays open
  std::int64_t totalBytes = 0;
  std::uint64_t sourceSectors = 0;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesWritten = 0;
  std::uint64_t imageBytesRead = 0;
  // The codes of the last failed read and write, as the trace shows them,
  // and the write's error itself for the cause.
  std::uint32_t readError = 0;
  std::uint32_t writeError = 0;
  SystemError writeFailure;
  std::uint32_t damagedBlocks = 0;
  bool exactTotal = false;  // save: totalBytes is the device's true length
  // save: bytes past the device's last whole sector, which a device read in
  // whole sectors cannot give (a plain file standing in for a device has
  // none: all of it is saved).
  std::uint32_t tailLeftOut = 0;
  // The image travels through standard output (save) or input (restore):
  // no temporary name, no renaming, nothing to measure or seek.
  bool stream = false;
  // restore from a stream: the device's length, against which every block
  // is checked before it is written.
  std::int64_t deviceBytes = -1;
  // What went wrong, in the job's language: a first line, and below it the
  // file or device with the system's reason.
  std::string cause;
  // restore: the progress's bytes count the device bytes written, of the
  // device bytes its records add up to (0 where a stream cannot tell them);
  // its percentage stays the share of the image read.
  bool progressByDevice = false;
  std::uint64_t deviceTotal = 0;
};

// --- Causes (JobCause.cpp) ---------------------------------------------------

// The cause's first line, printf-style (replacing what was there).
void FormatCause(ImageJob& job, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// Puts a second line below the cause: the error's file or device and the
// system's reason.
void AddDetail(ImageJob& job, const SystemError& error);
// Puts a second line below the cause: the file or device `path`, and what
// the system knows it as.
void AddName(ImageJob& job, const std::string& path);
// A failed read of the save's device, or of the restore's image.
void SaveReadCause(ImageJob& job, const SystemError& error);
void RestoreReadCause(ImageJob& job, const SystemError& error);
// A failed write to the save's image file, or to the restore's device
// (job.writeFailure); `written` is what the failed call reported.
void SaveWriteCause(ImageJob& job);
void RestoreWriteCause(ImageJob& job, std::uint32_t written);

// --- Handles and the lock (JobHandles.cpp) -----------------------------------

// An image is a plain file, or a name where one is yet to be made: never a
// device, a directory or anything else that writing or reading as an image
// would harm or misread.
bool UsableImagePath(const char* path);

void CloseHandles(ImageJob& job);
// The lock, asked once more at once where it was refused; the last answer.
SystemError LockTwice(BlockDevice& device);
// The lock step: the status text, the log line and the device's lock. The
// job goes on whether or not the lock was granted.
void LockDevice(ImageJob& job, const char* logLine);


// --- Passes (JobPasses.cpp) ----------------------------------------------------

// The read size of the next pass (102,400 bytes while at least 1,024,000
// remain, then the remainder, traced as "setting new clone readsize").
std::uint32_t NextReadSize(const ImageJob& job);
// The read size of the next pass without the trace, from `done` bytes on.
std::uint32_t ReadSizeAt(std::uint64_t done, std::uint64_t total);
// The examined write of what `write` did with `size` bytes: a failed or
// short write is logged, traced and paused for (job.writeFailure says why),
// and the result is false.
bool ExaminedWrite(ImageJob& job, const Transfer& write, std::uint32_t size);
// The pass line, the error line and the progress value.
void ReportPass(const ImageJob& job, std::uint64_t progressBytes);
// The end of a call that ran through: the progress at its end, the summary
// (unless blocks were damaged), the log line; closes both handles.
void FinishPasses(ImageJob& job);

}  // namespace imagejob
}  // namespace bv
