// Restoring an image onto a device in memory with the real bzip2: the
// question, every result and every damaged image, told by what ends up on
// the device, the result, its cause, the trace and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "control/Physical_Drive_Clone.h"
#include "core/CloneState.h"
#include "frontend/PlatformPrompts.h"
#include "image/ImageFormat.h"
#include "tests/unit/image_restore_fixture.h"
#include "tests/unit/image_test_support.h"

namespace bv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using imagetest::ImageRun;
using imagetest::ImageScene;

// Both names come from the fixture because its Restore() and Target() use them, and the tests look
// up the same entries in storage. The F in the target path has to match the drive letter 'F'
// handed to RunCloneImage.
constexpr const char* kTarget = imagetest::kRestoreTarget;
constexpr const char* kImage = imagetest::kRestoreImage;

// Checks the half-open range from `from` up to, not including, `to`. An empty range passes, and
// the caller keeps `to` within the size of `v`.
bool AllAre(const Bytes& v, std::size_t from, std::size_t to, std::uint8_t value) {
  return std::all_of(v.begin() + from, v.begin() + to, [&](std::uint8_t b) { return b == value; });
}
// Compares the same offsets in both buffers, with `to` excluded. Only the iterators of `a` give
// the length, so `b` has to hold at least `to` bytes as well.
bool SameRange(const Bytes& a, const Bytes& b, std::size_t from, std::size_t to) {
  return std::equal(a.begin() + from, a.begin() + to, b.begin() + from);
}
// A lock refusal queued on `device`: still queued afterwards when the job
// never asked for the lock.
void QueueLockRefusal(MemoryEntry& device) {
  // The queued answer is a refusal, not a success, so a test that uses it and still expects
  // CLONE_OK also shows that one refused lock does not end the restore.
  device.lockAnswers.push_back(MemoryError(ErrorKind::kAccessDenied));
}
// The counterpart of the fixture's Target() for tests that build a scene per case. The 0xCC fill
// lets a byte that was never written be told from a restored zero.
MemoryEntry& TargetIn(ImageScene& scene, std::size_t size) {
  return scene.storage().AddDevice(kTarget, Bytes(size, 0xCC));
}

// Adds two views of the fixture's state. Both work on the current contents: Device() reads the
// target as it stands at the call, and Blocks() parses `image` as it is then, so tests take their
// offsets before they damage the image.
class ImageRestore : public imagetest::RestoreFixture {
 protected:
  Bytes Device() { return os.storage().Contents(kTarget); }
  std::vector<imagetest::ParsedBlock> Blocks() { return imagetest::ParseBlocks(image, nullptr); }
};

// Covers the whole good path in one run: the question with its exact text, the lock, the restored
// bytes, the trace's opening and the log.
TEST_F(ImageRestore, AsksFirstAndRestoresTheImage) {
  MemoryEntry& dev = Target();
  QueueLockRefusal(dev);
  ImageRun run = Restore(image);
  ASSERT_EQ(run.result, CLONE_OK) << run.failure;
  EXPECT_TRUE(Device() == source);
  ASSERT_EQ(os->boxes.size(), 1u);
  EXPECT_EQ(os->boxes[0].owner, nullptr);
  EXPECT_EQ(os->boxes[0].caption, "Brevilon");
  EXPECT_EQ(os->boxes[0].type, kMbYesNo);
  EXPECT_EQ(os->boxes[0].text,
            "WARNING: All Data on the Target-Drive get totaly destroyed!\n"
            "Are you sure, to proceed with the cloneprocess?");
  // The one queued refusal has been used up, so the lock was asked for, and the restore went on to
  // CLONE_OK in spite of it.
  EXPECT_TRUE(dev.lockAnswers.empty()) << "the device was locked";
  EXPECT_TRUE(os.storage().Contents(kImage) == image) << "the image is only read";
  EXPECT_EQ(os.storage().OpenHandles(), 0);
  // The banner's sector counts are 0: the restore takes its size later.
  EXPECT_EQ(os->out.rfind("Starting Cloneprocess:\nClone C:\\in.bvf to \\\\.\\F:0 Sectors at "
                          "Source-Drive \n0 Sectors at Target-Drive \n",
                          0),
            0u);
  const std::vector<std::string> log = imagetest::LogLines();
  const std::string size = "Source File Size " + std::to_string(image.size());
  // Each line has to appear exactly once, so a step that is logged twice fails as surely as one
  // that is missing. `size` is a named string because the list keeps only its c_str() pointer,
  // which must stay valid through the loop.
  for (const char* line : {"CloneAction Source C:\\in.bvf", "CloneAction Target F", "C:\\in.bvf",
                           "\\\\.\\F:", size.c_str(), "Lock Target", "CloneAction finished"})
    EXPECT_EQ(imagetest::CountLines(log, line), 1) << line;
}

