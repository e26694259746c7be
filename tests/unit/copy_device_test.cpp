// The disk-to-disk copy on scripted devices: results, questions, the block
// rules, progress, the trace and the sizes it copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cctype>
#include <functional>
#include <vector>

#include "control/JobAnnouncement.h"
#include "copy_test_support.h"
#include "device/CopyBlocks.h"
#include "device/DeviceAccess.h"
#include "tests/unit/scoped_scripted_platform.h"

namespace bv {
namespace {

using testing_support::DiskPath;
using testing_support::EngineScene;
using testing_support::ExitCodesFor;
using testing_support::VolumePath;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

DiskGeometry Geometry(std::int64_t cylinders, std::uint32_t tracks, std::uint32_t sectors,
                      std::uint32_t bytesPerSector = 512) {
  DiskGeometry g{};
  g.Cylinders = cylinders;
  g.MediaType = 12;
  g.TracksPerCylinder = tracks;
  g.SectorsPerTrack = sectors;
  g.BytesPerSector = bytesPerSector;
  return g;
}

constexpr std::uint64_t kExampleBytes = 5000ull * 512;  // 2,560,000

class CopyDevice : public EngineScene {
 protected:
  // Two disks of `bytes` with equal geometry (the 5,000-sector one by default).
  void TwoDisks(std::uint64_t bytes = kExampleBytes) {
    ScriptedDevice& s = Device(DiskPath(1), bytes, 1);
    ScriptedDevice& t = Device(DiskPath(2), bytes, 0x7000000);
    s.geometry = t.geometry = Geometry(10, 20, 25);  // 5,000 sectors
    source_ = &s;
    target_ = &t;
  }
  CloneResult Copy(std::uint8_t from = 1, std::uint8_t to = 2) { return Clone(from, to); }
  bool TargetEqualsSource(std::size_t bytes) {
    return source_->data.size() >= bytes && target_->data.size() >= bytes &&
           std::equal(source_->data.begin(), source_->data.begin() + bytes,
                      target_->data.begin());
  }
  ScriptedDevice* source_ = nullptr;
  ScriptedDevice* target_ = nullptr;
};

// --- The 5,000-sector example, exactly -------------------------------------

TEST_F(CopyDevice, FiveThousandSectorsCopyInThreeBlocksWithExactTraceInBothLanguages) {
  struct Case {
    int language;
    bool lengthReported;
    const char* trace;
  } cases[] = {
      {kEnglish, true,
       "Starting Cloneprocess:\nClone \\\\.\\PhysicalDrive1 to \\\\.\\PhysicalDrive2"
       "5000 Sectors at Source-Drive \n5000 Sectors at Target-Drive \n"
       "\rRead: 1024000 [0] Write: 1024000 [0] from 2560000 total bytes"
       "\rRead: 2048000 [0] Write: 2048000 [0] from 2560000 total bytes"
       "\nsetting new clone readsize 512000\n"
       "\rRead: 2560000 [0] Write: 2560000 [0] from 2560000 total bytes"
       "\nsetting new clone readsize 0\n"
       "The Cloneprocess was successful!\n"},
      {kGerman, false,
       "Starte Klonvorgang:\nKlone \\\\.\\PhysicalDrive1 zu \\\\.\\PhysicalDrive2"
       "5000 Sektoren im Quell-Laufwerk \n5000 Sektoren im Ziel -Laufwerk \n"
       "\rRead: 1024000 [0] Write: 1024000 [0] from 2560000 total bytes"
       "\rRead: 2048000 [0] Write: 2048000 [0] from 2560000 total bytes"
       "\nsetting new clone readsize 512000\n"
       "\rRead: 2560000 [0] Write: 2560000 [0] from 2560000 total bytes"
       "\nsetting new clone readsize 0\n"
       "Der Klonvorgang ist erfolgreich abgeschlossen worden!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    ScopedScriptedPlatform fresh;  // a clean record per case
    Use(*fresh);
    State().language = c.language;
    TwoDisks();
    if (!c.lengthReported) {
      source_->lengthOk = source_->fileSizeOk = false;
      target_->lengthOk = target_->fileSizeOk = false;
    }
    std::vector<double> progressBeforeRead;
    std::vector<std::string> statusBeforeRead;
    fresh->onRead = [&](const std::string& path, int) {
      if (path != Upper(DiskPath(1))) return;
      progressBeforeRead.push_back(State().progressPercent.load());
      char status[128];
      State().statusText.Get(status, sizeof status);
      statusBeforeRead.push_back(status);
    };
    engine_.reset();
    EXPECT_EQ(Clone(1, 2), CLONE_OK);
    EXPECT_EQ(fresh->out, c.trace);
    EXPECT_EQ(source_->reads, 4);   // three blocks and the empty read
    EXPECT_EQ(target_->writes, 3);
    EXPECT_TRUE(TargetEqualsSource(kExampleBytes));
    ASSERT_EQ(progressBeforeRead.size(), 4u);
    EXPECT_DOUBLE_EQ(progressBeforeRead[1], 40.0);
    EXPECT_DOUBLE_EQ(progressBeforeRead[2], 80.0);
    EXPECT_DOUBLE_EQ(progressBeforeRead[3], 100.0);
    EXPECT_DOUBLE_EQ(State().progressPercent.load(), 100.0);
    const CopyTexts& t = CopyTextsFor(c.language);
    EXPECT_EQ(statusBeforeRead[0], t.statusStarting);
    EXPECT_EQ(statusBeforeRead[1], t.statusCopying);
    EXPECT_EQ(fresh->handlesOpen(), 0);
    EXPECT_STREQ(Failure(), "");
    // Equal geometry: only the warning question.
    ASSERT_EQ(fresh->boxes.size(), 1u);
    EXPECT_EQ(fresh->boxes[0].text, std::string(t.warningPart1) + t.warningPart2);
    EXPECT_EQ(fresh->boxes[0].owner, nullptr);
    EXPECT_EQ(fresh->boxes[0].caption, "Brevilon");
    EXPECT_EQ(fresh->boxes[0].type, kMbYesNo);
    // Both devices were opened for transfer, with the copy's profile, and
    // locked: the source for reading only, the target for reading and
    // writing.
    int transfers = 0;
    for (const OpenRecord& o : fresh->opens)
      if (o.flags == (kTransferFlags | kProfileAttributes)) {
        ++transfers;
        EXPECT_EQ(o.access, o.path == DiskPath(1) ? kGenericRead : kGenericRead | kGenericWrite)
            << o.path;
      }
    EXPECT_EQ(transfers, 2);
    EXPECT_EQ(source_->lockRequests, 1);
    EXPECT_EQ(target_->lockRequests, 1);
    engine_.reset();
  }
}

TEST_F(CopyDevice, EnglishWarningRunsBothPartsTogether) {
  const CopyTexts& t = CopyTextsFor(kEnglish);
  EXPECT_EQ(std::string(t.warningPart1) + t.warningPart2,
            "WARNING: All Data on the Target-Drive get totaly destroyed!\nStart the clone "
            "process?Are you sure, to proceed with the cloneprocess?");
  // Any language value but 0 is English.
  EXPECT_EQ(&CopyTextsFor(7), &t);
}

TEST_F(CopyDevice, LogsInitAndStatusStaysUntilTheDevicesOpen) {
  TwoDisks();
  std::string statusDuringQuestion = "unset";
  State().statusText.Set("before");
  os->onMessageBox = [&](const BoxRecord&) {
    char status[128];
    State().statusText.Get(status, sizeof status);
    statusDuringQuestion = status;
  };
  ASSERT_EQ(Copy(), CLONE_OK);
  EXPECT_EQ(statusDuringQuestion, "before");
  EXPECT_NE(LogText().find("]\tPhysical-Drive: Physical_Drive_Clone::Init\n"), std::string::npos);
}

// --- Result codes ----------------------------------------------------------

TEST_F(CopyDevice, EachResultCodeWithItsLogLineAndClosedHandles) {
  struct Case {
    const char* name;
    std::uint8_t from, to;
    std::function<void(ScriptedPlatform&, ScriptedDevice& s, ScriptedDevice& t)> arrange;
    CloneResult result;
    const char* logLine;     // expected in the log, or null
    std::size_t questions;   // boxes shown
    int transferOpens;
  } cases[] = {
      {"success", 1, 2, [](ScriptedPlatform&, ScriptedDevice&, ScriptedDevice&) {}, CLONE_OK,
       nullptr, 1, 2},
      {"read error", 1, 2,
       [](ScriptedPlatform&, ScriptedDevice& s, ScriptedDevice&) {
         s.readFault.atCall = 1;
         s.readFault.error = kErrorCrc;
       },
       CLONE_FAILED, nullptr, 1, 2},
      {"write-protected source", 1, 2,
       [](ScriptedPlatform&, ScriptedDevice& s, ScriptedDevice&) { s.readOnly = true; },
       CLONE_OK, nullptr, 1, 2},
      {"source cannot be opened for transfer", 1, 2,
       [](ScriptedPlatform& p, ScriptedDevice& s, ScriptedDevice&) {
         // Measured and asked about; taken by another program before the
         // transfer opens.
         p.onMessageBox = [&s](const BoxRecord&) { s.openError = kErrorSharingViolation; };
       },
       CLONE_ERROR_NO_SRC_DEVICE, "]\tCLONE_ERROR_NO_SRC_DEVICE\n", 1, 1},
      {"source its user may not read", 1, 2,
       [](ScriptedPlatform&, ScriptedDevice& s, ScriptedDevice&) {
         s.openError = kErrorAccessDenied;
         s.geometryOk = false;
       },
       CLONE_ERROR_NO_SRC_DEVICE, "]\tCLONE_ERROR_NO_SRC_DEVICE\n", 0, 0},
      {"target cannot be opened for transfer", 1, 2,
       [](ScriptedPlatform&, ScriptedDevice&, ScriptedDevice& t) { t.readOnly = true; },
       CLONE_ERROR_NO_DST_DEVICE, "]\tCLONE_ERROR_NO_DST_DEVICE\n", 1, 2},
      {"equal selectors", 2, 2, [](ScriptedPlatform&, ScriptedDevice&, ScriptedDevice&) {},
       CLONE_ERROR_TARGETS_EQUAL, "]\tPhysical-Drive: CLONE_ERROR_TARGETS_EQUAL\n", 0, 0},
      {"volume onto the disk that holds it", 'E', 1,
       [](ScriptedPlatform& p, ScriptedDevice&, ScriptedDevice&) {
         p.AddDevice(VolumePath('E'), kExampleBytes).diskOfVolume = 1;
       },
       CLONE_ERROR_TARGETS_EQUAL, "]\tPhysical-Drive: CLONE_ERROR_TARGETS_EQUAL\n", 0, 0},
      {"disk onto a volume it holds", 2, 'F',
       [](ScriptedPlatform& p, ScriptedDevice&, ScriptedDevice&) {
         p.AddDevice(VolumePath('F'), kExampleBytes).diskOfVolume = 2;
       },
       CLONE_ERROR_TARGETS_EQUAL, "]\tPhysical-Drive: CLONE_ERROR_TARGETS_EQUAL\n", 0, 0},
      {"aborted", 1, 2,
       [](ScriptedPlatform&, ScriptedDevice&, ScriptedDevice&) { State().abortRequested = 1; },
       CLONE_ERROR_ABORTED_BY_USER, nullptr, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    TwoDisks();
    c.arrange(*fresh, *source_, *target_);
    engine_.reset();
    EXPECT_EQ(Clone(c.from, c.to), c.result);
    EXPECT_EQ(fresh->boxes.size(), c.questions);
    EXPECT_EQ(TransferOpens(), c.transferOpens);
    EXPECT_EQ(fresh->handlesOpen(), 0);
    if (c.logLine) {
      EXPECT_NE(LogText().find(c.logLine), std::string::npos) << LogText();
    }
    if (c.result == CLONE_ERROR_TARGETS_EQUAL) {
      EXPECT_TRUE(fresh->opens.empty());  // no device touched at all
      EXPECT_TRUE(fresh->out.empty());
    }
    // Only what the result's own message cannot say is added: the device
    // that could not be opened, or the two devices that are one.
    if (c.result == CLONE_OK || c.result == CLONE_ERROR_ABORTED_BY_USER ||
        (c.result == CLONE_ERROR_TARGETS_EQUAL && c.from == c.to)) {
      EXPECT_STREQ(Failure(), "");
    }
    // Why it could not be opened, not that its size is unknown.
    if (std::string(c.name) == "source its user may not read") {
      EXPECT_STREQ(Failure(), "\\\\.\\PhysicalDrive1: error 5 (5)");
    }
    if (std::string(c.name) == "target cannot be opened for transfer") {
      EXPECT_STREQ(Failure(), "\\\\.\\PhysicalDrive2: error 5 (5)");
    }
    if (std::string(c.name) == "volume onto the disk that holds it") {
      EXPECT_STREQ(Failure(), "\\\\.\\E: / \\\\.\\PhysicalDrive1");
    }
    engine_.reset();
  }
}

TEST_F(CopyDevice, TwoNamesOfOneDeviceAreRefusedLikeEqualSelectors) {
  struct Case {
    const char* name;
    int from, to;
    std::uint64_t sourceObject, sourceContainer, targetObject, targetContainer;
    CloneResult result;
  } cases[] = {
      {"one partition under two letters", 'E', 'F', 7, 70, 7, 70, CLONE_ERROR_TARGETS_EQUAL},
      {"a disk as a letter onto its own partition", 'E', 'F', 70, 70, 7, 70,
       CLONE_ERROR_TARGETS_EQUAL},
      {"a partition onto the disk holding it, by number", 'E', 2, 7, 70, 70, 70,
       CLONE_ERROR_TARGETS_EQUAL},
      {"two partitions of one disk", 'E', 'F', 7, 70, 8, 70, CLONE_OK},
      {"two different disks", 1, 2, 10, 10, 20, 20, CLONE_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    auto path = [](int s) { return s < 30 ? DiskPath(s) : VolumePath(static_cast<char>(s)); };
    ScriptedDevice& s = Device(path(c.from), kExampleBytes, 1);
    ScriptedDevice& t = Device(path(c.to), kExampleBytes, 2);
    s.identityObject = c.sourceObject;
    s.identityContainer = c.sourceContainer;
    t.identityObject = c.targetObject;
    t.identityContainer = c.targetContainer;
    engine_.reset();
    EXPECT_EQ(Clone(static_cast<std::uint8_t>(c.from),
                                   static_cast<std::uint8_t>(c.to)),
              c.result);
    if (c.result == CLONE_ERROR_TARGETS_EQUAL) {
      EXPECT_TRUE(fresh->boxes.empty());
      EXPECT_EQ(t.writes, 0);
      EXPECT_EQ(TransferOpens(), 0);
    }
    engine_.reset();
  }
}

// --- Questions -------------------------------------------------------------

TEST_F(CopyDevice, AnyDifferingGeometryFieldAsksTheMismatchQuestionFirst) {
  struct Case {
    const char* field;
    std::function<void(DiskGeometry&)> change;
    std::size_t questions;
  } cases[] = {
      {"BytesPerSector", [](DiskGeometry& g) { g.BytesPerSector = 4096; }, 2},
      {"Cylinders high word", [](DiskGeometry& g) { g.Cylinders += 1ll << 32; }, 2},
      {"SectorsPerTrack", [](DiskGeometry& g) { g.SectorsPerTrack = 63; }, 2},
      {"TracksPerCylinder", [](DiskGeometry& g) { g.TracksPerCylinder = 255; }, 2},
      {"MediaType alone", [](DiskGeometry& g) { g.MediaType = 11; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    State().language = kEnglish;
    TwoDisks();
    c.change(target_->geometry);
    engine_.reset();
    EXPECT_EQ(Clone(1, 2), CLONE_OK);
    ASSERT_EQ(fresh->boxes.size(), c.questions);
    const CopyTexts& t = CopyTextsFor(kEnglish);
    EXPECT_EQ(fresh->boxes.back().text, std::string(t.warningPart1) + t.warningPart2);
    if (c.questions == 2) {
      EXPECT_EQ(fresh->boxes[0].text.rfind("The source and target device are to different!", 0),
                0u);
      EXPECT_EQ(fresh->boxes[0].owner, nullptr);
      EXPECT_EQ(fresh->boxes[0].caption, "Brevilon");
      EXPECT_EQ(fresh->boxes[0].type, kMbYesNo);
    }
    engine_.reset();
  }
}

TEST_F(CopyDevice, MismatchQuestionForTwoVolumesReadsExactly) {
  State().language = kEnglish;
  ScriptedDevice& c = Device(VolumePath('C'), 1 << 20);
  ScriptedDevice& d = Device(VolumePath('D'), 1 << 20);
  c.geometry = Geometry(5000000000ll, 255, 63);
  d.geometry = Geometry(121601, 240, 32, 4096);
  os->QueueAnswer(kIdNo);
  Copy('C', 'D');
  EXPECT_TRUE(last_.declined);
  ASSERT_GE(os->boxes.size(), 1u);
  EXPECT_EQ(os->boxes[0].text,
            "The source and target device are to different!   \n"
            "Source:C:\\                      Target:D:\\\t\t\n"
            "Bytes / Sector: 512           Bytes / Sector: 4096     \n"
            "Cylinder      : 5000000000        Cylinder      : 121601  \n"
            "Sector / Track: 63           Sector / Track: 32     \n"
            "Tracks / Cylin: 255           Tracks / Cylin: 240     \n\n"
            "This can be fatal for your system! You should abort the progress!\n"
            "Proceed with cloneing?");
}

TEST_F(CopyDevice, MismatchQuestionNamesAPhysicalDiskByItsDeviceName) {
  TwoDisks();
  target_->geometry.Cylinders = 11;
  os->QueueAnswer(kIdNo);
  Copy();
  EXPECT_TRUE(last_.declined);
  ASSERT_GE(os->boxes.size(), 1u);
  EXPECT_NE(os->boxes[0].text.find("Quelle:PhysicalDrive1                      "
                                   "Ziel:PhysicalDrive2\t\t\t\t\n"),
            std::string::npos)
      << os->boxes[0].text;
}

// A declined question comes back as the copy's outcome, with no device
// opened; the front end then shows the notice and ends the run.
TEST_F(CopyDevice, AnsweringNoIsDeclinedWithoutOpeningADeviceAndTheNoticeEnds) {
  struct Case {
    const char* name;
    bool mismatch;
    std::vector<int> answers;
    bool commandLine;
    int exitCode;
  } cases[] = {
      {"warning declined", false, {kIdNo}, false, 0},
      {"mismatch declined", true, {kIdNo}, false, 0},
      {"mismatch accepted, warning declined", true, {kIdYes, kIdNo}, false, 0},
      {"warning declined on the command line", false, {kIdNo}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    TwoDisks();
    if (c.mismatch) target_->geometry.SectorsPerTrack = 63;
    for (int a : c.answers) fresh->QueueAnswer(a);
    engine_.reset();
    EXPECT_TRUE(Engine().CloneDevice(1, 2).declined);
    EXPECT_EQ(fresh->boxes.size(), c.answers.size());
    TellDeclined(prompts_);
    EXPECT_EQ(DeclinedExitCode(ExitCodesFor(c.commandLine)), c.exitCode);
    ASSERT_EQ(fresh->boxes.size(), c.answers.size() + 1);
    const BoxRecord& notice = fresh->boxes.back();
    EXPECT_EQ(notice.text, "Der Klonvorgang wurde abgebrochen");
    EXPECT_EQ(notice.owner, nullptr);
    EXPECT_EQ(notice.caption, "Brevilon");
    EXPECT_EQ(notice.type, kMbOk);
    EXPECT_EQ(TransferOpens(), 0);
    EXPECT_EQ(fresh->handlesOpen(), 0);
    EXPECT_EQ(target_->writes, 0);
    engine_.reset();
  }
}

// --- Abort -----------------------------------------------------------------

TEST_F(CopyDevice, AbortSetBeforeTheCopyOpensAndLocksButReadsNothing) {
  TwoDisks();
  State().abortRequested = 1;
  EXPECT_EQ(Copy(), CLONE_ERROR_ABORTED_BY_USER);
  EXPECT_EQ(TransferOpens(), 2);
  EXPECT_EQ(source_->lockRequests, 1);
  EXPECT_EQ(target_->lockRequests, 1);
  EXPECT_EQ(source_->reads, 0);
  EXPECT_EQ(target_->writes, 0);
  EXPECT_EQ(os->handlesOpen(), 0);
}

TEST_F(CopyDevice, AbortDuringABlockFinishesThatBlockThenStops) {
  TwoDisks();
  os->onRead = [&](const std::string& path, int n) {
    if (path == Upper(DiskPath(1)) && n == 2) State().abortRequested = 1;
  };
  EXPECT_EQ(Copy(), CLONE_ERROR_ABORTED_BY_USER);
  EXPECT_EQ(source_->reads, 2);
  EXPECT_EQ(target_->writes, 2);
  EXPECT_TRUE(TargetEqualsSource(2 * COPY_BLOCK_SIZE));
  EXPECT_DOUBLE_EQ(State().progressPercent.load(), 80.0);
  EXPECT_EQ(os->handlesOpen(), 0);
}

TEST_F(CopyDevice, RefusedLocksAreAskedTwiceAndTheCopyGoesOn) {
  TwoDisks();
  source_->lockDefault = target_->lockDefault = false;
  EXPECT_EQ(Copy(), CLONE_OK);
  EXPECT_EQ(source_->lockRequests, 2);
  EXPECT_EQ(target_->lockRequests, 2);
  EXPECT_TRUE(TargetEqualsSource(kExampleBytes));
}

// --- Failed blocks ---------------------------------------------------------

TEST_F(CopyDevice, FailedBlocksEndWithOneAndDescribeTheirCause) {
  struct Case {
    const char* name;
    int language;
    std::function<void(ScriptedDevice& s, ScriptedDevice& t)> arrange;
    const char* traceTail;  // the end of the trace
    const char* cause;
    int sleeps1000;
    int targetWrites;
  } cases[] = {
      {"short write reporting success", kEnglish,
       [](ScriptedDevice&, ScriptedDevice& t) {
         t.writeFault.atCall = 1;
         t.writeFault.fail = false;
         t.writeFault.transfer = 512000;
       },
       "found clone error 0\n\rRead: 1024000 [0] Write: 512000 [0] from 2560000 total bytes",
       "Warning: Reading size not equal writing size!\n\\\\.\\PhysicalDrive2", 1, 1},
      {"failed write with a code", kEnglish,
       [](ScriptedDevice&, ScriptedDevice& t) {
         t.writeFault.atCall = 2;
         t.writeFault.error = kErrorWriteFault;
       },
       "found clone error 29\n\rRead: 2048000 [0] Write: 1024000 [29] from 2560000 total bytes"
       "sErr[0] dErr[29]\n",
       "Error while writing at the target-device! (1d)\n\\\\.\\PhysicalDrive2: error 29 (29)", 1,
       2},
      {"failed write without a code", kGerman,
       [](ScriptedDevice&, ScriptedDevice& t) { t.writeFault.atCall = 1; },
       "found clone error 0\n\rRead: 1024000 [0] Write: 0 [0] from 2560000 total bytes",
       "Das Ziellaufwerk konnte nicht beschrieben werden!\n\\\\.\\PhysicalDrive2", 1, 1},
      {"read error", kGerman,
       [](ScriptedDevice& s, ScriptedDevice&) {
         s.readFault.atCall = 2;
         s.readFault.error = kErrorCrc;
       },
       "\rRead: 1024000 [23] Write: 1024000 [0] from 2560000 total bytes"
       "sErr[23] dErr[0]\n",
       "Fehler beim auslesen des Quell - Laufwerks! (17)\n\\\\.\\PhysicalDrive1: error 23 (23)", 0,
       1},
      {"read that fails without a code", kEnglish,
       [](ScriptedDevice& s, ScriptedDevice&) { s.readFault.atCall = 1; },
       "\rRead: 0 [0] Write: 0 [0] from 2560000 total bytes",
       "Error could not read from the source-device!\n\\\\.\\PhysicalDrive1", 0, 0},
      {"read that moves bytes but leaves a code", kEnglish,
       [](ScriptedDevice& s, ScriptedDevice&) {
         s.readFault.atCall = 1;
         s.readFault.fail = false;
         s.readFault.transfer = 1024000;
         s.readFault.error = kErrorIoDevice;
       },
       "\rRead: 1024000 [1117] Write: 1024000 [0] from 2560000 total bytes"
       "sErr[1117] dErr[0]\n",
       "Error while reading the source-device! (45d)\n\\\\.\\PhysicalDrive1: error 1117 (1117)",
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    State().language = c.language;
    TwoDisks();
    c.arrange(*source_, *target_);
    engine_.reset();
    EXPECT_EQ(Clone(1, 2), CLONE_FAILED);
    std::string tail = c.traceTail;
    ASSERT_GE(fresh->out.size(), tail.size());
    EXPECT_EQ(fresh->out.substr(fresh->out.size() - tail.size()), tail) << fresh->out;
    EXPECT_STREQ(Failure(), c.cause);
    EXPECT_EQ(std::count(fresh->sleeps.begin(), fresh->sleeps.end(), 1000u), c.sleeps1000);
    EXPECT_EQ(target_->writes, c.targetWrites);
    EXPECT_EQ(fresh->handlesOpen(), 0);
    engine_.reset();
  }
}

TEST_F(CopyDevice, SmallerTargetIsRefusedWithBothSizesBeforeAnyQuestionOrWrite) {
  struct Case {
    UiLanguage language;
    std::uint64_t targetBytes;
    const char* cause;
  } cases[] = {
      {kEnglish, 1500000,
       "The source-device holds 2560000 bytes, the target-device only 1500000 bytes!\n"
       "\\\\.\\PhysicalDrive2"},
      // One sector short is short.
      {kGerman, kExampleBytes - 512,
       "Das Quell-Laufwerk enthält 2560000 Bytes, das Ziellaufwerk fasst nur 2559488 Bytes!\n"
       "\\\\.\\PhysicalDrive2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    ScopedScriptedPlatform local;
    Use(*local);
    State().language = c.language;
    Device(DiskPath(1), kExampleBytes, 1);
    ScriptedDevice& t = Device(DiskPath(2), c.targetBytes, 9);
    const std::vector<std::uint8_t> before = t.data;
    // Geometries that differ would ask the mismatch question first.
    local->Find(DiskPath(1))->geometry = Geometry(10, 20, 25);
    t.geometry = Geometry(5, 20, 25);
    engine_.reset();
    EXPECT_EQ(Clone(1, 2), CLONE_ERROR_SRC_NO_DST);
    EXPECT_STREQ(Failure(), c.cause);
    EXPECT_TRUE(local->boxes.empty());
    EXPECT_EQ(TransferOpens(), 0);
    EXPECT_EQ(t.writes, 0);
    EXPECT_TRUE(t.data == before);
    EXPECT_EQ(local->handlesOpen(), 0);
    EXPECT_TRUE(local->out.empty());
    engine_.reset();
  }
}

TEST_F(CopyDevice, TargetInUseFailsWithItsRefusedWritesCauseBeforeAnyQuestion) {
  for (const std::uint32_t code : {kErrorAccessDenied, kErrorBusy}) {
    SCOPED_TRACE(code);
    // What the job says when the target refuses its first write...
    ScopedScriptedPlatform refused;
    Use(*refused);
    State().language = kEnglish;
    TwoDisks();
    target_->writeFault.atCall = 1;
    target_->writeFault.error = code;
    engine_.reset();
    ASSERT_EQ(Clone(1, 2), CLONE_FAILED);
    const std::string writeCause = Failure();
    engine_.reset();

    // ...it says before asking anything where the platform finds it in use.
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    State().language = kEnglish;
    TwoDisks();
    target_->inUse = true;
    target_->inUseError = code;
    EXPECT_EQ(Clone(1, 2), CLONE_FAILED);
    EXPECT_EQ(Failure(), writeCause);
    EXPECT_EQ(target_->inUseQueries, 1);
    EXPECT_TRUE(fresh->boxes.empty());
    EXPECT_EQ(TransferOpens(), 0);
    EXPECT_EQ(target_->writes, 0);
    EXPECT_EQ(fresh->handlesOpen(), 0);
    engine_.reset();
  }
  // A source in use is only read: the copy goes on.
  ScopedScriptedPlatform fresh;
  Use(*fresh);
  TwoDisks();
  source_->inUse = true;
  EXPECT_EQ(Clone(1, 2), CLONE_OK);
  EXPECT_TRUE(TargetEqualsSource(kExampleBytes));
  engine_.reset();
}

TEST_F(CopyDevice, TargetOfUnknownLengthIsFilledUpToItsEndAndTheCopyFails) {
  // Without the target's true length its geometry is all there is, and that
  // can be less than the disk holds: the copy runs to the target's end.
  State().language = kEnglish;
  Device(DiskPath(1), kExampleBytes, 1);
  ScriptedDevice& t = Device(DiskPath(2), 1500000, 9);
  t.lengthOk = false;
  source_ = os->Find(DiskPath(1));
  target_ = &t;
  source_->geometry = Geometry(10, 20, 25);
  t.geometry = Geometry(5, 20, 25);
  EXPECT_EQ(Copy(), CLONE_FAILED);
  // The mismatch question answered Yes lets the copy run.
  EXPECT_EQ(os->boxes.size(), 2u);
  EXPECT_TRUE(TargetEqualsSource(1500000));
  EXPECT_EQ(t.data.size(), 1500000u);
  EXPECT_NE(os->out.find("found clone error 0\n\rRead: 2048000 [0] Write: 1500000 [0]"),
            std::string::npos)
      << os->out;
  EXPECT_STREQ(Failure(),
               "Warning: Reading size not equal writing size!\n\\\\.\\PhysicalDrive2");
  EXPECT_DOUBLE_EQ(State().progressPercent.load(), 40.0);
}

TEST_F(CopyDevice, FailureTextOfAnEarlierFailureIsClearedByTheNextCopy) {
  TwoDisks();
  target_->writeFault.atCall = 1;
  ASSERT_EQ(Copy(), CLONE_FAILED);
  ASSERT_STRNE(Failure(), "");
  target_->writeFault.atCall = 0;
  EXPECT_EQ(Copy(), CLONE_OK);
  EXPECT_STREQ(Failure(), "");
}

// --- Sizes -----------------------------------------------------------------

TEST_F(CopyDevice, EmptySourceEndsAfterOneEmptyReadWithoutWriting) {
  // A plain file of 0 bytes standing in for a disk is a real, empty source.
  os->AddFile(DiskPath(1), {});
  Device(DiskPath(2), kExampleBytes);
  State().progressPercent = 7.0;
  EXPECT_EQ(Copy(), CLONE_OK);
  EXPECT_EQ(os->Find(DiskPath(1))->reads, 1);
  EXPECT_EQ(os->Find(DiskPath(2))->writes, 0);
  EXPECT_DOUBLE_EQ(State().progressPercent.load(), 7.0);
  EXPECT_NE(os->out.find("0 Sektoren im Quell-Laufwerk \n"), std::string::npos);
  EXPECT_NE(os->out.find("\nsetting new clone readsize 0\n"), std::string::npos);
}

TEST_F(CopyDevice, SourceBelowTwoSectorsEndsAtOneHundredPercent) {
  Device(DiskPath(1), 512, 3);
  Device(DiskPath(2), kExampleBytes);
  EXPECT_EQ(Copy(), CLONE_OK);
  EXPECT_EQ(os->Find(DiskPath(2))->writes, 1);
  EXPECT_DOUBLE_EQ(State().progressPercent.load(), 100.0);
  EXPECT_DOUBLE_EQ(CopyProgress(512, 1), 100.0);
  EXPECT_DOUBLE_EQ(CopyProgress(1024000, 5000), 40.0);
}

TEST_F(CopyDevice, WholeDeviceIsCopiedByItsTrueLengthNotItsCylinders) {
  // Two whole cylinders and 1,000 sectors more: the geometry misses the tail.
  const std::uint64_t cylinder = 255ull * 63 * 512;
  const std::uint64_t bytes = 2 * cylinder + 1000 * 512;
  struct Case {
    const char* name;
    bool lengthAnswered;
    bool fileSizeAnswered;
    std::uint64_t copied;
  } cases[] = {
      {"length request", true, true, bytes},
      // A device handle's file size is no length (some systems answer 0).
      {"a device's file size is not taken for its length", false, true, 2 * cylinder},
      {"geometry only where the device tells no length", false, false, 2 * cylinder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    State().language = kEnglish;
    ScriptedDevice& s = Device(DiskPath(1), bytes, 1);
    ScriptedDevice& t = Device(DiskPath(2), bytes, 0x5000000);
    source_ = &s;
    target_ = &t;
    s.lengthOk = c.lengthAnswered;
    s.fileSizeOk = c.fileSizeAnswered;
    engine_.reset();
    EXPECT_EQ(Clone(1, 2), CLONE_OK);
    EXPECT_TRUE(TargetEqualsSource(static_cast<std::size_t>(c.copied)));
    if (c.copied < bytes) {
      EXPECT_FALSE(TargetEqualsSource(static_cast<std::size_t>(bytes)));
    }
    char line[128];
    std::snprintf(line, sizeof line, "%" PRIu64 " Sectors at Source-Drive \n", c.copied / 512);
    EXPECT_NE(fresh->out.find(line), std::string::npos) << fresh->out;
    std::snprintf(line, sizeof line, "from %" PRIu64 " total bytes", c.copied);
    EXPECT_NE(fresh->out.find(line), std::string::npos);
    EXPECT_DOUBLE_EQ(State().progressPercent.load(), 100.0);
    // The length was asked on a handle of its own: read access, no flags.
    bool lengthOpen = false;
    for (const OpenRecord& o : fresh->opens)
      if (o.path == DiskPath(1) && o.access == kGenericRead && o.flags == 0) lengthOpen = true;
    EXPECT_TRUE(lengthOpen);
    EXPECT_EQ(fresh->handlesOpen(), 0);
    engine_.reset();
  }
}

TEST_F(CopyDevice, VolumeCopyEndsWithTheShortRemainderAndReachesOneHundred) {
  State().language = kEnglish;
  // Two volumes of a large disk: the geometry is the disk's, the length the volume's.
  const std::uint64_t volumeBytes = 3 * COPY_BLOCK_SIZE + 4096;
  ScriptedDevice& e = Device(VolumePath('E'), volumeBytes, 1);
  ScriptedDevice& f = Device(VolumePath('F'), volumeBytes, 0x3000000);
  e.geometry = f.geometry = Geometry(60801, 255, 63);
  e.diskOfVolume = f.diskOfVolume = 1;
  source_ = &e;
  target_ = &f;
  EXPECT_EQ(Copy('E', 'F'), CLONE_OK);
  EXPECT_EQ(os->boxes.size(), 1u);  // two volumes of one disk: equal geometry
  EXPECT_TRUE(TargetEqualsSource(volumeBytes));
  EXPECT_NE(os->out.find("\nsetting new clone readsize 4096\n"), std::string::npos);
  EXPECT_EQ(e.reads, 5);
  EXPECT_DOUBLE_EQ(State().progressPercent.load(), 100.0);
}

TEST_F(CopyDevice, UnreadableGeometryCountsAsZeroAndTheLengthGivesTheSize) {
  State().language = kEnglish;
  TwoDisks();
  source_->geometryOk = false;
  EXPECT_EQ(Copy(), CLONE_OK);
  ASSERT_EQ(os->boxes.size(), 2u);
  const std::string& q = os->boxes[0].text;
  EXPECT_NE(q.find("Bytes / Sector: 0           Bytes / Sector: 512     \n"), std::string::npos);
  EXPECT_NE(q.find("Cylinder      : 0        Cylinder      : 10  \n"), std::string::npos);
  EXPECT_NE(os->out.find("5000 Sectors at Source-Drive \n"), std::string::npos);
  EXPECT_TRUE(TargetEqualsSource(kExampleBytes));

  // Both geometries unreadable: both zero, so equal; no mismatch question.
  ScopedScriptedPlatform fresh;
  Use(*fresh);
  TwoDisks();
  source_->geometryOk = target_->geometryOk = false;
  engine_.reset();
  EXPECT_EQ(Clone(1, 2), CLONE_OK);
  EXPECT_EQ(fresh->boxes.size(), 1u);
  engine_.reset();
}

TEST_F(CopyDevice, DeviceWithNeitherGeometryNorLengthEndsBeforeAnyQuestion) {
  struct Case {
    const char* name;
    bool sourceBlind, targetBlind, sourceMissing;
    CloneResult result;
    const char* logLine;
  } cases[] = {
      {"source tells nothing", true, false, false, CLONE_ERROR_NO_SRC_DEVICE,
       "]\tCLONE_ERROR_NO_SRC_DEVICE\n"},
      {"target tells nothing", false, true, false, CLONE_ERROR_NO_DST_DEVICE,
       "]\tCLONE_ERROR_NO_DST_DEVICE\n"},
      {"both tell nothing", true, true, false, CLONE_ERROR_NO_SRC_DEVICE,
       "]\tCLONE_ERROR_NO_SRC_DEVICE\n"},
      {"source does not exist", false, false, true, CLONE_ERROR_NO_SRC_DEVICE,
       "]\tCLONE_ERROR_NO_SRC_DEVICE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    TwoDisks();
    for (auto [blind, dev] : {std::pair{c.sourceBlind, source_}, std::pair{c.targetBlind, target_}})
      if (blind) dev->geometryOk = dev->lengthOk = dev->fileSizeOk = false;
    if (c.sourceMissing) source_->exists = false;
    engine_.reset();
    EXPECT_EQ(Clone(1, 2), c.result);
    EXPECT_TRUE(fresh->boxes.empty());
    EXPECT_EQ(TransferOpens(), 0);
    EXPECT_EQ(fresh->handlesOpen(), 0);
    EXPECT_TRUE(fresh->out.empty());
    EXPECT_NE(LogText().find(c.logLine), std::string::npos);
    engine_.reset();
  }
}

TEST_F(CopyDevice, DiskOntoAVolumeOfAnotherDiskIsCopiedLikeAnyPair) {
  Device(DiskPath(1), kExampleBytes, 1);
  ScriptedDevice& g = Device(VolumePath('G'), kExampleBytes, 2);
  g.diskOfVolume = 3;
  source_ = os->Find(DiskPath(1));
  target_ = &g;
  EXPECT_EQ(Copy(1, 'G'), CLONE_OK);
  EXPECT_TRUE(TargetEqualsSource(kExampleBytes));
}

}  // namespace
}  // namespace bv
