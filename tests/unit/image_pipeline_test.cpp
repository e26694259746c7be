// Save and restore on several threads against one thread: the same image
// bytes, the same trace and log, the same result and cause at a fault, and
// an abort that keeps whole blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "core/CloneState.h"
#include "control/Physical_Drive_Clone.h"
#include "frontend/PlatformPrompts.h"
#include "image/ImageFormat.h"
#include "platform/memory/MemoryStorage.h"
#include "tests/unit/image_scene.h"
#include "tests/unit/image_test_support.h"

namespace bv {
namespace {

using Bytes = std::vector<std::uint8_t>;

const char kVolumeE[] = "\\\\.\\E:";
const char kVolumeF[] = "\\\\.\\F:";
const char kImage[] = "C:\\img.bvf";

// Random, zero and text-like stretches, 4,999,680 bytes (9,765 sectors) in all: whole
// requests of ten blocks, zero blocks, and a remainder block at the end.
Bytes MixedSource() {
  Bytes data = imagetest::RandomBytes(1500000, 21);
  data.resize(data.size() + 1331200, 0);
  const Bytes text = imagetest::CompressibleBytes(4999680 - data.size());
  data.insert(data.end(), text.begin(), text.end());
  return data;
}

struct JobRun {
  CloneResult result;
  std::string cause;
  Bytes image;         // under the final name (empty when none)
  Bytes device;        // the restore's target
  std::string trace;
  std::vector<std::string> log;
  bool incomplete = false;
};

// One save of `source` as E: with `threads` threads on a fresh platform;
// `arrange` may add faults.
JobRun Save(const Bytes& source, unsigned threads,
         const std::function<void(imagetest::ImageScene&, MemoryEntry&)>& arrange = nullptr) {
  imagetest::ImageScene os;
  MemoryEntry& dev = os.storage().AddDevice(kVolumeE, source);
  if (arrange) arrange(os, dev);
  PlatformPrompts prompts;
  Physical_Drive_Clone engine(prompts, threads);
  const JobOutcome outcome = engine.CloneImage('E', kImage, false, ImageLayout::kBlocks);
  JobRun run;
  run.result = outcome.result;
  run.cause = outcome.cause;
  run.image = os.storage().Contents(kImage);
  if (os.storage().Find(std::string(kImage) + ".incomplete")) {
    run.incomplete = true;
    run.image = os.storage().Contents(std::string(kImage) + ".incomplete");
  }
  run.trace = os->out;
  run.log = imagetest::LogLines();
  return run;
}

JobRun Restore(const Bytes& image, std::size_t deviceSize, unsigned threads,
            const std::function<void(imagetest::ImageScene&, MemoryEntry&)>& arrange = nullptr) {
  imagetest::ImageScene os;
  MemoryEntry& dev = os.storage().AddDevice(kVolumeF, Bytes(deviceSize, 0xCC));
  os.storage().AddFile(kImage, image);
  if (arrange) arrange(os, dev);
  PlatformPrompts prompts;
  Physical_Drive_Clone engine(prompts, threads);
  const JobOutcome outcome = engine.CloneImage('F', kImage, true);
  JobRun run;
  run.result = outcome.result;
  run.cause = outcome.cause;
  run.device = dev.data;
  run.trace = os->out;
  run.log = imagetest::LogLines();
  return run;
}

// `deviceUpTo`: where a restore's failed write lies; writes that were
// already going past it may have landed with threads, so only the bytes
// before it are compared.
void ExpectSameRun(const JobRun& one, const JobRun& many, unsigned threads,
                   std::size_t deviceUpTo = static_cast<std::size_t>(-1)) {
  SCOPED_TRACE(testing::Message() << threads << " threads");
  EXPECT_EQ(many.result, one.result);
  EXPECT_EQ(many.cause, one.cause);
  EXPECT_TRUE(many.image == one.image);
  if (deviceUpTo >= one.device.size()) {
    EXPECT_TRUE(many.device == one.device);
  } else {
    ASSERT_EQ(many.device.size(), one.device.size());
    EXPECT_TRUE(std::equal(one.device.begin(), one.device.begin() + deviceUpTo,
                           many.device.begin()));
  }
  EXPECT_EQ(many.trace, one.trace);
  EXPECT_EQ(many.log, one.log);
  EXPECT_EQ(many.incomplete, one.incomplete);
}

TEST(ImagePipeline, EveryThreadCountWritesTheSameImageTraceAndLog) {
  const Bytes source = MixedSource();
  const JobRun one = Save(source, 1);
  ASSERT_EQ(one.result, CLONE_OK) << one.cause;
  // The layout of the format: 102,400-byte blocks, then the remainder.
  bool complete = false;
  std::vector<imagetest::ParsedBlock> blocks = imagetest::ParseBlocks(one.image, &complete);
  ASSERT_TRUE(complete);
  ASSERT_EQ(blocks.size(), 39u + 1u);
  EXPECT_EQ(blocks.back().record.uncompressedSize, 4999680u - 39u * 102400u);
  for (unsigned threads : {2u, 3u, 8u}) ExpectSameRun(one, Save(source, threads), threads);
  // And the restore of it, on any number of threads, gives the source back.
  const JobRun back = Restore(one.image, source.size(), 1);
  ASSERT_EQ(back.result, CLONE_OK) << back.cause;
  EXPECT_TRUE(back.device == source);
  for (unsigned threads : {2u, 8u})
    ExpectSameRun(back, Restore(one.image, source.size(), threads), threads);
}

TEST(ImagePipeline, ABadPlaceOnTheSourceEndsEveryThreadCountAlike) {
  const Bytes source = MixedSource();
  // Inside the fourteenth block: inside the second request of ten blocks.
  for (std::int64_t bad : {13 * 102400 + 5000, 20 * 102400, 4096000 + 512}) {
    SCOPED_TRACE(bad);
    auto arrange = [bad](imagetest::ImageScene&, MemoryEntry& d) {
      d.Fault(MemoryFault::ReadError(static_cast<std::uint64_t>(bad)));
    };
    const JobRun one = Save(source, 1, arrange);
    EXPECT_EQ(one.result, CLONE_FAILED);
    EXPECT_NE(one.cause.find("Error while reading the source-device! (17)"), std::string::npos)
        << one.cause;
    EXPECT_TRUE(one.image.empty()) << "nothing under the final name";
    for (unsigned threads : {2u, 8u}) ExpectSameRun(one, Save(source, threads, arrange), threads);
  }
}

// With threads the device is read several requests at once, each planned as
// if the one before it delivered in full: a source that ends early is saved
// as one reader saves it.
TEST(ImagePipeline, ASourceThatEndsEarlyEndsEveryThreadCountAlike) {
  const Bytes source = MixedSource();
  for (std::uint64_t end : {2 * 1024000 + 307200 + 4096, 3 * 1024000}) {
    SCOPED_TRACE(end);
    auto arrange = [end](imagetest::ImageScene&, MemoryEntry& d) {
      d.Fault(MemoryFault::ShortRead(end));
    };
    const JobRun one = Save(source, 1, arrange);
    EXPECT_EQ(one.result, CLONE_FAILED);
    EXPECT_NE(one.cause.find(std::to_string(end)), std::string::npos) << one.cause;
    for (unsigned threads : {2u, 8u}) ExpectSameRun(one, Save(source, threads, arrange), threads);
  }
}

TEST(ImagePipeline, DamagedBlocksAndFailedWritesOfARestoreAreAlikeForEveryThreadCount) {
  const Bytes source = MixedSource();
  Bytes image = Save(source, 1).image;
  std::vector<imagetest::ParsedBlock> blocks = imagetest::ParseBlocks(image, nullptr);
  ASSERT_GT(blocks.size(), 20u);
  Bytes damaged = image;
  damaged[blocks[3].dataOffset + 40] ^= 0xFF;   // a random block
  damaged[blocks[17].dataOffset + 10] ^= 0xFF;  // a zero block's stream
  const JobRun one = Restore(damaged, source.size(), 1);
  EXPECT_EQ(one.result, CLONE_FAILED);
  EXPECT_EQ(one.cause, "2 blocks of the image were damaged and were written as zeros!");
  for (unsigned threads : {2u, 8u})
    ExpectSameRun(one, Restore(damaged, source.size(), threads), threads);

  auto badWrite = [](imagetest::ImageScene&, MemoryEntry& d) {
    d.Fault(MemoryFault::WriteError(2500000));
  };
  const JobRun failed = Restore(image, source.size(), 1, badWrite);
  EXPECT_EQ(failed.result, CLONE_FAILED);
  for (unsigned threads : {2u, 8u})
    ExpectSameRun(failed, Restore(image, source.size(), threads, badWrite), threads, 2500000);
}

TEST(ImagePipeline, AnAbortFromAnotherThreadKeepsWholeBlocksOnly) {
  const Bytes source = MixedSource();
  const Bytes whole = Save(source, 1).image;
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    std::atomic<bool> go{false};
    std::thread other;
    JobRun run = Save(source, threads, [&](imagetest::ImageScene& scene, MemoryEntry&) {
      scene.onRead = [&](const std::string&, int n) {
        // Another thread asks, as the progress window's does; the read goes
        // on once the request is there, so that it comes mid-job.
        if (n == 3 && !go.exchange(true)) {
          other = std::thread([] { State().abortRequested.store(1); });
          other.join();
        }
      };
    });
    if (other.joinable()) other.join();
    EXPECT_EQ(run.result, CLONE_ERROR_ABORTED_BY_USER);
    EXPECT_TRUE(run.incomplete);
    // Whole blocks, then the mark that tells a reader the save stopped.
    Bytes blocks;
    ASSERT_TRUE(imagetest::EndsWithStoppedSaveMark(run.image, &blocks));
    bool complete = false;
    const auto kept = imagetest::ParseBlocks(blocks, &complete);
    EXPECT_TRUE(complete) << "the kept image ends after a whole block";
    EXPECT_LT(blocks.size(), whole.size());
    EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), whole.begin()))
        << "the blocks kept are those of the whole image";
  }
}

}  // namespace
}  // namespace bv
