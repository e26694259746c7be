// Reading the device an image stands for without restoring it: the index of
// its records and the reads through the cache of decoded blocks, on storage
// in memory with the real bzip2.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image/ImageDisk.h"
#include "image/ImageFormat.h"
#include "image/ImageIndex.h"
#include "tests/unit/image_test_support.h"
#include "tests/unit/scoped_scripted_platform.h"

namespace bv {
namespace {

using Bytes = std::vector<std::uint8_t>;
// 102,400 device bytes, the unit in which the tests below write their offsets. It has 32 bits, so
// a product such as 400 * kBlock still fits, but one past 41,943 blocks would wrap before it is
// widened to a 64-bit offset.
constexpr std::uint32_t kBlock = kImageReadSize;

// A device of random, compressible and zero stretches, 40 blocks and a
// remainder (the save's last block is then the remainder of more than
// 921,600 bytes).
Bytes MixedDevice() {
  // The 4096 extra bytes after the ninth compressible block shift all that follows off the block
  // grid. The first zero run fills blocks 5 to 11 exactly, while the second starts 4096 bytes into
  // block 21, so of its three blocks' worth only blocks 22 and 23 are zero from end to end.
  Bytes d;
  auto add = [&](const Bytes& b) { d.insert(d.end(), b.begin(), b.end()); };
  add(imagetest::RandomBytes(5 * kBlock, 1));
  add(Bytes(7 * kBlock, 0));
  add(imagetest::CompressibleBytes(9 * kBlock + 4096));
  add(Bytes(3 * kBlock, 0));
  add(imagetest::RandomBytes(16 * kBlock + 300 * 512, 2));
  return d;
}

// Puts the image bytes into a scripted file system, opens them and builds the index. The platform
// is declared first and so destroyed last, after the image file that was opened through it.
struct OpenDisk {
  ScopedScriptedPlatform os;
  ImageFile image;
  ImageIndexResult built;

