// Restoring an image onto a device, on the scripted platform with the real
// bzip2: the question, the opens, every result and every damaged image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "control/Physical_Drive_Clone.h"
#include "core/CloneState.h"
#include "frontend/PlatformPrompts.h"
#include "image/ImageFormat.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "tests/unit/scoped_scripted_platform.h"
#include "tests/unit/image_restore_fixture.h"
#include "tests/unit/image_test_support.h"

namespace bv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using imagetest::ImageRun;

constexpr const char* kTarget = imagetest::kRestoreTarget;
constexpr const char* kImage = imagetest::kRestoreImage;

bool AllAre(const Bytes& v, std::size_t from, std::size_t to, std::uint8_t value) {
  return std::all_of(v.begin() + from, v.begin() + to, [&](std::uint8_t b) { return b == value; });
}
bool SameRange(const Bytes& a, const Bytes& b, std::size_t from, std::size_t to) {
  return std::equal(a.begin() + from, a.begin() + to, b.begin() + from);
}

class ImageRestore : public imagetest::RestoreFixture {
 protected:
  ScriptedDevice& ImageFile() { return *os->Find(kImage); }
  std::vector<imagetest::ParsedBlock> Blocks() { return imagetest::ParseBlocks(image, nullptr); }
};

TEST_F(ImageRestore, AsksFirstAndOpensAsDescribed) {
  ScriptedDevice& dev = Target();
  ImageRun run = Restore(image);
  ASSERT_EQ(run.result, CLONE_OK) << run.failure;
  EXPECT_TRUE(dev.data == source);
  ASSERT_EQ(os->boxes.size(), 1u);
  EXPECT_EQ(os->boxes[0].owner, nullptr);
  EXPECT_EQ(os->boxes[0].caption, "Brevilon");
  EXPECT_EQ(os->boxes[0].type, kMbYesNo);
  EXPECT_EQ(os->boxes[0].text,
            "WARNING: All Data on the Target-Drive get totaly destroyed!\n"
            "Are you sure, to proceed with the cloneprocess?");
  const OpenRecord* file = nullptr;
  const OpenRecord* device = nullptr;
  for (const OpenRecord& o : os->opens) {
    if (o.path == kImage) file = &o;
    if (o.path == kTarget && (o.flags & kTransferFlags)) device = &o;
  }
  ASSERT_NE(file, nullptr);
  ASSERT_NE(device, nullptr);
  // Read access alone, so that a read-only image restores.
  EXPECT_EQ(file->access, kGenericRead);
  EXPECT_EQ(file->share, kFileShareRead | kFileShareWrite);
  EXPECT_EQ(file->creation, kOpenExisting);
  EXPECT_EQ(file->flags, kFileAttributeNormal);
  EXPECT_EQ(device->access, kGenericRead | kGenericWrite);
  EXPECT_EQ(device->flags, 0xAA000080u);
  EXPECT_EQ(dev.lockRequests, 1);
  EXPECT_EQ(ImageFile().lockRequests, 0);
  EXPECT_EQ(ImageFile().writes, 0);
  EXPECT_EQ(os->handlesOpen(), 0);
  // The banner's sector counts are 0: the restore takes its size later.
  EXPECT_EQ(os->out.rfind("Starting Cloneprocess:\nClone C:\\in.bvf to \\\\.\\F:0 Sectors at "
                          "Source-Drive \n0 Sectors at Target-Drive \n",
                          0),
            0u);
  const std::vector<std::string> log = imagetest::LogLines();
  const std::string size = "Source File Size " + std::to_string(image.size());
  for (const char* line : {"CloneAction Source C:\\in.bvf", "CloneAction Target F", "C:\\in.bvf",
                           "\\\\.\\F:", size.c_str(), "Lock Target", "CloneAction finished"})
    EXPECT_EQ(imagetest::CountLines(log, line), 1) << line;
}

