// Saving a device into an image file, on storage in memory with the real
// bzip2: block sizes, layouts, texts, sizes of whole disks, and every failure,
// told by the image's bytes, the result, its cause, the trace and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/CloneState.h"
#include "control/Physical_Drive_Clone.h"
#include "device/DeviceQuerier.h"
#include "frontend/PlatformPrompts.h"
#include "image/ImageFormat.h"
#include "image/ImageJob.h"
#include "platform/memory/MemoryStorage.h"
#include "tests/unit/image_scene.h"
#include "tests/unit/image_test_support.h"

namespace bv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using imagetest::ImageRun;
using imagetest::RunCloneImage;

const char kVolumeE[] = "\\\\.\\E:";
const char kVolumeF[] = "\\\\.\\F:";
const char kDisk1[] = "\\\\.\\PhysicalDrive1";
const char kImage[] = "C:\\img.bvf";
// The save writes under this prefix and a random part, and renames that over
// kImage once every block is written.
const char kPartial[] = "C:\\img.bvf.partial";
const char kIncomplete[] = "C:\\img.bvf.incomplete";

class ImageSave : public ::testing::Test {
 protected:
  MemoryEntry& Device(const char* path, const Bytes& data, std::uint32_t sector = 512) {
    return os.storage().AddDevice(path, data, sector);
  }
  ImageRun Save(int device, const char* image = kImage, int mode = 1) {
    return RunCloneImage(device, image, false, mode);
  }
  ImageRun Restore(int device, const char* image = kImage) {
    return RunCloneImage(device, image, true, 5);
  }
  Bytes ImageBytes(const char* path = kImage) { return os.storage().Contents(path); }
  bool Exists(const std::string& path) { return os.storage().Find(path) != nullptr; }
  std::vector<std::uint64_t> BlockSizes(const Bytes& image, bool* complete = nullptr) {
    std::vector<std::uint64_t> sizes;
    for (const auto& b : imagetest::ParseBlocks(image, complete))
      sizes.push_back(b.record.uncompressedSize);
    return sizes;
  }
  std::uint64_t Sum(const std::vector<std::uint64_t>& v) {
    std::uint64_t s = 0;
    for (std::uint64_t x : v) s += x;
    return s;
  }
  // Every name of the storage that starts with `prefix`.
  std::vector<std::string> NamesStarting(const std::string& prefix) {
    std::vector<std::string> names;
    for (const std::string& n : os.storage().Names())
      if (n.compare(0, prefix.size(), prefix) == 0) names.push_back(n);
    return names;
  }
  imagetest::ImageScene os;
};

std::vector<std::uint64_t> Repeat(std::uint64_t size, int times, std::uint64_t last) {
  std::vector<std::uint64_t> v(static_cast<std::size_t>(times), size);
  v.push_back(last);
  return v;
}

