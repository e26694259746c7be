/*
 * Makes one pass over an image's records and then answers where a block or a device byte lies
 * without reading the image again. BuildImageIndex checks the header, walks from record to record
 * and hands each usable one to ImageIndexBuilder, which packs it into the index's arrays. At and
 * BlockAt rebuild offsets by starting at the nearest stored anchor and adding up sizes from there.
 * An empty sizes_ means that uniformSize_ and lastSize_ describe every block, so both lookups test
 * it first.
 */
#include "image/ImageIndex.h"

#include <algorithm>
#include <cstring>

#include "image/ImageFormat.h"
#include "image/WholeReads.h"
#include "image/ZeroBlocks.h"

namespace bv {

// The caller keeps `number` below blocks(), as nothing is checked here. At most 63 sizes are added
// up: block 130 starts from anchor 2 (block 128) and adds blocks 128 and 129.
ImageIndex::Block ImageIndex::At(std::uint64_t number) const {
  Block b;
  b.number = number;
  const std::uint32_t word = words_[static_cast<std::size_t>(number)];
  b.storedSize = word & kStoredMask;
  b.compressed = (word & kCompressedFlag) != 0;
  b.zero = (word & kZeroFlag) != 0;
  const std::uint64_t anchor = number / kAnchorEvery;
  const std::uint64_t first = anchor * kAnchorEvery;
  std::uint64_t file = fileAnchors_[static_cast<std::size_t>(anchor)];
  for (std::uint64_t j = first; j < number; ++j)
    file += kBlockRecordSize + (words_[static_cast<std::size_t>(j)] & kStoredMask);
  b.fileOffset = file;
  if (sizes_.empty()) {
    b.deviceStart = number * uniformSize_;
    b.deviceSize = number + 1 == count_ ? lastSize_ : uniformSize_;
  } else {
    std::uint64_t device = deviceAnchors_[static_cast<std::size_t>(anchor)];
    for (std::uint64_t j = first; j < number; ++j) device += sizes_[static_cast<std::size_t>(j)];
    b.deviceStart = device;
    b.deviceSize = sizes_[static_cast<std::size_t>(number)];
  }
  return b;
}

std::uint64_t ImageIndex::BlockAt(std::uint64_t offset) const {
  if (count_ == 0) return 0;
  // The clamp matters when the last block is larger than the others: with sizes 100 and 250,
  // offset 320 gives 3, but the byte lies in block 1. The division needs uniformSize_ above 0,
  // which holds because records of 0 device bytes never reach Add.
  if (sizes_.empty()) return std::min<std::uint64_t>(offset / uniformSize_, count_ - 1);
  // The last anchor at or before the offset, then block by block.
  const auto after = std::upper_bound(deviceAnchors_.begin(), deviceAnchors_.end(), offset);
  // The first anchor is 0, so upper_bound never returns begin() and the subtraction cannot wrap.
  const std::uint64_t anchor = static_cast<std::uint64_t>(after - deviceAnchors_.begin()) - 1;
  std::uint64_t number = anchor * kAnchorEvery;
  std::uint64_t device = deviceAnchors_[static_cast<std::size_t>(anchor)];
  while (number + 1 < count_ && device + sizes_[static_cast<std::size_t>(number)] <= offset)
    device += sizes_[static_cast<std::size_t>(number++)];
  return number;
}

std::size_t ImageIndex::MemoryBytes() const {
  return words_.capacity() * sizeof(std::uint32_t) + sizes_.capacity() * sizeof(std::uint32_t) +
         (fileAnchors_.capacity() + deviceAnchors_.capacity()) * sizeof(std::uint64_t);
}

// Adds the blocks one after another as the pass finds them.
struct ImageIndexBuilder {
  explicit ImageIndexBuilder(ImageIndex& index) : x(index) {}

  void Add(std::uint64_t fileOffset, const ImageBlockRecord& r, bool zero) {
    const std::uint64_t k = x.count_;
    // Taken before deviceSize_ grows, so the anchor is this block's own start.
    if (k % ImageIndex::kAnchorEvery == 0) {
      x.fileAnchors_.push_back(fileOffset);
      x.deviceAnchors_.push_back(x.deviceSize_);
    }
    const std::uint32_t size = static_cast<std::uint32_t>(r.uncompressedSize);
    std::uint32_t word = static_cast<std::uint32_t>(r.storedSize) & ImageIndex::kStoredMask;
    if (r.compressed) word |= ImageIndex::kCompressedFlag;
    if (zero) word |= ImageIndex::kZeroFlag;
    x.words_.push_back(word);
    // Sizes 100, 100, 40 still need no list, since 40 may be the remainder. A fourth block of 70
    // shows it was not: the list becomes 100, 100, 40, 70, and later blocks are appended.
    if (!x.sizes_.empty()) {
      x.sizes_.push_back(size);
    } else if (k == 0) {
      x.uniformSize_ = size;
    } else if (x.lastSize_ != x.uniformSize_) {
      // The block before differed and was not the last: every size is kept
      // from now on.
      x.sizes_.assign(static_cast<std::size_t>(k - 1), x.uniformSize_);
      x.sizes_.push_back(x.lastSize_);
      x.sizes_.push_back(size);
    }
    // Set only after the branches above, which still need the previous block's size here.
    x.lastSize_ = size;
    x.deviceSize_ += size;
    ++x.count_;
  }