// The progress counts the device's bytes, whose total the records give,
// not the compressed bytes read from the image.
TEST_F(ImageRestore, ProgressCountsTheDevicesBytes) {
  Target();
  ImageRun run = Restore(image);
  ASSERT_EQ(run.result, CLONE_OK) << run.failure;
  // Guards the test itself: were the two sizes equal, the counts below could not tell device bytes
  // from image bytes.
  ASSERT_NE(image.size(), source.size());
  EXPECT_EQ(State().progressBytesDone.load(), source.size());
  EXPECT_EQ(State().progressBytesTotal.load(), source.size());
  EXPECT_EQ(State().progressStage.load(), JobStage::kRestoring);
}

// Pins the order of the steps: image read, question, lock. Answering no has to leave the device as
// it was, and the hooks below record the order while the job runs.
TEST_F(ImageRestore, QuestionInGermanAndAnsweredNoIsDeclinedAfterTheChecksBeforeTheLock) {
  State().language = kGerman;
  MemoryEntry& dev = Target();
  QueueLockRefusal(dev);
  os->QueueAnswer(kIdNo);
  // The question comes once the image has been looked at.
  bool imageRead = false;
  // The flag stays set once the image has been read, so later reads of other paths cannot clear
  // it.
  os.onRead = [&](const std::string& path, int) { imageRead = imageRead || path == kImage; };
  bool checkedFirst = false;
  // Takes the flag's value at the moment the box is shown. Looking at it after the job would not
  // tell whether the read came before the question.
  os->onMessageBox = [&](const BoxRecord&) { checkedFirst = imageRead; };
  ImageRun run = Restore(image);
  EXPECT_TRUE(run.declined);
  EXPECT_TRUE(checkedFirst);
  ASSERT_EQ(os->boxes.size(), 1u);
  EXPECT_EQ(os->boxes[0].text,
            "ACHTUNG: Alle Daten auf dem Ziel - Laufwerk / der Ziel - Partition werden "
            "unwiderbringlich zerstört!\n"
            "Sind Sie sicher, dass der Klonvorgang fortgesetzt werden soll?");
  EXPECT_EQ(dev.lockAnswers.size(), 1u) << "no lock before the answer";
  EXPECT_TRUE(AllAre(Device(), 0, dev.data.size(), 0xCC));
  EXPECT_EQ(os.storage().OpenHandles(), 0);
}

