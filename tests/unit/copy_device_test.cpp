// The disk-to-disk copy on devices in memory: results, questions, the block
// rules, the trace, the causes and the bytes that land on the target, with
// faults at byte ranges of the devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <functional>
#include <memory>
#include <vector>

#include "control/JobAnnouncement.h"
#include "copy_test_support.h"
#include "core/CopyTexts.h"
#include "device/CopyBlocks.h"
#include "device/DeviceAccess.h"
#include "tests/unit/scoped_scripted_platform.h"

namespace bv {
namespace {

using testing_support::DiskPath;
using testing_support::EngineScene;
using testing_support::ExitCodesFor;
using testing_support::VolumePath;
using Bytes = std::vector<std::uint8_t>;

// The four counts multiply to the size the record stands for: 10 cylinders, 20 tracks and 25
// sectors of 512 bytes give 5,000 sectors or 2,560,000 bytes. MediaType is the same in each record
// built here, so two records differ only in what a test passes in or changes afterwards.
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
Result<DiskGeometry> Answer(const DiskGeometry& g) { return Result<DiskGeometry>::Of(g); }
// A failed answer instead of a record. The kind matters to the copy: after kUnsupported the
// question is built from the sector size and the length, while after kIo the fields count as zero.
Result<DiskGeometry> NoGeometry(ErrorKind kind) {
  return Result<DiskGeometry>::Failed(MemoryError(kind));
}

// Lets a test choose the code and text itself, where MemoryError(kind) brings its own. Code 0
// stands for a failure that carries no number, which gets a different message and no sErr/dErr
// line in the trace.
SystemError Error(ErrorKind kind, std::uint32_t code, const char* text) {
  SystemError e;
  e.kind = kind;
  e.code = code;
  e.text = text;
  return e;
}

constexpr std::uint64_t kExampleBytes = 5000ull * 512;  // 2,560,000

// Holds the two devices of a copy together with snapshots of their bytes, so that a test can tell
// afterwards exactly how much of the target was written. The snapshots belong to one setup: a test
// that replaces a device by hand must also renew source_, target_ and the matching snapshot, or
// the comparison runs against the wrong bytes.
class CopyDevice : public EngineScene {
 protected:
  // Two disks of `bytes` with equal geometry (the 5,000-sector one by default).
  void TwoDisks(std::uint64_t bytes = kExampleBytes) {
    source_ = &Disk(DiskPath(1), bytes, 1);
    target_ = &Disk(DiskPath(2), bytes, 0x7000000);
    // Equal records keep the mismatch question away, so a plain copy shows one box, the warning.
    // Tests that want the mismatch question change target_->geometry after this call.
    source_->geometry = target_->geometry = Answer(Geometry(10, 20, 25));  // 5,000 sectors
    // Both snapshots are taken before any copy runs. They are copies, so later writes to the
    // devices leave them as they are.
    sourceBytes_ = source_->data;
    targetBefore_ = target_->data;
  }
  // Runs on the platform and engine in use at the moment. Tests that loop over cases with a fresh
  // platform call Clone directly, after emptying engine_.
  CloneResult Copy(std::uint8_t from = 1, std::uint8_t to = 2) { return Clone(from, to); }
  Bytes Target() { return Storage().Contents(DiskPath(2)); }
  // The target's first `bytes` are the source's, and the rest is as it was.
  bool TargetHoldsSourceUpTo(std::size_t bytes) {
    // With bytes = 0 the first comparison is empty and the whole target must be unchanged. With
    // the full size the second one is empty and the whole target must match the source. For
    // 1,500,000 bytes of 2,560,000, the last 1,060,000 must still be the old ones, so a write past
    // the expected end is noticed as well.
    const Bytes now = Target();
    // The size check comes first because the ranges below would otherwise run past the end of a
    // vector. sourceBytes_ must itself hold at least `bytes` bytes, which this line does not
    // check.
    if (now.size() != targetBefore_.size() || bytes > now.size()) return false;
    return std::equal(now.begin(), now.begin() + bytes, sourceBytes_.begin()) &&
           std::equal(now.begin() + bytes, now.end(), targetBefore_.begin() + bytes);
  }
  // Neither pointer owns its entry. Each points into the storage of the platform that was in use
  // when the devices were added, so after Use() with another platform the devices must be added
  // again before these are touched.
  MemoryEntry* source_ = nullptr;
  MemoryEntry* target_ = nullptr;
  Bytes sourceBytes_, targetBefore_;
};

// --- The 5,000-sector example, exactly -------------------------------------

TEST_F(CopyDevice, FiveThousandSectorsCopyInThreeBlocksWithExactTraceInBothLanguages) {
  // The trace follows from the sizes: 2,560,000 bytes are two blocks of 1,024,000 and a remainder
  // of 512,000. The read size is therefore lowered once to 512,000 before the last block and once
  // to 0 when nothing is left, and each change prints its own line.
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
      // Without their lengths the geometry gives the size.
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
    // The order counts: the platform is put in use first, because State() is set and TwoDisks()
    // adds its devices for the platform in use.
    Use(*fresh);
    State().language = c.language;
    TwoDisks();
    // With both lengths failing, 10 x 20 x 25 x 512 still gives 2,560,000, so the German case
    // expects the same numbers as the English one. This has to follow TwoDisks(), which sets up
    // the entries.
    if (!c.lengthReported) source_->sizeError = target_->sizeError = MemoryError(ErrorKind::kIo);
    // Empties engine_ so that the copy does not run on an engine left from before this case's
    // platform and devices were set up. The reset at the end of the loop body does the same while
    // `fresh` still exists.
    engine_.reset();
    EXPECT_EQ(Clone(1, 2), CLONE_OK);
    EXPECT_EQ(fresh->out, c.trace);
    EXPECT_TRUE(TargetHoldsSourceUpTo(kExampleBytes));
    EXPECT_DOUBLE_EQ(State().progressPercent.load(), 100.0);
    EXPECT_EQ(State().progressBytesDone.load(), kExampleBytes);
    const CopyTexts& t = CopyTextsFor(c.language);
    char status[128];
    State().statusText.Get(status, sizeof status);
    EXPECT_STREQ(status, t.statusCopying);
    EXPECT_EQ(last_.bytes, kExampleBytes);
    EXPECT_EQ(Storage().OpenHandles(), 0);
    EXPECT_STREQ(Failure(), "");
    // Equal geometry: only the warning question.
    ASSERT_EQ(fresh->boxes.size(), 1u);
    // The two parts are joined with nothing between them, in both languages.
    EXPECT_EQ(fresh->boxes[0].text, std::string(t.warningPart1) + t.warningPart2);
    EXPECT_EQ(fresh->boxes[0].owner, nullptr);
    EXPECT_EQ(fresh->boxes[0].caption, "Brevilon");
    EXPECT_EQ(fresh->boxes[0].type, kMbYesNo);
    EXPECT_EQ(Storage().Contents(DiskPath(1)), sourceBytes_) << "the source is only read";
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

// Shows when the status text changes: not while the question is open, only once the copy goes on
// after it.
TEST_F(CopyDevice, LogsInitAndStatusStaysUntilTheDevicesOpen) {
  TwoDisks();
  // "unset" differs from the "before" that is expected, so a question that was never asked fails
  // the test instead of passing unnoticed.
  std::string statusDuringQuestion = "unset";
  State().statusText.Set("before");
  // The handler runs inside Copy(), while the question is being shown, which is the only moment at
  // which the status can be caught before the devices are opened for copying. It writes to a local
  // by reference, so it must not be called after this test has ended.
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

TEST_F(CopyDevice, EachResultCodeWithItsLogLineCauseAndTarget) {
  // The number of questions tells how far a run got. 0 means it ended in the checks before any
  // question, 1 means the warning was answered and the failure came later, when devices were
  // opened or locked or the blocks began. The lambdas capture `this` and not an entry, because
  // source_ and target_ change with each case.
  struct Case {
    const char* name;
    std::uint8_t from, to;
    std::function<void(ScriptedPlatform&)> arrange;
    CloneResult result;
    const char* logLine;    // expected in the log, or null
    std::size_t questions;  // boxes shown
    const char* cause;
    bool copied;            // the target holds the source afterwards (else it is untouched)
  } cases[] = {
      {"success", 1, 2, [](ScriptedPlatform&) {}, CLONE_OK, nullptr, 1, "", true},
      {"write-protected source", 1, 2,
       [this](ScriptedPlatform&) { source_->readOnly = true; }, CLONE_OK, nullptr,
       1, "", true},
      {"source taken by another program once asked about", 1, 2,
       [this](ScriptedPlatform& p) {
         // The source can be opened up to the question and fails from then on, as the error is set
         // while the box is shown. That separates this row from the next one, where the open fails
         // from the start and no question is asked.
         p.onMessageBox = [this](const BoxRecord&) {
           source_->openError = MemoryError(ErrorKind::kSharing);
         };
       },
       CLONE_ERROR_NO_SRC_DEVICE, "]\tCLONE_ERROR_NO_SRC_DEVICE\n", 1,
       "\\\\.\\PhysicalDrive1: held by another open (32)", false},
      // Why it could not be opened, not that its size is unknown.
      {"source its user may not read", 1, 2,
       [this](ScriptedPlatform&) {
         // With the error in place from the start, the run ends before the warning. The cause is
         // that of the failed open, access denied (5), and not the message about an unknown size.
         source_->openError = MemoryError(ErrorKind::kAccessDenied);
       },
       CLONE_ERROR_NO_SRC_DEVICE, "]\tCLONE_ERROR_NO_SRC_DEVICE\n", 0,
       "\\\\.\\PhysicalDrive1: access denied (5)", false},
      {"target that cannot be opened for writing", 1, 2,
       [this](ScriptedPlatform&) { target_->readOnly = true; },
       CLONE_ERROR_NO_DST_DEVICE, "]\tCLONE_ERROR_NO_DST_DEVICE\n", 1,
       "\\\\.\\PhysicalDrive2: access denied (5)", false},
      {"source another program holds for itself", 1, 2,
       [this](ScriptedPlatform&) {
         // The lock is refused while opening still works, so the warning has already been answered
         // and the result is the lock's own code rather than NO_SRC_DEVICE.
         source_->lockDefault = MemoryError(ErrorKind::kInUse);
       },
       CLONE_ERROR_NO_SRC_LOCK, "]\tCLONE_ERROR_NO_SRC_LOCK\n", 1,
       "\\\\.\\PhysicalDrive1: in use by another program (170)", false},
      {"equal selectors", 2, 2, [](ScriptedPlatform&) {},
       CLONE_ERROR_TARGETS_EQUAL, "]\tPhysical-Drive: CLONE_ERROR_TARGETS_EQUAL\n", 0, "", false},
      {"volume onto the disk that holds it", 'E', 1,
       [this](ScriptedPlatform&) {
         // The selectors differ here, 'E' against 1, so comparing them would not catch the pair.
         // The refusal comes from where the volume lies, and the cause names both paths, source
         // first. For equal selectors the cause stays empty.
         Disk(VolumePath('E'), kExampleBytes);
         Storage().PlaceOn(VolumePath('E'), DiskPath(1));
       },
       CLONE_ERROR_TARGETS_EQUAL, "]\tPhysical-Drive: CLONE_ERROR_TARGETS_EQUAL\n", 0,
       "\\\\.\\E: / \\\\.\\PhysicalDrive1", false},
      {"disk onto a volume it holds", 2, 'F',
       [this](ScriptedPlatform&) {
         // The same relation the other way round: the disk is the source and its own volume the
         // target. Copying would write into the range being read, so this direction is refused
         // too.
         Disk(VolumePath('F'), kExampleBytes);
         Storage().PlaceOn(VolumePath('F'), DiskPath(2));
       },
       CLONE_ERROR_TARGETS_EQUAL, "]\tPhysical-Drive: CLONE_ERROR_TARGETS_EQUAL\n", 0,
       "\\\\.\\PhysicalDrive2 / \\\\.\\F:", false},
      {"aborted before the first block", 1, 2,
       [](ScriptedPlatform&) { State().abortRequested = 1; },
       CLONE_ERROR_ABORTED_BY_USER, nullptr, 1, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    State().language = kEnglish;
    TwoDisks();
    // Runs after TwoDisks(), since the faults are set on the entries it has just added, and before
    // the copy. An abort requested here is still in force when the blocks begin: the warning is
    // asked, and then the run ends without writing.
    c.arrange(*fresh);
    engine_.reset();
    EXPECT_EQ(Clone(c.from, c.to), c.result);
    EXPECT_EQ(fresh->boxes.size(), c.questions);
    EXPECT_STREQ(Failure(), c.cause);
    EXPECT_EQ(Storage().OpenHandles(), 0);
    if (c.logLine) {
      EXPECT_NE(LogText().find(c.logLine), std::string::npos) << LogText();
    }
    // A count of 0 checks that the target is untouched, so every row that fails also proves that
    // nothing was written before the failure.
    EXPECT_TRUE(TargetHoldsSourceUpTo(c.copied ? kExampleBytes : 0));
    // The refusal comes before the trace begins, so not even the starting line is printed.
    if (c.result == CLONE_ERROR_TARGETS_EQUAL) {
      EXPECT_TRUE(fresh->out.empty());
    }
    engine_.reset();
  }
}

TEST_F(CopyDevice, TwoNamesOfOneDeviceAreRefusedLikeEqualSelectors) {
  // Each device has a number of its own and the number of what contains it. A pair is refused when
  // the own numbers match (7 and 7), or when one device's own number is the other's container (70
  // against 7 in 70, in either direction). A shared container alone is no reason: 7 in 70 and 8 in
  // 70 are two partitions side by side, and they are copied.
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
    // Turns a selector into a path for this test: the disk numbers used in the table are below 30,
    // and the letters lie well above it ('E' is 69).
    auto path = [](int s) { return s < 30 ? DiskPath(s) : VolumePath(static_cast<char>(s)); };
    MemoryEntry& s = Disk(path(c.from), kExampleBytes, 1);
    MemoryEntry& t = Disk(path(c.to), kExampleBytes, 2);
    // Sets the identities directly, without PlaceOn, so the outcome rests on these numbers and not
    // on how the paths are spelled.
    s.identity = Result<DeviceIdentity>::Of({c.sourceObject, c.sourceContainer});
    t.identity = Result<DeviceIdentity>::Of({c.targetObject, c.targetContainer});
    const Bytes before = t.data;
    engine_.reset();
    EXPECT_EQ(Clone(static_cast<std::uint8_t>(c.from), static_cast<std::uint8_t>(c.to)),
              c.result);
    if (c.result == CLONE_ERROR_TARGETS_EQUAL) {
      EXPECT_TRUE(fresh->boxes.empty());
      EXPECT_EQ(Storage().Contents(path(c.to)), before);
    } else {
      EXPECT_EQ(Storage().Contents(path(c.to)), Storage().Contents(path(c.from)));
    }
    engine_.reset();
  }
}

// --- Questions -------------------------------------------------------------

TEST_F(CopyDevice, AnyDifferingGeometryFieldAsksTheMismatchQuestionFirst) {
  // The copy succeeds in each row because both lengths are equal and known; the changed records
  // affect only the questions. Adding 1 << 32 to the 10 cylinders gives 4,294,967,306, whose low
  // 32 bits are still 10, so a comparison cut to 32 bits would miss it. A difference in MediaType
  // alone raises no question.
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
    DiskGeometry g = Geometry(10, 20, 25);
    // Starts from the same values TwoDisks() gives the source, so exactly one field differs in
    // each case.
    c.change(g);
    target_->geometry = Answer(g);
    engine_.reset();
    EXPECT_EQ(Clone(1, 2), CLONE_OK);
    ASSERT_EQ(fresh->boxes.size(), c.questions);
    const CopyTexts& t = CopyTextsFor(kEnglish);
    // The warning is the last box whether or not the mismatch question came before it, hence
    // back() and not a fixed index.
    EXPECT_EQ(fresh->boxes.back().text, std::string(t.warningPart1) + t.warningPart2);
    if (c.questions == 2) {
      // rfind with position 0 can match only at the beginning, so this asks whether the text
      // starts with the sentence.
      EXPECT_EQ(fresh->boxes[0].text.rfind("The source and target device are to different!", 0),
                0u);
      EXPECT_EQ(fresh->boxes[0].owner, nullptr);
      EXPECT_EQ(fresh->boxes[0].caption, "Brevilon");
      EXPECT_EQ(fresh->boxes[0].type, kMbYesNo);
    }
    engine_.reset();
  }
}

// Fixes the spacing, tabs and line ends of the whole question, so any change to its layout shows
// here. Volumes appear as a drive letter with a backslash, unlike disks, which appear by device
// name.
TEST_F(CopyDevice, MismatchQuestionForTwoVolumesReadsExactly) {
  State().language = kEnglish;
  MemoryEntry& c = Disk(VolumePath('C'), 1 << 20);
  MemoryEntry& d = Disk(VolumePath('D'), 1 << 20);
  // 5,000,000,000 cylinders do not fit into 32 bits, so the text comes out right only if the count
  // is both kept and printed at 64 bits.
  c.geometry = Answer(Geometry(5000000000ll, 255, 63));
  d.geometry = Answer(Geometry(121601, 240, 32, 4096));
  // The No answers the first box and ends the run there, which leaves the mismatch question at
  // index 0.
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

// The language is not set here, and the expected words are the German ones. One cylinder more on
// the target, 11 against 10, is enough to bring up the question.
TEST_F(CopyDevice, MismatchQuestionNamesAPhysicalDiskByItsDeviceName) {
  TwoDisks();
  target_->geometry = Answer(Geometry(11, 20, 25));
  os->QueueAnswer(kIdNo);
  Copy();
  EXPECT_TRUE(last_.declined);
  ASSERT_GE(os->boxes.size(), 1u);
  EXPECT_NE(os->boxes[0].text.find("Quelle:PhysicalDrive1                      "
                                   "Ziel:PhysicalDrive2\t\t\t\t\n"),
            std::string::npos)
      << os->boxes[0].text;
}

// Where the system keeps no geometry record, the question is asked of what
// there is: the sector size and the length, shown as cylinders of 255 x 63
// sectors.
TEST_F(CopyDevice, WithoutGeometryRecordsTheQuestionComparesSectorSizeAndLength) {
  // 255 x 63 x 512 is 8,225,280 bytes, the unit in which a length is shown when there is no record
  // to take cylinders from.
  const std::uint64_t cylinder = 255ull * 63 * 512;
  // Cylinders are the length divided by this unit and rounded down, but the lengths themselves are
  // compared. The target with 4,096 bytes more therefore brings up the question although both
  // sides read 3. In the last row the target is eight times as long with sectors eight times as
  // large, which again makes 3 cylinders.
  struct Case {
    const char* name;
    std::uint64_t targetBytes;
    std::uint32_t targetSector;
    const char* lines;  // lines 2 to 5 of the question; null: not asked
  } cases[] = {
      {"equal devices", 3 * cylinder, 512, nullptr},
      {"a longer target within the same cylinders", 3 * cylinder + 4096, 512,
       "Bytes / Sector: 512           Bytes / Sector: 512     \n"
       "Cylinder      : 3        Cylinder      : 3  \n"
       "Sector / Track: 63           Sector / Track: 63     \n"
       "Tracks / Cylin: 255           Tracks / Cylin: 255     \n\n"},
      {"a longer target", 5 * cylinder, 512,
       "Bytes / Sector: 512           Bytes / Sector: 512     \n"
       "Cylinder      : 3        Cylinder      : 5  \n"
       "Sector / Track: 63           Sector / Track: 63     \n"
       "Tracks / Cylin: 255           Tracks / Cylin: 255     \n\n"},
      {"another sector size", 3 * cylinder * 8, 4096,
       "Bytes / Sector: 512           Bytes / Sector: 4096     \n"
       "Cylinder      : 3        Cylinder      : 3  \n"
       "Sector / Track: 63           Sector / Track: 63     \n"
       "Tracks / Cylin: 255           Tracks / Cylin: 255     \n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    State().language = kEnglish;
    MemoryEntry& s = Disk(DiskPath(1), 3 * cylinder, 1);
    MemoryEntry& t = Storage().AddDevice(DiskPath(2), c.targetBytes, c.targetSector);
    // The source is 24,675,840 bytes, 24 full blocks and a last one of 99,840, which is not a
    // multiple of 4,096. A target that took only whole sectors could refuse that write, and this
    // test is about the question, not about alignment.
    t.alignedOnly = false;
    s.geometry = t.geometry = NoGeometry(ErrorKind::kUnsupported);
    engine_.reset();
    EXPECT_EQ(Clone(1, 2), CLONE_OK);
    ASSERT_EQ(fresh->boxes.size(), c.lines ? 2u : 1u);
    if (c.lines) {
      EXPECT_NE(fresh->boxes[0].text.find(c.lines), std::string::npos) << fresh->boxes[0].text;
    }
    const Bytes copied = Storage().Contents(DiskPath(2));
    // Only the source's length is compared, because the target is longer in three of the four
    // rows.
    EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(), copied.begin()));
    engine_.reset();
  }
}

// An error while reading the record is not the same as a system without records: nothing is worked
// out from the length, and the question shows plain zeros. The 5,000 sectors in the trace come
// from the source's length, which can still be read.
TEST_F(CopyDevice, UnreadableGeometryCountsAsZeroAndTheLengthGivesTheSize) {
  State().language = kEnglish;
  TwoDisks();
  source_->geometry = NoGeometry(ErrorKind::kIo);
  EXPECT_EQ(Copy(), CLONE_OK);
  ASSERT_EQ(os->boxes.size(), 2u);
  const std::string& q = os->boxes[0].text;
  EXPECT_NE(q.find("Bytes / Sector: 0           Bytes / Sector: 512     \n"), std::string::npos);
  EXPECT_NE(q.find("Cylinder      : 0        Cylinder      : 10  \n"), std::string::npos);
  EXPECT_NE(os->out.find("5000 Sectors at Source-Drive \n"), std::string::npos);
  EXPECT_TRUE(TargetHoldsSourceUpTo(kExampleBytes));

  // Both geometries unreadable: both zero, so equal; no mismatch question.
  ScopedScriptedPlatform fresh;
  Use(*fresh);
  TwoDisks();
  source_->geometry = target_->geometry = NoGeometry(ErrorKind::kIo);
  engine_.reset();
  EXPECT_EQ(Clone(1, 2), CLONE_OK);
  EXPECT_EQ(fresh->boxes.size(), 1u);
  engine_.reset();
}

// A declined question comes back as the copy's outcome, with no device
// opened; the front end then shows the notice and ends the run.
TEST_F(CopyDevice, AnsweringNoIsDeclinedWithoutWritingAndTheNoticeEnds) {
  // `answers` holds the replies in the order of the boxes, so its size is also the number of boxes
  // expected before the notice. The same No gives exit code 0 from the window and 1 on the command
  // line.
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
    // 63 sectors per track against 25 makes the records differ, while the lengths stay equal, so
    // the size check does not end the run first.
    if (c.mismatch) target_->geometry = Answer(Geometry(10, 20, 63));
    for (int a : c.answers) fresh->QueueAnswer(a);
    engine_.reset();
    // Calls the engine directly to see the bare outcome. At this point only the questions have
    // been shown, because the engine reports the refusal and leaves the notice to its caller.
    EXPECT_TRUE(Engine().CloneDevice(1, 2).declined);
    EXPECT_EQ(fresh->boxes.size(), c.answers.size());
    EXPECT_EQ(Storage().OpenHandles(), 0);
    // The notice is shown by this call, which is why exactly one box more is counted below than
    // before it.
    TellDeclined(prompts_);
    EXPECT_EQ(DeclinedExitCode(ExitCodesFor(c.commandLine)), c.exitCode);
    ASSERT_EQ(fresh->boxes.size(), c.answers.size() + 1);
    const BoxRecord& notice = fresh->boxes.back();
    EXPECT_EQ(notice.text, "Der Klonvorgang wurde abgebrochen");
    EXPECT_EQ(notice.owner, nullptr);
    EXPECT_EQ(notice.caption, "Brevilon");
    EXPECT_EQ(notice.type, kMbOk);
    EXPECT_TRUE(TargetHoldsSourceUpTo(0));
    engine_.reset();
  }
}

// --- Locks -----------------------------------------------------------------

TEST_F(CopyDevice, RefusedLocksLetTheCopyGoOnUnlessTheSourceIsHeldByAnother) {
  // The answers in a list are used up first, then the default applies, and an empty SystemError
  // grants the lock. In the second row the source is refused once and granted on the next try, so
  // a single refusal as in use must not end the copy. A refusal for lack of access is passed over
  // on both sides, and one for being in use ends the copy only when it persists on the source.
  struct Case {
    const char* name;
    std::deque<SystemError> sourceAnswers, targetAnswers;
    SystemError sourceDefault, targetDefault;
    CloneResult result;
  } cases[] = {
      {"both refused (a mounted volume)", {}, {}, MemoryError(ErrorKind::kAccessDenied),
       MemoryError(ErrorKind::kAccessDenied), CLONE_OK},
      {"granted when asked again", {MemoryError(ErrorKind::kInUse)}, {}, SystemError(),
       SystemError(), CLONE_OK},
      {"a target held by another program", {}, {}, SystemError(),
       MemoryError(ErrorKind::kInUse), CLONE_OK},
      {"a source held by another program", {}, {}, MemoryError(ErrorKind::kInUse),
       SystemError(), CLONE_ERROR_NO_SRC_LOCK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    TwoDisks();
    source_->lockAnswers = c.sourceAnswers;
    source_->lockDefault = c.sourceDefault;
    target_->lockAnswers = c.targetAnswers;
    target_->lockDefault = c.targetDefault;
    engine_.reset();
    EXPECT_EQ(Clone(1, 2), c.result);
    EXPECT_TRUE(TargetHoldsSourceUpTo(c.result == CLONE_OK ? kExampleBytes : 0));
    // The flags are looked at after the copy has returned, in the failed case too, so a handle
    // kept open by mistake would show as a lock still held.
    EXPECT_FALSE(source_->locked || target_->locked) << "locks end with their handles";
    engine_.reset();
  }
}

// --- Failed blocks ---------------------------------------------------------

TEST_F(CopyDevice, FailedBlocksEndWithOneAndDescribeTheirCause) {
  // `landed` counts bytes rather than blocks, since what was transferred before a fault stays on
  // the target. `sleeps1000` is 1 where the write went wrong and 0 where the read did: the pause
  // belongs to the write side only.
  struct Case {
    const char* name;
    int language;
    std::function<void(MemoryEntry& s, MemoryEntry& t)> arrange;
    const char* traceTail;  // the end of the trace
    const char* cause;
    int sleeps1000;
    std::size_t landed;  // source bytes on the target afterwards
  } cases[] = {
      {"write that stops short without an error", kEnglish,
       [](MemoryEntry&, MemoryEntry& t) { t.Fault(MemoryFault::ShortWrite(512000)); },
       "found clone error 0\n\rRead: 1024000 [0] Write: 512000 [0] from 2560000 total bytes",
       "Warning: Reading size not equal writing size!\n\\\\.\\PhysicalDrive2", 1, 512000},
      {"failed write with a code", kEnglish,
       [](MemoryEntry&, MemoryEntry& t) {
         // A single faulty byte at 1,024,000, where the second block begins, is enough to stop
         // that block before any of it lands. The trace gives the code in decimal (29), and the
         // first line of the cause gives it in hexadecimal (1d).
         t.Fault(MemoryFault::WriteError(1024000, 1, Error(ErrorKind::kIo, 29, "write fault")));
       },
       "found clone error 29\n\rRead: 2048000 [0] Write: 1024000 [29] from 2560000 total bytes"
       "sErr[0] dErr[29]\n",
       "Error while writing at the target-device! (1d)\n\\\\.\\PhysicalDrive2: write fault (29)", 1,
       1024000},
      {"write that fails part-way", kEnglish,
       [](MemoryEntry&, MemoryEntry& t) { t.Fault(MemoryFault::WriteError(1500000)); },
       "found clone error 23\n\rRead: 2048000 [0] Write: 1500000 [23] from 2560000 total bytes"
       "sErr[0] dErr[23]\n",
       "Error while writing at the target-device! (17)\n\\\\.\\PhysicalDrive2: data error (23)", 1,
       1500000},
      {"failed write without a code", kGerman,
       [](MemoryEntry&, MemoryEntry& t) {
         // Without a code the first line of the cause changes to a wording that has no number, the
         // bracketed code after the text is left out, and the trace ends without an sErr/dErr
         // line.
         t.Fault(MemoryFault::WriteError(0, 1, Error(ErrorKind::kOther, 0, "refused")));
       },
       "found clone error 0\n\rRead: 1024000 [0] Write: 0 [0] from 2560000 total bytes",
       "Das Ziellaufwerk konnte nicht beschrieben werden!\n\\\\.\\PhysicalDrive2: refused", 1, 0},
      {"read error in the second block", kGerman,
       [](MemoryEntry& s, MemoryEntry&) { s.Fault(MemoryFault::ReadError(1024000)); },
       "\rRead: 1024000 [23] Write: 1024000 [0] from 2560000 total bytes"
       "sErr[23] dErr[0]\n",
       "Fehler beim auslesen des Quell - Laufwerks! (17)\n\\\\.\\PhysicalDrive1: data error (23)",
       0, 1024000},
      {"read that fails without a code", kEnglish,
       [](MemoryEntry& s, MemoryEntry&) {
         // Fails on the very first byte, so both counts in the trace are 0 and the target stays as
         // it was.
         s.Fault(MemoryFault::ReadError(0, 1, Error(ErrorKind::kOther, 0, "gone")));
       },
       "\rRead: 0 [0] Write: 0 [0] from 2560000 total bytes",
       "Error could not read from the source-device!\n\\\\.\\PhysicalDrive1: gone", 0, 0},
      // What came before the bad sector is written; then the copy ends.
      {"read that fails part-way", kEnglish,
       [](MemoryEntry& s, MemoryEntry&) {
         // Offset 999,424 is sector 1,952, inside the first block of 2,000 sectors. The 1,952 good
         // sectors before it are written, so Read and Write show the same count although the read
         // has failed. Code 1117 appears as 45d in the cause.
         s.Fault(MemoryFault::ReadError(999424, 512,
                                        Error(ErrorKind::kIo, 1117, "I/O device error")));
       },
       "\rRead: 999424 [1117] Write: 999424 [0] from 2560000 total bytes"
       "sErr[1117] dErr[0]\n",
       "Error while reading the source-device! (45d)\n\\\\.\\PhysicalDrive1: I/O device error "
       "(1117)",
       0, 999424},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    State().language = c.language;
    TwoDisks();
    // Both entries are passed in, so each row can put its fault on either side without capturing
    // the fixture.
    c.arrange(*source_, *target_);
    engine_.reset();
    EXPECT_EQ(Clone(1, 2), CLONE_FAILED);
    std::string tail = c.traceTail;
    // Stops the case if the trace is shorter than the expected end. The subtraction on the next
    // line is unsigned and would wrap round to a huge start position.
    ASSERT_GE(fresh->out.size(), tail.size());
    EXPECT_EQ(fresh->out.substr(fresh->out.size() - tail.size()), tail) << fresh->out;
    EXPECT_STREQ(Failure(), c.cause);
    // Counts only the pauses of exactly 1,000; others may occur without affecting the test.
    EXPECT_EQ(std::count(fresh->sleeps.begin(), fresh->sleeps.end(), 1000u), c.sleeps1000);
    EXPECT_TRUE(TargetHoldsSourceUpTo(c.landed));
    // The reported count includes the part of a block that landed before the fault, for example
    // 1,500,000 and not 1,024,000.
    EXPECT_EQ(last_.bytes, c.landed);
    EXPECT_EQ(Storage().OpenHandles(), 0);
    engine_.reset();
  }
}

// The comparison is made in bytes and comes before the geometries are looked at. In the second row
// a single missing sector, 2,559,488 against 2,560,000 bytes, is enough to refuse the copy, and
// the message names both sizes so the user can see the difference.
TEST_F(CopyDevice, SmallerTargetIsRefusedWithBothSizesBeforeAnyQuestionOrWrite) {
  struct Case {
    UiLanguage language;
    std::uint64_t targetBytes;
    const char* cause;
  } cases[] = {
      {kEnglish, 1500000,
       "The source-device holds 2560000 bytes, the target-device only 1500000 bytes!\n"
       "\\\\.\\PhysicalDrive2 (the small disk)"},
      // One sector short is short.
      {kGerman, kExampleBytes - 512,
       "Das Quell-Laufwerk enthält 2560000 Bytes, das Ziellaufwerk fasst nur 2559488 Bytes!\n"
       "\\\\.\\PhysicalDrive2 (the small disk)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    ScopedScriptedPlatform local;
    Use(*local);
    State().language = c.language;
    // The devices are added one by one because TwoDisks() makes both the same size. The snapshots
    // of the fixture are not renewed here, so the check below uses a local copy instead.
    Disk(DiskPath(1), kExampleBytes, 1).geometry = Answer(Geometry(10, 20, 25));
    MemoryEntry& t = Disk(DiskPath(2), c.targetBytes, 9);
    // The description appears in brackets after the path in the cause.
    t.description = "the small disk";
    // Geometries that differ would ask the mismatch question first.
    t.geometry = Answer(Geometry(5, 20, 25));
    const Bytes before = t.data;
    engine_.reset();
    EXPECT_EQ(Clone(1, 2), CLONE_ERROR_SRC_NO_DST);
    EXPECT_STREQ(Failure(), c.cause);
    EXPECT_TRUE(local->boxes.empty());
    EXPECT_EQ(Storage().Contents(DiskPath(2)), before);
    EXPECT_EQ(Storage().OpenHandles(), 0);
    EXPECT_TRUE(local->out.empty());
    engine_.reset();
  }
}

// Runs the same situation twice, first found by a refused write and then by the check beforehand,
// and asks for the same words from both. A change to one of the two messages must therefore be
// made to the other as well.
TEST_F(CopyDevice, TargetInUseFailsWithItsRefusedWritesCauseBeforeAnyQuestion) {
  for (const ErrorKind kind : {ErrorKind::kAccessDenied, ErrorKind::kInUse}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // What the job says when the target refuses its first write...
    ScopedScriptedPlatform refused;
    Use(*refused);
    State().language = kEnglish;
    TwoDisks();
    target_->description = "/dev/sdq";
    // The fault covers the target from its first byte to its end, so the first write is refused
    // wherever it is tried.
    target_->Fault(MemoryFault::WriteError(0, MemoryFault::kToTheEnd, MemoryError(kind)));
    engine_.reset();
    ASSERT_EQ(Clone(1, 2), CLONE_FAILED);
    // Kept as a string of its own because the second copy below sets the failure text again.
    const std::string writeCause = Failure();
    engine_.reset();

    // ...it says before asking anything where the platform finds it in use.
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    State().language = kEnglish;
    TwoDisks();
    // Must be the same description as in the first run, so that the two causes can be compared
    // word for word.
    target_->description = "/dev/sdq";
    // Only the report of being in use is set; writing itself would work. The untouched target and
    // the missing questions thus show that the copy stopped because of the report.
    target_->inUse = MemoryError(kind);
    EXPECT_EQ(Clone(1, 2), CLONE_FAILED);
    EXPECT_EQ(Failure(), writeCause);
    EXPECT_TRUE(fresh->boxes.empty());
    EXPECT_TRUE(TargetHoldsSourceUpTo(0));
    EXPECT_EQ(Storage().OpenHandles(), 0);
    engine_.reset();
  }
  // A source in use is only read: the copy goes on.
  ScopedScriptedPlatform fresh;
  Use(*fresh);
  TwoDisks();
  // This is not the same as a refused lock. A source reported as in use is still copied, whereas a
  // source whose lock stays refused as in use ends with CLONE_ERROR_NO_SRC_LOCK.
  source_->inUse = MemoryError(ErrorKind::kInUse);
  EXPECT_EQ(Clone(1, 2), CLONE_OK);
  EXPECT_TRUE(TargetHoldsSourceUpTo(kExampleBytes));
  engine_.reset();
}

TEST_F(CopyDevice, TargetOfUnknownLengthIsFilledUpToItsEndAndTheCopyFails) {
  // Without the target's true length its geometry is all there is, and that
  // can be less than the disk holds: the copy runs to the target's end.
  State().language = kEnglish;
  TwoDisks();
  // Replaces the target that TwoDisks() made with a smaller one, so the pointer and the snapshot
  // are both renewed.
  target_ = &Disk(DiskPath(2), 1500000, 9);
  targetBefore_ = target_->data;
  target_->sizeError = MemoryError(ErrorKind::kIo);
  // 5 x 20 x 25 x 512 is 1,280,000 bytes, less than the 1,500,000 the disk really holds. The size
  // check does not refuse the copy on the strength of this figure, since the true length is not
  // known.
  target_->geometry = Answer(Geometry(5, 20, 25));
  EXPECT_EQ(Copy(), CLONE_FAILED);
  // The mismatch question answered Yes lets the copy run.
  EXPECT_EQ(os->boxes.size(), 2u);
  // The first block of 1,024,000 fits whole, and 476,000 bytes of the second one do before the
  // target is full.
  EXPECT_TRUE(TargetHoldsSourceUpTo(1500000));
  EXPECT_NE(os->out.find("found clone error 112\n\rRead: 2048000 [0] Write: 1500000 [112]"),
            std::string::npos)
      << os->out;
  EXPECT_STREQ(Failure(),
               "Error while writing at the target-device! (70)\n"
               "\\\\.\\PhysicalDrive2: no space left (112)");
  // Progress moves only after a good block, so it stays at 1,024,000 of 2,560,000 although more
  // bytes have landed.
  EXPECT_DOUBLE_EQ(State().progressPercent.load(), 40.0);
}

TEST_F(CopyDevice, FailureTextOfAnEarlierFailureIsClearedByTheNextCopy) {
  TwoDisks();
  // The last argument lets the fault strike once only. The second copy then runs on the same
  // devices without one, and whatever failure text is left must come from the first.
  target_->Fault(MemoryFault::WriteError(0, MemoryFault::kToTheEnd, MemoryError(ErrorKind::kIo),
                                         1));
  ASSERT_EQ(Copy(), CLONE_FAILED);
  ASSERT_STRNE(Failure(), "");
  EXPECT_EQ(Copy(), CLONE_OK);
  EXPECT_STREQ(Failure(), "");
  EXPECT_TRUE(TargetHoldsSourceUpTo(kExampleBytes));
}

// --- Sizes -----------------------------------------------------------------

TEST_F(CopyDevice, EmptySourceEndsAfterOneEmptyReadWithoutWriting) {
  Storage().AddDevice(DiskPath(1), 0);
  target_ = &Disk(DiskPath(2), kExampleBytes);
  targetBefore_ = target_->data;
  // A value no copy of this size would produce. It must still be there at the end, because with a
  // total of 0 there is no share to work out and progress is left alone.
  State().progressPercent = 7.0;
  EXPECT_EQ(Copy(), CLONE_OK);
  // The fixture's source snapshot was never filled here, which is fine for a count of 0 because
  // none of it is read.
  EXPECT_TRUE(TargetHoldsSourceUpTo(0));
  EXPECT_EQ(target_->bytesWritten, 0u);
  EXPECT_DOUBLE_EQ(State().progressPercent.load(), 7.0);
  EXPECT_NE(os->out.find("0 Sektoren im Quell-Laufwerk \n"), std::string::npos);
  EXPECT_NE(os->out.find("\nsetting new clone readsize 0\n"), std::string::npos);
}

// One sector is the smallest total that is not empty. The only block is also the last, so progress
// goes straight to 100.
TEST_F(CopyDevice, SourceBelowTwoSectorsEndsAtOneHundredPercent) {
  source_ = &Disk(DiskPath(1), 512, 3);
  sourceBytes_ = source_->data;
  target_ = &Disk(DiskPath(2), kExampleBytes);
  targetBefore_ = target_->data;
  EXPECT_EQ(Copy(), CLONE_OK);
  EXPECT_TRUE(TargetHoldsSourceUpTo(512));
  EXPECT_DOUBLE_EQ(State().progressPercent.load(), 100.0);
  EXPECT_DOUBLE_EQ(CopyProgress(512, 1), 100.0);
  // Takes bytes done and sectors in total: 1,024,000 bytes are 2,000 sectors, and 2,000 of 5,000
  // are 40 percent.
  EXPECT_DOUBLE_EQ(CopyProgress(1024000, 5000), 40.0);
}

TEST_F(CopyDevice, WholeDeviceIsCopiedByItsTrueLengthNotItsCylinders) {
  // Two whole cylinders and 1,000 sectors more: the geometry misses the tail.
  const std::uint64_t cylinder = 255ull * 63 * 512;
  // 16,450,560 bytes in whole cylinders and 512,000 more make 16,962,560, or 33,130 sectors.
  // Counting by cylinders alone gives 32,130 and would leave the last 1,000 sectors uncopied.
  const std::uint64_t bytes = 2 * cylinder + 1000 * 512;
  struct Case {
    const char* name;
    bool lengthAnswered;
    std::uint64_t copied;
  } cases[] = {
      {"length answered", true, bytes},
      {"geometry only where the device tells no length", false, 2 * cylinder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    State().language = kEnglish;
    source_ = &Disk(DiskPath(1), bytes, 1);
    target_ = &Disk(DiskPath(2), bytes, 0x5000000);
    sourceBytes_ = source_->data;
    targetBefore_ = target_->data;
    // Only the source loses its length. Its geometry then sets the total, and since no larger
    // figure is known the copy ends with success at the last whole cylinder.
    if (!c.lengthAnswered) source_->sizeError = MemoryError(ErrorKind::kUnsupported);
    engine_.reset();
    EXPECT_EQ(Clone(1, 2), CLONE_OK);
    EXPECT_TRUE(TargetHoldsSourceUpTo(static_cast<std::size_t>(c.copied)));
    char line[128];
    std::snprintf(line, sizeof line, "%" PRIu64 " Sectors at Source-Drive \n", c.copied / 512);
    EXPECT_NE(fresh->out.find(line), std::string::npos) << fresh->out;
    std::snprintf(line, sizeof line, "from %" PRIu64 " total bytes", c.copied);
    EXPECT_NE(fresh->out.find(line), std::string::npos);
    // The percentage refers to the total the copy worked with, so it reaches 100 in the second
    // case too, although the tail of the device was not copied.
    EXPECT_DOUBLE_EQ(State().progressPercent.load(), 100.0);
    EXPECT_EQ(Storage().OpenHandles(), 0);
    engine_.reset();
  }
}

TEST_F(CopyDevice, SourceThatEndsBeforeItsLengthFailsTheCopy) {
  State().language = kEnglish;
  TwoDisks();
  // Reads stop at 2,048,000 without reporting an error. Two blocks are written, and the copy fails
  // because the length promised 512,000 bytes more; without that comparison an early end would
  // look like a finished copy.
  source_->Fault(MemoryFault::ShortRead(2048000));
  EXPECT_EQ(Copy(), CLONE_FAILED);
  EXPECT_STREQ(Failure(),
               "The source-device ended after 2048000 of 2560000 bytes!\n\\\\.\\PhysicalDrive1");
  EXPECT_TRUE(TargetHoldsSourceUpTo(2048000));
}

TEST_F(CopyDevice, VolumeCopyEndsWithTheShortRemainderAndReachesOneHundred) {
  State().language = kEnglish;
  // Two volumes of a large disk: the geometry is the disk's, the length the volume's.
  const std::uint64_t volumeBytes = 3 * COPY_BLOCK_SIZE + 4096;
  MemoryEntry& e = Disk(VolumePath('E'), volumeBytes, 1);
  MemoryEntry& f = Disk(VolumePath('F'), volumeBytes, 0x3000000);
  // This record describes about 500 GB, far more than the volume's 3 MB. The expected end at 100
  // percent is reached only if the length is preferred to the geometry.
  e.geometry = f.geometry = Answer(Geometry(60801, 255, 63));
  EXPECT_EQ(Copy('E', 'F'), CLONE_OK);
  EXPECT_EQ(os->boxes.size(), 1u);  // two volumes of one disk: equal geometry
  EXPECT_EQ(Storage().Contents(VolumePath('F')), Storage().Contents(VolumePath('E')));
  EXPECT_NE(os->out.find("\nsetting new clone readsize 4096\n"), std::string::npos);
  EXPECT_DOUBLE_EQ(State().progressPercent.load(), 100.0);
}

// A device is unusable when both sources of its size fail; either one alone is enough for a copy.
// If both devices are blind, the source is the one named, because it is judged first.
TEST_F(CopyDevice, DeviceWithNeitherGeometryNorLengthEndsBeforeAnyQuestion) {
  struct Case {
    const char* name;
    bool sourceBlind, targetBlind, sourceMissing;
    CloneResult result;
    const char* logLine;
    const char* cause;
  } cases[] = {
      {"source tells nothing", true, false, false, CLONE_ERROR_NO_SRC_DEVICE,
       "]\tCLONE_ERROR_NO_SRC_DEVICE\n",
       "The size of the source-device cannot be told!\n\\\\.\\PhysicalDrive1"},
      {"target tells nothing", false, true, false, CLONE_ERROR_NO_DST_DEVICE,
       "]\tCLONE_ERROR_NO_DST_DEVICE\n",
       "The size of the target-device cannot be told!\n\\\\.\\PhysicalDrive2"},
      {"both tell nothing", true, true, false, CLONE_ERROR_NO_SRC_DEVICE,
       "]\tCLONE_ERROR_NO_SRC_DEVICE\n",
       "The size of the source-device cannot be told!\n\\\\.\\PhysicalDrive1"},
      {"source does not exist", false, false, true, CLONE_ERROR_NO_SRC_DEVICE,
       "]\tCLONE_ERROR_NO_SRC_DEVICE\n", "\\\\.\\PhysicalDrive1: no such file or device (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    State().language = kEnglish;
    TwoDisks();
    // Applies the same two failures to whichever devices the row marks. Both are needed, since the
    // copy would fall back on the one that still answers.
    for (auto [blind, dev] : {std::pair{c.sourceBlind, source_}, std::pair{c.targetBlind, target_}})
      if (blind) {
        dev->geometry = NoGeometry(ErrorKind::kUnsupported);
        dev->sizeError = MemoryError(ErrorKind::kUnsupported);
      }
    // The entry stays in the storage and only opening it fails, so the cause is the error of the
    // open and not the message about an unknown size.
    if (c.sourceMissing) source_->openError = MemoryError(ErrorKind::kNotFound);
    engine_.reset();
    EXPECT_EQ(Clone(1, 2), c.result);
    EXPECT_STREQ(Failure(), c.cause);
    EXPECT_TRUE(fresh->boxes.empty());
    EXPECT_TRUE(TargetHoldsSourceUpTo(0));
    EXPECT_EQ(Storage().OpenHandles(), 0);
    EXPECT_TRUE(fresh->out.empty());
    EXPECT_NE(LogText().find(c.logLine), std::string::npos);
    engine_.reset();
  }
}

TEST_F(CopyDevice, DiskOntoAVolumeOfAnotherDiskIsCopiedLikeAnyPair) {
  source_ = &Disk(DiskPath(1), kExampleBytes, 1);
  Disk(DiskPath(3), 4 * kExampleBytes, 7);
  Disk(VolumePath('G'), kExampleBytes, 2);
  // The volume is placed on disk 3, which is neither side of this copy. Compare the refusal when a
  // disk is copied onto a volume it holds itself: what counts is the disk below, not that a disk
  // and a volume are mixed.
  Storage().PlaceOn(VolumePath('G'), DiskPath(3));
  EXPECT_EQ(Copy(1, 'G'), CLONE_OK);
  EXPECT_EQ(Storage().Contents(VolumePath('G')), source_->data);
}

// --- The block loop on its own ---------------------------------------------

class CopyDeviceBlockLoop : public CopyDevice {
 protected:
  // Uses EXPECT and not ASSERT because gtest's fatal checks can only return from a void function.
  // After a failure the value is still handed on, and the path in the message tells which device
  // it was.
  BlockDevice Open(const std::string& path, DevicePurpose purpose) {
    Result<BlockDevice> d = Storage().OpenDevice(path, purpose);
    EXPECT_TRUE(d.ok()) << path;
    return std::move(d.value);
  }
  // `beforeRead` hears the offset of every read of the source before it is
  // made (to look at the progress between blocks, or to abort while one is
  // under way).
  CopyBlocksResult Run(unsigned threads, std::function<void(std::uint64_t)> beforeRead = nullptr) {
    // Calls CopyBlocks directly, without the engine, so no question, lock or size check comes
    // first and a test controls the number of threads. The devices must have been added with
    // TwoDisks() at its default size, because the job's total is fixed to kExampleBytes.
    if (beforeRead) {
      const std::string source = DiskPath(1);
      // The hook hears transfers on every device, so writes and other paths are filtered out. It
      // captures the path and the callback by value because the storage keeps it after this block
      // has ended.
      Storage().OnTransfer([source, beforeRead](const MemoryTransfer& t) {
        if (!t.write && t.path == source) beforeRead(t.offset);
      });
    }
    BlockDevice s = Open(DiskPath(1), DevicePurpose::kCopySource);
    BlockDevice t = Open(DiskPath(2), DevicePurpose::kCopyTarget);
    CopyBlocksJob job;
    // The job holds plain pointers to the two handles, which stay open in this scope until
    // CopyBlocks has returned.
    job.source = &s;
    job.target = &t;
    job.totalBytes = kExampleBytes;
    job.sourceSectors = kExampleBytes / 512;
    job.texts = &CopyTextsFor(kEnglish);
    job.sourcePath = DiskPath(1);
    job.targetPath = DiskPath(2);
    job.threads = threads;
    job.exactTotal = true;
    return CopyBlocks(job);
  }
};

// The callback runs before each read, so each entry shows the state left by the block before. Four
// entries for three blocks mean that one more read follows the last block, and it sees 100.
TEST_F(CopyDeviceBlockLoop, ProgressAndStatusFollowEveryGoodBlock) {
  TwoDisks();
  State().statusText.Set("Starting");
  std::vector<double> progress;
  std::vector<std::string> status;
  // One thread is needed here: reads may overlap writes with more, and the progress seen at a read
  // would no longer be that of the block just before it.
  const CopyBlocksResult r = Run(1, [&](std::uint64_t) {
    progress.push_back(State().progressPercent.load());
    char text[128];
    State().statusText.Get(text, sizeof text);
    status.push_back(text);
  });
  EXPECT_EQ(r.result, CLONE_OK);
  EXPECT_EQ(progress, (std::vector<double>{0.0, 40.0, 80.0, 100.0}));
  // The old status is still there at the first read and changes once a block has succeeded.
  EXPECT_EQ(status, (std::vector<std::string>{"Starting", "Cloneprocess", "Cloneprocess",
                                              "Cloneprocess"}));
  EXPECT_EQ(State().progressBytesTotal.load(), kExampleBytes);
}

TEST_F(CopyDeviceBlockLoop, AbortDuringABlockFinishesThatBlockThenStops) {
  TwoDisks();
  const CopyBlocksResult r = Run(1, [&](std::uint64_t offset) {
    // The read at this offset is that of the second block, so the request arrives while a block is
    // under way. That block is still read and written in full, which gives 2,048,000 bytes and 80
    // percent, and the third is never written.
    if (offset == COPY_BLOCK_SIZE) State().abortRequested = 1;
  });
  EXPECT_EQ(r.result, CLONE_ERROR_ABORTED_BY_USER);
  EXPECT_EQ(r.bytesCopied, 2u * COPY_BLOCK_SIZE);
  EXPECT_TRUE(TargetHoldsSourceUpTo(2 * COPY_BLOCK_SIZE));
  EXPECT_DOUBLE_EQ(State().progressPercent.load(), 80.0);
}

// Reads overlapping writes change nothing a user sees: the same bytes land,
// with the same trace, result and cause.
TEST_F(CopyDeviceBlockLoop, ThreadsChangeNothingOfTheResult) {
  // The faults lie in different blocks: 1,500,000 is within the second, 2,100,000 within the
  // third, and the early end falls exactly between the first and the second. Reading ahead must
  // not let a later block show up in the trace or on the target once an earlier one has failed.
  struct Case {
    const char* name;
    std::function<void(MemoryEntry& s, MemoryEntry& t)> arrange;
  } cases[] = {
      {"whole copy", [](MemoryEntry&, MemoryEntry&) {}},
      {"bad sector of the source", [](MemoryEntry& s, MemoryEntry&) {
         s.Fault(MemoryFault::ReadError(1500000));
       }},
      {"refused write of the target", [](MemoryEntry&, MemoryEntry& t) {
         t.Fault(MemoryFault::WriteError(2100000));
       }},
      {"source that ends early", [](MemoryEntry& s, MemoryEntry&) {
         s.Fault(MemoryFault::ShortRead(1024000));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string trace[2], cause[2];
    CloneResult result[2];
    Bytes target[2];
    // Pass 0 uses one thread and gives the reference, pass 1 uses four. Each pass gets its own
    // platform, devices and faults, because the first copy has already changed its target.
    for (int i = 0; i < 2; ++i) {
      ScopedScriptedPlatform fresh;
      Use(*fresh);
      TwoDisks();
      c.arrange(*source_, *target_);
      const CopyBlocksResult r = Run(i == 0 ? 1 : 4);
      trace[i] = fresh->out;
      cause[i] = r.cause;
      result[i] = r.result;
      // Taken while this pass's platform is still in use; the devices are not available through it
      // after the loop body ends.
      target[i] = Target();
    }
    EXPECT_EQ(result[1], result[0]);
    EXPECT_EQ(trace[1], trace[0]);
    EXPECT_EQ(cause[1], cause[0]);
    EXPECT_TRUE(target[1] == target[0]);
  }
}

}  // namespace
}  // namespace bv
