// Images through pipes, on storage in memory with the real bzip2: a save
// to standard output, a restore and a check from standard input whose reads
// come short, as a pipe's do.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/Physical_Drive_Clone.h"
#include "core/CloneState.h"
#include "frontend/PlatformPrompts.h"
#include "image/ImageCheck.h"
#include "platform/memory/MemoryStorage.h"
#include "tests/unit/image_test_support.h"
#include "tests/unit/image_scene.h"

namespace bv {
namespace {

using Bytes = std::vector<std::uint8_t>;

const char kTarget[] = "\\\\.\\F:";

class ImageStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // Text-like and random parts: blocks of both kinds of size.
    source = imagetest::CompressibleBytes(1536000);
    const Bytes noise = imagetest::RandomBytes(1024000, 7);
    source.insert(source.end(), noise.begin(), noise.end());
    image = imagetest::MakeImage(source);
    ASSERT_FALSE(image.empty());
    // (The image's own scene reset the shared state when it went.)
    imagetest::InstallRealBzip2(*os);
    State().language = kEnglish;
  }
  // Standard input holding `bytes`, delivered `chunk` bytes per read.
  void Input(const Bytes& bytes, std::uint32_t chunk = 1000) {
    os.storage().SetStandardInput(bytes).maxReadSize = chunk;
  }
  MemoryEntry& Target(std::size_t size) {
    return os.storage().AddDevice(kTarget, Bytes(size, 0xCC));
  }
  imagetest::ImageRun Restore() { return imagetest::RunCloneImage('F', "-", true, 5); }

  imagetest::ImageScene os;
  Bytes source;
  Bytes image;
};

TEST_F(ImageStream, SaveWritesTheFileImageByteForByteToStandardOutput) {
  os.storage().AddDevice("\\\\.\\E:", source);
  const std::vector<std::string> before = os.storage().Names();
  const imagetest::ImageRun run = imagetest::RunCloneImage('E', "-", false, 1);
  ASSERT_EQ(run.result, CLONE_OK) << run.failure;
  EXPECT_TRUE(os.storage().StandardOutput() == image);
  // No file of any name was made, moved or removed for it.
  std::vector<std::string> after = os.storage().Names();
  after.erase(std::remove(after.begin(), after.end(), os.storage().StandardOutputEntry().name),
              after.end());
  EXPECT_EQ(after, before);
}

TEST_F(ImageStream, RestoreFromShortReadsEqualsTheSource) {
  for (std::uint32_t chunk : {1u, 13u, 4096u, 0u}) {
    MemoryEntry& dev = Target(source.size());
    Input(image, chunk);
    const imagetest::ImageRun run = Restore();
    ASSERT_EQ(run.result, CLONE_OK) << chunk << ": " << run.failure;
    EXPECT_TRUE(dev.data == source) << chunk;
  }
}

// A stream cannot be measured first: the block that would not fit ends the
// restore before any of it is written, with both sizes.
TEST_F(ImageStream, RestoreOntoATooSmallDeviceStopsBeforeTheBlockThatWouldNotFit) {
  const std::size_t room = 1024000 + 5000;  // ten full blocks and a little
  MemoryEntry& dev = Target(room);
  Input(image, 777);
  const imagetest::ImageRun run = Restore();
  EXPECT_EQ(run.result, CLONE_ERROR_SRC_NO_DST);
  EXPECT_NE(run.failure.find("The image holds at least 1126400 bytes, the target-device only 1029000 bytes!"),
            std::string::npos)
      << run.failure;
  // What fitted is on the device; the rest of it was never touched.
  EXPECT_TRUE(std::equal(source.begin(), source.begin() + 1024000, dev.data.begin()));
  EXPECT_TRUE(std::all_of(dev.data.begin() + 1024000, dev.data.end(),
                          [](std::uint8_t b) { return b == 0xCC; }));
}

TEST_F(ImageStream, AStreamThatEndsInsideABlockFailsNamingTheBlock) {
  const std::vector<imagetest::ParsedBlock> blocks = imagetest::ParseBlocks(image, nullptr);
  ASSERT_GT(blocks.size(), 4u);
  struct Case { const char* what; std::size_t cut; } cases[] = {
      {"inside the record of block 4", blocks[3].dataOffset - 10},
      {"inside the data of block 4", blocks[3].dataOffset + 10},
  };
  for (const Case& c : cases) {
    MemoryEntry& dev = Target(source.size());
    Input(Bytes(image.begin(), image.begin() + static_cast<long>(c.cut)), 500);
    const imagetest::ImageRun run = Restore();
    EXPECT_EQ(run.result, CLONE_FAILED) << c.what;
    EXPECT_NE(run.failure.find("The image on standard input ends inside block 4: the stream "
                               "was closed early!"),
              std::string::npos)
        << c.what << ": " << run.failure;
    // The three whole blocks are there; nothing of the fourth.
    EXPECT_TRUE(std::equal(source.begin(), source.begin() + 307200, dev.data.begin())) << c.what;
    EXPECT_EQ(dev.data[307200], 0xCC) << c.what;
  }
}

TEST_F(ImageStream, CheckReadsStandardInputAndNamesTheBrokenBlock) {
  // The engine's construction loads the decoder, as the check command's does.
  PlatformPrompts prompts;
  Physical_Drive_Clone engine(prompts);
  Input(image, 333);
  ImageCheckReport sound = CheckImageFile(engine.ImageCodec(), "-", 2);
  EXPECT_EQ(sound.result, CLONE_OK);
  EXPECT_EQ(sound.fileBytes, image.size());
  EXPECT_EQ(sound.deviceBytes, source.size());

  const std::vector<imagetest::ParsedBlock> blocks = imagetest::ParseBlocks(image, nullptr);
  Bytes damaged = image;
  damaged[blocks[2].dataOffset + 40] ^= 0xFF;
  Input(damaged, 333);
  ImageCheckReport broken = CheckImageFile(engine.ImageCodec(), "-", 2);
  EXPECT_EQ(broken.result, CLONE_FAILED);
  ASSERT_EQ(broken.problems.size(), 1u);
  EXPECT_EQ(broken.problems[0].block, 3u);
}

TEST_F(ImageStream, VerifyOfAStreamIsRefusedBeforeAnythingIsOpened) {
  os.storage().AddDevice("\\\\.\\E:", source);
  PlatformPrompts prompts;
  Physical_Drive_Clone engine(prompts, 1, true);
  const JobOutcome outcome = engine.CloneImage('E', "-", false, ImageLayout::kBlocks);
  EXPECT_EQ(outcome.result, CLONE_FAILED);
  EXPECT_NE(outcome.cause.find("cannot be read back"), std::string::npos) << outcome.cause;
  EXPECT_TRUE(os.storage().StandardOutput().empty());
}

}  // namespace
}  // namespace bv
