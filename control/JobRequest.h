// One job as the front end asks for it: built once from the user's choice
// and handed to the worker, which runs exactly this.
#pragma once

#include <string>

#include "device/DeviceAccess.h"
#include "image/ImageFormat.h"
#include "inventory/Selection.h"

namespace bv {

enum class JobKind { kCopy, kSave, kRestore };

struct JobRequest {
  JobKind kind = JobKind::kCopy;
  DeviceSelector source = 0;  // copy and save
  DeviceSelector target = 0;  // copy and restore
  std::string imagePath;      // save and restore
  // The layout a save writes (a restore reads its image's header).
  ImageLayout layout = ImageLayout::kBlocks;
  // Threads the job's blocks may use: 0 for the machine's cores, 1 for one
  // block after another.
  unsigned threads = 0;
  // Read back what the job wrote and compare it with its source.
  bool verify = false;
};

// The request for what a Clone press chose: a restore when the source row
// is the file row, a save when the target row is, otherwise a copy.
JobRequest MakeJobRequest(const SelectionChoice& choice, unsigned threads, bool verify = false);

}  // namespace bv
