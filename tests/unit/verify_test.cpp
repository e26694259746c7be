// Reading back after a copy, a save and a restore: all equal says so; a
// medium that loses what it was given fails the job at the first difference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/Physical_Drive_Clone.h"
#include "core/CloneState.h"
#include "frontend/PlatformPrompts.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "tests/unit/scoped_scripted_platform.h"
#include "tests/unit/image_test_support.h"

namespace bv {
namespace {

using Bytes = std::vector<std::uint8_t>;

const char kDiskE[] = "\\\\.\\E:";
const char kDiskF[] = "\\\\.\\F:";
const char kImage[] = "C:\\v.bvf";

Bytes Source() {
  Bytes data = imagetest::RandomBytes(1024000, 5);
  const Bytes text = imagetest::CompressibleBytes(1536000);
  data.insert(data.end(), text.begin(), text.end());
  return data;  // 2,560,000 bytes: 5,000 sectors
}

TEST(Verify, CopySaveAndRestoreReadBackWhatTheyWrote) {
  struct Case {
    const char* what;
    int job;                   // 0 copy, 1 save, 2 restore
    std::int64_t lostFrom;     // -1: an honest medium
    CloneResult result;
    std::string cause;
  } cases[] = {
      {"copy", 0, -1, CLONE_OK, "Verified: all 2560000 bytes match the source"},
      {"copy onto a medium that loses bytes", 0, 1500000, CLONE_FAILED,
       "Verification failed: the first difference is at byte 1500000\n\\\\.\\F:"},
      {"restore", 2, -1, CLONE_OK, "Verified: all 2560000 bytes match the source"},
      {"restore onto a medium that loses bytes", 2, 2047000, CLONE_FAILED,
       "Verification failed: the first difference is at byte 2047000\n\\\\.\\F:"},
      {"save", 1, -1, CLONE_OK, "Verified: all 2560000 bytes match the source"},
      {"save onto a medium that loses bytes", 1, 200000, CLONE_FAILED, ""},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
      ScopedScriptedPlatform os;
      imagetest::InstallRealBzip2(*os);
      State().language = kEnglish;
      const Bytes source = Source();
      os->AddDevice(kDiskE, source.size()).data = source;
      ScriptedDevice& target = os->AddDevice(kDiskF, source.size());
      if (c.job == 2) os->AddFile(kImage, imagetest::MakeImage(source));
      if (c.job == 1)
        os->onUniqueFile = [&](ScriptedDevice& file) { file.loseWritesFrom = c.lostFrom; };
      else
        target.loseWritesFrom = c.lostFrom;
      PlatformPrompts prompts;
      Physical_Drive_Clone engine(prompts, threads, true);
      const JobOutcome o = c.job == 0   ? engine.CloneDevice('E', 'F')
                           : c.job == 1 ? engine.CloneImage('E', kImage, false)
                                        : engine.CloneImage('F', kImage, true);
      EXPECT_EQ(o.result, c.result) << o.cause;
      EXPECT_EQ(o.verified, c.result == CLONE_OK);
      if (!c.cause.empty()) {
        EXPECT_EQ(o.cause, c.cause);
      } else {
        EXPECT_EQ(o.cause.rfind("Verification failed: the first difference is at byte ", 0), 0u)
            << o.cause;
      }
    }
  }
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

// An abort while a save reads its image back: the image is whole, so it is
// kept, under a name that says it was not read back, and the job is aborted.
TEST(Verify, AnAbortWhileASaveReadsBackKeepsTheWholeImageAsUnverified) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    ScopedScriptedPlatform os;
    imagetest::InstallRealBzip2(*os);
    State().language = kEnglish;
    const Bytes source = Source();
    os->AddDevice(kDiskE, source.size()).data = source;
    ScriptedDevice& old = os->AddFile(kImage, Bytes(100, 7));
    // The save never reads its own image: the first read of it is the
    // read-back.
    os->onRead = [](const std::string& path, int) {
      if (path == "C:\\V.BVF.PARTIAL") State().abortRequested.store(1);
    };
    PlatformPrompts prompts;
    Physical_Drive_Clone engine(prompts, threads, true);
    const JobOutcome o = engine.CloneImage('E', kImage, false);
    EXPECT_EQ(o.result, CLONE_ERROR_ABORTED_BY_USER);
    EXPECT_EQ(o.cause, "The image is whole but was not read back; it is kept in C:\\v.bvf.unverified");
    EXPECT_EQ(old.data, Bytes(100, 7)) << "the earlier image stays";
    ScriptedDevice* kept = os->Find(std::string(kImage) + ".unverified");
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->exists);
    EXPECT_EQ(kept->data, imagetest::MakeImage(source));
  }
}

}  // namespace
}  // namespace bv
