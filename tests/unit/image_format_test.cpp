// The image format's bytes: header, block record, block codec with the real
// bzip2. The expected bytes are written out by hand (and, for the bzip2
// stream, taken from `bzip2 -1` of the same input), so the Windows build
// under Wine checks that it writes exactly what Linux writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/CloneState.h"
#include "image/ImageFormat.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "tests/unit/scoped_scripted_platform.h"
#include "tests/unit/image_scene.h"
#include "tests/unit/image_test_support.h"

namespace bv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 2048 bytes of "Brevilon image, block one.\n" repeated, and the stream that
// `bzip2 -1` makes of them.
Bytes GoldenInput() {
  // The line has 27 bytes, so the loop stops at 76 lines, or 2052 bytes, and the last 4 are cut
  // off. The golden stream belongs to exactly these 2048 bytes; a change here calls for a new
  // stream.
  std::string s;
  while (s.size() < 2048) s += "Brevilon image, block one.\n";
  s.resize(2048);
  return Bytes(s.begin(), s.end());
}
// 102 bytes. They are the output expected of the encoder and also the data of the image in
// LinuxWrittenImage, which has room for this size in a single byte of its record.
const Bytes kGoldenStream = {
    0x42, 0x5a, 0x68, 0x31, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0x28, 0x25, 0x29, 0x63, 0x00,
    0x01, 0x08, 0xd5, 0x80, 0x00, 0x10, 0x40, 0x05, 0x10, 0x00, 0x3a, 0xaf, 0x91, 0x00, 0x20,
    0x00, 0x89, 0x05, 0x2a, 0xa3, 0xd4, 0x62, 0x62, 0x6d, 0x46, 0x0a, 0x55, 0x46, 0x8d, 0x34,
    0xc4, 0xcc, 0xa6, 0x29, 0x18, 0x28, 0xe8, 0xa3, 0x92, 0x8d, 0xea, 0x47, 0xba, 0x46, 0x72,
    0x51, 0xb1, 0x47, 0x92, 0x8f, 0xc5, 0x1f, 0x29, 0x18, 0x28, 0xe4, 0xa3, 0x25, 0x1a, 0x94,
    0x76, 0x51, 0xd9, 0x46, 0x05, 0x1f, 0x6a, 0x47, 0xac, 0x8a, 0x3c, 0x52, 0x3f, 0x94, 0x74,
    0x51, 0xd8, 0xbb, 0x92, 0x29, 0xc2, 0x84, 0x81, 0x41, 0x29, 0x4b, 0x18,
};

// The two buffers have the sizes the codec is called with: room for the largest compressed result,
// and for the largest block a record may name. Parentheses matter in the initialisers, as braces
// would ask for a vector of one element.
class ImageCodec : public ::testing::Test {
 protected:
  ScopedScriptedPlatform os;
  Bytes compression = Bytes(kCompressionBufferSize);
  Bytes out = Bytes(kBlockDataSize);
};

