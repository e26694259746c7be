// Where every block of an image lies, so that the device the image stands
// for can be read anywhere without restoring it: one pass over the records
// (their data skipped), kept compact enough for images of several TB (ten
// blocks per MB of device): per block its stored size and two flags in one
// 32-bit word, a file and a device offset only every 64 blocks, and the
// device size of each block only where the blocks are not all of one size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/Codec.h"
#include "platform/Storage.h"

namespace bv {

// How the blocks of an image end.
enum class ImageIndexEnd : std::uint8_t {
  kWhole,           // the file ends where a record would begin, and the image is whole
  kCutAtBoundary,   // more than one block, the last a full 102,400-byte one: cut between blocks
  kStoppedSave,     // the mark of a save that stopped early
  kCutRecord,       // the file ends inside a record
  kCutData,         // the file ends inside a block's data (that block is left out)
  kOversize,        // a record beyond the reader's buffers: nothing after it can be found
  kEmptyRecord,     // a record of 0 device bytes: nothing after it can be found
};

// Whether blocks of the image were left out or may be missing after its end.
inline bool ImageIndexIncomplete(ImageIndexEnd end) { return end != ImageIndexEnd::kWhole; }

class ImageIndex {
 public:
  struct Block {
    std::uint64_t number = 0;      // 0 for the first block
    std::uint64_t fileOffset = 0;  // where its record begins
    std::uint64_t deviceStart = 0;
    std::uint32_t deviceSize = 0;
    std::uint32_t storedSize = 0;
    bool compressed = false;
    bool zero = false;             // the known stream of 102,400 zero bytes: no decoding
  };

  bool blockLayout() const { return blockLayout_; }
  // The bytes of the device the image stands for, as far as it reaches.
  std::uint64_t deviceSize() const { return deviceSize_; }
  std::uint64_t blocks() const { return count_; }
  ImageIndexEnd end() const { return end_; }
  // Where the blocks end early (the record that could not be used, or the
  // file's end); 0 for a whole image.
  std::uint64_t endOffset() const { return endOffset_; }

  // Block `number` (< blocks()).
  Block At(std::uint64_t number) const;
  // The number of the block that holds device byte `offset` (< deviceSize()).
  std::uint64_t BlockAt(std::uint64_t offset) const;

  // The bytes the index itself takes.
  std::size_t MemoryBytes() const;

 private:
  friend struct ImageIndexBuilder;
  friend struct ImageIndexResult BuildImageIndex(const Codec& codec, ImageFile& image);
  static constexpr std::uint32_t kAnchorEvery = 64;
  static constexpr std::uint32_t kZeroFlag = 0x80000000u;
  static constexpr std::uint32_t kCompressedFlag = 0x40000000u;
  static constexpr std::uint32_t kStoredMask = 0x3FFFFFFFu;

  bool blockLayout_ = true;
  std::uint64_t deviceSize_ = 0;
  std::uint64_t count_ = 0;
  ImageIndexEnd end_ = ImageIndexEnd::kWhole;
  std::uint64_t endOffset_ = 0;
  // Stored size and flags of every block.
  std::vector<std::uint32_t> words_;
  // Every block's device size, only while they are not all of the first's
  // size (the last block may differ without it: it is the remainder).
  std::vector<std::uint32_t> sizes_;
  std::uint32_t uniformSize_ = 0;
  std::uint32_t lastSize_ = 0;
  // The file and device offsets of blocks 0, 64, 128, ...
  std::vector<std::uint64_t> fileAnchors_;
  std::vector<std::uint64_t> deviceAnchors_;
};

struct ImageIndexResult {
  bool ok = false;
  ImageIndex index;
  SystemError error;   // !ok: the read of the image failed (or it is no image)
  bool notImage = false;
};

// Reads the image open at `image` (its 12-byte header and every record, the
// data skipped but for the few bytes that tell a zero block) and makes its
// index. A raw-layout image's device is its bytes after the header.
ImageIndexResult BuildImageIndex(const Codec& codec, ImageFile& image);

}  // namespace bv
