// Reading back after a copy, a save and a restore: all equal says so; a
// medium that loses what it was given fails the job at the first difference.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "control/Physical_Drive_Clone.h"
#include "core/CloneState.h"
#include "frontend/PlatformPrompts.h"
#include "device/Verify.h"
#include "platform/memory/MemoryStorage.h"
#include "tests/unit/image_scene.h"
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
      imagetest::ImageScene os;
      const Bytes source = Source();
      // Every job opens its devices and files through the storage port.
      os.storage().AddDevice(kDiskE, source);
      MemoryEntry& target = os.storage().AddDevice(kDiskF, source.size());
      const MemoryFault lost = MemoryFault::LostWrite(static_cast<std::uint64_t>(c.lostFrom));
      if (c.job == 2) os.storage().AddFile(kImage, imagetest::MakeImage(source));
      if (c.job == 1 && c.lostFrom >= 0)
        os.storage().onCreateUnique = [lost](MemoryEntry& file) { file.Fault(lost); };
      else if (c.lostFrom >= 0)
        target.Fault(lost);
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

// The read-back of devices on its own: the first differing byte, a device
// that fails or ends under the read-back, and what it says of each.
TEST(CompareDevices, FindsTheFirstDifferenceAndNamesTheDeviceOrItsFailure) {
  const Bytes source = Source();
  struct Case {
    const char* what;
    std::function<void(MemoryEntry& b)> arrange;
    std::uint64_t bytes;
    bool equal;
    std::uint64_t first;
    const char* cause;
  } cases[] = {
      {"equal", [](MemoryEntry&) {}, 2560000, true, 0,
       "Verified: all 2560000 bytes match the source"},
      {"a byte differs in the last block", [](MemoryEntry& b) { b.data[2559999] ^= 1; }, 2560000,
       false, 2559999,
       "Verification failed: the first difference is at byte 2559999\n\\\\.\\F: (/dev/sdf)"},
      {"only the bytes asked are compared", [](MemoryEntry& b) { b.data[2048000] ^= 1; }, 2048000,
       true, 0, "Verified: all 2048000 bytes match the source"},
      {"a bad sector under the read-back",
       [](MemoryEntry& b) { b.Fault(MemoryFault::ReadError(1100000)); }, 2560000, false, 1024000,
       "Verification failed: the read-back failed at byte 1024000\n"
       "\\\\.\\F: (/dev/sdf): data error (23)"},
      {"a device that cannot be opened",
       [](MemoryEntry& b) { b.openError = MemoryError(ErrorKind::kAccessDenied); }, 2560000,
       false, 0,
       "Verification failed: the read-back failed at byte 0\n"
       "\\\\.\\F: (/dev/sdf): access denied (5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedScriptedPlatform os;
    State().language = kEnglish;
    os->memory().AddDevice(kDiskE, source);
    MemoryEntry& b = os->memory().AddDevice(kDiskF, source);
    b.description = "/dev/sdf";
    c.arrange(b);
    const Comparison got = CompareDevices(kDiskE, kDiskF, c.bytes);
    EXPECT_EQ(got.equal, c.equal);
    if (!c.equal) {
      EXPECT_EQ(got.firstDifference, c.first);
    }
    EXPECT_EQ(DescribeComparison(got, c.bytes, kDiskF), c.cause);
    EXPECT_EQ(os->memory().OpenHandles(), 0);
  }
  // A device shorter than what was written ends the read-back as a failure.
  ScopedScriptedPlatform os;
  State().language = kEnglish;
  os->memory().AddDevice(kDiskE, source);
  os->memory().AddDevice(kDiskF, Bytes(source.begin(), source.begin() + 2048000));
  const Comparison got = CompareDevices(kDiskE, kDiskF, source.size());
  EXPECT_TRUE(got.readFailed);
  EXPECT_EQ(got.firstDifference, 2048000u);
  EXPECT_EQ(DescribeComparison(got, source.size(), kDiskF),
            "Verification failed: the read-back failed at byte 2048000\n"
            "\\\\.\\F: the device ends at byte 2048000");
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
