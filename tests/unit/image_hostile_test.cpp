// Images that no save of this program writes, and images whose save stopped
// early: blocks with bytes after their stream, records of 0 bytes, records
// that name a new size each, raw bodies that are no whole number of
// sectors, streams and files cut at a block boundary or ended with the mark
// of a stopped save. On storage in memory with the real bzip2.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "control/Physical_Drive_Clone.h"
#include "core/CloneState.h"
#include "frontend/PlatformPrompts.h"
#include "image/ImageCheck.h"
#include "image/ImageFormat.h"
#include "tests/unit/image_restore_fixture.h"
#include "tests/unit/image_test_support.h"
#include "tests/unit/image_scene.h"

namespace bv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using imagetest::ImageRun;

const char kSource[] = "\\\\.\\E:";
constexpr const char* kTarget = imagetest::kRestoreTarget;
constexpr const char* kImage = imagetest::kRestoreImage;

// One block as it lies in an image: the record's fields and the data.
struct Block {
  bool compressed;
  std::uint64_t uncompressedSize;
  Bytes data;
};

Bytes Header(bool blocks = true) {
  Bytes h(kImageHeaderSize);
  MakeImageHeader(blocks, h.data());
  return h;
}

void Append(Bytes& image, const Block& b) {
  std::uint8_t record[kBlockRecordSize];
  MakeBlockRecord(b.compressed, b.uncompressedSize, b.data.size(), record);
  image.insert(image.end(), record, record + kBlockRecordSize);
  image.insert(image.end(), b.data.begin(), b.data.end());
}

// The blocks of an image as written here, to be changed and put together
// again.
std::vector<Block> BlocksOf(const Bytes& image) {
  std::vector<Block> blocks;
  for (const imagetest::ParsedBlock& p : imagetest::ParseBlocks(image, nullptr)) {
    const auto from = image.begin() + static_cast<std::ptrdiff_t>(p.dataOffset);
    blocks.push_back({p.record.compressed, p.record.uncompressedSize,
                      Bytes(from, from + static_cast<std::ptrdiff_t>(p.record.storedSize))});
  }
  return blocks;
}

Bytes ImageOf(const std::vector<Block>& blocks) {
  Bytes image = Header();
  for (const Block& b : blocks) Append(image, b);
  return image;
}

// The bzip2 stream of `data` as the library makes it at `level`.
Bytes Compressed(const Bytes& data, int level = 1) {
  Bytes out(CompressionBound(static_cast<std::uint32_t>(data.size())));
  unsigned int n = static_cast<unsigned int>(out.size());
  const Bz2CompressFn compress = reinterpret_cast<Bz2CompressFn>(imagetest::RealBz2Compress());
  char none = 0;
  char* from = data.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(data.data()));
  EXPECT_EQ(compress(reinterpret_cast<char*>(out.data()), &n, from,
                     static_cast<unsigned int>(data.size()), level, 0, 30),
            kBzOk);
  out.resize(n);
  return out;
}

bool AllAre(const Bytes& v, std::size_t from, std::size_t to, std::uint8_t value) {
  return std::all_of(v.begin() + static_cast<std::ptrdiff_t>(from),
                     v.begin() + static_cast<std::ptrdiff_t>(to),
                     [&](std::uint8_t b) { return b == value; });
}

class ImageHostile : public imagetest::RestoreFixture {
 protected:
  // Standard input holding `bytes`, delivered in pieces, as a pipe does.
  ImageRun RestoreStream(const Bytes& bytes) {
    os.storage().SetStandardInput(bytes).maxReadSize = 777;
    return imagetest::RunCloneImage('F', "-", true, 5);
  }
  // (A platform of a table case's own resets the shared state when it goes:
  // the library is named again here.)
  ImageCheckReport Check(const Bytes& bytes, unsigned threads = 1) {
    imagetest::InstallRealBzip2(*os);
    os.storage().AddFile(kImage, bytes);
    PlatformPrompts prompts;
    Physical_Drive_Clone engine(prompts);  // loads the decoder
    return CheckImageFile(engine.ImageCodec(), kImage, threads);
  }
};