TEST_F(ImageRestore, QuestionInGermanAndAnsweredNoIsDeclinedAfterTheChecksBeforeTheLock) {
  State().language = kGerman;
  ScriptedDevice& dev = Target();
  os->QueueAnswer(kIdNo);
  os->AddFile(kImage, image);
  // The question comes once the image and the device have been looked at.
  bool checkedFirst = false;
  os->onMessageBox = [&](const BoxRecord&) {
    checkedFirst = ImageFile().reads > 0 && dev.inUseQueries == 1 && dev.lockRequests == 0;
  };
  ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
  EXPECT_TRUE(run.declined);
  EXPECT_TRUE(checkedFirst);
  // The notice and the end of the process are the worker's.
  ASSERT_EQ(os->boxes.size(), 1u);
  EXPECT_EQ(os->boxes[0].text,
            "ACHTUNG: Alle Daten auf dem Ziel - Laufwerk / der Ziel - Partition werden "
            "unwiderbringlich zerstört!\n"
            "Sind Sie sicher, dass der Klonvorgang fortgesetzt werden soll?");
  EXPECT_EQ(dev.lockRequests, 0);
  EXPECT_EQ(dev.writes, 0);
  EXPECT_TRUE(AllAre(dev.data, 0, dev.data.size(), 0xCC));
  EXPECT_EQ(os->handlesOpen(), 0);
}

TEST_F(ImageRestore, ResultsOfFilesThatAreNoImageOrCannotBeUsed) {
  Bytes header(image.begin(), image.begin() + kImageHeaderSize);
  struct Case {
    const char* what;
    Bytes file;
    bool readOnly;
    bool device;
    CloneResult result;
    bool lockedOrWritten;
    bool missing = false;
    bool inUse = false;
  } cases[] = {
      {"wrong signature", Bytes{'B', 'Z', 'h', '1', 0, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3}, false, true,
       CLONE_ERROR_NO_IMAGE, false},
      {"shorter than the header", Bytes{'B', 'V', 0, 0, 0xD0}, false, true, CLONE_ERROR_NO_IMAGE,
       false},
      {"empty file", Bytes{}, false, true, CLONE_ERROR_NO_IMAGE, false},
      {"header without blocks", header, false, true, CLONE_OK, true},
      {"no such device", image, false, false, CLONE_ERROR_NO_DST_DEVICE, false},
      {"no such image", image, false, true, CLONE_ERROR_NO_SRC_DEVICE, false, true},
      {"device in use", header, false, true, CLONE_FAILED, false, false, true},
      // 2,560,000 bytes of image for a device of 1 MiB: refused before the
      // lock and before any write.
      {"image larger than the device", image, false, true, CLONE_ERROR_SRC_NO_DST, false},
  };
  for (const Case& c : cases) {
    ScopedScriptedPlatform local;
    imagetest::InstallRealBzip2(*local);
    ScriptedDevice* dev = nullptr;
    if (c.device) {
      dev = &local->AddDevice(kTarget, 1 << 20);
      std::fill(dev->data.begin(), dev->data.end(), 0xCC);
      dev->inUse = c.inUse;
    }
    if (!c.missing) local->AddFile(kImage, c.file).readOnly = c.readOnly;
    ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(run.result, c.result) << c.what;
    // Whatever refuses the restore does so before its question.
    EXPECT_EQ(local->boxes.size(), c.result == CLONE_OK ? 1u : 0u) << c.what;
    EXPECT_EQ(local->handlesOpen(), 0) << c.what;
    if (dev) {
      EXPECT_EQ(dev->writes, 0) << c.what;
      EXPECT_EQ(dev->lockRequests, c.lockedOrWritten ? 1 : 0) << c.what;
      EXPECT_TRUE(AllAre(dev->data, 0, dev->data.size(), 0xCC)) << c.what;
    }
    if (c.result == CLONE_OK) {
      EXPECT_EQ(State().progressPercent.load(), 100.0) << c.what;
    }
  }
}