// Runs each kind of unusable input in its own scene. Only the bare header passes all checks: it
// holds no blocks, so it ends in CLONE_OK without changing the device, while the others are
// refused before the question and the lock.
TEST_F(ImageRestore, ResultsOfFilesThatAreNoImageOrCannotBeUsed) {
  Bytes header(image.begin(), image.begin() + kImageHeaderSize);
  struct Case {
    const char* what;
    Bytes file;
    bool device;
    CloneResult result;
    const char* cause;
    bool missing = false;
    // Marks the device as in use through the platform's own answer. That case restores the bare
    // header, which fits any device, so the size comparison cannot be what refuses it.
    bool inUse = false;
  } cases[] = {
      {"wrong signature", Bytes{'B', 'Z', 'h', '1', 0, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3}, true,
       CLONE_ERROR_NO_IMAGE, "C:\\in.bvf: the file is no image"},
      {"shorter than the header", Bytes{'B', 'V', 0, 0, 0xD0}, true, CLONE_ERROR_NO_IMAGE,
       "C:\\in.bvf: the file is no image"},
      {"empty file", Bytes{}, true, CLONE_ERROR_NO_IMAGE, "C:\\in.bvf: the file is no image"},
      {"header without blocks", header, true, CLONE_OK, ""},
      {"no such device", image, false, CLONE_ERROR_NO_DST_DEVICE,
       "\\\\.\\F: no such file or device (2)"},
      {"no such image", image, true, CLONE_ERROR_NO_SRC_DEVICE,
       "C:\\in.bvf: no such file or device (2)", true},
      {"device in use", header, true, CLONE_FAILED,
       "Error while writing at the target-device! (aa)\n\\\\.\\F: in use by another program (170)",
       false, true},
      // 2,560,000 bytes of image for a device of 1 MiB: refused before the
      // lock and before any write.
      {"image larger than the device", image, true, CLONE_ERROR_SRC_NO_DST,
       "The image holds 2560000 bytes, the target-device only 1048576 bytes!\n\\\\.\\F:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new scene per case keeps devices, files, boxes and open handles of one case out of the
    // next. The file goes into this scene's storage, which is why the fixture's Restore() is not
    // used here.
    ImageScene local;
    MemoryEntry* dev = nullptr;
    if (c.device) {
      dev = &TargetIn(local, 1 << 20);
      QueueLockRefusal(*dev);
      if (c.inUse) dev->inUse = MemoryError(ErrorKind::kInUse);
    }
    if (!c.missing) local.storage().AddFile(kImage, c.file);
    ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(run.result, c.result);
    EXPECT_NE(run.failure.find(c.cause), std::string::npos) << run.failure;
    // Whatever refuses the restore does so before its question.
    EXPECT_EQ(local->boxes.size(), c.result == CLONE_OK ? 1u : 0u);
    EXPECT_EQ(local.storage().OpenHandles(), 0);
    if (dev) {
      // The queued refusal is gone exactly when the restore succeeded: every refused case stops
      // before it asks for the lock.
      EXPECT_EQ(dev->lockAnswers.empty(), c.result == CLONE_OK);
      // Holds for the successful case as well, since an image without blocks has nothing to write.
      EXPECT_TRUE(AllAre(local.storage().Contents(kTarget), 0, dev->data.size(), 0xCC));
    }
    if (c.result == CLONE_OK) {
      // With no blocks there are no bytes to advance the progress, yet a finished restore has to
      // stand at 100.
      EXPECT_EQ(State().progressPercent.load(), 100.0);
    }
  }
}

TEST_F(ImageRestore, ReadOnlyImageRestores) {
  Target();
  os.storage().AddFile(kImage, image).readOnly = true;
  ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
  ASSERT_EQ(run.result, CLONE_OK) << run.failure;
  EXPECT_TRUE(Device() == source);
}

// Tries both layouts at the limit. The image holds 2,560,000 bytes: a device of 2,559,488 bytes,
// one sector less, is refused, and one of exactly 2,560,000 is accepted.
TEST_F(ImageRestore, ImageThatDoesNotFitIsRefusedWithBothSizesBeforeAnyWrite) {
  struct Case { const char* what; bool raw; std::size_t deviceSize; CloneResult result; } cases[] = {
      {"blocks one sector too many", false, 2560000 - 512, CLONE_ERROR_SRC_NO_DST},
      {"blocks that fit exactly", false, 2560000, CLONE_OK},
      {"raw bytes one sector too many", true, 2560000 - 512, CLONE_ERROR_SRC_NO_DST},
      {"raw bytes that fit exactly", true, 2560000, CLONE_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageScene local;
    Bytes file = image;
    if (c.raw) {
      // Builds a raw image: a header made with false, then the source bytes directly, with no
      // block records. What it holds therefore has to follow from the file's length less the
      // header.
      file.assign(kImageHeaderSize, 0);
      MakeImageHeader(false, file.data());
      file.insert(file.end(), source.begin(), source.end());
    }
    MemoryEntry& dev = TargetIn(local, c.deviceSize);
    QueueLockRefusal(dev);
    local.storage().AddFile(kImage, file);
    ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(run.result, c.result) << run.failure;
    const Bytes written = local.storage().Contents(kTarget);
    if (c.result == CLONE_OK) {
      EXPECT_TRUE(SameRange(written, source, 0, written.size()));
      // The checks below describe a refusal, so a case that fits is finished here.
      continue;
    }
    EXPECT_EQ(run.failure, "The image holds 2560000 bytes, the target-device only " +
                               std::to_string(c.deviceSize) + " bytes!\n\\\\.\\F:");
    EXPECT_TRUE(local->boxes.empty());
    EXPECT_EQ(dev.lockAnswers.size(), 1u);
    EXPECT_TRUE(AllAre(written, 0, written.size(), 0xCC));
    EXPECT_EQ(local.storage().OpenHandles(), 0);
  }
}

// Without a size the restore cannot tell whether the image fits, so it ends with CLONE_FAILED and
// a cause of its own instead of CLONE_ERROR_SRC_NO_DST, and the device keeps its fill.
TEST_F(ImageRestore, DeviceOfUnknownSizeIsNeverWritten) {
  Target().sizeError = MemoryError(ErrorKind::kUnsupported);
  ImageRun run = Restore(image);
  EXPECT_EQ(run.result, CLONE_FAILED);
  EXPECT_EQ(run.failure, "The size of the target-device cannot be told!\n\\\\.\\F:");
  EXPECT_TRUE(AllAre(Device(), 0, source.size(), 0xCC));
}

// Only the low halves of a record's sizes count: high halves set (here on a
// block of zeros, which is written without decoding) change nothing.
TEST_F(ImageRestore, HighHalvesOfTheRecordSizesAreNotLookedAt) {
  const Bytes zeros(1024000, 0);
  Bytes zeroImage = imagetest::MakeImage(zeros);
  const auto blocks = imagetest::ParseBlocks(zeroImage, nullptr);
  ASSERT_FALSE(blocks.empty());
  for (const auto& b : blocks) {
    // A block's data follows its record directly, so stepping back by the record size from the
    // data offset gives the start of the record.
    const std::size_t record = b.dataOffset - kBlockRecordSize;
    // The size is a 64-bit little-endian field at offset 16, so its bytes 4 to 7 are the high
    // half. 0x30 in byte 5 would add 0x30 shifted left by 40 bits if it counted, far beyond both
    // the device and the block limit.
    zeroImage[record + 16 + 5] = 0x30;  // uncompressedSize, high half
    zeroImage[record + 24 + 6] = 0x01;  // storedSize, high half
  }
  // The engine is built directly because the thread count is chosen here, so that one thread and
  // several are both held to the same reading of the sizes.
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    ImageScene local;
    TargetIn(local, zeros.size());
    local.storage().AddFile(kImage, zeroImage);
    PlatformPrompts prompts;
    Physical_Drive_Clone engine(prompts, threads);
    const JobOutcome o = engine.CloneImage('F', kImage, true);
    EXPECT_EQ(o.result, CLONE_OK) << o.cause;
    // The target started as 0xCC, so equality with zeros shows that the zero blocks were really
    // written and not skipped.
    EXPECT_TRUE(local.storage().Contents(kTarget) == zeros);
  }
}

// Damage inside one block's data leaves its record intact, so the restore still knows the block's
// place and length and can go on with the next. The job nevertheless ends as CLONE_FAILED.
TEST_F(ImageRestore, DamagedBlockInTheMiddleIsWrittenAsZerosAndTheRestGoesOn) {
  const auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 17u);
  const auto& bad = blocks[5];
  // Flips a byte halfway into the compressed stream, well away from the records on either side.
  image[bad.dataOffset + bad.record.storedSize / 2] ^= 0xFF;
  Target();
  ImageRun run = Restore(image);
  EXPECT_EQ(run.result, CLONE_FAILED);
  EXPECT_EQ(run.failure, "1 blocks of the image were damaged and were written as zeros!");
  const Bytes written = Device();
  // Index 5 is the sixth block, so its range on the device is 512,000 to 614,400. The blocks
  // before it are 102,400 bytes each.
  const std::size_t from = 5 * 102400, to = 6 * 102400;
  EXPECT_TRUE(AllAre(written, from, to, 0));
  EXPECT_TRUE(SameRange(written, source, 0, from));
  EXPECT_TRUE(SameRange(written, source, to, source.size()));
  const std::vector<std::string> log = imagetest::LogLines();
  EXPECT_EQ(imagetest::CountLinesStarting(log, "Decompression Error ("), 1);
  EXPECT_EQ(os->out.find("successful"), std::string::npos);
}

