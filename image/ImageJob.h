// Saving a disk or partition into an image file (Save.cpp) and writing an
// image back onto a device (Restore.cpp).
#pragma once

#include <cstddef>

#include "core/ImageStream.h"
#include "core/JobOutcome.h"
#include "core/Prompts.h"
#include "core/Trace.h"
#include "device/DeviceQuerier.h"
#include "image/Codec.h"
#include "image/ImageFormat.h"

namespace bv {

struct ImageJobArgs {
  DeviceSelector device = 0;       // save: the source; restore: the target
  const char* imagePath = nullptr;
  bool fromFile = false;           // false: save; true: restore
  ImageLayout layout = ImageLayout::kBlocks;  // save only; a restore reads the header's
  Prompts* prompts = nullptr;      // the restore's question
  DeviceQuerier* querier = nullptr;
  // The compression library's entry points the blocks are coded with; the
  // checks alone (`checkOnly`) code nothing and need none.
  const Codec* codec = nullptr;
  unsigned threads = 1;            // 1: read, code and write block after block
  // A restore with threads: the device writes kept going at once (0: the
  // default depth; 1: each write returns before the next starts).
  std::size_t writeDepth = 0;
  // A save with threads: the device reads kept going at once (0: the
  // default depth; 1: each read returns before the next starts).
  std::size_t readDepth = 0;
  TraceOutput trace;               // where the job's trace goes
  // Read back what was written and compare it with the source: a save
  // decodes its image before it takes the final name, a restore reads the
  // device again once the job is done.
  bool verify = false;
  // The checks alone: the call ends, with CLONE_OK, where the job would
  // ask its question (a restore) or begin to write (a save). A restore's
  // checks open the image and the device and read the image's header and
  // records (from a stream nothing is read); nothing is asked, locked or
  // written, and everything opened is closed again.
  bool checkOnly = false;
};

// Results:
//  - CLONE_ERROR_TARGETS_EQUAL: the image lies on the device (nothing opened);
//  - CLONE_ERROR_NO_DST_DEVICE (save) / CLONE_ERROR_NO_SRC_DEVICE (restore):
//    the image path names no plain file, or the image cannot be created or
//    opened (a second save of the same name included); the cause names it;
//  - CLONE_ERROR_NO_SRC_DEVICE (save) / CLONE_ERROR_NO_DST_DEVICE (restore):
//    the device tells no size or cannot be opened;
//  - CLONE_ERROR_NO_IMAGE: the file is no image (restore);
//  - CLONE_ERROR_SRC_NO_DST: the image does not fit onto the device (restore,
//    before anything is written; the cause gives both sizes);
//  - CLONE_ERROR_ABORTED_BY_USER: abortRequested at a block's start; a save's
//    blocks so far are kept as NAME.incomplete (the cause says where);
//  - CLONE_FAILED: a read, write or rename failed, a record is beyond the
//    buffers or stands for 0 bytes, blocks were damaged, or the image ends
//    early (restore: it ends with the mark of a stopped save, or after more
//    than one block in a full 102,400-byte one; what it held is written and
//    the cause says how much); the cause says which;
//  - CLONE_FAILED with the cause of a refused first write: the storage
//    finds the restore's device in use (StoragePort::InUse);
//  - a declined outcome: the restore's question was not answered Yes. It is
//    asked after every check above that needs no data (the image opened
//    and its header and sizes read, the device opened, measured and found
//    free) and before the lock and the first write;
//  - CLONE_OK: all of it was saved or restored (with verify: and read back
//    equal; the outcome says so in its cause and `verified`). A difference
//    fails the job with the first differing byte named, and a save's image
//    then does not take the final name.
// A save writes NAME.partial and a random part and renames it over NAME
// only on success. A
// save that stops early ends its stream, or the blocks it keeps after an
// abort, with the mark of a stopped save. A plain file standing in for the
// device is saved to its last byte; a device in whole sectors, and a success
// says in its cause how many bytes past the last whole sector it left out.
// A restore writes every byte a raw image holds.
// With the stream path ("-") a save writes the same bytes to standard output
// and a restore reads them from standard input: a failed or stopped save
// says so in its result (what went out stays incomplete), a restore checks
// each block against the device's length before writing it (the first that
// would not fit ends it with CLONE_ERROR_SRC_NO_DST), a stream that ends
// inside a block fails the restore, and verify is refused (CLONE_FAILED).
JobOutcome RunSave(const ImageJobArgs& args);
JobOutcome RunRestore(const ImageJobArgs& args);
// RunRestore when `fromFile`, else RunSave.
JobOutcome RunImageJob(const ImageJobArgs& args);

}  // namespace bv
