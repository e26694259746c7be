// Images through pipes, on the scripted platform with the real bzip2: a save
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
#include "platform/scripted/ScriptedPlatform.h"
#include "tests/unit/image_test_support.h"
#include "tests/unit/scoped_scripted_platform.h"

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
    imagetest::InstallRealBzip2(*os);
    State().language = kEnglish;
  }
  // Standard input holding `bytes`, delivered `chunk` bytes per read.
  void Input(const Bytes& bytes, std::uint32_t chunk = 1000) {
    os->ResetStandardStreams();
    os->AddFile("<stdin>", bytes).maxReadSize = chunk;
  }
  ScriptedDevice& Target(std::size_t size) {
    ScriptedDevice& d = os->AddDevice(kTarget, size);
    std::fill(d.data.begin(), d.data.end(), 0xCC);
    return d;
  }
  imagetest::ImageRun Restore() { return imagetest::RunCloneImage('F', "-", true, 5); }

  ScopedScriptedPlatform os;
  Bytes source;
  Bytes image;
};

TEST_F(ImageStream, SaveWritesTheFileImageByteForByteToStandardOutput) {
  os->AddDevice("\\\\.\\E:", source.size()).data = source;
  const imagetest::ImageRun run = imagetest::RunCloneImage('E', "-", false, 1);
  ASSERT_EQ(run.result, CLONE_OK) << run.failure;
  ASSERT_NE(os->Find("<stdout>"), nullptr);
  EXPECT_TRUE(os->Find("<stdout>")->data == image);
  // No file of any name was made, moved or removed for it.
  EXPECT_TRUE(os->moves.empty());
  EXPECT_TRUE(os->deletedFiles.empty());
  for (const OpenRecord& o : os->opens) EXPECT_EQ(o.path.find('-'), std::string::npos) << o.path;
}

TEST_F(ImageStream, RestoreFromShortReadsEqualsTheSource) {
  for (std::uint32_t chunk : {1u, 13u, 4096u, 0u}) {
    ScriptedDevice& dev = Target(source.size());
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
  ScriptedDevice& dev = Target(room);
  Input(image, 777);
  const imagetest::ImageRun run = Restore();
  EXPECT_EQ(run.result, CLONE_ERROR_SRC_NO_DST);
  EXPECT_NE(run.failure.find("The image holds 1126400 bytes, the target-device only 1029000 bytes!"),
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
    ScriptedDevice& dev = Target(source.size());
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
  os->AddDevice("\\\\.\\E:", source.size()).data = source;
  PlatformPrompts prompts;
  Physical_Drive_Clone engine(prompts, 1, true);
  const JobOutcome outcome = engine.CloneImage('E', "-", false, ImageLayout::kBlocks);
  EXPECT_EQ(outcome.result, CLONE_FAILED);
  EXPECT_NE(outcome.cause.find("cannot be read back"), std::string::npos) << outcome.cause;
  EXPECT_EQ(os->Find("<stdout>"), nullptr);
}

}  // namespace
}  // namespace bv
