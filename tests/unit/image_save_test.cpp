// Saving a device into an image file, on the scripted platform with the real
// bzip2: block sizes, layouts, texts, sizes of whole disks, and every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/CloneState.h"
#include "control/Physical_Drive_Clone.h"
#include "image/ImageFormat.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "tests/unit/scoped_scripted_platform.h"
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
// The save writes here and renames over kImage once every block is written.
const char kPartial[] = "C:\\img.bvf.partial";
const char kIncomplete[] = "C:\\img.bvf.incomplete";

class ImageSave : public ::testing::Test {
 protected:
  void SetUp() override {
    imagetest::InstallRealBzip2(*os);
    State().language = kEnglish;
  }
  ScriptedDevice& Device(const char* path, const Bytes& data, std::uint32_t sector = 512) {
    ScriptedDevice& d = os->AddDevice(path, data.size(), sector);
    d.data = data;
    return d;
  }
  ImageRun Save(int device, const char* image = kImage, int mode = 1) {
    return RunCloneImage(device, image, false, mode);
  }
  ImageRun Restore(int device, const char* image = kImage) {
    return RunCloneImage(device, image, true, 5);
  }
  Bytes ImageBytes(const char* path = kImage) {
    ScriptedDevice* f = os->Find(path);
    return f && f->exists ? f->data : Bytes();
  }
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
  ScopedScriptedPlatform os;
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
    ScopedScriptedPlatform local;
    imagetest::InstallRealBzip2(*local);
    // A device of 0 bytes tells no size; a plain file of 0 bytes is empty.
    if (c.data.empty())
      local->AddFile(kVolumeE, {});
    else
      local->AddDevice(kVolumeE, c.data.size(), c.sector).data = c.data;
    ImageRun saved = RunCloneImage('E', kImage, false, 1);
    ASSERT_EQ(saved.result, CLONE_OK) << c.what << ": " << saved.failure;
    const Bytes image = local->Find(kImage)->data;
    bool complete = false;
    EXPECT_EQ(BlockSizes(image, &complete), c.blocks) << c.what;
    EXPECT_TRUE(complete) << c.what;
    EXPECT_EQ(imagetest::TracedReadSizes(local->out), c.traced) << c.what;
    if (c.data.empty()) {
      EXPECT_EQ(image.size(), kImageHeaderSize) << c.what;
    }

    ScriptedDevice& target = c.data.empty() ? local->AddFile(kVolumeF, {})
                                            : local->AddDevice(kVolumeF, c.data.size(), c.sector);
    std::fill(target.data.begin(), target.data.end(), 0xCC);
    ImageRun restored = RunCloneImage('F', kImage, true, 5);
    EXPECT_EQ(restored.result, CLONE_OK) << c.what << ": " << restored.failure;
    EXPECT_TRUE(target.data == c.data) << c.what;
    EXPECT_EQ(local->handlesOpen(), 0) << c.what;
  }
}

TEST_F(ImageSave, DeviceOfNoKnownSizeIsNoEmptySource) {
  struct Case { const char* what; std::uint64_t bytes; bool lengthOk; } cases[] = {
      {"a device that answers 0 bytes", 0, true},
      {"a device that answers no size request at all", 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedScriptedPlatform local;
    imagetest::InstallRealBzip2(*local);
    State().language = kEnglish;
    ScriptedDevice& d = local->AddDevice(kVolumeE, c.bytes);
    d.lengthOk = c.lengthOk;
    d.partitionOk = false;
    d.geometryOk = false;
    ImageRun run = RunCloneImage('E', kImage, false, 1);
    EXPECT_EQ(run.result, CLONE_ERROR_NO_SRC_DEVICE);
    EXPECT_EQ(run.failure, "The size of the source-device cannot be told!\n\\\\.\\E:");
    EXPECT_EQ(local->Find(kImage), nullptr);
    EXPECT_EQ(local->Find(kPartial), nullptr);
  }
}

TEST_F(ImageSave, ModeChoosesBlockOrRawLayoutAndBothRestore) {
  const Bytes data = imagetest::RandomBytes(5120, 9);
  struct Case { int mode; bool blocks; } cases[] = {
      {1, true}, {2, true}, {3, true}, {5, true}, {0, false}, {4, false},
  };
  for (const Case& c : cases) {
    ScopedScriptedPlatform local;
    imagetest::InstallRealBzip2(*local);
    local->AddDevice(kVolumeE, data.size()).data = data;
    ASSERT_EQ(RunCloneImage('E', kImage, false, c.mode).result, CLONE_OK) << c.mode;
    const Bytes image = local->Find(kImage)->data;
    ASSERT_GE(image.size(), kImageHeaderSize) << c.mode;
    EXPECT_EQ(image[8], c.blocks ? 1 : 0) << c.mode;
    if (!c.blocks) {
      // The raw layout is the header and the device bytes, nothing else.
      EXPECT_EQ(image.size(), kImageHeaderSize + data.size()) << c.mode;
      EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + kImageHeaderSize));
    }
    ScriptedDevice& target = local->AddDevice(kVolumeF, 2 * data.size());
    std::fill(target.data.begin(), target.data.end(), 0xCC);
    ASSERT_EQ(RunCloneImage('F', kImage, true, 5).result, CLONE_OK) << c.mode;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), target.data.begin())) << c.mode;
    // Exactly the device's bytes were written: the rest is untouched.
    EXPECT_TRUE(std::all_of(target.data.begin() + data.size(), target.data.end(),
                            [](std::uint8_t b) { return b == 0xCC; }))
        << c.mode;
  }
}

