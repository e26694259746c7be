/*
 * Recognises blocks of one repeated byte and hands out a shared encoded block for each value and
 * size. A lookup finds or adds the entry under the table's lock, and the encoding then runs once
 * per entry outside it. The check for a stored zero block draws on the same table, so it compares
 * bytes instead of decoding.
 */
#include "image/ZeroBlocks.h"

#include <cstring>

namespace bv {

namespace {

// Whether every byte is `value`, word by word where the bytes allow it: this
// runs over every block saved, and most blocks differ within their first
// word.
bool AllAre(const std::uint8_t* data, std::size_t size, std::uint8_t value) {
  std::uint64_t pattern = 0;
  std::memset(&pattern, value, sizeof pattern);
  std::size_t i = 0;
  // Single bytes up to an 8-byte boundary, then words, then the rest: 20 bytes starting 5 past a
  // boundary are tested as 3 bytes, 2 words and 1 byte.
  for (; i < size && (reinterpret_cast<std::uintptr_t>(data + i) % sizeof(std::uint64_t)); ++i)
    if (data[i] != value) return false;
  for (; i + sizeof(std::uint64_t) <= size; i += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    if (word != pattern) return false;
  }
  for (; i < size; ++i)
    if (data[i] != value) return false;
  return true;
}

}  // namespace

bool AllZero(const std::uint8_t* data, std::size_t size) { return AllAre(data, size, 0); }

bool Uniform(const std::uint8_t* data, std::size_t size, std::uint8_t* value) {
  if (size == 0 || !AllAre(data, size, data[0])) return false;
  *value = data[0];
  return true;
}

const EncodedBlock* UniformBlockStreams::For(const std::uint8_t* data, std::uint32_t size) {
  std::uint8_t value = 0;
  return Uniform(data, size, &value) ? ForValue(value, size) : nullptr;
}

const EncodedBlock* UniformBlockStreams::ForValue(std::uint8_t value, std::uint32_t size) {
  if (size == 0 || size > kBlockDataSize) return nullptr;
  // The value fills the low 8 bits, so no two pairs share a key: 102,400 bytes of 0xFF give
  // 102,400 * 256 + 255 = 26,214,655.
  const std::uint64_t key = static_cast<std::uint64_t>(size) << 8 | value;
  Entry* e = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = byKey_.find(key);
    if (found != byKey_.end()) {
      e = found->second.get();
    } else {
      // Only a new key is refused; a full table still serves the entries it has.
      if (byKey_.size() >= kMaxStreams) return nullptr;
      std::unique_ptr<Entry> made(new Entry);
      e = made.get();
      byKey_.emplace(key, std::move(made));
    }
  }
  // Outside the table's lock: a thread that needs another stream goes on.
  std::call_once(e->made, [&] { Make(*e, value, size); });
  return &e->block;
}

void UniformBlockStreams::Make(Entry& e, std::uint8_t value, std::uint32_t size) {
  const std::vector<std::uint8_t> block(size, value);
  std::vector<std::uint8_t> out(CompressionBound(size));
  const EncodedBlock made = EncodeBlock(codec_, block.data(), size, out.data(),
                                        static_cast<std::uint32_t>(out.size()));
  // The encoded block may point at its input instead of the output buffer. Both are locals, so the
  // bytes are copied into the entry and the block is pointed at that copy.
  const std::uint8_t* from = made.data == block.data() ? block.data() : out.data();
  e.data.assign(from, from + made.dataSize);
  e.block = made;
  e.block.data = e.data.data();
}

bool UniformBlockStreams::IsZeroBlock(const ImageBlockRecord& record, const std::uint8_t* data,
                                      std::uint32_t available) {
  const std::uint32_t n = static_cast<std::uint32_t>(record.uncompressedSize);
  if (!record.compressed || n != kImageReadSize) return false;
  std::call_once(fullZeroOnce_, [this]() { fullZero_ = ForValue(0, kImageReadSize); });
  // Null only when a full table kept it out, which the restore's own object
  // never fills.
  const EncodedBlock* zero = fullZero_;
  if (!zero) return false;
  const std::uint32_t stored = static_cast<std::uint32_t>(record.storedSize);
  // Lengths are compared before the bytes, so memcmp stays within what is available.
  return zero->fields.compressed && stored == zero->dataSize && available >= stored &&
         std::memcmp(zero->data, data, stored) == 0;
}

}  // namespace bv
