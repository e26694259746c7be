// Blocks of zero bytes, which make up much of any disk: their bzip2 stream
// depends on their size alone, so it is made once per size and shared by
// every thread of a job, and a restore that meets that very stream writes
// zeros without decoding it.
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
  // The encoded block for `size` zero bytes, exactly as EncodeBlock makes
  // it (made on first use under a lock; the reference stays valid as long
  // as this object). Safe to call from several threads.
  const EncodedBlock& For(std::uint32_t size);
  // Whether a record and its data are the encoded block of `record`'s
  // uncompressedSize zero bytes.
  bool IsZeroBlock(const ImageBlockRecord& record, const std::uint8_t* data,
                   std::uint32_t available);

 private:
  struct Entry {
    std::vector<std::uint8_t> data;
    EncodedBlock block{};
  };
  std::mutex lock_;
  std::map<std::uint32_t, Entry> bySize_;
};

}  // namespace bv