// A check of a name with nothing behind it says that the file is not
// there, in the system's words; only what is there and is no plain file is
// called so.
TEST_F(ImageHostile, AMissingImageIsNotThereAndADirectoryIsNoPlainFile) {
  State().language = kEnglish;
  imagetest::InstallRealBzip2(*os);
  os.storage().AddDirectory("/images/folder.bvf");
  PlatformPrompts prompts;
  Physical_Drive_Clone engine(prompts);
  const ImageCheckReport missing = CheckImageFile(engine.ImageCodec(), "/images/gone.bvf", 1);
  EXPECT_EQ(missing.result, CLONE_ERROR_NO_SRC_DEVICE);
  EXPECT_NE(missing.cause.find("no such file"), std::string::npos) << missing.cause;
  EXPECT_EQ(missing.cause.find("no plain file"), std::string::npos) << missing.cause;
  const ImageCheckReport folder = CheckImageFile(engine.ImageCodec(), "/images/folder.bvf", 1);
  EXPECT_EQ(folder.result, CLONE_ERROR_NO_SRC_DEVICE);
  EXPECT_EQ(folder.cause, "no plain file");
}

// A block is sound only when its stream ends at its stored size. A block
// whose data go on (garbage, or a second stream that a reader of
// concatenated streams would append) is damaged, wherever it is read.
TEST_F(ImageHostile, BytesAfterABlocksStreamMakeItDamaged) {
  const std::vector<Block> whole = BlocksOf(image);
  ASSERT_EQ(whole.size(), 17u);
  const Bytes second = Compressed(Bytes(4096, 0x41));
  struct Case {
    const char* what;
    Bytes tail;              // after block 5's stream
    std::uint64_t addSize;   // added to the block's size
  } cases[] = {
      {"one byte of garbage", {0x00}, 0},
      {"a block's worth of garbage", imagetest::RandomBytes(5000, 4), 0},
      {"a second stream, the record naming the first's size", second, 0},
      {"a second stream, the record naming both", second, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Block> blocks = whole;
    blocks[4].data.insert(blocks[4].data.end(), c.tail.begin(), c.tail.end());
    blocks[4].uncompressedSize += c.addSize;
    const Bytes hostile = ImageOf(blocks);
    const std::uint64_t offset = imagetest::ParseBlocks(hostile, nullptr)[4].dataOffset -
                                 kBlockRecordSize;

    imagetest::ImageScene local;
    State().language = kEnglish;
    local.storage().AddFile(kImage, hostile);
    {
      PlatformPrompts prompts;
      Physical_Drive_Clone engine(prompts);
      for (unsigned threads : {1u, 4u}) {
        const ImageCheckReport report = CheckImageFile(engine.ImageCodec(), kImage, threads);
        EXPECT_EQ(report.result, CLONE_FAILED) << threads;
        ASSERT_EQ(report.problems.size(), 1u) << threads;
        EXPECT_EQ(report.problems[0].block, 5u);
        EXPECT_EQ(report.problems[0].fileOffset, offset);
      }
    }
    MemoryEntry& dev = local.storage().AddDevice(kTarget, Bytes(2560000 + 8192, 0xCC));
    const ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(run.result, CLONE_FAILED);
    EXPECT_EQ(run.failure, "1 blocks of the image were damaged and were written as zeros!");
    EXPECT_TRUE(AllAre(dev.data, 4 * 102400, 4 * 102400 + c.addSize + 102400, 0));
    EXPECT_TRUE(std::equal(source.begin(), source.begin() + 4 * 102400, dev.data.begin()));
  }
}

// Blocks that other encoders write, within what the format allows: the
// library's largest block size, stored blocks, both mixed. Every one
// restores byte for byte and checks sound.
TEST_F(ImageHostile, BlocksOfOtherEncodersRestoreExactly) {
  const Bytes noise = imagetest::RandomBytes(102400, 9);
  Bytes mixed = source;
  std::copy(noise.begin(), noise.end(), mixed.begin() + 3 * 102400);
  std::vector<Block> blocks;
  for (std::size_t at = 0, j = 0; at < mixed.size(); ++j) {
    const std::size_t n = at + 1024000 > mixed.size() ? mixed.size() - at : 102400;
    const Bytes part(mixed.begin() + static_cast<std::ptrdiff_t>(at),
                     mixed.begin() + static_cast<std::ptrdiff_t>(at + n));
    if (j % 3 == 1)
      blocks.push_back({false, n, part});
    else
      blocks.push_back({true, n, Compressed(part, 9)});
    at += n;
  }
  const Bytes foreign = ImageOf(blocks);
  const ImageCheckReport report = Check(foreign);
  EXPECT_EQ(report.result, CLONE_OK);
  EXPECT_EQ(report.deviceBytes, mixed.size());
  MemoryEntry& dev = Target();
  const ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
  ASSERT_EQ(run.result, CLONE_OK) << run.failure;
  EXPECT_TRUE(dev.data == mixed);
}

// A body of zeros is a run of records that stand for 0 bytes: no block,
// refused at the first, without reading on through the rest.
TEST_F(ImageHostile, RecordsOfZeroBytesAreNoBlocks) {
  Bytes zeros = Header();
  zeros.resize(zeros.size() + 4 * 1048576, 0);
  std::vector<Block> blocks = BlocksOf(image);
  Bytes middle = ImageOf({blocks[0], blocks[1], {true, 0, Compressed({})}, blocks[2]});
  struct Case { const char* what; Bytes bytes; std::uint32_t block; } cases[] = {
      {"a body of zeros", zeros, 1},
      {"an empty stream after two blocks", middle, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    imagetest::ImageScene local;
    State().language = kEnglish;
    local.storage().AddFile(kImage, c.bytes);
    {
      PlatformPrompts prompts;
      Physical_Drive_Clone engine(prompts);
      const ImageCheckReport report = CheckImageFile(engine.ImageCodec(), kImage, 2);
      EXPECT_EQ(report.result, CLONE_FAILED);
      ASSERT_EQ(report.problems.size(), 1u);
      EXPECT_EQ(report.problems[0].block, c.block);
      EXPECT_EQ(report.problems[0].what, "no block: its record stands for 0 bytes");
    }
    MemoryEntry& dev = local.storage().AddDevice(kTarget, Bytes(2560000, 0xCC));
    ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(run.result, CLONE_FAILED);
    EXPECT_EQ(run.failure, "Block " + std::to_string(c.block) +
                               " of the image is invalid (it stands for 0 bytes)!\nC:\\in.bvf");
    EXPECT_TRUE(AllAre(dev.data, 0, dev.data.size(), 0xCC)) << "refused before any write";

    local.storage().SetStandardInput(c.bytes).maxReadSize = 1000;
    run = imagetest::RunCloneImage('F', "-", true, 5);
    EXPECT_EQ(run.result, CLONE_FAILED);
    EXPECT_EQ(run.failure, "Block " + std::to_string(c.block) +
                               " of the image is invalid (it stands for 0 bytes)!\n"
                               "(standard input)");
  }
}

// Records that each name another size cost what decoding their few bytes
// costs, never a zero block compressed for every size named. The bound is a
// ratio to an image of the same records all naming one size: the same file
// size, the same device bytes, the same decoding.
TEST_F(ImageHostile, RecordsOfManySizesCostNoMoreThanTheirDecoding) {
  Bytes hostile = Header();
  Bytes plain = Header();
  for (std::uint32_t i = 0; i < 2000; ++i) {
    const Bytes garbage = imagetest::RandomBytes(10, i);
    Append(hostile, {true, 51200u + 25u * i, garbage});
    Append(plain, {true, 51200u + 25u * 1000, garbage});
  }
  auto fastest = [&](const Bytes& bytes) {
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      const auto start = std::chrono::steady_clock::now();
      const ImageCheckReport report = Check(bytes);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(report.result, CLONE_FAILED);
      EXPECT_EQ(report.problems.size(), 2000u);
      best = std::min(best, took.count());
    }
    return best;
  };
  const double plainTime = fastest(plain);
  const double hostileTime = fastest(hostile);
  EXPECT_LT(hostileTime, 3 * plainTime) << hostileTime << " s against " << plainTime << " s";
}

// The raw layout's bytes after the header are the device's, all of them,
// whether or not they make whole sectors, from a file as from a stream.
TEST_F(ImageHostile, RawImagesRestoreEveryByte) {
  for (std::size_t n : {std::size_t{1}, std::size_t{1000}, std::size_t{512 * 2500 + 300},
                        std::size_t{1024000 + 7}}) {
    SCOPED_TRACE(n);
    const Bytes data = imagetest::RandomBytes(n, 5);
    Bytes raw = Header(false);
    raw.insert(raw.end(), data.begin(), data.end());
    for (bool stream : {false, true}) {
      imagetest::ImageScene local;
      // A file standing in for the device: it takes a tail of any length.
      MemoryEntry& dev = local.storage().AddDevice(kTarget, Bytes(n + 8192, 0xCC));
      dev.alignedOnly = false;
      ImageRun run;
      if (stream) {
        local.storage().SetStandardInput(raw).maxReadSize = 4000;
        run = imagetest::RunCloneImage('F', "-", true, 5);
      } else {
        local.storage().AddFile(kImage, raw);
        run = imagetest::RunCloneImage('F', kImage, true, 5);
      }
      ASSERT_EQ(run.result, CLONE_OK) << stream << ": " << run.failure;
      EXPECT_TRUE(std::equal(data.begin(), data.end(), dev.data.begin())) << stream;
      EXPECT_TRUE(AllAre(dev.data, n, dev.data.size(), 0xCC)) << stream;
    }
  }
}

// A plain file standing in for a device is saved to its last byte; a device
// whose length is no whole number of its sectors is saved in whole sectors,
// and the result says how much was left out.
TEST_F(ImageHostile, SaveOfASourceThatIsNoWholeNumberOfSectors) {
  struct Case {
    const char* what;
    bool file;
    std::size_t bytes;
    std::int64_t partitionLength;  // -1: the device's size
    std::vector<std::uint64_t> blocks;
    const char* cause;
  } cases[] = {
      {"a plain file of 1,000 bytes", true, 1000, -1, {1000}, ""},
      {"a plain file of 1,024,300 bytes", true, 1024300, -1, {102400, 921900}, ""},
      {"a device whose partition ends 300 bytes into a sector", false, 1024512, 1024300,
       {102400, 921600},
       "The last 300 bytes of the source-device are no whole sector and were not saved!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    imagetest::ImageScene local;
    State().language = kEnglish;
    const Bytes data = imagetest::RandomBytes(c.bytes, 6);
    if (c.file) {
      local.storage().AddFile(kSource, data);
    } else {
      local.storage().AddDevice(kSource, data).partition = imagetest::PartitionOf(c.partitionLength);
    }
    const ImageRun run = imagetest::RunCloneImage('E', kImage, false, 1);
    ASSERT_EQ(run.result, CLONE_OK) << run.failure;
    EXPECT_EQ(run.failure, c.cause);
    const Bytes saved = local.storage().Contents(kImage);
    std::vector<std::uint64_t> sizes;
    for (const auto& b : imagetest::ParseBlocks(saved, nullptr))
      sizes.push_back(b.record.uncompressedSize);
    EXPECT_EQ(sizes, c.blocks);

    std::uint64_t total = 0;
    for (std::uint64_t size : sizes) total += size;
    MemoryEntry& target = local.storage().AddDevice(kTarget, total);
    // A file standing in for the device takes a last block of any length.
    target.alignedOnly = !c.file;
    ASSERT_EQ(imagetest::RunCloneImage('F', kImage, true, 5).result, CLONE_OK);
    EXPECT_TRUE(target.data ==
                Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(total)));
  }
}

// A save that stops early ends its stream with the mark of a stopped save:
// whatever stopped it, the receiving restore fails saying the image is
// incomplete and how much it wrote, and the check calls it incomplete.
TEST_F(ImageHostile, AStreamSaveThatStopsEarlyIsNeverRestoredAsWhole) {
  enum class Stop { kAbort, kReadError, kSourceEnds };
  struct Case { const char* what; Stop stop; } cases[] = {
      {"the user's abort", Stop::kAbort},
      {"a failed device read", Stop::kReadError},
      {"a device that ends early", Stop::kSourceEnds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    imagetest::ImageScene local;
    State().language = kEnglish;
    MemoryEntry& dev = local.storage().AddDevice(kSource, source);
    if (c.stop == Stop::kAbort)
      local.onRead = [](const std::string& path, int n) {
        if (path == kSource && n == 4) State().abortRequested = 1;
      };
    if (c.stop == Stop::kReadError) dev.Fault(MemoryFault::ReadError(3 * 102400));
    // The partition record says more than the device holds.
    if (c.stop == Stop::kSourceEnds) dev.partition = imagetest::PartitionOf(4 * 1048576);
    const ImageRun saved = imagetest::RunCloneImage('E', "-", false, 1);
    EXPECT_NE(saved.result, CLONE_OK);
    const Bytes sent = local.storage().StandardOutput();
    Bytes blocks;
    ASSERT_TRUE(imagetest::EndsWithStoppedSaveMark(sent, &blocks));
    bool whole = false;
    const std::size_t count = imagetest::ParseBlocks(blocks, &whole).size();
    EXPECT_TRUE(whole);
    State().abortRequested = 0;

    local.storage().SetStandardInput(sent).maxReadSize = 500;
    MemoryEntry& target = local.storage().AddDevice(kTarget, source.size());
    const ImageRun run = imagetest::RunCloneImage('F', "-", true, 5);
    EXPECT_EQ(run.result, CLONE_FAILED);
    const std::uint64_t written = count * 102400ull;
    EXPECT_EQ(run.failure, "The image is incomplete: the save that made it stopped early. " +
                               std::to_string(written) +
                               " bytes of it were written to the target-device!\n"
                               "(standard input)");
    EXPECT_TRUE(std::equal(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(written),
                           target.data.begin()));

    local.storage().SetStandardInput(sent).maxReadSize = 500;
    PlatformPrompts prompts;
    Physical_Drive_Clone engine(prompts);
    const ImageCheckReport report = CheckImageFile(engine.ImageCodec(), "-", 1);
    EXPECT_EQ(report.result, CLONE_FAILED);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].block, count + 1);
    EXPECT_EQ(report.problems[0].what,
              "the mark of a save that stopped early: the image is incomplete");
  }
}