TEST(ImageHeader, BytesAreSignatureFormatNumberAndFlag) {
  struct Case { bool compressed; Bytes bytes; } cases[] = {
      {true, {0x42, 0x56, 0, 0, 0xD0, 0x07, 0, 0, 1, 0, 0, 0}},
      {false, {0x42, 0x56, 0, 0, 0xD0, 0x07, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::uint8_t header[kImageHeaderSize];
    // Filling the header with another value first proves that the reserved bytes are written as
    // zeros and not just left alone.
    std::memset(header, 0xEE, sizeof header);
    MakeImageHeader(c.compressed, header);
    EXPECT_EQ(Bytes(header, header + kImageHeaderSize), c.bytes) << c.compressed;
  }
}

TEST(ImageHeader, ReaderLooksOnlyAtSignatureAndByteEight) {
  struct Case { const char* what; Bytes bytes; bool isImage; bool compressed; } cases[] = {
      {"as written, blocks", {0x42, 0x56, 0, 0, 0xD0, 0x07, 0, 0, 1, 0, 0, 0}, true, true},
      {"as written, raw", {0x42, 0x56, 0, 0, 0xD0, 0x07, 0, 0, 0, 0, 0, 0}, true, false},
      {"other formatNumber", {0x42, 0x56, 0, 0, 0x39, 0x05, 0, 0, 1, 0, 0, 0}, true, true},
      {"reserved bytes set", {0x42, 0x56, 9, 9, 0xD0, 0x07, 0, 0, 1, 7, 7, 7}, true, true},
      {"byte 8 is 2", {0x42, 0x56, 0, 0, 0xD0, 0x07, 0, 0, 2, 0, 0, 0}, true, true},
      {"byte 8 is 0xFF", {0x42, 0x56, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0}, true, true},
      {"bzip2 magic", {0x42, 0x5A, 0x68, 0x31, 0, 0, 0, 0, 1, 0, 0, 0}, false, false},
      {"swapped signature", {0x56, 0x42, 0, 0, 0xD0, 0x07, 0, 0, 1, 0, 0, 0}, false, false},
      {"lower case", {0x62, 0x76, 0, 0, 0xD0, 0x07, 0, 0, 1, 0, 0, 0}, false, false},
  };
  for (const Case& c : cases) {
    bool compressed = false;
    EXPECT_EQ(CheckImageHeader(c.bytes.data(), &compressed), c.isImage) << c.what;
    // The flag is compared only for an accepted header, because what a refused one leaves in it is
    // no part of what is checked.
    if (c.isImage) {
      EXPECT_EQ(compressed, c.compressed) << c.what;
    }
  }
}

TEST(ImageBlockRecord, BytesAreLittleEndianWithZeroReservedBytes) {
  std::uint8_t record[kBlockRecordSize];
  std::memset(record, 0xEE, sizeof record);
  // 921,600 is 0x000E1000 and so appears as 00 10 0E 00 from byte 16; the second size lies from
  // byte 24. The flag is at byte 8, and all the other bytes must be zero over the 0xEE filler.
  MakeBlockRecord(true, 921600, 0x01020304u, record);
  const Bytes expected = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                          0x00, 0x10, 0x0E, 0x00, 0, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(record, record + kBlockRecordSize), expected);
  // The same buffer is written again, so a zero at byte 8 shows that the earlier flag was cleared.
  // 512 is 0x0200, which puts its 2 in the second byte of each size.
  MakeBlockRecord(false, 512, 512, record);
  EXPECT_EQ(record[8], 0);
  EXPECT_EQ(record[17], 0x02);
  EXPECT_EQ(record[25], 0x02);
}

TEST(ImageBlockRecord, ReaderIgnoresReservedBytesAndTakesAnyFlagAsCompressed) {
  Bytes record(kBlockRecordSize, 0x5A);  // reserved bytes full of noise
  record[8] = 3;
  // The first size reads 0x00019000, which is 102,400, and the second 0x12345678. Its four
  // different bytes would expose a reader that took them in the wrong order.
  const std::uint8_t sizes[16] = {0x00, 0x90, 0x01, 0x00, 0, 0, 0, 0,
                                  0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0};
  std::memcpy(record.data() + 16, sizes, sizeof sizes);
  ImageBlockRecord r = ReadBlockRecord(record.data());
  EXPECT_TRUE(r.compressed);
  EXPECT_EQ(r.uncompressedSize, 102400u);
  EXPECT_EQ(r.storedSize, 0x12345678u);
  // Only zero means stored as it is; the 3 above counted as compressed just as a 1 does.
  record[8] = 0;
  EXPECT_FALSE(ReadBlockRecord(record.data()).compressed);
}

TEST_F(ImageCodec, EncodedBlockIsTheBzip2StreamOfTheCommandLineTool) {
  Bytes input = GoldenInput();
  // The result has to match the stream byte for byte, not merely decode to the same data, so any
  // other block size or compressor setting fails here.
  EncodedBlock block = EncodeBlock(imagetest::RealCodec(), input.data(), 2048, compression.data());
  EXPECT_TRUE(block.fields.compressed);
  EXPECT_EQ(block.fields.uncompressedSize, 2048u);
  EXPECT_EQ(Bytes(block.data, block.data + block.dataSize), kGoldenStream);
  Bytes record(kBlockRecordSize, 0);
  // The expected record is made with MakeBlockRecord, whose own bytes the record tests above check
  // against values written out by hand.
  MakeBlockRecord(true, 2048, kGoldenStream.size(), record.data());
  EXPECT_EQ(Bytes(block.record, block.record + kBlockRecordSize), record);
}

TEST_F(ImageCodec, BlocksRoundTrip) {
  // The last field tells whether the stream outgrows its input. That holds for random data and
  // also for the empty block, since bzip2 writes a header and a trailer even for no data.
  struct Case { const char* what; Bytes data; bool biggerThanInput; } cases[] = {
      {"empty", {}, true},
      {"one sector of zeros", Bytes(512, 0), false},
      {"compressible 1,024,000", imagetest::CompressibleBytes(kBlockDataSize), false},
      {"random 1,024,000", imagetest::RandomBytes(kBlockDataSize, 7), true},
      {"random 102,400", imagetest::RandomBytes(kImageReadSize, 8), true},
  };
  for (const Case& c : cases) {
    const std::uint32_t n = static_cast<std::uint32_t>(c.data.size());
    // An empty vector's data() may be null, so the empty case passes the address of a real byte
    // along with a length of 0.
    const std::uint8_t none = 0;
    EncodedBlock block = EncodeBlock(imagetest::RealCodec(), n ? c.data.data() : &none, n, compression.data());
    // Incompressible data stay a compressed block, larger than the input.
    EXPECT_TRUE(block.fields.compressed) << c.what;
    EXPECT_EQ(block.fields.uncompressedSize, n) << c.what;
    EXPECT_EQ(block.fields.storedSize, block.dataSize) << c.what;
    EXPECT_EQ(block.dataSize > n, c.biggerThanInput) << c.what;
    EXPECT_LE(block.dataSize, kCompressionBufferSize) << c.what;
    ImageBlockRecord r = ReadBlockRecord(block.record);
    // A copy of exactly the stored size, so the decoder works on bytes apart from the encoder's
    // buffer.
    Bytes stored(block.data, block.data + block.dataSize);
    // The filler differs from the zero sector, so a decoder that returned success without writing
    // anything would be caught there too.
    std::fill(out.begin(), out.end(), 0xAA);
    EXPECT_EQ(DecodeBlock(imagetest::RealCodec(), r, stored.data(), block.dataSize, out.data()), kBzOk) << c.what;
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), out.begin())) << c.what;
  }
}