TEST_F(ImageSave, OpensTheDeviceForTransferAndCreatesTheImageAnew) {
  ScriptedDevice& dev = Device(kVolumeE, imagetest::RandomBytes(2048, 4));
  ScriptedDevice& old = os->AddFile(kImage, Bytes(300000, 0x77));
  ASSERT_EQ(Save('E').result, CLONE_OK);
  const OpenRecord* device = nullptr;
  const OpenRecord* image = nullptr;
  for (const OpenRecord& o : os->opens) {
    if (o.path == kVolumeE && (o.flags & kTransferFlags)) device = &o;
    if (o.path == kPartial) image = &o;
  }
  ASSERT_NE(device, nullptr);
  ASSERT_NE(image, nullptr);
  // The source is only read: a write-protected medium saves as well.
  EXPECT_EQ(device->access, kGenericRead);
  EXPECT_EQ(device->share, kFileShareRead | kFileShareWrite);
  EXPECT_EQ(device->creation, kOpenExisting);
  EXPECT_EQ(device->flags, 0xAA0011A7u);
  EXPECT_EQ(image->access, kGenericRead | kGenericWrite);
  // Held against every other open while written; renamed in place at the end.
  EXPECT_EQ(image->share, kFileShareDelete);
  EXPECT_EQ(image->creation, kCreateAlways);
  EXPECT_EQ(os->moves, (std::vector<std::pair<std::string, std::string>>{{kPartial, kImage}}));
  EXPECT_EQ(image->flags, kFileAttributeNormal);
  EXPECT_EQ(dev.lockRequests, 1);
  EXPECT_EQ(old.lockRequests, 0);
  // Replaced, not appended to.
  EXPECT_EQ(BlockSizes(old.data), std::vector<std::uint64_t>{2048});
  EXPECT_EQ(os->handlesOpen(), 0);
}