// The blocks an abort keeps are marked before the file takes its name: the
// check and a restore of NAME.incomplete both say it is incomplete.
TEST_F(ImageHostile, TheBlocksKeptAfterAnAbortRestoreAsIncomplete) {
  State().language = kGerman;
  os.storage().AddDevice(kSource, source);
  os.onRead = [](const std::string& path, int n) {
    if (path == kSource && n == 3) State().abortRequested = 1;
  };
  EXPECT_EQ(imagetest::RunCloneImage('E', "C:\\img.bvf", false, 1).result,
            CLONE_ERROR_ABORTED_BY_USER);
  State().abortRequested = 0;
  os.onRead = nullptr;
  const Bytes kept = os.storage().Contents("C:\\img.bvf.incomplete");
  ASSERT_TRUE(imagetest::EndsWithStoppedSaveMark(kept));
  const ImageCheckReport report = Check(kept);
  EXPECT_EQ(report.result, CLONE_FAILED);
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_EQ(report.problems[0].what,
            "die Marke einer vorzeitig beendeten Sicherung: das Abbild ist unvollständig");
  EXPECT_EQ(report.problems[0].fileOffset, kept.size() - kStoppedSaveMarkSize);
  MemoryEntry& dev = Target();
  const ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
  EXPECT_EQ(run.result, CLONE_FAILED);
  EXPECT_EQ(run.failure, "Das Abbild ist unvollständig: seine Sicherung wurde vorzeitig beendet. "
                         "307200 Bytes daraus wurden auf das Ziel-Laufwerk geschrieben!\n"
                         "C:\\in.bvf");
  EXPECT_TRUE(std::equal(source.begin(), source.begin() + 307200, dev.data.begin()));
  EXPECT_TRUE(AllAre(dev.data, 307200, dev.data.size(), 0xCC));
}

