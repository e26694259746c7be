#include "image/ZeroBlocks.h"

#include <cstring>

namespace bv {

bool AllZero(const std::uint8_t* data, std::size_t size) {
  // Word by word where the bytes allow it: this runs over every block saved.
  std::size_t i = 0;
  for (; i < size && (reinterpret_cast<std::uintptr_t>(data + i) % sizeof(std::uint64_t)); ++i)
    if (data[i]) return false;
  for (; i + sizeof(std::uint64_t) <= size; i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    if (word) return false;
  }
  for (; i < size; ++i)
    if (data[i]) return false;
  return true;
}

const EncodedBlock& ZeroBlockStreams::For(std::uint32_t size) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = bySize_.find(size);
  if (found != bySize_.end()) return found->second.block;
  Entry& e = bySize_[size];
  std::vector<std::uint8_t> zeros(size, 0);
  std::vector<std::uint8_t> out(CompressionBound(size));
  EncodedBlock made = EncodeBlock(codec_, zeros.data(), size, out.data(),
                                  static_cast<std::uint32_t>(out.size()));
  const std::uint8_t* from = made.data == zeros.data() ? zeros.data() : out.data();
  e.data.assign(from, from + made.dataSize);
  e.block = made;
  e.block.data = e.data.data();
  return e.block;
}

bool ZeroBlockStreams::IsZeroBlock(const ImageBlockRecord& record, const std::uint8_t* data,
                                   std::uint32_t available) {
  const std::uint32_t n = static_cast<std::uint32_t>(record.uncompressedSize);
  if (!record.compressed || n != kImageReadSize) return false;
  std::call_once(fullOnce_, [this]() { full_ = &For(kImageReadSize); });
  const EncodedBlock& zero = *full_;
  const std::uint32_t stored = static_cast<std::uint32_t>(record.storedSize);
  return zero.fields.compressed && stored == zero.dataSize && available >= stored &&
         std::memcmp(zero.data, data, stored) == 0;
}

}  // namespace bv