// Stands in for the library's compressor and has to match its signature and calling convention. It
// fails for every input and touches neither buffer.
int BV_BZ_CALL RefusingCompressor(char*, unsigned int*, char*, unsigned int, int, int, int) {
  return -8;  // BZ_OUTBUFF_FULL
}

TEST_F(ImageCodec, RefusedOrMissingCompressorStoresTheBlockAsItIs) {
  Bytes input = imagetest::RandomBytes(4096, 3);
  // A compressor that fails and one that is absent must end the same way: the block is stored
  // uncompressed and the save goes on.
  Bz2CompressFn compressors[] = {&RefusingCompressor, nullptr};
  for (Bz2CompressFn compressor : compressors) {
    Codec codec = imagetest::RealCodec();
    codec.compress = compressor;
    EncodedBlock block = EncodeBlock(codec, input.data(), 4096, compression.data());
    EXPECT_FALSE(block.fields.compressed);
    EXPECT_EQ(block.fields.storedSize, 4096u);
    // The block points at the caller's input and not at a copy in the compression buffer, so the
    // input has to stay alive and unchanged until the block has been written.
    EXPECT_EQ(block.data, input.data());
    std::fill(out.begin(), out.end(), 0xAA);
    EXPECT_EQ(DecodeBlock(codec, ReadBlockRecord(block.record), block.data, 4096, out.data()), kBzOk);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin()));
  }
}