// More than one block ending in a full 102,400-byte one: the image was cut
// at a block boundary, since every such image ends in a remainder of at
// least 921,600 bytes. Other endings are left alone.
TEST_F(ImageHostile, AnImageCutAtABlockBoundaryIsIncomplete) {
  const std::vector<Block> whole = BlocksOf(image);
  const Block full{true, 102400, Compressed(Bytes(102400, 7))};
  const Block small{true, 512, Compressed(Bytes(512, 7))};
  Block broken = whole[1];
  broken.data[broken.data.size() / 2] ^= 0xFF;
  struct Case {
    const char* what;
    std::vector<Block> blocks;
    bool incomplete;
    const char* also;  // a second line of the cause
  } cases[] = {
      {"three of seventeen blocks", {whole[0], whole[1], whole[2]}, true, ""},
      {"three blocks, one of them damaged", {whole[0], broken, whole[2]}, true,
       "\n1 blocks of the image were damaged and were written as zeros!"},
      {"two full blocks", {full, full}, true, ""},
      {"one full block: a device of 102,400 bytes", {full}, false, ""},
      {"a full block, then a smaller one", {full, small}, false, ""},
      {"the whole image", whole, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = ImageOf(c.blocks);
    std::uint64_t deviceBytes = 0;
    for (const Block& b : c.blocks) deviceBytes += b.uncompressedSize;
    for (bool stream : {false, true}) {
      imagetest::ImageScene local;
      State().language = kEnglish;
      MemoryEntry& dev = local.storage().AddDevice(kTarget, Bytes(2560000, 0xCC));
      ImageRun run;
      if (stream) {
        local.storage().SetStandardInput(bytes).maxReadSize = 3000;
        run = imagetest::RunCloneImage('F', "-", true, 5);
      } else {
        local.storage().AddFile(kImage, bytes);
        run = imagetest::RunCloneImage('F', kImage, true, 5);
      }
      if (!c.incomplete) {
        EXPECT_EQ(run.result, CLONE_OK) << stream << ": " << run.failure;
        continue;
      }
      EXPECT_EQ(run.result, CLONE_FAILED) << stream;
      EXPECT_EQ(run.failure, "The image is incomplete: the save that made it stopped early. " +
                                 std::to_string(deviceBytes) +
                                 " bytes of it were written to the target-device!" + c.also +
                                 "\n" + (stream ? "(standard input)" : kImage))
          << stream;
      EXPECT_NE(dev.data, Bytes(2560000, 0xCC)) << stream << ": what it holds is written";
    }
    State().language = kEnglish;
    const ImageCheckReport report = Check(bytes);
    if (!c.incomplete) {
      EXPECT_EQ(report.result, CLONE_OK);
      continue;
    }
    EXPECT_EQ(report.result, CLONE_FAILED);
    ASSERT_EQ(report.problems.size(), *c.also ? 2u : 1u);
    EXPECT_EQ(report.problems.back().block, c.blocks.size() + 1);
    EXPECT_EQ(report.problems.back().fileOffset, bytes.size());
    EXPECT_NE(FormatImageCheck(kImage, report)
                  .find("Block " + std::to_string(c.blocks.size() + 1) + " at byte " +
                        std::to_string(bytes.size()) +
                        ": missing: the image ends after a full block of 102400 bytes, so its "
                        "save stopped early\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

// A file cut inside a block's data ends there: the check tells that block
// alone, not a missing block after it as well, whether the cut block was a
// full one or the remainder; a restore cut inside a full block fails as an
// image that ends early, saying how much it wrote.
TEST_F(ImageHostile, AnImageCutInsideABlockIsToldOnceAndFailsItsRestore) {
  const Block full{true, 102400, Compressed(Bytes(102400, 7))};
  const Block rest{true, 1024000, Compressed(Bytes(1024000, 9))};
  struct Case {
    const char* what;
    std::size_t cutBlock;  // index of the block whose data are cut in half
  } cases[] = {{"cut inside a full block", 1}, {"cut inside the remainder", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Block> blocks = {full, full, rest};
    const auto end = blocks.begin() + static_cast<std::ptrdiff_t>(c.cutBlock) + 1;
    Bytes bytes = ImageOf({blocks.begin(), end});
    const std::size_t cutBlockStart =
        bytes.size() - blocks[c.cutBlock].data.size() - kBlockRecordSize;
    bytes.resize(bytes.size() - blocks[c.cutBlock].data.size() / 2);
    std::uint64_t deviceBytes = 0;
    for (std::size_t i = 0; i <= c.cutBlock; ++i) deviceBytes += blocks[i].uncompressedSize;

    State().language = kEnglish;
    const ImageCheckReport report = Check(bytes);
    EXPECT_EQ(report.result, CLONE_FAILED);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].block, c.cutBlock + 1);
    EXPECT_EQ(report.problems[0].fileOffset, cutBlockStart);
    // (A cut remainder restores as a damaged block alone: see the restore's
    // own tests.)
    if (c.cutBlock != 1) continue;

    imagetest::ImageScene local;
    State().language = kEnglish;
    MemoryEntry& dev = local.storage().AddDevice(kTarget, Bytes(2560000, 0xCC));
    local.storage().AddFile(kImage, bytes);
    const ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(run.result, CLONE_FAILED);
    EXPECT_EQ(run.failure, "The image is incomplete: the save that made it stopped early. " +
                               std::to_string(deviceBytes) +
                               " bytes of it were written to the target-device!\n"
                               "1 blocks of the image were damaged and were written as zeros!\n" +
                               std::string(kImage));
    EXPECT_TRUE(AllAre(dev.data, 0, 102400, 7));
  }
}

}  // namespace
}  // namespace bv