  // image_ tells whether the bytes should be accepted as an image; pass false for input the index
  // has to refuse. A constructor cannot use ASSERT, so a failed opening is reported but the test
  // runs on.
  explicit OpenDisk(const Bytes& imageBytes, bool image_ = true) {
    os->memory().AddFile("disk.bvf", imageBytes);
    Result<ImageFile> opened = os->memory().OpenImage("disk.bvf");
    EXPECT_TRUE(opened.ok());
    image = std::move(opened.value);
    built = BuildImageIndex(imagetest::RealCodec(), image);
    EXPECT_EQ(built.ok, image_);
  }
  const ImageIndex& index() const { return built.index; }
};

// True if a read gives exactly the device's bytes and the right count. A failed read, a wrong
// count and a wrong byte all come out as false, so tests that care which it was call Read
// themselves.
bool ReadsAs(ImageDisk& disk, const Bytes& device, std::uint64_t offset, std::size_t size,
             ImageDisk::Stream* stream = nullptr) {
  // The filler makes bytes that Read counts as done but never wrote show up, above all where the
  // device holds zeros.
  Bytes got(size, 0xA5);
  const DiskRead r = disk.Read(offset, got.data(), size, stream);
  if (r.failed) return false;
  // A read is cut at the device's end: 4096 bytes asked for 10 bytes before it must give 10, and
  // at or past the end 0. The second min below keeps the compared pointer within the vector even
  // then.
  const std::size_t want =
      offset >= device.size() ? 0 : std::min<std::size_t>(size, device.size() - offset);
  return r.done == want &&
         std::memcmp(got.data(), device.data() + std::min<std::size_t>(offset, device.size()),
                     want) == 0;
}

// The header alone, with the flag for the block layout set, for images that a test puts together
// block by block.
Bytes Header() {
  Bytes h(kImageHeaderSize);
  MakeImageHeader(true, h.data());
  return h;
}

// Encodes one block as a save would and appends its record and data. The encoded data may lie in
// the local buffer or, for a block stored as it is, in the device itself, so they are copied into
// the image before the buffer goes.
void AppendBlock(Bytes& image, const Bytes& device, std::size_t from, std::uint32_t size) {
  std::vector<std::uint8_t> buffer(kCompressionBufferSize);
  const EncodedBlock b =
      EncodeBlock(imagetest::RealCodec(), device.data() + from, size, buffer.data());
  image.insert(image.end(), b.record, b.record + kBlockRecordSize);
  image.insert(image.end(), b.data, b.data + b.dataSize);
}

TEST(ImageIndex, FindsEveryBlockOfASavedImageAndItsZeroBlocks) {
  const Bytes device = MixedDevice();
  const Bytes image = imagetest::MakeImage(device);
  OpenDisk d(image);
  const ImageIndex& index = d.index();
  const std::vector<imagetest::ParsedBlock> parsed = imagetest::ParseBlocks(image, nullptr);
  ASSERT_EQ(index.blocks(), parsed.size());
  EXPECT_EQ(index.deviceSize(), device.size());
  EXPECT_EQ(index.end(), ImageIndexEnd::kWhole);
  std::uint64_t start = 0;
  for (std::uint64_t k = 0; k < index.blocks(); ++k) {
    // The index names a block by where its record starts, the parser by where its data start,
    // hence the record size added before the two are compared.
    const ImageIndex::Block b = index.At(k);
    const imagetest::ParsedBlock& p = parsed[static_cast<std::size_t>(k)];
    EXPECT_EQ(b.fileOffset + kBlockRecordSize, p.dataOffset) << k;
    EXPECT_EQ(b.deviceStart, start) << k;
    EXPECT_EQ(b.deviceSize, p.record.uncompressedSize) << k;
    EXPECT_EQ(b.storedSize, p.record.storedSize) << k;
    // Only a block of exactly kBlock bytes is expected to carry the zero mark. The size test comes
    // first, so that the scan over kBlock bytes does not run past the device on a shorter last
    // block.
    const bool zero = b.deviceSize == kBlock &&
                      std::all_of(device.begin() + static_cast<std::ptrdiff_t>(start),
                                  device.begin() + static_cast<std::ptrdiff_t>(start + kBlock),
                                  [](std::uint8_t c) { return c == 0; });
    EXPECT_EQ(b.zero, zero) << k;
    // The first and the last byte of a block must both lead back to it; an error of one at either
    // edge would show here.
    EXPECT_EQ(index.BlockAt(start), k);
    EXPECT_EQ(index.BlockAt(start + b.deviceSize - 1), k);
    start += b.deviceSize;
  }
  // Compact enough for images of several TB: a few bytes a block.
  EXPECT_LE(index.MemoryBytes(), 6 * index.blocks() + 64);
}

TEST(ImageIndex, BlocksOfManySizesAcrossTheAnchors) {
  // What other encoders may write: blocks of any size up to the limit.
  std::mt19937 random(7);
  // Sizes are multiples of 512 from 512 to 204,800 bytes, with one block of the largest size
  // allowed in the middle. The seed is fixed and the generator is defined by the C++ standard, so
  // each run builds the same image.
  std::vector<std::uint32_t> sizes;
  std::size_t total = 0;
  for (int k = 0; k < 150; ++k) {
    const std::uint32_t size = k == 70 ? kBlockDataSize : (1 + random() % 400) * 512;
    sizes.push_back(size);
    total += size;
  }
  const Bytes device = imagetest::CompressibleBytes(total);
  Bytes image = Header();
  std::size_t at = 0;
  for (std::uint32_t size : sizes) {
    AppendBlock(image, device, at, size);
    at += size;
  }
  OpenDisk d(image);
  ASSERT_EQ(d.index().blocks(), sizes.size());
  EXPECT_EQ(d.index().deviceSize(), total);
  at = 0;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    EXPECT_EQ(d.index().At(k).deviceStart, at);
    EXPECT_EQ(d.index().BlockAt(at), k);
    EXPECT_EQ(d.index().BlockAt(at + sizes[k] - 1), k);
    at += sizes[k];
  }
  // Reads work without Start having been called. The offsets may lie near or past the end: the
  // last one leaves 5000 of the 300,000 bytes asked for, and ReadsAs works out the count to
  // expect.
  ImageDisk disk(imagetest::RealCodec(), d.image, d.index(), 1);
  for (std::uint64_t offset : {0ull, 511ull, 4000000ull, 17777777ull, total - 5000ull})
    EXPECT_TRUE(ReadsAs(disk, device, offset, 300000)) << offset;
}

TEST(ImageDisk, ReadsEqualTheDeviceAnywhereWithAndWithoutReadAhead) {
  const Bytes device = MixedDevice();
  OpenDisk d(imagetest::MakeImage(device));
  // The same index serves both disks, so a difference between the two rounds can only come from
  // the number of threads.
  for (unsigned threads : {1u, 4u}) {
    ImageDisk disk(imagetest::RealCodec(), d.image, d.index(), threads);
    disk.Start();
    struct Case {
      std::uint64_t offset;
      std::size_t size;
    };
    const std::uint64_t n = device.size();
    // These reads pass no stream. The one at 20 * kBlock + 7 runs from byte 2,048,007 to 3,072,007
    // and so touches eleven stretches of kBlock bytes, 20 to 30.
    const Case cases[] = {
        {0, 4096},                        // the first sector
        {kBlock - 100, 200},              // across two blocks
        {4 * kBlock + 1, 3 * kBlock},     // random into zero blocks and out
        {11 * kBlock, kBlock},            // one zero block exactly
        {20 * kBlock + 7, 1024000},       // many blocks, unaligned
        {n - 1000000, 1000000},           // into the large last block
        {n - 10, 4096},                   // cut by the device's end
        {n, 4096},                        // at the end: nothing
    };
    for (const Case& c : cases)
      EXPECT_TRUE(ReadsAs(disk, device, c.offset, c.size)) << threads << " @" << c.offset;
    // The whole device in the kernel's 128 KiB requests, read ahead.
    ImageDisk::Stream stream;
    // The device has 4,253,696 bytes, so the 33rd request starts at 4,194,304 and is cut to 59,392
    // bytes. A stream must cope with that short end as well.
    for (std::uint64_t at = 0; at < n; at += 131072)
      ASSERT_TRUE(ReadsAs(disk, device, at, 131072, &stream)) << threads << " @" << at;
    // The stream that has just gone through the device in order now jumps about. Whatever it had
    // read ahead must not change the bytes a later read gets.
    std::mt19937_64 random(threads);
    for (int i = 0; i < 200; ++i) {
      const std::uint64_t offset = random() % n;
      const std::size_t size = 1 + random() % 300000;
      ASSERT_TRUE(ReadsAs(disk, device, offset, size, &stream)) << offset << "+" << size;
    }
  }
}

TEST(ImageDisk, ReadersOnSeveralThreadsAtOnceGetTheDevicesBytes) {
  // As the FUSE threads read: some going on, some jumping about, through a
  // cache smaller than the device.
  const Bytes device = imagetest::CompressibleBytes(400 * kBlock + 5120);
  OpenDisk d(imagetest::MakeImage(device));
  ImageDisk disk(imagetest::RealCodec(), d.image, d.index(), 3);
  disk.Start();
  // With fewer slots than blocks, the readers cannot all be served from a cache that holds
  // everything, so blocks have to be dropped and decoded again while others read.
  ASSERT_LT(disk.CacheSlots(), d.index().blocks());
  std::vector<std::thread> readers;
  // Each thread counts its misses in its own element, and the vector is not resized while they
  // run, so no lock is needed. The counts are judged after the join.
  std::vector<int> wrong(6, 0);
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop changes it while the threads are running; everything
    // else is shared by reference and outlives the join.
    readers.emplace_back([&, t] {
      ImageDisk::Stream stream;
      std::mt19937_64 random(100 + t);
      // The starting places are blocks 0, 67, 134, 201, 268 and 335. The even readers go on from
      // theirs; the odd ones draw a new offset before every read.
      std::uint64_t at = (t * 67 % 400) * std::uint64_t(kBlock);
      for (int i = 0; i < 150; ++i) {
        const std::size_t size = 4096 + random() % 200000;
        if (t % 2) at = random() % device.size();
        if (!ReadsAs(disk, device, at, size, &stream)) ++wrong[t];
        // At the end the reader wraps round. A read cut short there is followed by one as far past
        // the start as the cut part was long.
        at = (at + size) % device.size();
      }
    });
  }
  for (std::thread& r : readers) r.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(wrong[t], 0) << "reader " << t;
}