TEST_F(ImageSave, AWriteProtectedSourceIsSavedWhole) {
  // A disk and a volume that refuse every open asking for write access.
  struct Case { const char* path; int selector; } cases[] = {{kVolumeE, 'E'}, {kDisk1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScopedScriptedPlatform local;
    imagetest::InstallRealBzip2(*local);
    const Bytes data = imagetest::RandomBytes(3 * 4096, 9);
    ScriptedDevice& dev = local->AddDevice(c.path, data.size(), 512);
    dev.data = data;
    dev.readOnly = true;
    const ImageRun saved = Save(c.selector);
    ASSERT_EQ(saved.result, CLONE_OK) << saved.failure;
    EXPECT_EQ(dev.writes, 0);
    for (const OpenRecord& o : local->opens) {
      if (o.path == c.path) {
        EXPECT_EQ(o.access & kGenericWrite, 0u) << o.flags;
      }
    }
    // Every byte is in the image: it restores onto another volume as it was.
    ScriptedDevice& target = local->AddDevice(kVolumeF, data.size(), 512);
    ASSERT_EQ(Restore('F').result, CLONE_OK);
    EXPECT_TRUE(target.data == data);
    EXPECT_EQ(local->handlesOpen(), 0);
  }
}

TEST_F(ImageSave, RefusedLockIsAskedTwiceAndTheSaveGoesOn) {
  ScriptedDevice& dev = Device(kVolumeE, imagetest::RandomBytes(2048, 4));
  dev.lockDefault = false;
  EXPECT_EQ(Save('E').result, CLONE_OK);
  EXPECT_EQ(dev.lockRequests, 2);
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
    ScopedScriptedPlatform local;
    imagetest::InstallRealBzip2(*local);
    State().language = c.language;
    local->AddDevice(kVolumeE, 1024).data = imagetest::RandomBytes(1024, 5);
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
  std::vector<double> seen;
  os->onRead = [&](const std::string&, int) { seen.push_back(State().progressPercent.load()); };
  ASSERT_EQ(Save('E').result, CLONE_OK);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_DOUBLE_EQ(seen[1], 4.0);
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
    ScopedScriptedPlatform local;
    imagetest::InstallRealBzip2(*local);
    State().language = kEnglish;
    ScriptedDevice& d = local->AddDevice(c.path, c.deviceBytes, c.sector);
    d.partitionOk = c.partitionOk;
    d.lengthOk = c.lengthOk;
    d.fileSizeOk = c.lengthOk;
    d.geometryOk = c.geometryOk;
    if (c.partitionLength >= 0) d.partition.PartitionLength = c.partitionLength;
    ImageRun run = RunCloneImage(c.selector, kImage, false, 1);
    EXPECT_EQ(run.result, c.result) << c.what;
    ScriptedDevice* image = local->Find(kImage);
    if (c.result != CLONE_OK) {
      EXPECT_EQ(image, nullptr) << c.what << ": nothing is created";
      EXPECT_EQ(d.reads, 0) << c.what;
      continue;
    }
    ASSERT_NE(image, nullptr) << c.what;
    EXPECT_EQ(Sum(BlockSizes(image->data)), c.saved) << c.what;
    EXPECT_NE(local->out.find(std::to_string(c.saved / c.sector) + " Sectors at Source-Drive"),
              std::string::npos)
        << c.what;
    EXPECT_EQ(State().progressPercent.load(), 100.0) << c.what;
  }
}

TEST_F(ImageSave, FailedWriteStopsTheSaveAndRemovesTheImage) {
  struct Case {
    const char* what;
    std::int64_t capacity;
    ScriptedFault fault;
    int writes;  // writes to the image, the failing one included
    const char* failure;
    const char* error1;  // null: the call itself did not fail
    const char* error2;
    const char* traced;
  } cases[] = {
      {"disk full in the middle of a block", 150000, {}, 5,
       "The image file could not be written completely!\nC:\\img.bvf.partial", nullptr,
       "CloneFromFile - Write to outfile (ERROR 2) 0", "found clone error 0\n"},
      {"write of a block's data fails", -1, {3, kErrorDiskFull, true, 0, false}, 3,
       "Error while writing the image file! (70)\nC:\\img.bvf.partial: error 112 (112)",
       "CloneFromFile - Write to outfile (ERROR 1) 112",
       "CloneFromFile - Write to outfile (ERROR 2) 112", "found clone error 112\n"},
      {"write of a record fails", -1, {4, kErrorWriteFault, true, 0, true}, 4,
       "Error while writing the image file! (1d)\nC:\\img.bvf.partial: error 29 (29)",
       "CloneFromFile - Write to outfile (ERROR 1) 29",
       "CloneFromFile - Write to outfile (ERROR 2) 29", "found clone error 29\n"},
      {"header write fails", -1, {1, kErrorAccessDenied, true, 0, false}, 1,
       "Error while writing the image file! (5)\nC:\\img.bvf.partial: error 5 (5)",
       "CloneFromFile - Write to outfile (ERROR 1) 5",
       "CloneFromFile - Write to outfile (ERROR 2) 5", "found clone error 5\n"},
  };
  for (const Case& c : cases) {
    ScopedScriptedPlatform local;
    imagetest::InstallRealBzip2(*local);
    State().language = kEnglish;
    ScriptedDevice& dev = local->AddDevice(kVolumeE, 1024000);
    dev.data = imagetest::RandomBytes(1024000, 6);
    // The only backup the user has, under the name being saved to.
    const Bytes previous = imagetest::RandomBytes(5000, 77);
    ScriptedDevice& old = local->AddFile(kImage, previous);
    ScriptedDevice* made = nullptr;
    local->onUniqueFile = [&](ScriptedDevice& file) {
      made = &file;
      file.capacity = c.capacity;
      file.writeFault = c.fault;
    };
    ImageRun run = RunCloneImage('E', kImage, false, 1);
    ASSERT_NE(made, nullptr) << c.what;
    ScriptedDevice& file = *made;
    EXPECT_EQ(run.result, CLONE_FAILED) << c.what;
    EXPECT_EQ(run.failure, c.failure) << c.what;
    EXPECT_EQ(file.writes, c.writes) << c.what << ": the save stops at the first failed write";
    EXPECT_FALSE(file.exists) << c.what << ": the incomplete image is removed";
    EXPECT_EQ(local->deletedFiles, std::vector<std::string>{kPartial}) << c.what;
    EXPECT_TRUE(old.exists && old.data == previous) << c.what << ": the earlier image stays";
    EXPECT_TRUE(local->moves.empty()) << c.what;
    EXPECT_EQ(local->sleeps, std::vector<std::uint32_t>{1000}) << c.what;
    EXPECT_NE(local->out.find(c.traced), std::string::npos) << c.what;
    EXPECT_EQ(local->out.find("successful"), std::string::npos) << c.what;
    EXPECT_EQ(local->handlesOpen(), 0) << c.what;
    const std::vector<std::string> log = imagetest::LogLines();
    EXPECT_EQ(imagetest::CountLines(log, c.error2), 1) << c.what;
    EXPECT_EQ(imagetest::CountLinesStarting(log, "CloneFromFile - Write to outfile (ERROR 1)"),
              c.error1 ? 1 : 0)
        << c.what;
    if (c.error1) {
      EXPECT_EQ(imagetest::CountLines(log, c.error1), 1) << c.what;
    }
    EXPECT_EQ(imagetest::CountLines(log, "CloneAction finished"), 0) << c.what;
  }
}