// The image has 16 blocks of 102,400 bytes and a last one of 921,600, together 2,560,000. A cut in
// the last block's data or record therefore leaves the first 1,638,400 bytes to be restored and
// counts as one damaged block.
TEST_F(ImageRestore, FileCutShortGivesZerosForTheLastBlock) {
  const auto blocks = Blocks();
  const auto& last = blocks.back();
  struct Case { const char* what; std::size_t keep; std::size_t restoredUpTo; } cases[] = {
      {"inside the last block's data", image.size() - 100, 1638400},
      {"inside the last block's record", last.dataOffset - 10, 1638400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageScene local;
    // Set anew in each pass, because the shared state is reset when a case's scene goes.
    State().language = kGerman;
    TargetIn(local, source.size());
    local.storage().AddFile(kImage, Bytes(image.begin(), image.begin() + c.keep));
    ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(run.result, CLONE_FAILED);
    EXPECT_EQ(run.failure, "1 Blöcke des Abbilds waren beschädigt und wurden mit Nullen "
                           "geschrieben!");
    EXPECT_TRUE(SameRange(local.storage().Contents(kTarget), source, 0, c.restoredUpTo));
    EXPECT_LE(State().progressPercent.load(), 100.0);
    EXPECT_EQ(local.storage().OpenHandles(), 0);
  }
  // Cut inside the data: the block's 921,600 bytes are zeros, never stale.
  // (The scenes of the cases reset the shared state when they went.)
  imagetest::InstallRealBzip2(*os);
  Target();
  Restore(Bytes(image.begin(), image.end() - 100));
  EXPECT_TRUE(AllAre(Device(), 1638400, source.size(), 0));
}

// A record whose sizes exceed the buffers is an error for the whole image, unlike a damaged block,
// which is replaced by zeros and passed over.
TEST_F(ImageRestore, RecordBeyondTheBuffersEndsTheRestore) {
  const auto blocks = Blocks();
  // Start of the second block's record. Blocks are counted from 1 in the message, so index 1 is
  // reported as block 2.
  const std::size_t second = blocks[1].dataOffset - kBlockRecordSize;
  struct Case { const char* what; bool compressed; std::uint64_t uncompressed, stored; } cases[] = {
      {"stored size over 2,048,000", true, 102400, kCompressionBufferSize + 1},
      {"device size over 1,024,000", true, kBlockDataSize + 1, 100},
      {"stored block over 1,024,000", false, kBlockDataSize + 512, kBlockDataSize + 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageScene local;
    MemoryEntry& dev = TargetIn(local, source.size());
    QueueLockRefusal(dev);
    Bytes broken = image;
    // Overwrites the record in place, so the file keeps its length. In the second case the sizes
    // would add up to 2,457,600 + 1,024,001 = 3,481,601 bytes, more than the device holds, yet the
    // invalid record is what gets reported.
    MakeBlockRecord(c.compressed, c.uncompressed, c.stored, broken.data() + second);
    local.storage().AddFile(kImage, broken);
    ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(run.result, CLONE_FAILED);
    EXPECT_EQ(run.failure,
              "Block 2 of the image is invalid (sizes beyond the limits)!\nC:\\in.bvf");
    // Found by the size check, before the lock and anything written.
    EXPECT_EQ(dev.lockAnswers.size(), 1u);
    EXPECT_TRUE(AllAre(local.storage().Contents(kTarget), 0, source.size(), 0xCC));
    EXPECT_EQ(local.storage().OpenHandles(), 0);
  }
}

// The three faults differ in what the device answers: an error with a code, fewer bytes than asked
// for, and an error whose code is 0. Each has its own message, and the traced number is the code,
// or 0 where there is none.
TEST_F(ImageRestore, FailedOrShortDeviceWriteEndsTheRestore) {
  // Blocks 1 to 12 are written; the 13th meets the fault.
  const std::uint64_t at = 12 * 102400;
  struct Case {
    const char* what;
    MemoryFault fault;
    const char* failure;
    std::uint32_t traced;
  } cases[] = {
      {"write refused with a code", MemoryFault::WriteError(at),
       "Error while writing at the target-device! (17)\n\\\\.\\F: data error (23)", 23},
      {"write that stops short", MemoryFault::ShortWrite(at + 4096),
       "Warning: Reading size not equal writing size!\n\\\\.\\F:", 0},
      {"write refused at its first byte without a code",
       MemoryFault::WriteError(at, 1, SystemError{ErrorKind::kIo, 0, "write", "", "", ""}),
       "Error could not write to the target-device!\n\\\\.\\F:", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageScene local;
    TargetIn(local, source.size()).Fault(c.fault);
    local.storage().AddFile(kImage, image);
    ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(run.result, CLONE_FAILED);
    EXPECT_EQ(run.failure, c.failure);
    const Bytes written = local.storage().Contents(kTarget);
    EXPECT_TRUE(SameRange(written, source, 0, at));
    // The 13th block's own range, 1,228,800 to 1,331,200, is left out of both comparisons, since
    // the short write puts its first 4,096 bytes there.
    EXPECT_TRUE(AllAre(written, at + 102400, written.size(), 0xCC)) << "nothing after it";
    const std::string traced = "found clone error " + std::to_string(c.traced) + "\n";
    const std::size_t where = local->out.find(traced);
    // `where` is also the starting point of the next search, which is how the order of the two
    // trace lines is checked.
    EXPECT_NE(where, std::string::npos);
    // The failing pass's line still follows the error trace.
    EXPECT_NE(local->out.find("Read: ", where), std::string::npos);
    EXPECT_EQ(local->out.find("successful"), std::string::npos);
    // Compares the whole list, so the failing restore sleeps once, for 1000, and not again.
    EXPECT_EQ(local->sleeps, std::vector<std::uint32_t>{1000});
    EXPECT_TRUE(local.storage().Contents(kImage) == image) << "the image is never touched";
    EXPECT_EQ(local.storage().OpenHandles(), 0);
  }
}

// Gets the expected text from a real refused write instead of spelling it out, then requires the
// same text from the early check. This keeps the two causes equal for both kinds of error.
TEST_F(ImageRestore, DeviceInUseFailsWithItsRefusedWritesCauseBeforeTheQuestion) {
  for (const ErrorKind kind : {ErrorKind::kAccessDenied, ErrorKind::kInUse}) {
    std::string writeCause;
    {
      // What the restore says when the device refuses its first write...
      ImageScene local;
      // The fault lies at offset 0, so the very first write is refused.
      TargetIn(local, source.size()).Fault(MemoryFault::WriteError(0, 1, MemoryError(kind)));
      local.storage().AddFile(kImage, image);
      ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
      ASSERT_EQ(run.result, CLONE_FAILED);
      writeCause = run.failure;
    }
    // ...it says before its question where the platform finds the device in use.
    ImageScene local;
    MemoryEntry& dev = TargetIn(local, source.size());
    dev.inUse = MemoryError(kind);
    QueueLockRefusal(dev);
    local.storage().AddFile(kImage, image);
    ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(run.result, CLONE_FAILED);
    EXPECT_EQ(run.failure, writeCause);
    EXPECT_TRUE(local->boxes.empty());
    // The refusal is still queued: a device in use is reported before any attempt to lock it.
    EXPECT_EQ(dev.lockAnswers.size(), 1u);
    EXPECT_TRUE(AllAre(local.storage().Contents(kTarget), 0, source.size(), 0xCC));
    EXPECT_EQ(local.storage().OpenHandles(), 0);
  }
}

// Places one fault in each kind of read: header, size check, record and block data. All four have
// to give the same cause, and only blocks completed before the fault may be on the device.
TEST_F(ImageRestore, FailedImageReadEndsTheRestoreAtOnce) {
  const auto blocks = Blocks();
  const std::uint64_t secondRecord = blocks[1].dataOffset - kBlockRecordSize;
  // Each read fails once only: a restore that read again would go on.
  struct Case {
    const char* what;
    std::uint64_t offset;
    bool afterTheSizeCheck;  // the fault is put there once the passes run
    std::size_t written;     // device bytes restored before it
  } cases[] = {
      {"header", 0, false, 0},
      {"a record of the size check", secondRecord, false, 0},
      {"a record", secondRecord, true, 102400},
      {"a block's data", blocks[1].dataOffset + 10, false, 102400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageScene local;
    TargetIn(local, source.size());
    local.storage().AddFile(kImage, image);
    const MemoryFault fault = MemoryFault::ReadError(c.offset, 1, MemoryError(ErrorKind::kIo), 1);
    // The size check reads the second record too. Were the fault there from the start, that read
    // would meet it first and the case would repeat the one before it.
    if (c.afterTheSizeCheck) {
      // The passes' first read is the first block's record, right after the
      // header and the size check's 17 records.
      local.onRead = [&](const std::string& path, int n) {
        // Read 1 is the header and reads 2 to 18 are the size check's records. Read 19 is the
        // first block's record and 20 its data, so read 21, the second block's record, meets the
        // fault with 102,400 bytes restored.
        if (path == kImage && n == 19) local.storage().AddFault(kImage, fault);
      };
    } else {
      // A fault in a block's data can also be in place from the start, because the size check
      // reads records and leaves the data alone.
      local.storage().AddFault(kImage, fault);
    }
    ImageRun run = imagetest::RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(run.result, CLONE_FAILED);
    EXPECT_EQ(run.failure, "Error while reading the image file! (17)\nC:\\in.bvf: data error (23)");
    const Bytes written = local.storage().Contents(kTarget);
    // Where nothing was restored this range is empty, and the next check covers the whole device.
    EXPECT_TRUE(SameRange(written, source, 0, c.written));
    EXPECT_TRUE(AllAre(written, c.written, written.size(), 0xCC));
    EXPECT_EQ(local.storage().OpenHandles(), 0);
  }
}

TEST_F(ImageRestore, AbortStopsBeforeTheNextBlock) {
  Target();
  // Reads of the image: the header, 17 records of the size check, then
  // record and data per block; the abort comes with the second block's data.
  os.onRead = [](const std::string& path, int n) {
    // Reads 19 and 20 belong to the first block, 21 and 22 to the second. The request arrives
    // while the second block is in hand, which is still written in full, so 204,800 bytes are
    // restored.
    if (path == kImage && n == 22) State().abortRequested = 1;
  };
  EXPECT_EQ(Restore(image).result, CLONE_ERROR_ABORTED_BY_USER);
  const Bytes written = Device();
  EXPECT_TRUE(SameRange(written, source, 0, 2 * 102400));
  EXPECT_TRUE(AllAre(written, 2 * 102400, written.size(), 0xCC));
  EXPECT_EQ(os.storage().OpenHandles(), 0);
}

TEST_F(ImageRestore, ProgressFollowsTheImageFileAndStaysAtOrBelowOneHundred) {
  Target();
  std::vector<double> seen;
  // Samples the percentage at every read, so that a step backwards during the job shows up in the
  // sorted check.
  os.onRead = [&](const std::string&, int) { seen.push_back(State().progressPercent.load()); };
  ASSERT_EQ(Restore(image).result, CLONE_OK);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  const double last = State().progressPercent.load();
  EXPECT_LE(last, 100.0);
  EXPECT_GT(last, 90.0);
  // The header is read before the passes and is not counted.
  EXPECT_EQ(last, static_cast<double>((image.size() - kImageHeaderSize) / 1024) /
                      static_cast<double>((image.size() / 512 * 512) / 1024) * 100.0);
}

// A raw image has no records to give its length. The 1,280,000 bytes after the header have to
// arrive unchanged and end exactly there.
TEST_F(ImageRestore, RawImageWritesExactlyItsBytes) {
  const Bytes data = imagetest::RandomBytes(512 * 2500, 12);
  Bytes raw(kImageHeaderSize);
  MakeImageHeader(false, raw.data());
  raw.insert(raw.end(), data.begin(), data.end());
  // The device is 8,192 bytes larger than the data, so that any byte written past the end would
  // show in the 0xCC tail.
  Target(data.size() + 8192);
  ImageRun run = Restore(raw);
  ASSERT_EQ(run.result, CLONE_OK) << run.failure;
  const Bytes written = Device();
  EXPECT_TRUE(SameRange(written, data, 0, data.size()));
  EXPECT_TRUE(AllAre(written, data.size(), written.size(), 0xCC));
  EXPECT_EQ(imagetest::TracedReadSizes(os->out), (std::vector<std::uint32_t>{972800, 0}));
}

}  // namespace
}  // namespace bv