TEST_F(ImageRestore, ReadOnlyImageRestoresAndIsNeverOpenedForWriting) {
  ScriptedDevice& dev = Target();
  os->AddFile(kImage, image).readOnly = true;
  ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
  ASSERT_EQ(run.result, CLONE_OK) << run.failure;
  EXPECT_TRUE(dev.data == source);
  for (const OpenRecord& o : os->opens)
    if (o.path == kImage) EXPECT_EQ(o.access & kGenericWrite, 0u);
}

TEST_F(ImageRestore, ImageThatDoesNotFitIsRefusedWithBothSizesBeforeAnyWrite) {
  struct Case { const char* what; bool raw; std::size_t deviceSize; CloneResult result; } cases[] = {
      {"blocks one sector too many", false, 2560000 - 512, CLONE_ERROR_SRC_NO_DST},
      {"blocks that fit exactly", false, 2560000, CLONE_OK},
      {"raw bytes one sector too many", true, 2560000 - 512, CLONE_ERROR_SRC_NO_DST},
      {"raw bytes that fit exactly", true, 2560000, CLONE_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedScriptedPlatform local;
    imagetest::InstallRealBzip2(*local);
    State().language = kEnglish;
    Bytes file = image;
    if (c.raw) {
      file.assign(kImageHeaderSize, 0);
      MakeImageHeader(false, file.data());
      file.insert(file.end(), source.begin(), source.end());
    }
    ScriptedDevice& dev = local->AddDevice(kTarget, c.deviceSize);
    std::fill(dev.data.begin(), dev.data.end(), 0xCC);
    local->AddFile(kImage, file);
    ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(run.result, c.result) << run.failure;
    if (c.result == CLONE_OK) {
      EXPECT_TRUE(SameRange(dev.data, source, 0, dev.data.size()));
      continue;
    }
    EXPECT_EQ(run.failure, "The image holds 2560000 bytes, the target-device only " +
                               std::to_string(c.deviceSize) + " bytes!\n\\\\.\\F:");
    EXPECT_TRUE(local->boxes.empty());
    EXPECT_EQ(dev.writes, 0);
    EXPECT_EQ(dev.lockRequests, 0);
    EXPECT_TRUE(AllAre(dev.data, 0, dev.data.size(), 0xCC));
    EXPECT_EQ(local->handlesOpen(), 0);
  }
}

TEST_F(ImageRestore, DeviceOfUnknownSizeIsNeverWritten) {
  ScriptedDevice& dev = Target();
  dev.lengthOk = false;
  ImageRun run = Restore(image);
  EXPECT_EQ(run.result, CLONE_FAILED);
  EXPECT_EQ(run.failure, "The size of the target-device cannot be told!\n\\\\.\\F:");
  EXPECT_EQ(dev.writes, 0);
}

// Only the low halves of a record's sizes count: high halves set (here on a
// block of zeros, which is written without decoding) change nothing.
TEST_F(ImageRestore, HighHalvesOfTheRecordSizesAreNotLookedAt) {
  const Bytes zeros(1024000, 0);
  Bytes zeroImage = imagetest::MakeImage(zeros);
  const auto blocks = imagetest::ParseBlocks(zeroImage, nullptr);
  ASSERT_FALSE(blocks.empty());
  for (const auto& b : blocks) {
    const std::size_t record = b.dataOffset - kBlockRecordSize;
    zeroImage[record + 16 + 5] = 0x30;  // uncompressedSize, high half
    zeroImage[record + 24 + 6] = 0x01;  // storedSize, high half
  }
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    ScopedScriptedPlatform local;
    imagetest::InstallRealBzip2(*local);
    ScriptedDevice& dev = local->AddDevice(kTarget, zeros.size());
    std::fill(dev.data.begin(), dev.data.end(), 0xCC);
    local->AddFile(kImage, zeroImage);
    PlatformPrompts prompts;
    Physical_Drive_Clone engine(prompts, threads);
    const JobOutcome o = engine.CloneImage('F', kImage, true);
    EXPECT_EQ(o.result, CLONE_OK) << o.cause;
    EXPECT_TRUE(dev.data == zeros);
  }
}

