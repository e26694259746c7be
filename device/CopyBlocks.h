// The block loop of the disk copy: reads the source and writes the target
// block by block from their first byte until a read returns no data, a block
// fails or the user asks to stop. Every block is read and written at its
// own offset, the same on both devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/CloneResult.h"
#include "core/CopyTexts.h"
#include "core/Trace.h"
#include "platform/Storage.h"

namespace bv {

constexpr std::uint32_t COPY_BLOCK_SIZE = 1024000;

struct CopyBlocksJob {
  BlockDevice* source = nullptr;  // open for transfer; the caller owns them
  BlockDevice* target = nullptr;
  std::uint64_t totalBytes = 0;     // bytes the copy expects to read
  std::uint64_t sourceSectors = 0;  // 512-byte sectors of the source (the progress base)
  const CopyTexts* texts = nullptr;
  std::string sourcePath;  // named in the cause's second line
  std::string targetPath;
  unsigned threads = 1;  // 1: each block read, then written; more: reads overlap writes
  // With threads, the writes kept going at once (0: kDefaultCopyWriteDepth; 1:
  // each write returns before the next one starts). One thread writes one
  // block at a time whatever this says.
  std::size_t writeDepth = 0;
  // With threads, the source reads kept going at once (0: kDefaultReadDepth;
  // 1: each read returns before the next starts).
  std::size_t readDepth = 0;
  // totalBytes is the source's true length (not a geometry's estimate): a
  // source that ends before it fails the copy.
  bool exactTotal = false;
  TraceOutput trace;  // where the block lines go
};

struct CopyBlocksResult {
  CloneResult result = CLONE_OK;
  // CLONE_FAILED: the cause's description (in the texts' language), and
  // below it a line naming the device that failed and the system's reason.
  std::string cause;
  std::uint64_t bytesCopied = 0;  // the bytes written in all
};

// Runs the blocks. Before every block it tests abortRequested; after every
// good block it sets progressPercent, then statusText (copying status).
// Writes the trace of every block to standard output.
// Results: 0 when a read returned no data (done trace written), unless
// exactTotal and fewer than totalBytes were read: then CLONE_FAILED with the
// cause that the source ended early;
// CLONE_ERROR_ABORTED_BY_USER when abortRequested was set at a block's start;
// CLONE_FAILED when a block failed.
CopyBlocksResult CopyBlocks(const CopyBlocksJob& job);

// progressPercent after a good block: (readTotal / 1024) / (sourceSectors / 2)
// x 100 with both inner divisions on integers. A source below 2 sectors has
// no divisor; its one block completes the copy, so the result is 100.
double CopyProgress(std::uint64_t readTotal, std::uint64_t sourceSectors);

}  // namespace bv
