// The image file format: a 12-byte header, then either a sequence of blocks
// (a 32-byte record followed by its data) or the raw device bytes.
//
// Every multi-byte field is little-endian and every byte is built one by one,
// so a file written by the 32-bit Windows build and one written on Linux are
// the same bytes, and each reads the other's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/Codec.h"

namespace bv {

// The two body layouts: a sequence of blocks (every image the program
// writes) or the device's bytes as they are.
enum class ImageLayout { kBlocks, kRaw };

constexpr std::size_t kImageHeaderSize = 12;
constexpr std::size_t kBlockRecordSize = 32;
constexpr std::int32_t kImageFormatNumber = 2000;

// One block stands for at most this many device bytes (the reader's output
// buffer); a block's data is at most kCompressionBufferSize bytes (the
// writer's compression buffer: bzip2 output of incompressible data exceeds
// its input).
constexpr std::uint32_t kBlockDataSize = 1024000;
constexpr std::uint32_t kCompressionBufferSize = 2048000;
// The device read of every pass but the last.
constexpr std::uint32_t kImageReadSize = 102400;

// bzip2 parameters of every block.
constexpr int kBzBlockSize100k = 1;
constexpr int kBzVerbosity = 0;
constexpr int kBzWorkFactor = 30;
constexpr int kBzSmall = 0;

// bzip2 result codes that the image code names (the library reaches the
// image code only as its Codec, so its header is not included here).
constexpr int kBzOk = 0;
constexpr int kBzStreamEnd = 4;
constexpr int kBzDataError = -4;
constexpr int kBzUnexpectedEof = -7;
constexpr int kBzConfigError = -9;

// The 12 header bytes: 'B' 'V', 0 0, formatNumber 2000 (little-endian),
// the compressed flag (0 or 1), three zero bytes.
void MakeImageHeader(bool compressed, std::uint8_t out[kImageHeaderSize]);

// True when bytes 0 and 1 are 0x42 0x56; then *compressed is byte 8 != 0.
// Nothing else is examined (formatNumber and reserved bytes may be anything).
// *compressed is left alone when the signature does not match.
bool CheckImageHeader(const std::uint8_t in[kImageHeaderSize], bool* compressed);

// The three fields of an ImageBlockRecord. Only the low 32 bits of the two
// sizes are significant; a writer puts 0 in the high halves.
struct ImageBlockRecord {
  bool compressed = false;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t storedSize = 0;
};

// The 32 record bytes: 8 zero bytes, the flag (0 or 1), 7 zero bytes,
// uncompressedSize and storedSize as unsigned 64-bit little-endian.
void MakeBlockRecord(bool compressed, std::uint64_t uncompressedSize, std::uint64_t storedSize,
                     std::uint8_t out[kBlockRecordSize]);
// The fields of 32 record bytes; the flag is byte 8 != 0, the reserved bytes
// are not examined.
ImageBlockRecord ReadBlockRecord(const std::uint8_t in[kBlockRecordSize]);

// One block ready to be written: its record bytes, then `dataSize` bytes at
// `data` (the compression buffer, or the device bytes themselves).
struct EncodedBlock {
  std::uint8_t record[kBlockRecordSize];
  ImageBlockRecord fields;
  const std::uint8_t* data;
  std::uint32_t dataSize;
};

// Compresses `size` device bytes (0..kBlockDataSize) into `compressionBuffer`
// (`capacity` bytes) with the codec's compressor, blockSize100k 1, verbosity 0,
// workFactor 30. BZ_OK gives a compressed block (even when it is larger than
// its input); any other result, or no entry point, gives a stored block
// whose data are the device bytes as they are. Never fails. The stream
// depends on the capacity only when the capacity is too small for it, which
// CompressionBound rules out: any capacity of at least that gives the bytes
// of the full kCompressionBufferSize buffer.
EncodedBlock EncodeBlock(const Codec& codec, const std::uint8_t* device, std::uint32_t size,
                         std::uint8_t* compressionBuffer,
                         std::uint32_t capacity = kCompressionBufferSize);

// The most bytes bzip2 makes of `size` bytes (its documented worst case: 1 %
// more, plus 600 bytes).
constexpr std::uint32_t CompressionBound(std::uint32_t size) { return size + size / 100 + 600; }

// Turns a block's data back into its device bytes. `stored` holds the
// `available` data bytes the file delivered (fewer than the record's
// storedSize when the file cut the block short). The record's sizes must
// already be within the limits (uncompressedSize <= kBlockDataSize).
// Compressed data are decoded with the codec's stream decoder.
//
// A compressed block is sound only when its data are one bzip2 stream that
// ends exactly at storedSize and expands to exactly uncompressedSize bytes.
// Bytes after the stream's end (anything, or a second stream) make it
// damaged: a decoder that reads on through them would give other device
// bytes than one that stops at the first stream's end.
//
// On success the first uncompressedSize bytes of `out` (kBlockDataSize
// bytes) are the block's device bytes and the result is kBzOk. A damaged
// block never leaves stale bytes: its uncompressedSize bytes are set to 0,
// and the result is the bzip2 code of the failure, kBzDataError when the
// stream does not expand to exactly uncompressedSize bytes, does not end at
// storedSize (or a stored block's sizes differ), or kBzUnexpectedEof when
// the data were cut short.
int DecodeBlock(const Codec& codec, const ImageBlockRecord& record, const std::uint8_t* stored,
                std::uint32_t available, std::uint8_t* out);

// The mark of a save that stopped early (the user's abort, a failed read or
// write, a source that ended too soon), written where the next block's
// record would have begun, so that the blocks before it are never taken for
// a whole image: a stream already sent cannot be called back, and the
// blocks kept after an abort end at a block boundary like a whole image.
// It is a record cut short, half a record long, because every reader
// refuses a record cut off by the image's end (readers that do not know the
// mark too). Its first eight bytes, a record's reserved bytes that every
// writer sets to 0, hold a tag, so that no record cut off by accident reads
// as the mark.
constexpr std::uint32_t kStoppedSaveMarkSize = kBlockRecordSize / 2;
void MakeStoppedSaveMark(std::uint8_t out[kStoppedSaveMarkSize]);
// Whether the `size` bytes at `bytes` (what was left of the image where a
// record would begin) are exactly the mark.
bool IsStoppedSaveMark(const std::uint8_t* bytes, std::uint32_t size);

// Whether a record's sizes fit the reader's buffers.
inline bool BlockRecordFits(const ImageBlockRecord& r) {
  return static_cast<std::uint32_t>(r.uncompressedSize) <= kBlockDataSize &&
         static_cast<std::uint32_t>(r.storedSize) <= kCompressionBufferSize;
}

}  // namespace bv