TEST_F(ImageRestore, DamagedBlockInTheMiddleIsWrittenAsZerosAndTheRestGoesOn) {
  const auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 17u);
  const auto& bad = blocks[5];
  image[bad.dataOffset + bad.record.storedSize / 2] ^= 0xFF;
  ScriptedDevice& dev = Target();
  ImageRun run = Restore(image);
  EXPECT_EQ(run.result, CLONE_FAILED);
  EXPECT_EQ(run.failure, "1 blocks of the image were damaged and were written as zeros!");
  const std::size_t from = 5 * 102400, to = 6 * 102400;
  EXPECT_TRUE(AllAre(dev.data, from, to, 0));
  EXPECT_TRUE(SameRange(dev.data, source, 0, from));
  EXPECT_TRUE(SameRange(dev.data, source, to, source.size()));
  const std::vector<std::string> log = imagetest::LogLines();
  EXPECT_EQ(imagetest::CountLinesStarting(log, "Decompression Error ("), 1);
  EXPECT_EQ(os->out.find("successful"), std::string::npos);
}

TEST_F(ImageRestore, FileCutShortGivesZerosForTheLastBlock) {
  const auto blocks = Blocks();
  const auto& last = blocks.back();
  struct Case { const char* what; std::size_t keep; std::size_t restoredUpTo; } cases[] = {
      {"inside the last block's data", image.size() - 100, 1638400},
      {"inside the last block's record", last.dataOffset - 10, 1638400},
  };
  for (const Case& c : cases) {
    ScopedScriptedPlatform local;
    imagetest::InstallRealBzip2(*local);
    State().language = kGerman;
    ScriptedDevice& dev = local->AddDevice(kTarget, source.size());
    std::fill(dev.data.begin(), dev.data.end(), 0xCC);
    local->AddFile(kImage, Bytes(image.begin(), image.begin() + c.keep));
    ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(run.result, CLONE_FAILED) << c.what;
    EXPECT_EQ(run.failure, "1 Blöcke des Abbilds waren beschädigt und wurden mit Nullen "
                           "geschrieben!")
        << c.what;
    EXPECT_TRUE(SameRange(dev.data, source, 0, c.restoredUpTo)) << c.what;
    EXPECT_LE(State().progressPercent.load(), 100.0) << c.what;
    EXPECT_EQ(local->handlesOpen(), 0) << c.what;
  }
  // Cut inside the data: the block's 921,600 bytes are zeros, never stale.
  imagetest::InstallRealBzip2(*os);
  ScriptedDevice& dev = Target();
  Restore(Bytes(image.begin(), image.end() - 100));
  EXPECT_TRUE(AllAre(dev.data, 1638400, source.size(), 0));
}

TEST_F(ImageRestore, RecordBeyondTheBuffersEndsTheRestore) {
  const auto blocks = Blocks();
  const std::size_t second = blocks[1].dataOffset - kBlockRecordSize;
  struct Case { const char* what; bool compressed; std::uint64_t uncompressed, stored; } cases[] = {
      {"stored size over 2,048,000", true, 102400, kCompressionBufferSize + 1},
      {"device size over 1,024,000", true, kBlockDataSize + 1, 100},
      {"stored block over 1,024,000", false, kBlockDataSize + 512, kBlockDataSize + 512},
  };
  for (const Case& c : cases) {
    ScopedScriptedPlatform local;
    imagetest::InstallRealBzip2(*local);
    State().language = kEnglish;
    ScriptedDevice& dev = local->AddDevice(kTarget, source.size());
    std::fill(dev.data.begin(), dev.data.end(), 0xCC);
    Bytes broken = image;
    MakeBlockRecord(c.compressed, c.uncompressed, c.stored, broken.data() + second);
    local->AddFile(kImage, broken);
    ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(run.result, CLONE_FAILED) << c.what;
    EXPECT_EQ(run.failure,
              "Block 2 of the image is invalid (sizes beyond the limits)!\nC:\\in.bvf")
        << c.what;
    // Found by the size check, before anything is written.
    EXPECT_EQ(dev.writes, 0) << c.what;
    EXPECT_EQ(dev.lockRequests, 0) << c.what;
    EXPECT_TRUE(AllAre(dev.data, 0, dev.data.size(), 0xCC)) << c.what;
    EXPECT_EQ(local->Find(kImage)->reads, 3) << c.what << ": header and two records";
    EXPECT_EQ(local->handlesOpen(), 0) << c.what;
  }
}

