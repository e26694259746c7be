// The engine object: one per job, built by the job (Job.h). It owns the
// device-path buffer and the loaded compression library; its two operations
// forward to the disk copy (device/) and the image save and restore
// (image/), asking their questions through the job's prompts.
//
// The object has no base class and no virtual operations.
#pragma once

#include <cstdint>
#include <string>

#include "core/CloneResult.h"
#include "core/JobOutcome.h"
#include "core/Prompts.h"
#include "core/Trace.h"
#include "device/DeviceQuerier.h"
#include "image/Codec.h"
#include "image/ImageFormat.h"
#include "platform/Platform.h"

namespace bv {

constexpr int kDevicePathSize = 260;

// Looks up an entry point of the compression library linked into the
// program by its name; null for a name it does not have.
using LinkedCodec = void* (*)(const char* name);

// Where a job takes its compression library from: the library linked into
// the program where the front end has one (the command line and the terminal
// on Linux, which write nothing into the working directory), else the
// library file at `libraryPath` (the desktop, and every job on Windows),
// which the front end wrote out before. Without either, the file at
// State().libraryPath.
struct CodecSource {
  LinkedCodec linked = nullptr;
  std::string libraryPath;
};

class Physical_Drive_Clone {
 public:
  // Logs "Worker-Thread: Init Physical_Drive_Class", takes the device-path
  // buffer and loads the library `codec` names (nothing is loaded for the
  // linked one), keeping its entry points. A library that does not load, or
  // lacks an entry point, leaves the engine unusable (CodecUsable() false):
  // it logs "Worker-Thread: Library Error in Load Physical_Drive_Class" and
  // holds no library; the front end ends the run (LibraryErrorText).
  // The questions of the operations go to `prompts`; `threads` is the number
  // of threads a job's blocks may use (1: one after another).
  // With `verify`, a copy, save or restore that succeeded reads back what it
  // wrote and compares it with its source: a difference fails the job, with
  // the first differing byte named; all equal says so in the cause.
  // The operations' running trace goes where `trace` says.
  explicit Physical_Drive_Clone(Prompts& prompts, unsigned threads = 1, bool verify = false,
                                const CodecSource& codec = CodecSource(),
                                TraceOutput trace = TraceOutput());
  // Releases devicePath, then unloads the library.
  ~Physical_Drive_Clone();
  Physical_Drive_Clone(const Physical_Drive_Clone&) = delete;
  Physical_Drive_Clone& operator=(const Physical_Drive_Clone&) = delete;

  // Whether the library loaded with all its entry points; the operations
  // may be called only then.
  bool CodecUsable() const { return codec_.Complete(); }

  // Copies one device onto another (CopyDevice).
  JobOutcome CloneDevice(std::uint8_t sourceDevice, std::uint8_t targetDevice);
  // Saves `device` into `imagePath` (fromFile false, in `layout`) or writes
  // the image back onto `device` (fromFile true; the image's header gives
  // its layout) (RunImageJob).
  JobOutcome CloneImage(std::int8_t device, const char* imagePath, bool fromFile,
                        ImageLayout layout = ImageLayout::kBlocks);

  // The entry points loaded or linked, which the image operations code
  // their blocks with.
  const Codec& ImageCodec() const { return codec_; }

 private:
  // The read-back after a copy that succeeded.
  void Verify(JobOutcome* outcome, const char* source, const char* target);

  Prompts& prompts_;
  unsigned threads_;
  bool verify_;
  TraceOutput trace_;
  char* devicePath_ = nullptr;
  LibraryHandle libraryModule_ = nullptr;
  Codec codec_;

  friend class EngineAccess;  // tests
};

}  // namespace bv
