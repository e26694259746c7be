// Blocks of one byte value repeated, which make up much of any disk (new
// disks read as 0x00, erased flash as 0xFF): their bzip2 stream depends on
// the value and the size alone, so a save makes it once per value and size
// and shares it among every thread of a job, and a reader that meets the
// stream of a full 102,400-byte block of zeros writes zeros without decoding
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "image/ImageFormat.h"

namespace bv {

// Whether all `size` bytes at `data` are 0.
bool AllZero(const std::uint8_t* data, std::size_t size);
// Whether all `size` bytes at `data` (at least one) are the same; *value is
// that byte then.
bool Uniform(const std::uint8_t* data, std::size_t size, std::uint8_t* value);

class UniformBlockStreams {
 public:
  // The most streams one object keeps: a save meets two sizes (the full
  // block and its remainder), so this holds every value of both; a block
  // past it is simply compressed.
  static constexpr std::size_t kMaxStreams = 512;

  // The streams are made with `codec`, which must outlive this object.
  explicit UniformBlockStreams(const Codec& codec) : codec_(codec) {}

  // The encoded block of the `size` bytes at `data` when they are one value
  // repeated, exactly as EncodeBlock makes it for them; null when they are
  // not, or when the table is full and holds no stream for them. Made on
  // first use, once, while other threads asking for it wait; the block stays
  // valid as long as this object. Safe to call from several threads.
  const EncodedBlock* For(const std::uint8_t* data, std::uint32_t size);
  // The same for `size` bytes of `value` (1 .. kBlockDataSize).
  const EncodedBlock* ForValue(std::uint8_t value, std::uint32_t size);
  // Whether a record and its data are the encoded block of 102,400 zero
  // bytes: at most one comparison with a stream made once. Only that size
  // is looked for, the one nearly every block of an image written here has;
  // a size that the image itself names is never compressed for it (a
  // hostile image could name a new one in every record), and a block of any
  // other size is simply decoded.
  bool IsZeroBlock(const ImageBlockRecord& record, const std::uint8_t* data,
                   std::uint32_t available);

 private:
  struct Entry {
    std::once_flag made;
    std::vector<std::uint8_t> data;
    EncodedBlock block{};
  };
  void Make(Entry& e, std::uint8_t value, std::uint32_t size);

  const Codec& codec_;
  std::once_flag fullZeroOnce_;
  const EncodedBlock* fullZero_ = nullptr;
  std::mutex lock_;  // over the table; an entry, once there, stays where it is
  std::map<std::uint64_t, std::unique_ptr<Entry>> byKey_;  // size << 8 | value
};

// The name the restore knows it by: it looks for zero blocks only.
using ZeroBlockStreams = UniformBlockStreams;

}  // namespace bv
