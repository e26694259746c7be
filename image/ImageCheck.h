// Checking an image without writing anywhere: every block is read and
// decoded (bzip2 streams carry their own checksum), and the report says what
// the image holds and where it is damaged. No device is opened, no question
// is asked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/CloneResult.h"
#include "image/Codec.h"

namespace bv {

struct ImageProblem {
  std::uint32_t block = 0;       // 1 for the first block; 0 for the file as a whole
  std::uint64_t fileOffset = 0;  // where the block's record begins
  std::string what;              // in the job's language
};

struct ImageCheckReport {
  // CLONE_OK: every block is sound. CLONE_ERROR_NO_SRC_DEVICE: the file
  // cannot be opened or is no plain file; CLONE_ERROR_NO_IMAGE: it does not
  // begin with an image header; CLONE_FAILED: damaged, oversize or cut
  // blocks, records of 0 bytes, an image that ends early (the mark of a
  // stopped save, or a last block of a full 102,400 bytes after others), or
  // a read of the file failed (see problems);
  // CLONE_ERROR_ABORTED_BY_USER: stopped by the user.
  CloneResult result = CLONE_OK;
  bool blockLayout = true;
  std::uint64_t fileBytes = 0;
  std::uint64_t blocks = 0;
  std::uint64_t storedBytes = 0;  // data bytes of the blocks
  std::uint64_t deviceBytes = 0;  // what a restore writes: the device size it needs
  std::vector<ImageProblem> problems;
  std::string cause;              // why the file could not be checked at all
};

// Checks the image at `path` with `threads` threads (1: block after block),
// decoding its blocks with `codec`.
ImageCheckReport CheckImageFile(const Codec& codec, const char* path, unsigned threads);

// The report as the command line prints it, in the current language: one
// line per fact and per problem, and a last line that says "sound" or not.
std::string FormatImageCheck(const char* path, const ImageCheckReport& report);

}  // namespace bv
