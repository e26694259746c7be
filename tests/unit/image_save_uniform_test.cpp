// Blocks of one byte value repeated: the stream a save shares for them is the
// one the compressor gives for such a block, whatever the value and size; the
// table of them stays bounded; and a save of a disk full of them, beside
// random and mixed blocks, writes the same image on every thread count, each
// block exactly the compressor's stream of its bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "control/Physical_Drive_Clone.h"
#include "core/CloneState.h"
#include "frontend/PlatformPrompts.h"
#include "image/ImageFormat.h"
#include "image/ZeroBlocks.h"
#include "platform/memory/MemoryStorage.h"
#include "tests/unit/image_scene.h"
#include "tests/unit/image_test_support.h"

namespace bv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A block as the image holds it, as one byte string: the record, then the
// data.
Bytes Whole(const EncodedBlock& e) {
  Bytes whole(kBlockRecordSize + e.dataSize);
  std::memcpy(whole.data(), e.record, kBlockRecordSize);
  if (e.dataSize) std::memcpy(whole.data() + kBlockRecordSize, e.data, e.dataSize);
  return whole;
}

// What a fresh compression of `block` gives.
Bytes Fresh(const Bytes& block) {
  Bytes out(kCompressionBufferSize);
  return Whole(EncodeBlock(imagetest::RealCodec(), block.data(),
                           static_cast<std::uint32_t>(block.size()), out.data()));
}

TEST(ImageSaveUniform, TheSharedStreamIsTheCompressorsOwnForThatBlock) {
  struct Case {
    std::uint8_t value;
    std::uint32_t size;
  } cases[] = {{0x00, 102400}, {0xFF, 102400}, {0x5A, 102400}, {0xFF, 1},
               {0x01, 4096},   {0x00, 922112}, {0xFF, 1024000}, {0x80, 102399}};
  UniformBlockStreams streams(imagetest::RealCodec());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << int(c.value) << ", " << c.size << " bytes");
    const Bytes block(c.size, c.value);
    const EncodedBlock* shared = streams.For(block.data(), c.size);
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(shared->fields.compressed);
    EXPECT_EQ(shared->fields.uncompressedSize, c.size);
    EXPECT_TRUE(Whole(*shared) == Fresh(block));
    // One stream per value and size, handed out again as it is.
    EXPECT_EQ(streams.ForValue(c.value, c.size), shared);
  }
  EXPECT_NE(streams.ForValue(0xFF, 102400), streams.ForValue(0x00, 102400));
  EXPECT_NE(streams.ForValue(0xFF, 102400), streams.ForValue(0xFF, 4096));
}

TEST(ImageSaveUniform, ABlockThatIsNotOneValueHasNoSharedStream) {
  UniformBlockStreams streams(imagetest::RealCodec());
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8},
                         std::size_t{51200}, std::size_t{102399}}) {
    SCOPED_TRACE(at);
    for (std::uint8_t value : {0x00, 0xFF}) {
      Bytes block(102400, value);
      block[at] ^= 0x01;
      EXPECT_EQ(streams.For(block.data(), 102400), nullptr);
      // Word by word from any alignment: a copy one byte further on.
      Bytes shifted(block.size() + 1, 0x77);
      std::memcpy(shifted.data() + 1, block.data(), block.size());
      EXPECT_EQ(streams.For(shifted.data() + 1, 102400), nullptr);
    }
  }
  const Bytes none;
  EXPECT_EQ(streams.For(none.data(), 0), nullptr);
}

TEST(ImageSaveUniform, TheTableIsBoundedAndKeepsWhatItHas) {
  UniformBlockStreams streams(imagetest::RealCodec());
  std::vector<const EncodedBlock*> kept;
  for (std::size_t i = 0; i < UniformBlockStreams::kMaxStreams; ++i) {
    const EncodedBlock* e =
        streams.ForValue(static_cast<std::uint8_t>(i % 256), static_cast<std::uint32_t>(1 + i / 256));
    ASSERT_NE(e, nullptr) << i;
    kept.push_back(e);
  }
  // Full: a new value and size is compressed as any block is, by the caller.
  const Bytes block(64, 0x42);
  EXPECT_EQ(streams.For(block.data(), 64), nullptr);
  EXPECT_EQ(streams.ForValue(0x42, 64), nullptr);
  for (std::size_t i = 0; i < kept.size(); i += 97)
    EXPECT_EQ(streams.ForValue(static_cast<std::uint8_t>(i % 256),
                               static_cast<std::uint32_t>(1 + i / 256)),
              kept[i]);
  EXPECT_TRUE(Whole(*kept[300]) == Fresh(Bytes(2, static_cast<std::uint8_t>(300 % 256))));
}