TEST_F(ImageRestore, FailedOrShortDeviceWriteEndsTheRestore) {
  struct Case {
    const char* what;
    ScriptedFault fault;
    const char* failure;
    std::uint32_t traced;
  } cases[] = {
      {"write refused with a code", {13, kErrorSectorNotFound, true, 0, false},
       "Error while writing at the target-device! (1b)\n\\\\.\\F: error 27 (27)",
       kErrorSectorNotFound},
      {"short write", {13, 0, false, 4096, false},
       "Warning: Reading size not equal writing size!\n\\\\.\\F:", 0},
  };
  for (const Case& c : cases) {
    ScopedScriptedPlatform local;
    imagetest::InstallRealBzip2(*local);
    State().language = kEnglish;
    ScriptedDevice& dev = local->AddDevice(kTarget, source.size());
    dev.writeFault = c.fault;
    local->AddFile(kImage, image);
    ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(run.result, CLONE_FAILED) << c.what;
    EXPECT_EQ(run.failure, c.failure) << c.what;
    EXPECT_EQ(dev.writes, 13) << c.what << ": nothing after the failed write";
    EXPECT_TRUE(SameRange(dev.data, source, 0, 12 * 102400)) << c.what;
    const std::string traced = "found clone error " + std::to_string(c.traced) + "\n";
    const std::size_t at = local->out.find(traced);
    EXPECT_NE(at, std::string::npos) << c.what;
    // The failing pass's line still follows the error trace.
    EXPECT_NE(local->out.find("Read: ", at), std::string::npos) << c.what;
    EXPECT_EQ(local->out.find("successful"), std::string::npos) << c.what;
    EXPECT_EQ(local->sleeps, std::vector<std::uint32_t>{1000}) << c.what;
    EXPECT_TRUE(local->deletedFiles.empty()) << c.what << ": the image is never touched";
    EXPECT_EQ(local->handlesOpen(), 0) << c.what;
  }
  // A failed device write that names no code.
  imagetest::InstallRealBzip2(*os);
  State().language = kEnglish;
  ScriptedDevice& dev = Target();
  dev.writeFault = {2, 0, true, 0, false};
  ImageRun run = Restore(image);
  EXPECT_EQ(run.result, CLONE_FAILED);
  EXPECT_EQ(run.failure, "Error could not write to the target-device!\n\\\\.\\F:");
}

TEST_F(ImageRestore, DeviceInUseFailsWithItsRefusedWritesCauseBeforeTheQuestion) {
  for (const std::uint32_t code : {kErrorAccessDenied, kErrorBusy}) {
    SCOPED_TRACE(code);
    std::string writeCause;
    {
      // What the restore says when the device refuses its first write...
      ScopedScriptedPlatform local;
      imagetest::InstallRealBzip2(*local);
      State().language = kEnglish;
      ScriptedDevice& dev = local->AddDevice(kTarget, source.size());
      dev.writeFault = {1, code, true, 0, false};
      local->AddFile(kImage, image);
      ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
      ASSERT_EQ(run.result, CLONE_FAILED);
      writeCause = run.failure;
    }
    // ...it says before its question where the platform finds the device in use.
    ScopedScriptedPlatform local;
    imagetest::InstallRealBzip2(*local);
    State().language = kEnglish;
    ScriptedDevice& dev = local->AddDevice(kTarget, source.size());
    dev.inUse = true;
    dev.inUseError = code;
    local->AddFile(kImage, image);
    ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(run.result, CLONE_FAILED);
    EXPECT_EQ(run.failure, writeCause);
    EXPECT_TRUE(local->boxes.empty());
    EXPECT_EQ(dev.lockRequests, 0);
    EXPECT_EQ(dev.writes, 0);
    EXPECT_EQ(local->handlesOpen(), 0);
  }
}