TEST_F(ImageSave, BlockSizesReadSizeTracesAndRoundTrip) {
  struct Case {
    const char* what;
    Bytes data;
    std::uint32_t sector;
    std::vector<std::uint64_t> blocks;
    std::vector<std::uint32_t> traced;
  } cases[] = {
      {"empty file standing in for a device", {}, 512, {}, {0}},
      {"one sector", imagetest::RandomBytes(512, 1), 512, {512}, {512, 0}},
      {"1,023,488 bytes", imagetest::RandomBytes(1023488, 2), 512, {1023488}, {1023488, 0}},
      {"1,024,000 bytes", imagetest::CompressibleBytes(1024000), 512, {102400, 921600},
       {921600, 0}},
      {"5,000 sectors", imagetest::RandomBytes(2560000, 3), 512, Repeat(102400, 16, 921600),
       {921600, 0}},
      {"4096-byte sectors", imagetest::CompressibleBytes(4096 * 300), 4096,
       Repeat(102400, 3, 921600), {921600, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    imagetest::ImageScene local;
    // A plain file of 0 bytes is empty; a device always tells its size.
    if (c.data.empty())
      local.storage().AddFile(kVolumeE, {});
    else
      local.storage().AddDevice(kVolumeE, c.data, c.sector);
    ImageRun saved = RunCloneImage('E', kImage, false, 1);
    ASSERT_EQ(saved.result, CLONE_OK) << saved.failure;
    const Bytes image = local.storage().Contents(kImage);
    bool complete = false;
    EXPECT_EQ(BlockSizes(image, &complete), c.blocks);
    EXPECT_TRUE(complete);
    EXPECT_EQ(imagetest::TracedReadSizes(local->out), c.traced);
    if (c.data.empty()) {
      EXPECT_EQ(image.size(), kImageHeaderSize);
    }

    if (c.data.empty())
      local.storage().AddFile(kVolumeF, {});
    else
      local.storage().AddDevice(kVolumeF, Bytes(c.data.size(), 0xCC), c.sector);
    ImageRun restored = RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(restored.result, CLONE_OK) << restored.failure;
    EXPECT_TRUE(local.storage().Contents(kVolumeF) == c.data);
    EXPECT_EQ(local.storage().OpenHandles(), 0);
  }
}

TEST_F(ImageSave, DeviceOfNoKnownSizeIsNoEmptySource) {
  MemoryEntry& d = Device(kVolumeE, Bytes(4096, 1));
  d.sizeError = MemoryError(ErrorKind::kUnsupported);
  d.geometry = imagetest::NoRecord<DiskGeometry>();
  d.partition = imagetest::NoRecord<PartitionInformation>();
  ImageRun run = Save('E');
  EXPECT_EQ(run.result, CLONE_ERROR_NO_SRC_DEVICE);
  EXPECT_EQ(run.failure, "The size of the source-device cannot be told!\n\\\\.\\E:");
  EXPECT_TRUE(NamesStarting(kImage).empty()) << "nothing is created";
}

TEST_F(ImageSave, ModeChoosesBlockOrRawLayoutAndBothRestore) {
  const Bytes data = imagetest::RandomBytes(5120, 9);
  struct Case { int mode; bool blocks; } cases[] = {
      {1, true}, {2, true}, {3, true}, {5, true}, {0, false}, {4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    imagetest::ImageScene local;
    local.storage().AddDevice(kVolumeE, data);
    ASSERT_EQ(RunCloneImage('E', kImage, false, c.mode).result, CLONE_OK);
    const Bytes image = local.storage().Contents(kImage);
    ASSERT_GE(image.size(), kImageHeaderSize);
    EXPECT_EQ(image[8], c.blocks ? 1 : 0);
    if (!c.blocks) {
      // The raw layout is the header and the device bytes, nothing else.
      EXPECT_EQ(image.size(), kImageHeaderSize + data.size());
      EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + kImageHeaderSize));
    }
    local.storage().AddDevice(kVolumeF, Bytes(2 * data.size(), 0xCC));
    ASSERT_EQ(RunCloneImage('F', kImage, true, 5).result, CLONE_OK);
    const Bytes target = local.storage().Contents(kVolumeF);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), target.begin()));
    // Exactly the device's bytes were written: the rest is untouched.
    EXPECT_TRUE(std::all_of(target.begin() + data.size(), target.end(),
                            [](std::uint8_t b) { return b == 0xCC; }));
  }
}

TEST_F(ImageSave, ReplacesAnEarlierImageAndLeavesNoTemporary) {
  MemoryEntry& dev = Device(kVolumeE, imagetest::RandomBytes(2048, 4));
  dev.lockAnswers.push_back(MemoryError(ErrorKind::kAccessDenied));
  os.storage().AddFile(kImage, Bytes(300000, 0x77));
  ASSERT_EQ(Save('E').result, CLONE_OK);
  // Replaced, not appended to.
  EXPECT_EQ(BlockSizes(ImageBytes()), std::vector<std::uint64_t>{2048});
  EXPECT_EQ(NamesStarting(kImage), std::vector<std::string>{kImage});
  EXPECT_TRUE(dev.lockAnswers.empty()) << "the source was locked";
  EXPECT_EQ(os.storage().OpenHandles(), 0);
}