TEST_F(ImageSave, ReadErrorEndsTheSaveWithoutRepeatingTheRead) {
  struct Case { UiLanguage language; bool repeat; const char* failure; } cases[] = {
      {kEnglish, false, "Error while reading the source-device! (17)\n\\\\.\\E: error 23 (23)"},
      {kEnglish, true, "Error while reading the source-device! (17)\n\\\\.\\E: error 23 (23)"},
      {kGerman, true, "Fehler beim auslesen des Quell - Laufwerks! (17)\n\\\\.\\E: error 23 (23)"},
  };
  for (const Case& c : cases) {
    ScopedScriptedPlatform local;
    imagetest::InstallRealBzip2(*local);
    State().language = c.language;
    ScriptedDevice& dev = local->AddDevice(kVolumeE, 2560000);
    dev.readFault = {3, kErrorCrc, true, -1, c.repeat};
    ImageRun run = RunCloneImage('E', kImage, false, 1);
    EXPECT_EQ(run.result, CLONE_FAILED);
    EXPECT_EQ(run.failure, c.failure);
    EXPECT_EQ(dev.reads, 3);
    EXPECT_NE(local->out.find("\rRead: 204800 [23] Write: 204800 [0] from 2560000 total bytes"
                              "sErr[23] dErr[0]\n"),
              std::string::npos);
    EXPECT_FALSE(local->Find(kPartial)->exists);
    EXPECT_EQ(local->Find(kImage), nullptr) << "nothing under the final name";
    EXPECT_EQ(local->handlesOpen(), 0);
  }
}

TEST_F(ImageSave, AbortKeepsTheWholeBlocksWrittenSoFar) {
  ScriptedDevice& dev = Device(kVolumeE, imagetest::RandomBytes(2560000, 8));
  os->onRead = [](const std::string& path, int n) {
    if (path == kVolumeE && n == 3) State().abortRequested = 1;
  };
  ImageRun run = Save('E');
  EXPECT_EQ(run.result, CLONE_ERROR_ABORTED_BY_USER);
  EXPECT_EQ(run.failure,
            "The blocks saved before the abort are kept, incomplete, in C:\\img.bvf.incomplete");
  EXPECT_EQ(dev.reads, 3);
  // Never under the final name: it would restore as a success.
  EXPECT_EQ(os->Find(kImage), nullptr);
  // The whole blocks, and after them the mark of a stopped save, so that
  // the file is never taken for a whole image.
  Bytes image;
  ASSERT_TRUE(imagetest::EndsWithStoppedSaveMark(ImageBytes(kIncomplete), &image));
  bool complete = false;
  EXPECT_EQ(BlockSizes(image, &complete), (std::vector<std::uint64_t>{102400, 102400, 102400}));
  EXPECT_TRUE(complete);
  EXPECT_TRUE(os->deletedFiles.empty());
  EXPECT_EQ(os->handlesOpen(), 0);
}

