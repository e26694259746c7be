// The working state of one image job and the steps that the one-block-at-a-
// time passes and the block pipeline share: the examined read and write, the
// traces, the causes. Internal to image/.
#pragma once

#include <cstdint>
#include <string>

#include "core/CloneResult.h"
#include "core/ImageTexts.h"
#include "core/Trace.h"
#include "device/DeviceAccess.h"
#include "image/ImageFormat.h"

namespace bv {
namespace imagejob {

// The working state of one call.
struct ImageJob {
  const ImageMessages* text = nullptr;
  TraceOutput trace;  // where the job's trace goes
  bool fromFile = false;
  DeviceSelector selector = 0;  // the device saved or restored
  // save: the temporary file was made by this job (only then may a failure
  // remove it).
  bool created = false;
  // save: why the source could not be opened to be measured (0: it was).
  std::uint32_t measureError = 0;
  bool compressedImage = false;
  const char* imagePath = nullptr;
  std::string writePath;  // save: the temporary name the image is written under
  char devicePath[kDevicePathTextSize] = {};
  Handle device = kInvalidHandle;
  Handle image = kInvalidHandle;
  std::int64_t totalBytes = 0;
  std::uint64_t sourceSectors = 0;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesWritten = 0;
  std::uint64_t imageBytesRead = 0;
  std::uint32_t readError = 0;
  std::uint32_t writeError = 0;
  std::uint32_t damagedBlocks = 0;
  bool exactTotal = false;  // save: totalBytes is the device's true length
  // save: bytes past the device's last whole sector, which a device read in
  // whole sectors cannot give (a plain file standing in for a device has
  // none: all of it is saved).
  std::uint32_t tailLeftOut = 0;
  // The image travels through standard output (save) or input (restore):
  // no temporary name, no renaming, nothing to measure or seek, and the
  // stream's handle is the process's own, never closed here.
  bool stream = false;
  // restore from a stream: the device's length, against which every block
  // is checked before it is written.
  std::int64_t deviceBytes = -1;
  char cause[2 * kCauseLineSize] = {};
};

// The cause's first line, printf-style (replacing what was there).
void FormatCause(ImageJob& job, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// Puts a second line below the cause: the file or device and, with a code,
// the system's reason.
void AddDetail(ImageJob& job, const char* path, std::uint32_t code, bool withCode = true);
void CloseHandles(ImageJob& job);
// Closes both handles and, for a save, removes the temporary file; returns
// `result`.
CloneResult Fail(ImageJob& job, CloneResult result = CLONE_FAILED);
// The read size of the next pass (102,400 bytes while at least 1,024,000
// remain, then the remainder, traced as "setting new clone readsize").
std::uint32_t NextReadSize(const ImageJob& job);
// The read size of the next pass without the trace, from `done` bytes on.
std::uint32_t ReadSizeAt(std::uint64_t done, std::uint64_t total);
// The examined write: a failed or short write is logged, traced and paused
// for, and the result is false. *written is the count the call reported.
bool ExaminedWrite(ImageJob& job, Handle h, const void* data, std::uint32_t size,
                   std::uint32_t* written);
void WriteCause(ImageJob& job, std::uint32_t written);
void ReadCause(ImageJob& job, std::uint32_t error);
// The pass line, the error line and the progress value.
void ReportPass(const ImageJob& job, std::uint64_t progressBytes);
// The end of a save's source: CLONE_OK when all of it was read (or its
// length was no true length), else CLONE_FAILED with the cause.
CloneResult SourceEnded(ImageJob& job);
// Writes one block to the image file: record, then data. False with the
// cause on a failed or short write.
bool WriteBlock(ImageJob& job, const EncodedBlock& block);

// The save's passes in the block layout on the block pipeline with
// `threads` threads (1: one block after another on the calling thread).
// CLONE_OK at the device's end; CLONE_FAILED (with the cause) on a failed
// read or write or a device that ended early; CLONE_ERROR_ABORTED_BY_USER
// when abortRequested was seen before a block. The image bytes, the trace
// and the causes are the same for every thread count.
CloneResult PipelinedSave(ImageJob& job, unsigned threads);

// The restore's passes in the block layout on the block pipeline. CLONE_OK
// at the image's end (damaged blocks are written as zeros and counted in
// job.damagedBlocks); CLONE_FAILED with the cause on a failed read or write,
// a record beyond the buffers or of 0 bytes, or an image that ends early
// (after all of it is written); CLONE_ERROR_ABORTED_BY_USER on abort.
CloneResult PipelinedRestore(ImageJob& job, unsigned threads);

}  // namespace imagejob
}  // namespace bv
