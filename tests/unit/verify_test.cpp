// Reading back after a copy, a save and a restore: all equal says so; a
// medium that loses what it was given fails the job at the first difference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/Physical_Drive_Clone.h"
#include "core/CloneState.h"
#include "frontend/PlatformPrompts.h"
#include "platform/memory/MemoryStorage.h"
#include "tests/unit/image_scene.h"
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
      imagetest::ImageScene os;
      const Bytes source = Source();
      if (c.job == 0) {
        // The copy's devices.
        os->AddDevice(kDiskE, source.size()).data = source;
        os->AddDevice(kDiskF, source.size()).loseWritesFrom = c.lostFrom;
      } else {
        // The save's and the restore's.
        os.storage().AddDevice(kDiskE, source);
        MemoryEntry& target = os.storage().AddDevice(kDiskF, source.size());
        const MemoryFault lost = MemoryFault::LostWrite(static_cast<std::uint64_t>(c.lostFrom));
        if (c.job == 2) {
          os.storage().AddFile(kImage, imagetest::MakeImage(source));
          if (c.lostFrom >= 0) target.Fault(lost);
        } else if (c.lostFrom >= 0) {
          os.storage().onCreateUnique = [lost](MemoryEntry& file) { file.Fault(lost); };
        }
      }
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
    imagetest::ImageScene os;
    const Bytes source = Source();
    os.storage().AddDevice(kDiskE, source);
    os.storage().AddFile(kImage, Bytes(100, 7));
    // The read-back opens the device again to read it unbuffered.
    os.onOpenDevice = [](const std::string&, DevicePurpose purpose) {
      if (purpose == DevicePurpose::kCopySource) State().abortRequested.store(1);
    };
    PlatformPrompts prompts;
    Physical_Drive_Clone engine(prompts, threads, true);
    const JobOutcome o = engine.CloneImage('E', kImage, false);
    EXPECT_EQ(o.result, CLONE_ERROR_ABORTED_BY_USER);
    EXPECT_EQ(o.cause, "The image is whole but was not read back; it is kept in C:\\v.bvf.unverified");
    EXPECT_EQ(os.storage().Contents(kImage), Bytes(100, 7)) << "the earlier image stays";
    ASSERT_NE(os.storage().Find(std::string(kImage) + ".unverified"), nullptr);
    EXPECT_EQ(os.storage().Contents(std::string(kImage) + ".unverified"),
              imagetest::MakeImage(source));
  }
}

}  // namespace
}  // namespace bv