TEST_F(ImageCodec, DamagedBlocksDecodeToZerosNeverToStaleBytes) {
  Bytes input = imagetest::CompressibleBytes(8192);
  EncodedBlock block = EncodeBlock(imagetest::RealCodec(), input.data(), 8192, compression.data());
  // The good stream is copied out once, and each damaged version starts from that copy, so every
  // case carries a single fault.
  const Bytes good(block.data, block.data + block.dataSize);
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  Bytes badMagic = good;
  badMagic[0] = 'X';
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes twice = good;  // a second stream, as a reader of concatenated streams reads on
  twice.insert(twice.end(), good.begin(), good.end());
  // available is the number of bytes at hand, which may be less than the record's storedSize. The
  // cases with 10 bytes missing and with 100 of 4096 use this to play a file that ends early.
  struct Case {
    const char* what;
    ImageBlockRecord record;
    Bytes stored;
    std::uint32_t available;
    int code;
  } cases[] = {
      {"bit error in the stream", {true, 8192, good.size()}, flipped,
       static_cast<std::uint32_t>(good.size()), -4},
      {"not a bzip2 stream", {true, 8192, good.size()}, badMagic,
       static_cast<std::uint32_t>(good.size()), -5},
      {"data cut short", {true, 8192, good.size()}, good,
       static_cast<std::uint32_t>(good.size() - 10), kBzUnexpectedEof},
      {"stream shorter than the record says", {true, 9216, good.size()}, good,
       static_cast<std::uint32_t>(good.size()), kBzDataError},
      {"stream longer than the record says", {true, 4096, good.size()}, good,
       static_cast<std::uint32_t>(good.size()), kBzDataError},
      {"a byte after the stream", {true, 8192, trailing.size()}, trailing,
       static_cast<std::uint32_t>(trailing.size()), kBzDataError},
      {"a second stream after the first", {true, 8192, twice.size()}, twice,
       static_cast<std::uint32_t>(twice.size()), kBzDataError},
      {"a second stream, the record naming both", {true, 16384, twice.size()}, twice,
       static_cast<std::uint32_t>(twice.size()), kBzDataError},
      {"stored block with differing sizes", {false, 8192, 4096}, Bytes(4096, 1), 4096,
       kBzDataError},
      {"stored block cut short", {false, 4096, 4096}, Bytes(4096, 1), 100, kBzUnexpectedEof},
  };
  for (const Case& c : cases) {
    // The filler stands for what an earlier block left in the buffer. After a failure none of it
    // may remain in the block's range, or a caller could pass old data off as this block's.
    std::fill(out.begin(), out.end(), 0xAA);
    EXPECT_EQ(DecodeBlock(imagetest::RealCodec(), c.record, c.stored.data(), c.available, out.data()), c.code) << c.what;
    // The range to be zeroed is the size the record claims, not the amount decoded before the
    // fault: 9216 bytes for the stream that ends after 8192.
    const std::size_t n = static_cast<std::size_t>(c.record.uncompressedSize);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + n, [](std::uint8_t b) { return b == 0; }))
        << c.what;
  }
}