TEST(ImageDisk, ARandomSmallReadDecodesAtMostOneBlock) {
  const Bytes device = imagetest::CompressibleBytes(60 * kBlock);
  OpenDisk d(imagetest::MakeImage(device));
  ImageDisk disk(imagetest::RealCodec(), d.image, d.index(), 4);
  disk.Start();
  ImageDisk::Stream stream;
  // Each offset plus 4096 bytes stays within one block, and the five blocks differ, so one decode
  // for each read makes five. They share a stream but never follow on from one another.
  const std::uint64_t offsets[] = {37 * kBlock + 512, 5 * kBlock + 9000, 52 * kBlock, 21 * kBlock,
                                   44 * kBlock + 3000};
  for (std::uint64_t offset : offsets)
    ASSERT_TRUE(ReadsAs(disk, device, offset, 4096, &stream));
  // Nothing was read ahead for them (the workers had time to).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(disk.Decodes(), 5u);
  // Blocks that are all zeros need no decoding at all.
  OpenDisk z(imagetest::MakeImage(Bytes(20 * kBlock, 0)));
  ImageDisk zeros(imagetest::RealCodec(), z.image, z.index(), 1);
  // The read runs from block 3 into block 10. As ReadsAs fills its buffer with another value
  // first, the zeros must really have been written, not merely left out.
  EXPECT_TRUE(ReadsAs(zeros, Bytes(20 * kBlock, 0), 3 * kBlock + 5, 7 * kBlock));
  EXPECT_EQ(zeros.Decodes(), 0u);
}