TEST_F(ImageRestore, FailedImageReadEndsTheRestoreAtOnce) {
  // Reads: the header, 17 records of the size check, then record and data
  // of each block.
  struct Case { const char* what; int atCall; int deviceWrites; } cases[] = {
      {"header", 1, 0}, {"a record of the size check", 3, 0}, {"a record", 21, 1},
      {"a block's data", 22, 1},
  };
  for (const Case& c : cases) {
    ScopedScriptedPlatform local;
    imagetest::InstallRealBzip2(*local);
    State().language = kEnglish;
    ScriptedDevice& dev = local->AddDevice(kTarget, source.size());
    ScriptedDevice& file = local->AddFile(kImage, image);
    file.readFault = {c.atCall, kErrorCrc, true, -1, true};
    ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(run.result, CLONE_FAILED) << c.what;
    EXPECT_EQ(run.failure, "Error while reading the image file! (17)\nC:\\in.bvf: error 23 (23)")
        << c.what;
    EXPECT_EQ(file.reads, c.atCall) << c.what << ": a failing read is never repeated";
    EXPECT_EQ(dev.writes, c.deviceWrites) << c.what;
    EXPECT_EQ(local->handlesOpen(), 0) << c.what;
  }
}

TEST_F(ImageRestore, AbortStopsBeforeTheNextBlock) {
  ScriptedDevice& dev = Target();
  // Reads of the image: 1 header, 17 records of the size check, then record
  // and data per block.
  os->onRead = [](const std::string& path, int n) {
    if (path == "C:\\IN.BVF" && n == 22) State().abortRequested = 1;  // paths as the platform keeps them
  };
  EXPECT_EQ(Restore(image).result, CLONE_ERROR_ABORTED_BY_USER);
  EXPECT_EQ(dev.writes, 2);
  EXPECT_TRUE(SameRange(dev.data, source, 0, 2 * 102400));
  EXPECT_TRUE(AllAre(dev.data, 2 * 102400, dev.data.size(), 0xCC));
  EXPECT_EQ(os->handlesOpen(), 0);
}

TEST_F(ImageRestore, ProgressFollowsTheImageFileAndStaysAtOrBelowOneHundred) {
  Target();
  std::vector<double> seen;
  os->onRead = [&](const std::string&, int) { seen.push_back(State().progressPercent.load()); };
  ASSERT_EQ(Restore(image).result, CLONE_OK);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  const double last = State().progressPercent.load();
  EXPECT_LE(last, 100.0);
  EXPECT_GT(last, 90.0);
  // The header is read before the passes and is not counted.
  EXPECT_EQ(last, static_cast<double>((image.size() - kImageHeaderSize) / 1024) /
                      static_cast<double>((image.size() / 512 * 512) / 1024) * 100.0);
}

TEST_F(ImageRestore, RawImageWritesExactlyItsBytes) {
  const Bytes data = imagetest::RandomBytes(512 * 2500, 12);
  Bytes raw(kImageHeaderSize);
  MakeImageHeader(false, raw.data());
  raw.insert(raw.end(), data.begin(), data.end());
  ScriptedDevice& dev = Target(data.size() + 8192);
  ImageRun run = Restore(raw);
  ASSERT_EQ(run.result, CLONE_OK) << run.failure;
  EXPECT_TRUE(SameRange(dev.data, data, 0, data.size()));
  EXPECT_TRUE(AllAre(dev.data, data.size(), dev.data.size(), 0xCC));
  EXPECT_EQ(imagetest::TracedReadSizes(os->out), (std::vector<std::uint32_t>{972800, 0}));
}

}  // namespace
}  // namespace bv