TEST(ImageSaveUniform, ThreadsAskingAtOnceShareOneStream) {
  UniformBlockStreams streams(imagetest::RealCodec());
  const Bytes ff(102400, 0xFF), zero(102400, 0);
  constexpr int kThreads = 8;
  const EncodedBlock* got[kThreads][2] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      got[t][0] = streams.For(ff.data(), 102400);
      got[t][1] = streams.For(zero.data(), 102400);
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(got[t][0], got[0][0]);
    EXPECT_EQ(got[t][1], got[0][1]);
  }
  ASSERT_NE(got[0][0], nullptr);
  EXPECT_TRUE(Whole(*got[0][0]) == Fresh(ff));
}

// Random, zero, 0xFF and other one-value blocks, blocks of two values and a
// block of one value but a single byte, then a remainder of 0xFF.
Bytes UniformSource() {
  const std::uint32_t B = kImageReadSize;
  Bytes data;
  auto add = [&](const Bytes& b) { data.insert(data.end(), b.begin(), b.end()); };
  for (int round = 0; round < 3; ++round) {
    add(imagetest::RandomBytes(2 * B, 40 + round));
    add(Bytes(3 * B, 0x00));
    add(Bytes(4 * B, 0xFF));
    add(Bytes(B, static_cast<std::uint8_t>(0x11 * (round + 1))));
    Bytes half(B, 0x00);
    std::memset(half.data() + B / 2, 0xFF, B / 2);
    add(half);
    Bytes almost(B, 0xFF);
    almost[B - 1 - round * 1000] = 0xFE;
    add(almost);
    add(imagetest::CompressibleBytes(B + B / 2));
  }
  // A device of at least 1,024,000 bytes ends in one block of at least
  // 921,600: here one of 0xFF bytes, on a sector boundary.
  const std::size_t whole = (data.size() + B - 1) / B * B;
  data.resize(whole, 0x00);
  data.resize(whole + 921600 + 4096, 0xFF);
  return data;
}

Bytes SaveWithThreads(const Bytes& source, unsigned threads) {
  imagetest::ImageScene os;
  os.storage().AddDevice("\\\\.\\E:", source);
  PlatformPrompts prompts;
  Physical_Drive_Clone engine(prompts, threads);
  const JobOutcome outcome = engine.CloneImage('E', "C:\\img.bvf", false, ImageLayout::kBlocks);
  EXPECT_EQ(outcome.result, CLONE_OK) << outcome.cause;
  return os.storage().Contents("C:\\img.bvf");
}

TEST(ImageSaveUniform, EveryThreadCountWritesTheCompressorsStreamOfEachBlock) {
  const Bytes source = UniformSource();
  const Bytes one = SaveWithThreads(source, 1);
  bool complete = false;
  const std::vector<imagetest::ParsedBlock> blocks = imagetest::ParseBlocks(one, &complete);
  ASSERT_TRUE(complete);
  // Each block of the image is, record and data, what a fresh compression
  // of its device bytes gives.
  std::size_t at = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "block " << i);
    const std::size_t n = static_cast<std::size_t>(blocks[i].record.uncompressedSize);
    const std::size_t stored = static_cast<std::size_t>(blocks[i].record.storedSize);
    ASSERT_LE(at + n, source.size());
    const Bytes device(source.begin() + at, source.begin() + at + n);
    const Bytes inImage(one.begin() + blocks[i].dataOffset - kBlockRecordSize,
                        one.begin() + blocks[i].dataOffset + stored);
    EXPECT_TRUE(inImage == Fresh(device));
    at += n;
  }
  EXPECT_EQ(at, source.size());
  for (unsigned threads : {2u, 3u, 4u, 8u, 15u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    EXPECT_TRUE(SaveWithThreads(source, threads) == one);
  }
}

}  // namespace
}  // namespace bv
