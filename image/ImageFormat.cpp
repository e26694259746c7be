#include "image/ImageFormat.h"

#include <cstring>


namespace bv {

namespace {
void PutLe32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFFu);
}
void PutLe64(std::uint8_t* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFFu);
}
std::uint64_t GetLe64(const std::uint8_t* at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}
}  // namespace

void MakeImageHeader(bool compressed, std::uint8_t out[kImageHeaderSize]) {
  std::memset(out, 0, kImageHeaderSize);
  out[0] = 0x42;
  out[1] = 0x56;
  PutLe32(out + 4, static_cast<std::uint32_t>(kImageFormatNumber));
  out[8] = compressed ? 1 : 0;
}

bool CheckImageHeader(const std::uint8_t in[kImageHeaderSize], bool* compressed) {
  if (in[0] != 0x42 || in[1] != 0x56) return false;
  if (compressed) *compressed = in[8] != 0;
  return true;
}

void MakeBlockRecord(bool compressed, std::uint64_t uncompressedSize, std::uint64_t storedSize,
                     std::uint8_t out[kBlockRecordSize]) {
  std::memset(out, 0, kBlockRecordSize);
  out[8] = compressed ? 1 : 0;
  PutLe64(out + 16, uncompressedSize);
  PutLe64(out + 24, storedSize);
}

ImageBlockRecord ReadBlockRecord(const std::uint8_t in[kBlockRecordSize]) {
  ImageBlockRecord r;
  r.compressed = in[8] != 0;
  r.uncompressedSize = GetLe64(in + 16);
  r.storedSize = GetLe64(in + 24);
  return r;
}

EncodedBlock EncodeBlock(const Codec& codec, const std::uint8_t* device, std::uint32_t size,
                         std::uint8_t* compressionBuffer, std::uint32_t capacity) {
  EncodedBlock block{};
  unsigned int outLength = capacity;
  int result = -1;
  if (codec.compress) {
    result = codec.compress(reinterpret_cast<char*>(compressionBuffer), &outLength,
                      const_cast<char*>(reinterpret_cast<const char*>(device)), size,
                      kBzBlockSize100k, kBzVerbosity, kBzWorkFactor);
  }
  if (result == kBzOk) {
    block.fields = {true, size, outLength};
    block.data = compressionBuffer;
    block.dataSize = outLength;
  } else {
    // The compressor refused the block: it is stored as it is.
    block.fields = {false, size, size};
    block.data = device;
    block.dataSize = size;
  }
  MakeBlockRecord(block.fields.compressed, block.fields.uncompressedSize,
                  block.fields.storedSize, block.record);
  return block;
}

namespace {

// The stored bytes as one bzip2 stream of exactly `n` device bytes that ends
// exactly at the last stored byte. One decoder call takes all the input and
// all the room, as the one-call decoder does; what is left of either then
// tells where the stream ended.
int DecodeStream(const Codec& codec, const std::uint8_t* stored, std::uint32_t storedSize, std::uint8_t* out,
                 std::uint32_t n) {
  if (!codec.decompressInit || !codec.decompressStep || !codec.decompressEnd)
    return kBzConfigError;
  Bz2Stream stream{};
  int result = codec.decompressInit(&stream, kBzVerbosity, kBzSmall);
  if (result != kBzOk) return result;
  stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(stored));
  stream.avail_in = storedSize;
  stream.next_out = reinterpret_cast<char*>(out);
  stream.avail_out = n;
  result = codec.decompressStep(&stream);
  codec.decompressEnd(&stream);
  if (result == kBzStreamEnd) {
    // Fewer device bytes than the record states would leave the block's
    // tail unknown; bytes after the stream are no part of it.
    return stream.avail_out == 0 && stream.avail_in == 0 ? kBzOk : kBzDataError;
  }
  if (result != kBzOk) return result;
  // The decoder wants more: of the input (the stream goes on past the
  // stored bytes) or of the room (it expands beyond the record's size).
  return stream.avail_in == 0 ? kBzUnexpectedEof : kBzDataError;
}

}  // namespace

void MakeStoppedSaveMark(std::uint8_t out[kStoppedSaveMarkSize]) {
  static const std::uint8_t kTag[8] = {'B', 'V', '-', 'S', 'T', 'O', 'P', '!'};
  std::memset(out, 0, kStoppedSaveMarkSize);
  std::memcpy(out, kTag, sizeof kTag);
}

bool IsStoppedSaveMark(const std::uint8_t* bytes, std::uint32_t size) {
  std::uint8_t mark[kStoppedSaveMarkSize];
  MakeStoppedSaveMark(mark);
  return size == kStoppedSaveMarkSize && std::memcmp(bytes, mark, kStoppedSaveMarkSize) == 0;
}

int DecodeBlock(const Codec& codec, const ImageBlockRecord& record, const std::uint8_t* stored,
                std::uint32_t available, std::uint8_t* out) {
  const std::uint32_t n = static_cast<std::uint32_t>(record.uncompressedSize);
  const std::uint32_t storedSize = static_cast<std::uint32_t>(record.storedSize);
  int result = kBzOk;
  if (available < storedSize) {
    result = kBzUnexpectedEof;
  } else if (!record.compressed) {
    // A stored block is its device bytes; bytes beyond them are not looked
    // at. Only fewer stored bytes than the block stands for are damage (the
    // record limits keep both within the buffers).
    if (storedSize < n)
      result = kBzDataError;
    else
      std::memcpy(out, stored, n);
  } else {
    result = DecodeStream(codec, stored, storedSize, out, n);
  }
  // A damaged block is written as zeros: never as the bytes an earlier block
  // left in the buffer, nor as a partial expansion.
  if (result != kBzOk && n) std::memset(out, 0, n);
  return result;
}

}  // namespace bv
