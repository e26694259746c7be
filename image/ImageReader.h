// The image reader: the blocks of an image file, read in order, decoded on
// worker threads, and handed on in order, each with what the reader met at
// its place. A block that is exactly the known stream of zero bytes becomes
// zeros without decoding. The restore writes what it yields onto a device;
// the check only looks at it.
#pragma once

#include <cstdint>
#include <functional>

#include "image/ImageFormat.h"
#include "platform/Storage.h"

namespace bv {

// What the reader met at one place of the image.
enum class ImageMet : std::uint8_t {
  kBlock,         // a record and its data (maybe cut short by the file's end)
  kEnd,           // the file ends where a record would begin
  kCutRecord,     // the file ends inside a record
  kStoppedSave,   // the file ends with the mark of a save that stopped early
  kRecordError,   // the record could not be read
  kOversize,      // a record beyond the buffers
  kEmptyRecord,   // a record of 0 device bytes: no block (its data are not read)
  kDataError,     // the block's data could not be read
  kAborted,       // the user's abort was seen before this block
};

struct ImageBlock {
  ImageMet met = ImageMet::kEnd;
  SystemError error;              // the failed read's error
  std::uint32_t recordGot = 0;    // record bytes delivered
  std::uint32_t available = 0;    // data bytes delivered (< storedSize: cut short)
  ImageBlockRecord record;
  std::uint64_t fileOffset = 0;   // where the block's record begins
  const std::uint8_t* bytes = nullptr;  // kBlock: its uncompressedSize device bytes
  int code = 0;                   // kBlock: the decoder's result (damaged: zeros)
};

// Reads the blocks of the image open at `image`, decoded with `codec`, whose
// position is the first
// record at file offset `offset`, with `threads` threads (1: record, data,
// decode, sink, block after block on the calling thread). `sink` is called
// in file order on the calling thread for every place met, the last one
// included (kEnd or a failure); it returns false to stop. The abort request
// is looked at before every read. Returns false when the working memory
// cannot be had (nothing was read then).
bool ReadImageBlocks(const Codec& codec, ImageFile& image, std::uint64_t offset, unsigned threads,
                     const std::function<bool(const ImageBlock&)>& sink);

// The same, handing on the blocks of one read request together (up to ten
// with threads, one without): `sink` sees `count` blocks in file order whose
// device bytes, where they follow one another, lie one after the other in
// memory (each block's bytes start aligned to 4096).
bool ReadImageBatches(const Codec& codec, ImageFile& image, std::uint64_t offset, unsigned threads,
                      const std::function<bool(const ImageBlock* blocks, std::size_t count)>& sink);

// Lets a sink keep the memory of the batch it was handed past its return
// (its bytes still being written), so that the reader does not reuse it.
class BatchKeeper {
 public:
  static constexpr std::uintptr_t kNotKept = 0;
  // Keeps the batch the sink has now; the ticket gives it back. kNotKept
  // with one thread (nothing can be kept: the sink must be done with the
  // batch when it returns).
  virtual std::uintptr_t Keep() = 0;
  // Gives a kept batch back (any thread).
  virtual void Release(std::uintptr_t ticket) = 0;

 protected:
  ~BatchKeeper() = default;
};

// The same, for a sink that keeps up to `kept` batches at once: the reader
// has that many slots more. `finish` is called on the calling thread once
// the last batch was handed on (or the sink stopped), while their memory
// is still there: the sink gives back every batch it kept before it returns.
bool ReadImageBatches(
    const Codec& codec, ImageFile& image, std::uint64_t offset, unsigned threads,
    std::size_t kept,
    const std::function<bool(const ImageBlock* blocks, std::size_t count, BatchKeeper& keeper)>&
        sink,
    const std::function<void()>& finish);

}  // namespace bv
