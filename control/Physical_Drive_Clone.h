// The engine object: one per job, built by the worker. It owns the device-path
// buffer and the loaded compression library; its two operations forward to
// the disk copy (device/) and the image save and restore (image/), asking
// their questions through the job's prompts.
//
// The object has no base class and no virtual operations.
#pragma once

#include <cstdint>

#include "core/CloneResult.h"
#include "core/JobOutcome.h"
#include "core/Prompts.h"
#include "device/DeviceQuerier.h"
#include "image/Codec.h"
#include "image/ImageFormat.h"
#include "platform/Platform.h"

namespace bv {

constexpr int kDevicePathSize = 260;

// Looks up an entry point of the compression library linked into the
// program by its name; null for a name it does not have. Where the front end
// hands the engine one (the command line and the terminal on Linux, which
// write nothing into the working directory), nothing is loaded; without one
// the engine loads the library file at State().libraryPath (the desktop, and
// every job on Windows).
using LinkedCodec = void* (*)(const char* name);

class Physical_Drive_Clone {
 public:
  // Logs "Worker-Thread: Init Physical_Drive_Class", takes the device-path
  // buffer and loads the library at State().libraryPath, storing its two
  // entry points. A library that does not load, or lacks an entry point, ends
  // the process with kLibraryErrorExitCode (2424 on Windows, 3 on Linux;
  // log line, German text on standard error).
  // The questions of the operations go to `prompts`; `threads` is the number
  // of threads a job's blocks may use (1: one after another).
  // With `verify`, a copy, save or restore that succeeded reads back what it
  // wrote and compares it with its source: a difference fails the job, with
  // the first differing byte named; all equal says so in the cause.
  // With `linked` nothing is loaded: the entry points are the linked
  // library's, and the ending above only comes when one of them is missing.
  explicit Physical_Drive_Clone(Prompts& prompts, unsigned threads = 1, bool verify = false,
                                LinkedCodec linked = nullptr);
  // Releases devicePath, then unloads the library.
  ~Physical_Drive_Clone();
  Physical_Drive_Clone(const Physical_Drive_Clone&) = delete;
  Physical_Drive_Clone& operator=(const Physical_Drive_Clone&) = delete;

  // Copies one device onto another (CopyDevice).
  JobOutcome CloneDevice(std::uint8_t sourceDevice, std::uint8_t targetDevice);
  // Saves `device` into `imagePath` (fromFile false, in `layout`) or writes
  // the image back onto `device` (fromFile true; the image's header gives
  // its layout) (RunImageJob).
  JobOutcome CloneImage(std::int8_t device, const char* imagePath, bool fromFile,
                        ImageLayout layout = ImageLayout::kBlocks);

  // The device queries on devicePath. True when the request succeeded; the
  // record is left as it was otherwise.
  bool QueryGeometry(std::uint8_t selector, DiskGeometry* geometry);
  bool QueryPartitionInfo(std::uint8_t selector, PartitionInformation* partition);

  // The entry points loaded or linked, which the image operations code
  // their blocks with.
  const Codec& ImageCodec() const { return codec_; }

 private:
  // The read-back after a copy that succeeded.
  void Verify(JobOutcome* outcome, const char* source, const char* target);

  Prompts& prompts_;
  unsigned threads_;
  bool verify_;
  char* devicePath_ = nullptr;
  LibraryHandle libraryModule_ = nullptr;
  Codec codec_;

  friend class EngineAccess;  // tests
};

}  // namespace bv