TEST_F(ImageSave, AWriteProtectedSourceIsSavedWhole) {
  // A disk and a volume that refuse every open asking for write access.
  struct Case { const char* path; int selector; } cases[] = {{kVolumeE, 'E'}, {kDisk1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    imagetest::ImageScene local;
    const Bytes data = imagetest::RandomBytes(3 * 4096, 9);
    local.storage().AddDevice(c.path, data).readOnly = true;
    const ImageRun saved = Save(c.selector);
    ASSERT_EQ(saved.result, CLONE_OK) << saved.failure;
    EXPECT_TRUE(local.storage().Contents(c.path) == data);
    // Every byte is in the image: it restores onto another volume as it was.
    local.storage().AddDevice(kVolumeF, data.size());
    ASSERT_EQ(Restore('F').result, CLONE_OK);
    EXPECT_TRUE(local.storage().Contents(kVolumeF) == data);
    EXPECT_EQ(local.storage().OpenHandles(), 0);
  }
}

TEST_F(ImageSave, RefusedLockIsAskedTwiceAndTheSaveGoesOn) {
  MemoryEntry& dev = Device(kVolumeE, imagetest::RandomBytes(2048, 4));
  // Refused twice, then a refusal the save would stop at if it asked a
  // third time.
  dev.lockAnswers = {MemoryError(ErrorKind::kAccessDenied), MemoryError(ErrorKind::kAccessDenied),
                     MemoryError(ErrorKind::kInUse)};
  EXPECT_EQ(Save('E').result, CLONE_OK);
  EXPECT_EQ(dev.lockAnswers.size(), 1u);
}

TEST_F(ImageSave, ASourceAnotherProgramHoldsIsNotSaved) {
  Device(kVolumeE, imagetest::RandomBytes(2048, 4)).lockDefault = MemoryError(ErrorKind::kInUse);
  const ImageRun run = Save('E');
  EXPECT_EQ(run.result, CLONE_ERROR_NO_SRC_LOCK);
  EXPECT_EQ(run.failure, "\\\\.\\E: in use by another program (170)");
  EXPECT_TRUE(NamesStarting(kImage).empty()) << "the temporary is removed";
}

TEST_F(ImageSave, TraceLogAndStatusInBothLanguages) {
  struct Case { UiLanguage language; std::string out; const char* status; } cases[] = {
      {kEnglish,
       "Starting Cloneprocess:\nClone \\\\.\\E: to C:\\img.bvf2 Sectors at Source-Drive \n"
       "0 Sectors at Target-Drive \n"
       "\nsetting new clone readsize 1024\n"
       "\rRead: 1024 [0] Write: 1024 [0] from 1024 total bytes"
       "\nsetting new clone readsize 0\n"
       "The Cloneprocess was successful!\nReaded Bytes      : 1024\n"
       "Written Bytes     : 1024\n",
       "Starting Cloneprocess"},
      {kGerman,
       "Starte Klonvorgang:\nKlone \\\\.\\E: zu C:\\img.bvf2 Sektoren im Quell-Laufwerk \n"
       "0 Sektoren im Ziel -Laufwerk \n"
       "\nsetting new clone readsize 1024\n"
       "\rRead: 1024 [0] Write: 1024 [0] from 1024 total bytes"
       "\nsetting new clone readsize 0\n"
       "Der Klonvorgang ist erfolgreich abgeschlossen worden!\nGelesene Bytes    : 1024\n"
       "Geschriebene Bytes: 1024\n",
       "Starte Klonvorgang"},
  };
  for (const Case& c : cases) {
    imagetest::ImageScene local;
    State().language = c.language;
    local.storage().AddDevice(kVolumeE, imagetest::RandomBytes(1024, 5));
    ASSERT_EQ(RunCloneImage('E', kImage, false, 1).result, CLONE_OK);
    EXPECT_EQ(local->out, c.out);
    char status[kStatusTextSize];
    State().statusText.Get(status, sizeof status);
    EXPECT_STREQ(status, c.status);
    EXPECT_EQ(State().progressPercent.load(), 100.0);
    const std::vector<std::string> log = imagetest::LogLines();
    const std::vector<std::string> expected = {
        "CloneAction Source E", "CloneAction Target C:\\img.bvf", "\\\\.\\E:", "C:\\img.bvf",
        "Lock Source", "CloneAction finished"};
    auto at = std::search(log.begin(), log.end(), expected.begin(), expected.end());
    EXPECT_NE(at, log.end()) << c.language;
  }
}

TEST_F(ImageSave, ProgressFollowsTheBytesReadAndEndsAtOneHundred) {
  Device(kVolumeE, imagetest::CompressibleBytes(2560000));
  // Looked at before every write of the image: the header, then each
  // block's record and data. The reader runs ahead of the writer even on
  // one thread, so the progress is that of the blocks written.
  std::vector<double> seen;
  os.storage().OnTransfer([&](const MemoryTransfer& t) {
    if (t.write && t.path.compare(0, std::strlen(kPartial), kPartial) == 0)
      seen.push_back(State().progressPercent.load());
  });
  ASSERT_EQ(Save('E').result, CLONE_OK);
  // Sixteen blocks of 102,400 bytes and the remainder of 921,600.
  ASSERT_EQ(seen.size(), 1u + 2u * 17u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_DOUBLE_EQ(seen[3], 4.0) << "after the first block, before the second";
  EXPECT_DOUBLE_EQ(seen[33], 64.0) << "before the last block";
  EXPECT_EQ(State().progressPercent.load(), 100.0);
}

TEST_F(ImageSave, SizeOfTheSource) {
  const std::uint64_t cylinder = 255ull * 63 * 512;
  struct Case {
    const char* what;
    const char* path;
    int selector;
    std::uint64_t deviceBytes;
    std::uint32_t sector;
    bool partitionOk, lengthOk, geometryOk;
    std::int64_t partitionLength;  // -1: the device's size
    CloneResult result;
    std::uint64_t saved;
  } cases[] = {
      {"whole disk: its true length, beyond the last cylinder", kDisk1, 1, cylinder + 8 * 512,
       512, false, true, true, -1, CLONE_OK, cylinder + 8 * 512},
      {"whole disk without a length: geometry sectors", kDisk1, 1, cylinder + 8 * 512, 512,
       false, false, true, -1, CLONE_OK, cylinder},
      {"whole disk with no size at all", kDisk1, 1, 4096, 512, false, false, false, -1,
       CLONE_ERROR_NO_SRC_DEVICE, 0},
      {"volume: partition length in whole sectors", kVolumeE, 'E', 409600 + 8192, 4096, true,
       true, true, 409600 + 5000, CLONE_OK, 413696},
      {"volume without geometry: 512-byte sectors, no division by 0", kVolumeE, 'E', 10240, 512,
       true, true, false, 10000, CLONE_OK, 9728},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    imagetest::ImageScene local;
    // A disk's partition query asks another name, which answers nothing.
    MemoryEntry& d = local.storage().AddDevice(c.path, imagetest::RandomBytes(c.deviceBytes, 3),
                                               c.sector);
    if (!c.partitionOk) d.partition = imagetest::NoRecord<PartitionInformation>();
    if (c.partitionLength >= 0) d.partition = imagetest::PartitionOf(c.partitionLength);
    if (!c.geometryOk) d.geometry = imagetest::NoRecord<DiskGeometry>();
    if (!c.lengthOk) d.sizeError = MemoryError(ErrorKind::kUnsupported);
    ImageRun run = RunCloneImage(c.selector, kImage, false, 1);
    EXPECT_EQ(run.result, c.result);
    if (c.result != CLONE_OK) {
      EXPECT_EQ(local.storage().Find(kImage), nullptr) << "nothing is created";
      continue;
    }
    const Bytes image = local.storage().Contents(kImage);
    EXPECT_EQ(Sum(BlockSizes(image)), c.saved);
    EXPECT_NE(local->out.find(std::to_string(c.saved / c.sector) + " Sectors at Source-Drive"),
              std::string::npos);
    EXPECT_EQ(State().progressPercent.load(), 100.0);
  }
}

TEST_F(ImageSave, FailedWriteStopsTheSaveAndRemovesTheImage) {
  struct Case {
    const char* what;
    MemoryFault fault;
    const char* failure;  // below it, the temporary's name and the reason
    const char* reason;   // null: the name alone
    const char* error1;   // null: the call itself did not fail
    const char* error2;
    const char* traced;
  } cases[] = {
      {"write that stops short in the middle of a block", MemoryFault::ShortWrite(150000),
       "The image file could not be written completely!", nullptr, nullptr,
       "CloneFromFile - Write to outfile (ERROR 2) 0", "found clone error 0\n"},
      {"write of a block's data fails",
       MemoryFault::WriteError(kImageHeaderSize + kBlockRecordSize, 1,
                               MemoryError(ErrorKind::kNoSpace)),
       "Error while writing the image file! (70)", ": no space left (112)",
       "CloneFromFile - Write to outfile (ERROR 1) 112",
       "CloneFromFile - Write to outfile (ERROR 2) 112", "found clone error 112\n"},
      {"write of a record fails",
       MemoryFault::WriteError(kImageHeaderSize, 1, MemoryError(ErrorKind::kIo)),
       "Error while writing the image file! (17)", ": data error (23)",
       "CloneFromFile - Write to outfile (ERROR 1) 23",
       "CloneFromFile - Write to outfile (ERROR 2) 23", "found clone error 23\n"},
      {"header write fails", MemoryFault::WriteError(0, 1, MemoryError(ErrorKind::kAccessDenied)),
       "Error while writing the image file! (5)", ": access denied (5)",
       "CloneFromFile - Write to outfile (ERROR 1) 5",
       "CloneFromFile - Write to outfile (ERROR 2) 5", "found clone error 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    imagetest::ImageScene local;
    local.storage().AddDevice(kVolumeE, imagetest::RandomBytes(1024000, 6));
    // The only backup the user has, under the name being saved to.
    const Bytes previous = imagetest::RandomBytes(5000, 77);
    local.storage().AddFile(kImage, previous);
    std::string made;
    local.storage().onCreateUnique = [&](MemoryEntry& file) {
      made = file.name;
      file.Fault(c.fault);
    };
    ImageRun run = RunCloneImage('E', kImage, false, 1);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.compare(0, std::strlen(kPartial) + 1, std::string(kPartial) + "."), 0) << made;
    EXPECT_EQ(run.result, CLONE_FAILED);
    EXPECT_EQ(run.failure, std::string(c.failure) + "\n" + made + (c.reason ? c.reason : ""));
    EXPECT_EQ(local.storage().Find(made), nullptr) << "the incomplete image is removed";
    EXPECT_TRUE(local.storage().Contents(kImage) == previous) << "the earlier image stays";
    EXPECT_EQ(local->sleeps, std::vector<std::uint32_t>{1000}) << "one failed write";
    EXPECT_NE(local->out.find(c.traced), std::string::npos);
    EXPECT_EQ(local->out.find("successful"), std::string::npos);
    EXPECT_EQ(local.storage().OpenHandles(), 0);
    const std::vector<std::string> log = imagetest::LogLines();
    EXPECT_EQ(imagetest::CountLines(log, c.error2), 1);
    EXPECT_EQ(imagetest::CountLinesStarting(log, "CloneFromFile - Write to outfile (ERROR 1)"),
              c.error1 ? 1 : 0);
    if (c.error1) {
      EXPECT_EQ(imagetest::CountLines(log, c.error1), 1);
    }
    EXPECT_EQ(imagetest::CountLines(log, "CloneAction finished"), 0);
  }
}

TEST_F(ImageSave, ReadErrorEndsTheSaveWithoutRepeatingTheRead) {
  // The third block's read fails; once only where `once`: a save that read
  // again would go on and succeed.
  struct Case { UiLanguage language; bool once; const char* failure; } cases[] = {
      {kEnglish, false, "Error while reading the source-device! (17)\n\\\\.\\E: data error (23)"},
      {kEnglish, true, "Error while reading the source-device! (17)\n\\\\.\\E: data error (23)"},
      {kGerman, true, "Fehler beim auslesen des Quell - Laufwerks! (17)\n\\\\.\\E: data error (23)"},
  };
  for (const Case& c : cases) {
    imagetest::ImageScene local;
    State().language = c.language;
    local.storage()
        .AddDevice(kVolumeE, imagetest::RandomBytes(2560000, 8))
        .Fault(MemoryFault::ReadError(2 * 102400, 1, MemoryError(ErrorKind::kIo), c.once ? 1 : 0));
    ImageRun run = RunCloneImage('E', kImage, false, 1);
    EXPECT_EQ(run.result, CLONE_FAILED);
    EXPECT_EQ(run.failure, c.failure);
    EXPECT_NE(local->out.find("\rRead: 204800 [23] Write: 204800 [0] from 2560000 total bytes"
                              "sErr[23] dErr[0]\n"),
              std::string::npos);
    std::vector<std::string> left;
    for (const std::string& n : local.storage().Names())
      if (n.compare(0, std::strlen(kImage), kImage) == 0) left.push_back(n);
    EXPECT_TRUE(left.empty()) << "nothing under the final name, no temporary";
    EXPECT_EQ(local.storage().OpenHandles(), 0);
  }
}

TEST_F(ImageSave, AbortKeepsTheWholeBlocksWrittenSoFar) {
  Device(kVolumeE, imagetest::RandomBytes(2560000, 8));
  os.onRead = [](const std::string& path, int n) {
    if (path == kVolumeE && n == 3) State().abortRequested = 1;
  };
  ImageRun run = Save('E');
  EXPECT_EQ(run.result, CLONE_ERROR_ABORTED_BY_USER);
  EXPECT_EQ(run.failure,
            "The blocks saved before the abort are kept, incomplete, in C:\\img.bvf.incomplete");
  // Never under the final name: it would restore as a success.
  EXPECT_FALSE(Exists(kImage));
  // The whole blocks, and after them the mark of a stopped save, so that
  // the file is never taken for a whole image.
  Bytes image;
  ASSERT_TRUE(imagetest::EndsWithStoppedSaveMark(ImageBytes(kIncomplete), &image));
  bool complete = false;
  EXPECT_EQ(BlockSizes(image, &complete), (std::vector<std::uint64_t>{102400, 102400, 102400}));
  EXPECT_TRUE(complete);
  EXPECT_EQ(NamesStarting(kImage), std::vector<std::string>{kIncomplete});
  EXPECT_EQ(os.storage().OpenHandles(), 0);
}

// A user who may not read the device is told so, not that its size is
// unknown; nothing is created.
TEST_F(ImageSave, UnreadableSourceSaysWhyNotThatItsSizeIsUnknown) {
  Device(kVolumeE, Bytes(4096, 1)).openError = MemoryError(ErrorKind::kAccessDenied);
  ImageRun run = Save('E');
  EXPECT_EQ(run.result, CLONE_ERROR_NO_SRC_DEVICE);
  EXPECT_EQ(run.failure, "\\\\.\\E: access denied (5)");
  EXPECT_TRUE(NamesStarting(kImage).empty());
}

TEST_F(ImageSave, UnopenableImageGivesMinusTwoAndClosesTheDevice) {
  Device(kVolumeE, Bytes(4096, 1));
  // A folder where nothing can be made.
  os.storage().uniqueError = MemoryError(ErrorKind::kAccessDenied);
  ImageRun run = Save('E');
  EXPECT_EQ(run.result, CLONE_ERROR_NO_DST_DEVICE);
  EXPECT_EQ(run.failure, "C:\\img.bvf.partial: access denied (5)");
  EXPECT_EQ(os.storage().OpenHandles(), 0);
  EXPECT_TRUE(NamesStarting(kImage).empty());
}

TEST_F(ImageSave, ImagePathThatIsNoPlainFileIsRefusedBeforeAnythingIsOpened) {
  struct Case { const char* what; const char* path; bool fromFile; CloneResult result; } cases[] = {
      {"save into a device path", "\\\\.\\PhysicalDrive3", false, CLONE_ERROR_NO_DST_DEVICE},
      {"save into a device node", "/dev/loop32", false, CLONE_ERROR_NO_DST_DEVICE},
      {"save into a directory", "C:\\images", false, CLONE_ERROR_NO_DST_DEVICE},
      {"restore from a device node", "/dev/loop32", true, CLONE_ERROR_NO_SRC_DEVICE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    imagetest::ImageScene local;
    const Bytes e = imagetest::RandomBytes(4096, 1), node = imagetest::RandomBytes(8192, 2);
    local.storage().AddDevice(kVolumeE, e);
    local.storage().AddDevice("/dev/loop32", node);
    local.storage().AddDirectory("C:\\images");
    const std::vector<std::string> before = local.storage().Names();
    ImageRun run = RunCloneImage('E', c.path, c.fromFile, c.fromFile ? 5 : 1);
    EXPECT_EQ(run.result, c.result);
    EXPECT_NE(run.failure.find("an image can only be a plain file"), std::string::npos)
        << run.failure;
    EXPECT_TRUE(local->boxes.empty());
    EXPECT_EQ(local.storage().Names(), before);
    EXPECT_TRUE(local.storage().Contents(kVolumeE) == e);
    EXPECT_TRUE(local.storage().Contents("/dev/loop32") == node);
  }
}

TEST_F(ImageSave, RelativeNameBeginningWithTheLetterIsNoPathOnThatVolume) {
  Device(kVolumeE, imagetest::RandomBytes(4096, 4));
  // Where the platform puts it: on C:, not on E:.
  EXPECT_EQ(Save('E', "e-backup.bvf").result, CLONE_OK);
  // A drive-relative name is judged by the volume the platform finds for it.
  EXPECT_EQ(Save('E', "E:backup.bvf").result, CLONE_ERROR_TARGETS_EQUAL);
  EXPECT_EQ(Save('E', "E:/backup.bvf").result, CLONE_ERROR_TARGETS_EQUAL);
}

TEST_F(ImageSave, SecondSaveOfTheSameNameIsRefusedWhileTheFirstWrites) {
  Device(kVolumeE, imagetest::RandomBytes(409600, 4));
  os.storage().AddFile(kImage, Bytes(1000, 0x55));
  ImageRun second{};
  bool ran = false;
  os.onRead = [&](const std::string& path, int n) {
    if (path != kVolumeE || n != 2 || ran) return;
    ran = true;
    // The first save holds its temporary file; the second is told so.
    second = RunCloneImage('E', kImage, false, 1);
  };
  ImageRun first = Save('E');
  EXPECT_EQ(first.result, CLONE_OK) << first.failure;
  EXPECT_TRUE(ran);
  EXPECT_EQ(second.result, CLONE_ERROR_NO_DST_DEVICE);
  EXPECT_EQ(second.failure, "C:\\img.bvf.partial: held by another open (32)");
  bool complete = false;
  EXPECT_EQ(Sum(BlockSizes(ImageBytes(), &complete)), 409600u);
  EXPECT_TRUE(complete);
}

// Both directions refuse an image that lies on the device itself before
// anything is opened or asked.
TEST_F(ImageSave, ImageOnTheDeviceItselfIsRefusedInBothDirections) {
  struct Case { const char* what; int selector; const char* path; } cases[] = {
      {"same letter", 'E', "E:\\img.bvf"},
      {"same letter, lower case", 'E', "e:\\img.bvf"},
      {"file whose volume is the device", 'E', "/srv/images/img.bvf"},
      {"volume of the disk", 1, "F:\\img.bvf"},
      {"file on the disk", 1, "/data/on-disk-one.bvf"},
  };
  for (bool fromFile : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (fromFile ? ", restore" : ", save"));
      imagetest::ImageScene local;
      // The storage the job would use, and where it finds the files and
      // volumes.
      const Bytes e = imagetest::RandomBytes(4096, 1);
      local.storage().AddDevice(kVolumeE, e);
      local.storage().AddDevice(kDisk1, 1 << 20);
      local.storage().AddDevice(kVolumeF, 4096);
      local.storage().PlaceOn(kVolumeF, kDisk1);
      local.storage().AddFile("/srv/images/img.bvf", Bytes(100, 1)).location = {'E', -1};
      local.storage().AddFile("/data/on-disk-one.bvf", Bytes(100, 1)).location = {0, 1};
      const std::vector<std::string> before = local.storage().Names();
      ImageRun run = RunCloneImage(c.selector, c.path, fromFile, fromFile ? 5 : 1);
      EXPECT_EQ(run.result, CLONE_ERROR_TARGETS_EQUAL);
      EXPECT_TRUE(local->boxes.empty());
      EXPECT_EQ(local.storage().Names(), before);
      EXPECT_TRUE(local.storage().Contents(kVolumeE) == e);
      EXPECT_EQ(local.storage().OpenHandles(), 0);
    }
  }
}

// The blocks are coded with the codec the job is handed and no other: a
// codec without a compressor stores every block as it is, one without a
// decoder makes every compressed block damaged, and a whole one round-trips.
TEST_F(ImageSave, TheJobsCodeTheirBlocksWithTheCodecTheyAreHanded) {
  const Bytes data = imagetest::CompressibleBytes(1024000);
  Codec storing = imagetest::RealCodec();
  storing.compress = nullptr;
  Codec blind = imagetest::RealCodec();
  blind.decompressStep = nullptr;
  struct Case {
    const char* what;
    const Codec* save;
    const Codec* restore;
    bool compressed;  // the blocks of the image
    CloneResult restored;
  } cases[] = {
      {"whole codec", &imagetest::RealCodec(), &imagetest::RealCodec(), true, CLONE_OK},
      {"no compressor", &storing, &blind, false, CLONE_OK},
      {"no decoder", &imagetest::RealCodec(), &blind, true, CLONE_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    imagetest::ImageScene local;
    local.storage().AddDevice(kVolumeE, data);
    local.storage().AddDevice(kVolumeF, data.size());
    char path[kDevicePathTextSize] = {};
    DeviceQuerier querier(path, sizeof path);
    PlatformPrompts prompts;
    ImageJobArgs args;
    args.device = 'E';
    args.imagePath = kImage;
    args.prompts = &prompts;
    args.querier = &querier;
    args.codec = c.save;
    ASSERT_EQ(RunSave(args).result, CLONE_OK);
    const auto blocks = imagetest::ParseBlocks(local.storage().Contents(kImage), nullptr);
    ASSERT_EQ(blocks.size(), 2u);
    for (const auto& b : blocks) EXPECT_EQ(b.record.compressed, c.compressed);
    args.device = 'F';
    args.codec = c.restore;
    const JobOutcome restored = RunRestore(args);
    EXPECT_EQ(restored.result, c.restored) << restored.cause;
    if (c.restored == CLONE_OK) {
      EXPECT_TRUE(local.storage().Contents(kVolumeF) == data);
    } else {
      EXPECT_EQ(restored.cause, "2 blocks of the image were damaged and were written as zeros!");
    }
  }
}

}  // namespace
}  // namespace bv