TEST(ImageDisk, AReaderThatGoesOnHasTheNextBlocksDecodedAhead) {
  const Bytes device = imagetest::CompressibleBytes(60 * kBlock);
  OpenDisk d(imagetest::MakeImage(device));
  ImageDisk disk(imagetest::RealCodec(), d.image, d.index(), 4);
  disk.Start();
  ImageDisk::Stream stream;
  // The two requests end at byte 262,144, which lies in block 2, so they touch blocks 0 to 2. Four
  // more ahead of that are blocks 3 to 6, which gives the seven decodes expected below.
  ASSERT_TRUE(ReadsAs(disk, device, 0, 131072, &stream));
  ASSERT_TRUE(ReadsAs(disk, device, 131072, 131072, &stream));
  // The workers decode in their own time, so the test polls until the count is reached. The ten
  // seconds only bound a run that would never get there.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The two blocks read, and 2 then 4 more ahead as the reader goes on.
  while (disk.Decodes() < 7 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Reaching seven is not enough: the pause gives a worker that goes too far the time to show it
  // as an eighth decode.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::uint64_t before = disk.Decodes();
  EXPECT_EQ(before, 7u);
  // What was decoded ahead is what the reader then gets.
  EXPECT_TRUE(ReadsAs(disk, device, 3 * kBlock, kBlock));
  // The read of block 3 left the count as it was, so it was served from what the workers had put
  // in the cache.
  EXPECT_EQ(disk.Decodes(), before);
}

TEST(ImageDisk, ReadAheadGoesOnWhenLargeRequestsEndOutOfOrder) {
  // A kernel reading ahead 1 MiB at a time has two requests out at once;
  // here each second one ends first, further on than the reader's place.
  const Bytes device = imagetest::CompressibleBytes(120 * kBlock);
  OpenDisk d(imagetest::MakeImage(device));
  ImageDisk disk(imagetest::RealCodec(), d.image, d.index(), 4);
  disk.Start();
  ImageDisk::Stream stream;
  const std::uint64_t mib = 1048576;
  // One thread issues the reads one after another, and the order of the offsets alone plays the
  // part of requests that overtake each other: 2 MiB comes before 1 MiB, and 4 before 3.
  for (std::uint64_t at : {0 * mib, 2 * mib, 1 * mib, 4 * mib, 3 * mib})
    ASSERT_TRUE(ReadsAs(disk, device, at, mib, &stream)) << at;
  // The reads touched 52 blocks; going on, the window ahead of them grew
  // with every read (2, 4, 8, 16, 32), where each read taken for a jump
  // would have started it again.
  const std::uint64_t read = 5 * mib / kBlock + 1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (disk.Decodes() < read + 16 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // 5 MiB is 51.2 blocks, so 52 are touched and at least 68 decodes are asked for. This is a lower
  // bound, as the window may reach further than 16 blocks; the device's 120 leave it room.
  EXPECT_GE(disk.Decodes(), read + 16);
}

TEST(ImageDisk, ADamagedBlockFailsOnlyTheReadsThatTouchIt) {
  const Bytes device = imagetest::RandomBytes(30 * kBlock, 3);
  Bytes image = imagetest::MakeImage(device);
  const std::vector<imagetest::ParsedBlock> parsed = imagetest::ParseBlocks(image, nullptr);
  const imagetest::ParsedBlock& bad = parsed[4];
  // One bit in the middle of the block's data is flipped before the image is opened. The record
  // stays intact, so the index still builds and the damage shows only when the block is decoded.
  image[bad.dataOffset + bad.record.storedSize / 2] ^= 0x40;
  OpenDisk d(image);
  for (unsigned threads : {1u, 4u}) {
    ImageDisk disk(imagetest::RealCodec(), d.image, d.index(), threads);
    disk.Start();
    ImageDisk::Stream stream;
    for (int pass = 0; pass < 2; ++pass) {  // the second from the cache
      Bytes got(kBlock);
      const DiskRead r = disk.Read(4 * kBlock + 1000, got.data(), 8192, &stream);
      EXPECT_TRUE(r.failed);
      EXPECT_TRUE(r.damaged);
      // Blocks are reported counting from 1, so parsed[4] is block 5, both here and in the log
      // line checked at the end.
      EXPECT_EQ(r.block, 5u);
      EXPECT_EQ(r.fileOffset + kBlockRecordSize, bad.dataOffset);
      // This read starts in the good block 3 and ends 4096 bytes into the damaged one. It fails as
      // a whole, though its first part could have been read.
      const DiskRead across = disk.Read(3 * kBlock + 4096, got.data(), kBlock, &stream);
      EXPECT_TRUE(across.failed);
      EXPECT_TRUE(ReadsAs(disk, device, 3 * kBlock, kBlock, &stream));
      EXPECT_TRUE(ReadsAs(disk, device, 5 * kBlock, 2 * kBlock, &stream));
      EXPECT_TRUE(ReadsAs(disk, device, 0, 4 * kBlock, &stream));
    }
  }
  const std::vector<std::string> log = imagetest::LogLines();
  EXPECT_GE(imagetest::CountLinesStarting(
                log, "Mount: block 5 at byte " + std::to_string(bad.dataOffset - kBlockRecordSize) +
                         " of the image is damaged"),
            1);
}

TEST(ImageDisk, AFailedReadOfTheImageIsTriedAgainNotKept) {
  const Bytes device = imagetest::RandomBytes(20 * kBlock, 4);
  const Bytes image = imagetest::MakeImage(device);
  const std::vector<imagetest::ParsedBlock> parsed = imagetest::ParseBlocks(image, nullptr);
  OpenDisk d(image);
  // The fault is added after the index is built, so that the building cannot use it up and the
  // first read of block 2's data meets it.
  d.os->memory().AddFault("disk.bvf", MemoryFault::ReadError(parsed[2].dataOffset + 10, 1,
                                                             MemoryError(ErrorKind::kIo), 1));
  ImageDisk disk(imagetest::RealCodec(), d.image, d.index(), 1);
  Bytes got(4096);
  const DiskRead r = disk.Read(2 * kBlock, got.data(), got.size(), nullptr);
  EXPECT_TRUE(r.failed);
  // A read error says nothing about the stored bytes, so it must be told apart from damage, which
  // is remembered for the block. The error itself is handed on, and the same read then succeeds.
  EXPECT_FALSE(r.damaged);
  EXPECT_EQ(r.block, 3u);
  EXPECT_TRUE(r.error.failed());
  EXPECT_TRUE(ReadsAs(disk, device, 2 * kBlock, 4096));
  EXPECT_TRUE(ReadsAs(disk, device, 0, 2 * kBlock));
}

TEST(ImageDisk, AnIncompleteImageEndsWhereItsBlocksEnd) {
  const Bytes device = imagetest::CompressibleBytes(30 * kBlock);
  const Bytes whole = imagetest::MakeImage(device);
  const std::vector<imagetest::ParsedBlock> parsed = imagetest::ParseBlocks(whole, nullptr);
  // The image up to the record of block k (0-based).
  auto upTo = [&](std::size_t k) {
    return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(
                                                    parsed[k].dataOffset - kBlockRecordSize));
  };
  std::uint8_t mark[kStoppedSaveMarkSize];
  MakeStoppedSaveMark(mark);
  struct Case {
    const char* what;
    Bytes image;
    ImageIndexEnd end;
    std::uint64_t deviceBytes;
  };
  Bytes stopped = upTo(10);
  stopped.insert(stopped.end(), mark, mark + sizeof mark);
  // Bytes 12 to 29 of the whole image are the first 18 bytes of its first record. Appended here
  // they make a record that breaks off before its 32 bytes are complete.
  Bytes cutRecord = upTo(10);
  cutRecord.insert(cutRecord.end(), whole.begin() + 12, whole.begin() + 30);
  // Blocks 0 to 10 with the last 7 bytes missing. Block 10 is not whole and so does not count,
  // which leaves ten blocks, or 1,024,000 device bytes.
  Bytes cutData = upTo(11);
  cutData.resize(cutData.size() - 7);
  const Case cases[] = {
      {"the mark of a stopped save", stopped, ImageIndexEnd::kStoppedSave, 10ull * kBlock},
      {"a record cut short", cutRecord, ImageIndexEnd::kCutRecord, 10ull * kBlock},
      {"data cut short", cutData, ImageIndexEnd::kCutData, 10ull * kBlock},
      {"cut between blocks", upTo(10), ImageIndexEnd::kCutAtBoundary, 10ull * kBlock},
      {"whole", whole, ImageIndexEnd::kWhole, device.size()},
  };
  for (const Case& c : cases) {
    OpenDisk d(c.image);
    EXPECT_EQ(d.index().end(), c.end) << c.what;
    EXPECT_EQ(ImageIndexIncomplete(d.index().end()), c.end != ImageIndexEnd::kWhole) << c.what;
    // An assertion, because the prefix and the reads below are built on this size. The last read
    // starts 100 bytes before the end and must give just those 100 bytes.
    ASSERT_EQ(d.index().deviceSize(), c.deviceBytes) << c.what;
    ImageDisk disk(imagetest::RealCodec(), d.image, d.index(), 2);
    disk.Start();
    const Bytes prefix(device.begin(), device.begin() + static_cast<std::ptrdiff_t>(c.deviceBytes));
    EXPECT_TRUE(ReadsAs(disk, prefix, 0, static_cast<std::size_t>(c.deviceBytes))) << c.what;
    EXPECT_TRUE(ReadsAs(disk, prefix, c.deviceBytes - 100, 4096)) << c.what;
  }
}

TEST(ImageDisk, ARawImageIsItsBytesAfterTheHeader) {
  const Bytes device = imagetest::RandomBytes(3 * kBlock + 512, 5);
  // A second argument of 0 makes an image without block records. The device's size is then the
  // file's size less the header, and the index says it has no block layout.
  OpenDisk d(imagetest::MakeImage(device, 0));
  EXPECT_FALSE(d.index().blockLayout());
  EXPECT_EQ(d.index().deviceSize(), device.size());
  ImageDisk disk(imagetest::RealCodec(), d.image, d.index(), 4);
  disk.Start();
  EXPECT_TRUE(ReadsAs(disk, device, 0, device.size()));
  EXPECT_TRUE(ReadsAs(disk, device, kBlock - 3, 4096));
  EXPECT_TRUE(ReadsAs(disk, device, device.size() - 100, 4096));
}

TEST(ImageIndex, AFileWithoutTheHeaderIsNoImage) {
  // A hundred bytes are more than a header needs, so these are refused for their content, while
  // the empty file below is refused because it has no header at all. Both must be reported as no
  // image.
  OpenDisk d(Bytes(100, 'x'), false);
  EXPECT_TRUE(d.built.notImage);
  OpenDisk empty(Bytes(), false);
  EXPECT_TRUE(empty.built.notImage);
}

}  // namespace
}  // namespace bv