TEST(ImageBlockRecord, LimitsAreTheBuffersSizes) {
  // Both limits are inclusive, and each is exceeded by one while the other size is small, so
  // neither check can hide behind the other.
  struct Case { std::uint64_t uncompressed, stored; bool fits; } cases[] = {
      {kBlockDataSize, kCompressionBufferSize, true},
      {kBlockDataSize + 1, 10, false},
      {10, kCompressionBufferSize + 1, false},
      {0xFFFFFFFFu, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BlockRecordFits({true, c.uncompressed, c.stored}), c.fits)
        << c.uncompressed << " " << c.stored;
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

// A whole image as the Linux build writes it for a 2048-byte volume: header,
// one block record and the golden stream. Both builds must write exactly
// these bytes, and both must restore them (and a raw stored block after
// them) to the same device bytes.
Bytes LinuxWrittenImage() {
  // The image is 146 bytes long: 12 of header, 32 of record and 102 of stream. It is written out
  // by hand, so that an error shared by the writing and reading code cannot cancel itself out.
  Bytes image = {'B', 'V', 0, 0, 0xD0, 0x07, 0, 0, 1, 0, 0, 0};  // format number 2000
  Bytes record(kBlockRecordSize, 0);
  record[8] = 1;
  record[16] = 0x00;  // 2048 = 0x800
  record[17] = 0x08;
  // One byte holds the size only because the stream is shorter than 256 bytes; a longer one would
  // need byte 25 as well.
  record[24] = static_cast<std::uint8_t>(kGoldenStream.size());
  image.insert(image.end(), record.begin(), record.end());
  image.insert(image.end(), kGoldenStream.begin(), kGoldenStream.end());
  return image;
}

TEST(ImageInterchange, SaveWritesTheImageTheOtherBuildWrites) {
  imagetest::ImageScene os;
  os.storage().AddDevice("\\\\.\\E:", GoldenInput());
  // The third argument chooses the direction: false saves the device to the file, true restores
  // the file to the device.
  ASSERT_EQ(imagetest::RunCloneImage('E', "C:\\x.bvf", false, 1).result, CLONE_OK);
  EXPECT_EQ(os.storage().Contents("C:\\x.bvf"), LinuxWrittenImage());
}

TEST(ImageInterchange, RestoreReadsTheImageTheOtherBuildWrites) {
  imagetest::ImageScene os;
  Bytes image = LinuxWrittenImage();
  // Byte 8 stays zero, which marks the second block as not compressed, and both sizes are 0x0200,
  // or 512. One restore thus goes through both ways of decoding.
  Bytes stored(kBlockRecordSize, 0);
  stored[16] = 0x00;  // 512 bytes, stored as they are
  stored[17] = 0x02;
  stored[24] = 0x00;
  stored[25] = 0x02;
  image.insert(image.end(), stored.begin(), stored.end());
  image.insert(image.end(), 512, 0xA5);
  os.storage().AddFile("C:\\x.bvf", image);
  // The target is larger than the image's 2048 + 512 = 2560 device bytes. The remaining 1536 are
  // expected to be zero, which the resize below adds to the wanted bytes.
  MemoryEntry& target = os.storage().AddDevice("\\\\.\\E:", 4096);
  ASSERT_EQ(imagetest::RunCloneImage('E', "C:\\x.bvf", true, 5).result, CLONE_OK);
  Bytes want = GoldenInput();
  want.insert(want.end(), 512, 0xA5);
  want.resize(4096, 0);
  EXPECT_EQ(target.data, want);
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

// The counterpart of the refused case with 4096 stored bytes for a block of 8192: too few are an
// error, while surplus ones are ignored and the block's own size decides how much is copied.
TEST(DecodeBlockStored, MoreStoredBytesThanTheBlockHoldsAreNoDamage) {
  std::vector<std::uint8_t> stored(8192);
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> out(kBlockDataSize, 0xAA);
  EXPECT_EQ(DecodeBlock(imagetest::RealCodec(), {false, 4096, 8192}, stored.data(), 8192, out.data()), kBzOk);
  EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + 4096, out.begin()));
  // stored[4096] is 0, as 4096 * 7 is a multiple of 256, so a copy running even one byte too far
  // would replace the 0xAA and be seen.
  EXPECT_EQ(out[4096], 0xAA) << "nothing beyond the block is written";
}

}  // namespace
}  // namespace bv
