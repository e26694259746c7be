// Blocks of zero bytes, which make up much of any disk: their bzip2 stream
// depends on their size alone, so a save makes it once per size and shares
// it among every thread of a job, and a reader that meets the stream of a
// full 102,400-byte block of zeros writes zeros without decoding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "image/ImageFormat.h"

namespace bv {

// Whether all `size` bytes at `data` are 0.
bool AllZero(const std::uint8_t* data, std::size_t size);

class ZeroBlockStreams {
 public:
  // The streams are made with `codec`, which must outlive this object.
  explicit ZeroBlockStreams(const Codec& codec) : codec_(codec) {}

  // The encoded block for `size` zero bytes, exactly as EncodeBlock makes
  // it (made on first use under a lock; the reference stays valid as long
  // as this object). Safe to call from several threads.
  const EncodedBlock& For(std::uint32_t size);
  // Whether a record and its data are the encoded block of 102,400 zero
  // bytes: at most one comparison with a stream made once. Only that size
  // is looked for, the one nearly every block of an image written here has;
  // a size that the image itself names is never compressed for it (a
  // hostile image could name a new one in every record), and a block of any
  // other size is simply decoded.
  bool IsZeroBlock(const ImageBlockRecord& record, const std::uint8_t* data,
                   std::uint32_t available);

 private:
  const Codec& codec_;
  std::once_flag fullOnce_;
  const EncodedBlock* full_ = nullptr;
  struct Entry {
    std::vector<std::uint8_t> data;
    EncodedBlock block{};
  };
  std::mutex lock_;
  std::map<std::uint32_t, Entry> bySize_;
};

}  // namespace bv