// A user who may not read the device is told so, not that its size is
// unknown; nothing is created.
TEST_F(ImageSave, UnreadableSourceSaysWhyNotThatItsSizeIsUnknown) {
  ScriptedDevice& dev = Device(kVolumeE, Bytes(4096, 1));
  dev.openError = kErrorAccessDenied;
  dev.geometryOk = false;
  dev.partitionOk = false;
  ImageRun run = Save('E');
  EXPECT_EQ(run.result, CLONE_ERROR_NO_SRC_DEVICE);
  EXPECT_EQ(run.failure, "\\\\.\\E: error 5 (5)");
  EXPECT_EQ(os->Find(kImage), nullptr);
}

TEST_F(ImageSave, UnopenableImageGivesMinusTwoAndClosesTheDevice) {
  ScriptedDevice& dev = Device(kVolumeE, Bytes(4096, 1));
  // A folder where nothing can be made.
  os->uniqueFileError = kErrorAccessDenied;
  ImageRun run = Save('E');
  EXPECT_EQ(run.result, CLONE_ERROR_NO_DST_DEVICE);
  EXPECT_EQ(run.failure, "C:\\img.bvf.partial: error 5 (5)");
  EXPECT_EQ(dev.reads, 0);
  EXPECT_EQ(os->handlesOpen(), 0);
  EXPECT_TRUE(os->deletedFiles.empty());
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
    ScopedScriptedPlatform local;
    imagetest::InstallRealBzip2(*local);
    State().language = kEnglish;
    ScriptedDevice& e = local->AddDevice(kVolumeE, 4096);
    ScriptedDevice& node = local->AddDevice("/dev/loop32", 8192);
    local->directories.push_back("C:\\images");
    ImageRun run = RunCloneImage('E', c.path, c.fromFile, c.fromFile ? 5 : 1);
    EXPECT_EQ(run.result, c.result);
    EXPECT_NE(run.failure.find("an image can only be a plain file"), std::string::npos)
        << run.failure;
    EXPECT_TRUE(local->opens.empty());
    EXPECT_TRUE(local->boxes.empty());
    EXPECT_EQ(node.writes + e.writes, 0);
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
  ScriptedDevice& old = os->AddFile(kImage, Bytes(1000, 0x55));
  ImageRun second{};
  bool ran = false;
  os->onRead = [&](const std::string& path, int n) {
    if (path != kVolumeE || n != 2 || ran) return;
    ran = true;
    // The first save holds its temporary file; the second is told so.
    second = RunCloneImage('E', kImage, false, 1);
  };
  ImageRun first = Save('E');
  EXPECT_EQ(first.result, CLONE_OK) << first.failure;
  EXPECT_TRUE(ran);
  EXPECT_EQ(second.result, CLONE_ERROR_NO_DST_DEVICE);
  EXPECT_EQ(second.failure, "C:\\img.bvf.partial: error 32 (32)");
  bool complete = false;
  EXPECT_EQ(Sum(BlockSizes(old.data, &complete)), 409600u);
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
      ScopedScriptedPlatform local;
      imagetest::InstallRealBzip2(*local);
      ScriptedDevice& e = local->AddDevice(kVolumeE, 4096);
      local->AddDevice(kDisk1, 1 << 20);
      local->AddDevice(kVolumeF, 4096).diskOfVolume = 1;
      local->AddFile("/srv/images/img.bvf", Bytes(100, 1)).location = {'E', -1};
      local->AddFile("/data/on-disk-one.bvf", Bytes(100, 1)).location = {0, 1};
      ImageRun run = RunCloneImage(c.selector, c.path, fromFile, fromFile ? 5 : 1);
      EXPECT_EQ(run.result, CLONE_ERROR_TARGETS_EQUAL) << c.what << " " << fromFile;
      EXPECT_TRUE(local->opens.empty()) << c.what << " " << fromFile;
      EXPECT_TRUE(local->boxes.empty()) << c.what << " " << fromFile;
      EXPECT_EQ(e.writes, 0);
    }
  }
}

}  // namespace
}  // namespace bv