  ImageIndex& x;
};

ImageIndexResult BuildImageIndex(const Codec& codec, ImageFile& image) {
  ImageIndexResult result;
  ImageIndex& index = result.index;
  std::uint8_t header[kImageHeaderSize] = {};
  const Transfer headRead = ReadFullyAt(image, 0, header, kImageHeaderSize);
  if (!headRead.ok()) {
    result.error = headRead.error;
    return result;
  }
  bool compressed = true;
  if (headRead.done < kImageHeaderSize || !CheckImageHeader(header, &compressed)) {
    result.notImage = true;
    return result;
  }
  if (!compressed) {
    const Result<std::uint64_t> size = image.Size();
    if (!size.ok()) {
      result.error = size.error;
      return result;
    }
    // A raw image has no blocks: count_ stays 0 and only the device size is filled in.
    index.blockLayout_ = false;
    index.deviceSize_ = size.value - kImageHeaderSize;
    result.ok = true;
    return result;
  }

  // The stream of a full block of zeros: a record whose data are exactly it
  // needs no decoding, which its first bytes read with the record tell.
  UniformBlockStreams zeros(codec);
  const EncodedBlock* zero = zeros.ForValue(0, kImageReadSize);
  // With a peek of 0, only the records are read and no block is flagged as zero.
  const std::uint32_t peek = zero && zero->fields.compressed ? zero->dataSize : 0;
  std::vector<std::uint8_t> bytes(kBlockRecordSize + peek);

  ImageIndexBuilder add(index);
  std::uint64_t offset = kImageHeaderSize;
  const Result<std::uint64_t> fileSize = image.Size();
  if (!fileSize.ok()) {
    result.error = fileSize.error;
    return result;
  }
  for (;;) {
    const Transfer read = ReadFullyAt(image, offset, bytes.data(), bytes.size());
    if (!read.ok()) {
      result.error = read.error;
      return result;
    }
    const std::uint32_t got = static_cast<std::uint32_t>(read.done);
    // Nothing left at a record boundary is a whole image, unless several blocks end in one of full
    // read size: a complete save would normally finish with a different remainder.
    if (got == 0) {
      index.end_ = index.count_ > 1 && index.lastSize_ == kImageReadSize
                       ? ImageIndexEnd::kCutAtBoundary
                       : ImageIndexEnd::kWhole;
      if (index.end_ != ImageIndexEnd::kWhole) index.endOffset_ = offset;
      break;
    }
    if (got < kBlockRecordSize) {
      index.end_ = IsStoppedSaveMark(bytes.data(), got) ? ImageIndexEnd::kStoppedSave
                                                        : ImageIndexEnd::kCutRecord;
      index.endOffset_ = offset;
      break;
    }
    ImageBlockRecord r = ReadBlockRecord(bytes.data());
    // Only the low halves count; a hostile high half must size nothing.
    r.uncompressedSize &= 0xFFFFFFFFu;
    r.storedSize &= 0xFFFFFFFFu;
    if (!BlockRecordFits(r)) {
      index.end_ = ImageIndexEnd::kOversize;
      index.endOffset_ = offset;
      break;
    }
    if (r.uncompressedSize == 0) {
      index.end_ = ImageIndexEnd::kEmptyRecord;
      index.endOffset_ = offset;
      break;
    }
    const std::uint64_t dataEnd = offset + kBlockRecordSize + r.storedSize;
    // The data are skipped, so a cut inside them must be found from the file size; the next read
    // would otherwise return nothing and pass for a regular end.
    if (dataEnd > fileSize.value) {
      index.end_ = ImageIndexEnd::kCutData;
      index.endOffset_ = offset;
      break;
    }
    const std::uint32_t seen = got - static_cast<std::uint32_t>(kBlockRecordSize);
    const bool isZero = peek && zeros.IsZeroBlock(r, bytes.data() + kBlockRecordSize,
                                                  std::min(seen, peek));
    add.Add(offset, r, isZero);
    offset = dataEnd;
  }
  index.words_.shrink_to_fit();
  index.sizes_.shrink_to_fit();
  index.fileAnchors_.shrink_to_fit();
  index.deviceAnchors_.shrink_to_fit();
  // An image that ends early also gives ok; end() tells the caller so.
  result.ok = true;
  return result;
}

}  // namespace bv
