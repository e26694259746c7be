// The Clone sequence and the row texts of the selection lists.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/CloneState.h"
#include "inventory/DriveList.h"
#include "frontend/PlatformPrompts.h"
#include "inventory/Selection.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "core/DebugLog.h"
#include "tests/unit/log_test_support.h"

namespace bv {
namespace {

// What the sequence handed the file dialog.
struct SaveFileSeen {
  WindowHandle owner;
  std::string filter;  // up to and including the closing extra NUL
  std::uint32_t filterIndex;
  std::string preset;
  std::uint32_t fileSize;
  std::string title;
  std::uint32_t flags;
  std::uint8_t cloneRequested;  // the flag while the dialog was open
};

// Notes what the sequence passes in and how the request flag stands at that moment, then lets the
// scripted base class give the queued answer. The tests can so check the order of steps as well as
// the result.
class RecordingPlatform : public ScriptedPlatform {
 public:
  bool GetSaveFileName(SaveFileRequest* r) override {
    // The strings are copied, not their pointers, so the record stays valid after the call has
    // returned.
    SaveFileSeen seen;
    seen.owner = r->owner;
    // The filter is a row of NUL-terminated strings closed by an extra NUL. The walk passes single
    // NULs and stops at the first one that is followed by another.
    const char* end = r->filter;
    while (*end || end[1]) ++end;
    // The end lies two past the stopping point, so that both the last string's NUL and the closing
    // one are kept.
    seen.filter.assign(r->filter, end + 2);
    seen.filterIndex = r->filterIndex;
    seen.preset = r->file;
    seen.fileSize = r->fileSize;
    seen.title = r->title;
    seen.flags = r->flags;
    seen.cloneRequested = State().cloneRequested.load();
    seenRequests.push_back(seen);
    return ScriptedPlatform::GetSaveFileName(r);
  }
  int MessageBox(WindowHandle owner, const char* text, const char* caption,
                 std::uint32_t type) override {
    // Read before the base class answers, so it is the flag's value while the user would still be
    // looking at the box.
    requestedAtBox.push_back(State().cloneRequested.load());
    return ScriptedPlatform::MessageBox(owner, text, caption, type);
  }
  std::vector<SaveFileSeen> seenRequests;
  std::vector<std::uint8_t> requestedAtBox;
};

// These handles are only compared, never used as windows. They differ so that a test can tell
// which of the two was given as the owner.
WindowHandle const kMainWindow = reinterpret_cast<WindowHandle>(0x5150);
WindowHandle const kDialog = reinterpret_cast<WindowHandle>(0x188);

// Rows: 1 = volume C:, 2 = volume D:, 3 = disk 0, 4 = disk 1.
class SelectionTest : public ::testing::Test {
 protected:
  // The state is reset before the window and the language are set, since a reset clears them;
  // tests that reset again in a loop must set again what they depend on.
  void SetUp() override {
    ResetDebugLogForTest();
    ResetState();
    previous_ = CurrentPlatform();
    SetPlatform(&os_);
    // The test's name gives each test a log of its own. A file left by an earlier run is removed,
    // because the tests compare the complete list of lines.
    logPath_ = ::testing::TempDir() + "selection_test_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    std::remove(logPath_.c_str());
    os_.environment["BREVILON_LOG"] = logPath_;
    State().mainWindow = kMainWindow;
    State().language = kEnglish;
    // The order of these calls fixes the row numbers used throughout: row 0 is the file row and
    // row n is entries[n - 1], so row 3 is entries[2], disk 0.
    DriveList& list = *list_;
    ClearDriveList(list);
    AddVolume(list, 'C', "System", "NTFS");
    AddVolume(list, 'D', "Data", "FAT32");
    AddDisk(list, 0);
    AddDisk(list, 1);
  }
  // The previous platform is put back last, so the resets still run with os_ installed, and before
  // os_ is destroyed with the fixture.
  void TearDown() override {
    ResetDebugLogForTest();
    std::remove(logPath_.c_str());
    ResetState();
    SetPlatform(previous_);
  }
  // For a volume the selector is the drive letter, which is why the tests expect 'C' or 'D' as the
  // device.
  static void AddVolume(DriveList& list, char letter, const char* label, const char* fs) {
    DriveEntry& e = list.entries[list.count++];
    e.selector = static_cast<std::uint8_t>(letter);
    e.driveType = kDriveFixed;
    std::strcpy(e.label, label);
    std::strcpy(e.fileSystemName, fs);
  }
  // For a whole disk the selector is the bare disk number, so device 0 means the first disk and
  // not "none"; driveType tells the two kinds apart. The size of 1 << 30 bytes is what the rows
  // show as 1024 MB.
  static void AddDisk(DriveList& list, int n) {
    DriveEntry& e = list.entries[list.count++];
    e.selector = static_cast<std::uint8_t>(n);
    e.driveType = DRIVE_WHOLE_DISK;
    e.totalBytes = 1ll << 30;
    std::snprintf(e.label, sizeof e.label, "Komplette Disk (%i)", n);
    std::strcpy(e.model, "MODEL");
  }
  // Queues one answer of the file dialog. The extension offset counts from the start of the path
  // to the character after the dot, 15 for C:\images\disk.bvf, and is 0 when the name has no
  // extension.
  void AnswerFile(const std::string& path, std::uint32_t filter, std::uint16_t extension) {
    SaveFileAnswer a;
    a.path = path;
    a.filterIndex = filter;
    a.extensionOffset = extension;
    os_.saveAnswers.push_back(a);
  }
  std::vector<std::string> LogLines() { return LoggedTexts(); }
  // Presses Clone without a job check; the tests of the check call PressClone themselves.
  int Clone(int source, int target) {
    return PressClone(*list_, source, target, kDialog, prompts_, &job_, &outcome_);
  }

  RecordingPlatform os_;
  std::unique_ptr<DriveList> list_ = MakeDriveList();
  Platform* previous_ = nullptr;
  std::string logPath_;
  // Starts with a value that no test expects in this member, so a press that failed to set it
  // would be noticed.
  CloneOutcome outcome_ = CloneOutcome::kNoSuchRow;
  PlatformPrompts prompts_;  // the recording platform's boxes and dialog answer
  SelectionChoice job_;
};

const char kSameEnglish[] =
    "Source and Target Drives are equaly\nA Disk or a Partition cannot copied onto it self";
const char kConfirmEnglish[] =
    "Are you sure to proceed with the cloneprocess?\nAll data on the target-device get lost "
    "forever.!";

// Row 0 is the file row in both lists. The file is asked for once although both sides need it, and
// only then are the two rows compared, so the user sees the dialog before the message.
TEST_F(SelectionTest, BothFileRowsAskForTheFileThenShowTheSameDeviceMessage) {
  AnswerFile("C:\\images\\disk", 1, 0);
  EXPECT_EQ(Clone(0, 0), kSelectionStaysOpen);
  EXPECT_EQ(outcome_, CloneOutcome::kSameEntry);
  ASSERT_EQ(os_.seenRequests.size(), 1u);
  const SaveFileSeen& r = os_.seenRequests[0];
  EXPECT_EQ(r.owner, kDialog);
  const char filter[] =
      "Brevilon Drive (*.bvf)\0*.bvf\0Brevilon Drive (Compressed)(*.bvf)\0*.bvf\0";
  // sizeof counts the written NUL at the end and the one the compiler adds, which matches the two
  // NULs kept by the recording platform.
  EXPECT_EQ(r.filter, std::string(filter, sizeof filter));
  EXPECT_EQ(r.filterIndex, 1u);
  EXPECT_EQ(r.preset, "*.bvf");
  EXPECT_EQ(r.fileSize, 1024u);
  EXPECT_EQ(r.title, "Choose Filename");
  EXPECT_EQ(r.flags, 0x1004u);
  ASSERT_EQ(os_.boxes.size(), 1u);
  EXPECT_EQ(os_.boxes[0].text, kSameEnglish);
  EXPECT_EQ(os_.boxes[0].caption, "Brevilon");
  // Message boxes belong to the main window, while the file dialog above belongs to the selection
  // dialog.
  EXPECT_EQ(os_.boxes[0].owner, kMainWindow);
  EXPECT_EQ(os_.boxes[0].type, kMbOk);
  EXPECT_EQ(State().cloneRequested.load(), 0);
  // The file-row flags stay as this press set them until the next Clone.
  EXPECT_EQ(job_.restoreFromImage, 1);
  EXPECT_EQ(job_.saveToImage, 1);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"DLG_DISC_CLONE: CLONE",
                                                  "DLG_DISC_CLONE: SRC == DST"}));
}

// A restore overwrites the target, so it needs an OK after the file has been chosen. Both answers
// are queued beforehand, because Clone runs the whole sequence in one call.
TEST_F(SelectionTest, RestoreOntoADiskAsksConfirmationAndStartsOnOk) {
  AnswerFile("C:\\images\\disk.bvf", 1, 15);
  os_.QueueAnswer(kIdOk);
  EXPECT_EQ(Clone(0, 4), kSelectionEnds);
  EXPECT_EQ(outcome_, CloneOutcome::kJobRequested);
  CloneState& s = State();
  EXPECT_EQ(job_.restoreFromImage, 1);
  EXPECT_EQ(job_.saveToImage, 0);
  // Row 4 is entries[3], the disk with the number 1.
  EXPECT_EQ(job_.targetDevice, 1);
  EXPECT_STREQ(job_.imagePath.c_str(), "C:\\images\\disk.bvf");
  EXPECT_EQ(s.sourceListIndex.load(), 0);
  EXPECT_EQ(s.targetListIndex.load(), 4);
  ASSERT_EQ(os_.boxes.size(), 1u);
  EXPECT_EQ(os_.boxes[0].text, kConfirmEnglish);
  EXPECT_EQ(os_.boxes[0].type, kMbOkCancel);
  EXPECT_EQ(os_.boxes[0].owner, kMainWindow);
  // The flag is still 0 while the question is open: the job is requested only after the OK.
  EXPECT_EQ(os_.requestedAtBox, std::vector<std::uint8_t>{0});
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"DLG_DISC_CLONE: CLONE", "DLG_DISC_CLONE: QUESTION",
                                      "DLG_DISC_CLONE: START"}));
}

// A name without an extension gets the one of the chosen filter, .bvf for filter 1 and .vhd for
// filter 2; a name that has one is kept. The mode follows the filter and not the name, so
// backup.img with filter 2 still gives mode 3.
TEST_F(SelectionTest, SaveIntoAFileStartsWithoutConfirmation) {
  struct Case {
    std::uint32_t filter;
    std::uint16_t extension;
    const char* chosen;
    const char* path;
    int mode;
  } cases[] = {
      {1, 0, "C:\\img\\backup", "C:\\img\\backup.bvf", 1},
      {2, 0, "C:\\img\\backup", "C:\\img\\backup.vhd", 3},
      {1, 14, "C:\\img\\backup.bvf", "C:\\img\\backup.bvf", 1},
      {2, 14, "C:\\img\\backup.img", "C:\\img\\backup.img", 3},
  };
  for (const Case& c : cases) {
    ResetState();
    // The reset has cleared the window, so it is set again for each case.
    State().mainWindow = kMainWindow;
    os_.boxes.clear();
    AnswerFile(c.chosen, c.filter, c.extension);
    EXPECT_EQ(Clone(1, 0), kSelectionEnds) << c.chosen;
    CloneState& s = State();
    EXPECT_STREQ(job_.imagePath.c_str(), c.path);
    EXPECT_EQ(job_.imageMode, c.mode);
    EXPECT_EQ(job_.saveToImage, 1);
    EXPECT_EQ(job_.restoreFromImage, 0);
    EXPECT_EQ(job_.sourceDevice, 'C');
    EXPECT_TRUE(os_.boxes.empty());
  }
  EXPECT_EQ(os_.seenRequests.back().cloneRequested, 0);
}

// Cancelling ends the press without a box. The restore flag that row 0 stands for is cleared
// again, so that no half-chosen job with an empty path is left behind.
TEST_F(SelectionTest, CancelledFileDialogClearsFlagsAndKeepsTheDialogOpen) {
  SaveFileAnswer cancel;
  cancel.ok = false;
  os_.saveAnswers.push_back(cancel);
  EXPECT_EQ(Clone(0, 3), kSelectionStaysOpen);
  EXPECT_EQ(outcome_, CloneOutcome::kNoImageFile);
  EXPECT_EQ(job_.restoreFromImage, 0);
  EXPECT_EQ(job_.saveToImage, 0);
  EXPECT_STREQ(job_.imagePath.c_str(), "");
  EXPECT_EQ(job_.imageMode, 0);
  EXPECT_EQ(job_.targetDevice, 0);
  EXPECT_EQ(State().cloneRequested.load(), 0);
  EXPECT_TRUE(os_.boxes.empty());
}

// Neither row is the file row, so the refusal comes without a file dialog. The second press uses
// the same job and outcome objects, which shows that a refusal does not block what follows.
TEST_F(SelectionTest, SameEntryRefusesAndALaterCloneWorks) {
  EXPECT_EQ(Clone(2, 2), kSelectionStaysOpen);
  EXPECT_EQ(outcome_, CloneOutcome::kSameEntry);
  ASSERT_EQ(os_.boxes.size(), 1u);
  EXPECT_EQ(os_.boxes[0].type, kMbOk);
  EXPECT_TRUE(os_.seenRequests.empty());

  os_.QueueAnswer(kIdOk);
  EXPECT_EQ(Clone(1, 2), kSelectionEnds);
  EXPECT_EQ(job_.sourceDevice, 'C');
  EXPECT_EQ(job_.targetDevice, 'D');
  EXPECT_EQ(job_.restoreFromImage, 0);
  EXPECT_EQ(job_.saveToImage, 0);
  // A volume and the whole disk are different entries and pass the check.
  ResetState();
  os_.QueueAnswer(kIdOk);
  EXPECT_EQ(Clone(1, 3), kSelectionEnds);
  EXPECT_EQ(job_.targetDevice, 0);
}

// The devices are already filled in when the question is asked and stay so after a Cancel. A
// caller must therefore go by the result or the outcome, not by the contents of the job.
TEST_F(SelectionTest, DeclinedConfirmationStartsNothing) {
  os_.QueueAnswer(kIdCancel);
  EXPECT_EQ(Clone(3, 4), kSelectionStaysOpen);
  EXPECT_EQ(outcome_, CloneOutcome::kNotConfirmed);
  EXPECT_EQ(State().cloneRequested.load(), 0);
  EXPECT_EQ(job_.sourceDevice, 0);
  EXPECT_EQ(job_.targetDevice, 1);
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"DLG_DISC_CLONE: CLONE", "DLG_DISC_CLONE: QUESTION"}));
}

// Fixes the order of the steps: the file is chosen, the selection's own refusals apply, the job
// check judges, and only then is the user asked to confirm. A refusal takes the place of the
// question.
TEST_F(SelectionTest, JobCheckJudgesTheChoiceBeforeAnythingIsAsked) {
  struct Case {
    const char* what;
    int source, target;
    const char* file;  // answered in the file dialog, or null
    bool passes;
  } cases[] = {
      {"restore refused", 0, 4, "C:\\images\\disk.bvf", false},
      {"copy refused", 1, 2, nullptr, false},
      {"save refused", 1, 0, "C:\\images\\out.bvf", false},
      {"restore passes and is then confirmed", 0, 4, "C:\\images\\disk.bvf", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetState();
    State().mainWindow = kMainWindow;
    State().language = kEnglish;
    os_.boxes.clear();
    // The log starts anew for each case, since the lines are compared as a complete list.
    ResetDebugLogForTest();
    std::remove(logPath_.c_str());
    if (c.file) AnswerFile(c.file, 1, 16);
    os_.QueueAnswer(kIdOk);
    std::vector<SelectionChoice> judged;
    // Starts at a number that cannot be mistaken for the expected 0, so the comparison depends on
    // the check having run.
    std::size_t boxesWhenJudged = 99;
    const JobCheck check = [&](const SelectionChoice& choice, std::string* refusal) {
      // A copy is kept, so the test sees the choice as it stood when it was judged.
      judged.push_back(choice);
      boxesWhenJudged = os_.boxes.size();
      if (c.passes) return true;
      *refusal = "Not enough disk-space on the target-device\nwhy";
      return false;
    };
    const int result =
        PressClone(*list_, c.source, c.target, kDialog, prompts_, &job_, &outcome_, check);
    ASSERT_EQ(judged.size(), 1u);
    // No box had been shown when the check ran, neither a message nor the question.
    EXPECT_EQ(boxesWhenJudged, 0u);
    EXPECT_EQ(judged[0].sourceRow, c.source);
    EXPECT_EQ(judged[0].targetRow, c.target);
    // The check already gets the final path; for a copy between two volumes it is empty.
    EXPECT_EQ(judged[0].imagePath, c.file ? c.file : "");
    ASSERT_EQ(os_.boxes.size(), 1u);
    if (c.passes) {
      EXPECT_EQ(result, kSelectionEnds);
      EXPECT_EQ(os_.boxes[0].text, kConfirmEnglish);
      // A passed check leads on to the usual question, which the queued OK answers. What follows
      // applies to the refused cases only.
      continue;
    }
    EXPECT_EQ(result, kSelectionStaysOpen);
    EXPECT_EQ(outcome_, CloneOutcome::kRefused);
    // Told in a box, and nothing asked.
    EXPECT_EQ(os_.boxes[0].text, "Not enough disk-space on the target-device\nwhy");
    EXPECT_EQ(os_.boxes[0].type, kMbOk);
    EXPECT_EQ(os_.boxes[0].owner, kMainWindow);
    EXPECT_EQ(State().cloneRequested.load(), 0);
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{"DLG_DISC_CLONE: CLONE", "DLG_DISC_CLONE: REFUSED"}));
    // An OK left over from a refused case would otherwise answer a question of the next one.
    os_.boxAnswers.clear();
  }
  // What the selection refuses itself comes first: the check is not asked.
  int asked = 0;
  // The comma operator counts the call and then returns true, so this check would let a job
  // through if it were asked.
  const JobCheck count = [&](const SelectionChoice&, std::string*) { return ++asked, true; };
  os_.boxes.clear();
  EXPECT_EQ(PressClone(*list_, 2, 2, kDialog, prompts_, &job_, &outcome_, count),
            kSelectionStaysOpen);
  SaveFileAnswer cancel;
  cancel.ok = false;
  os_.saveAnswers.push_back(cancel);
  EXPECT_EQ(PressClone(*list_, 0, 3, kDialog, prompts_, &job_, &outcome_, count),
            kSelectionStaysOpen);
  // A save without a path ends before the check too, as the cancelled dialog does above.
  EXPECT_EQ(RequestJob(*list_, 1, 0, nullptr, 1, prompts_, &job_, &outcome_, count),
            kSelectionStaysOpen);
  EXPECT_EQ(asked, 0);
  // The command line's sequence judges its choice the same way.
  std::string seenPath;
  // Keeps the path it is given and refuses, so the test can see which name the check had to judge.
  const JobCheck refuse = [&](const SelectionChoice& choice, std::string* refusal) {
    seenPath = choice.imagePath;
    *refusal = "no";
    return false;
  };
  os_.boxes.clear();
  // No such file exists, so the extension is added first and the check sees the completed name,
  // not the one typed.
  EXPECT_EQ(RequestJob(*list_, 0, 3, "C:\\img\\missing", 1, prompts_, &job_, &outcome_, refuse),
            kSelectionStaysOpen);
  EXPECT_EQ(outcome_, CloneOutcome::kRefused);
  EXPECT_EQ(seenPath, "C:\\img\\missing.bvf");
  ASSERT_EQ(os_.boxes.size(), 1u);
  EXPECT_EQ(os_.boxes[0].text, "no");
}

// The boxes of both presses add up in one list: index 0 is the refusal of equal rows, index 1 the
// question. The Cancel is queued after the first press so that it is there for the question.
TEST_F(SelectionTest, GermanMessagesWhenLanguageIsZero) {
  State().language = kGerman;
  EXPECT_EQ(Clone(1, 1), kSelectionStaysOpen);
  os_.QueueAnswer(kIdCancel);
  Clone(1, 2);
  ASSERT_EQ(os_.boxes.size(), 2u);
  EXPECT_EQ(os_.boxes[0].text,
            "Quell-Laufwerk und Ziel-Laufwerk sind identisch!\nEin Laufwerk / eine Partition "
            "kann nicht auf sich selbst geklont werden!");
  EXPECT_EQ(os_.boxes[1].text,
            "Sind sie sicher, dass Sie den Klonvorgang fortsetzen wollen?\nAlle Daten auf dem "
            "Ziellaufwerk werden auch bei einem Abbruch unwiderruflich zerstört!\n");
}

// RequestJob gets no extension offset from a dialog and has to find the extension in the text. A
// dot in a folder name such as img.d does not count, nor does the leading dot of .backup, so both
// names still get an extension.
TEST_F(SelectionTest, CommandLineJobNamesTheFileLikeTheDialog) {
  struct Case {
    const char* given;
    std::uint32_t filter;
    const char* path;
    int mode;
  } cases[] = {
      {"/srv/img/backup", 1, "/srv/img/backup.bvf", 1},
      {"/srv/img/backup", 2, "/srv/img/backup.vhd", 3},
      {"/srv/img.d/backup", 2, "/srv/img.d/backup.vhd", 3},
      {"/srv/img/.backup", 1, "/srv/img/.backup.bvf", 1},
      {"/srv/img/backup.raw", 2, "/srv/img/backup.raw", 3},
      {"C:\\img\\backup.bvf", 1, "C:\\img\\backup.bvf", 1},
  };
  for (const Case& c : cases) {
    ResetState();
    // No outcome is passed here: the argument may be left out when only the result matters.
    EXPECT_EQ(RequestJob(*list_, 3, 0, c.given, c.filter, prompts_, &job_), kSelectionEnds)
        << c.given;
    EXPECT_STREQ(job_.imagePath.c_str(), c.path);
    EXPECT_EQ(job_.imageMode, c.mode);
    EXPECT_EQ(job_.sourceDevice, 0);
  }
  EXPECT_TRUE(os_.seenRequests.empty());
}

TEST_F(SelectionTest, CommandLineWithoutPathOrWithBadRowsStartsNothing) {
  CloneOutcome outcome;
  // Row 0 as the source needs a file, and a null path is treated like a cancelled dialog.
  EXPECT_EQ(RequestJob(*list_, 0, 3, nullptr, 1, prompts_, &job_, &outcome), kSelectionStaysOpen);
  EXPECT_EQ(outcome, CloneOutcome::kNoImageFile);
  EXPECT_EQ(job_.restoreFromImage, 0);
  // The file row and four entries make rows 0 to 4 valid, so 5 is the first one past the end. Each
  // bad row is tried as source and as target, and is refused without a box.
  for (int row : {-1, 5, 99}) {
    EXPECT_EQ(RequestJob(*list_, row, 1, "x.bvf", 1, prompts_, &job_, &outcome),
              kSelectionStaysOpen);
    EXPECT_EQ(outcome, CloneOutcome::kNoSuchRow);
    EXPECT_EQ(RequestJob(*list_, 1, row, "x.bvf", 1, prompts_, &job_, &outcome),
              kSelectionStaysOpen);
  }
  EXPECT_TRUE(os_.boxes.empty());
  EXPECT_EQ(State().cloneRequested.load(), 0);
  // A path the extension would push past 1023 characters is refused whole.
  std::string longPath(1020, 'p');
  // 1020 characters and the four of .bvf make 1024, one more than allowed. The path stays empty
  // instead of being cut, since a shortened name would be a different file.
  EXPECT_EQ(RequestJob(*list_, 1, 0, longPath.c_str(), 1, prompts_, &job_, &outcome),
            kSelectionStaysOpen);
  EXPECT_EQ(outcome, CloneOutcome::kNoImageFile);
  EXPECT_STREQ(job_.imagePath.c_str(), "");
}

// A restore first looks for the file exactly as typed and adds the extension only when there is
// none. A save does not look, so monday becomes monday.bvf even though monday exists.
TEST_F(SelectionTest, RestoreOfAnExistingFileWithoutExtensionKeepsItsName) {
  os_.memory().AddFile("/srv/img/monday", {'B', 'V'});
  os_.memory().AddFile("/srv/img/plain.bvf", {'B', 'V'});
  struct Case { int source, target; const char* given; const char* path; } cases[] = {
      {0, 3, "/srv/img/monday", "/srv/img/monday"},       // the file as typed
      {0, 3, "/srv/img/plain", "/srv/img/plain.bvf"},     // no such file: the extension
      {3, 0, "/srv/img/monday", "/srv/img/monday.bvf"},   // a save keeps the rule
  };
  for (const Case& c : cases) {
    ResetState();
    EXPECT_EQ(RequestJob(*list_, c.source, c.target, c.given, 1, prompts_, &job_), kSelectionEnds)
        << c.given;
    EXPECT_STREQ(job_.imagePath.c_str(), c.path);
  }
}

// A name read by a check is the name a restore would read.
TEST_F(SelectionTest, ANameToReadFollowsTheRestoresRule) {
  os_.memory().AddFile("/srv/img/monday", {'B', 'V'});
  struct Case { const char* given; const char* path; } cases[] = {
      {"/srv/img/monday", "/srv/img/monday"},       // an existing file as typed
      {"/srv/img/plain", "/srv/img/plain.bvf"},     // no such file: the extension
      {"/srv/img/other.img", "/srv/img/other.img"}, // an extension of its own
      {"/srv/img.d/plain", "/srv/img.d/plain.bvf"}, // a dot in a folder is none
      {"/srv/img/.hidden", "/srv/img/.hidden.bvf"}, // nor is a leading one
      {"-", "-"},                                    // the stream
  };
  for (const Case& c : cases) {
    // The same expected path is compared twice, here and with the job of a restore below. If the
    // two rules drifted apart, a check could read another file than the restore does.
    EXPECT_EQ(ImagePathToRead(c.given), c.path) << c.given;
    // The stream's name is tried with ImagePathToRead only and not as a restore job.
    if (std::string(c.given) == "-") continue;
    ResetState();
    EXPECT_EQ(RequestJob(*list_, 0, 3, c.given, 1, prompts_, &job_), kSelectionEnds) << c.given;
    EXPECT_EQ(job_.imagePath, c.path) << "restore of " << c.given;
  }
}

// The name is tested as typed and again once the extension is added. /dev/sdz is not registered
// here, but /dev/sdz.bvf is a device, so that case is refused only at the second test and the
// message gives the longer name.
TEST_F(SelectionTest, ImagePathThatNamesADeviceOrDirectoryIsRefusedWithItsName) {
  os_.memory().AddDevice("/dev/loop32", 4096);
  os_.memory().AddDevice("/dev/sdz.bvf", 4096);
  os_.memory().AddDirectory("/srv/img");
  struct Case { int source, target; const char* given; const char* named; } cases[] = {
      {3, 0, "/dev/loop32", "/dev/loop32"},        // as typed, before the extension
      {3, 0, "/dev/sdz", "/dev/sdz.bvf"},          // once the extension is added
      {3, 0, "/srv/img", "/srv/img"},
      {0, 3, "\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive0"},
  };
  for (const Case& c : cases) {
    ResetState();
    // Set again after the reset, because the message is compared in English.
    State().language = kEnglish;
    os_.boxes.clear();
    CloneOutcome outcome;
    EXPECT_EQ(RequestJob(*list_, c.source, c.target, c.given, 1, prompts_, &job_, &outcome),
              kSelectionStaysOpen);
    EXPECT_EQ(outcome, CloneOutcome::kImageNotAFile) << c.given;
    ASSERT_EQ(os_.boxes.size(), 1u);
    EXPECT_EQ(os_.boxes[0].text, std::string(c.named) +
                                     ": an image can only be a plain file, not a device or a "
                                     "directory!");
    EXPECT_EQ(State().cloneRequested.load(), 0);
    // Both flags end up 0, so a refused name leaves neither a save nor a restore in the job.
    EXPECT_EQ(job_.saveToImage, 0);
    EXPECT_EQ(job_.restoreFromImage, 0);
  }
}

// The second argument picks the list: true gives the source rows with "From File", false the
// target rows with "To File". Only the volume rows change with the language; the file row and the
// stored disk label do not.
TEST_F(SelectionTest, RowsOfBothListsInBothLanguages) {
  std::vector<std::string> english = SelectionRows(*list_, true, kEnglish);
  EXPECT_EQ(english, (std::vector<std::string>{
                         "From File", "Drive C:\\  (System [NTFS])", "Drive D:\\  (Data [FAT32])",
                         "Komplette Disk (0) [MODEL] [1024 MB]",
                         "Komplette Disk (1) [MODEL] [1024 MB]"}));
  std::vector<std::string> german = SelectionRows(*list_, false, kGerman);
  EXPECT_EQ(german[0], "To File");
  EXPECT_EQ(german[1], "Laufwerk C:\\  (System [NTFS])");
  EXPECT_EQ(german[3], "Komplette Disk (0) [MODEL] [1024 MB]");
  // Sizes: truncated toward zero; -2 (cannot be opened) shows 0 MB.
  DriveEntry e = list_->entries[2];
  // One byte less than 1 MB shows 0 and one byte more than 5 MB shows 5. The last size, 4000 times
  // 1024 MB, gives 4096000 and needs the 64-bit byte count.
  for (auto size : {std::pair<std::int64_t, const char*>{-2, "0"},
                    {1048575, "0"},
                    {5ll * 1048576 + 1, "5"},
                    {4000ll * 1024 * 1048576, "4096000"}}) {
    e.totalBytes = size.first;
    char row[1024];
    FormatDriveRow(e, kEnglish, row, sizeof row);
    EXPECT_EQ(std::string(row), std::string("Komplette Disk (0) [MODEL] [") + size.second + " MB]");
  }
}

// Binary units never round a size up, so that no device looks larger
// than it is; the volume rows tell their size too.
TEST_F(SelectionTest, BinaryRowsTellEverySizeInBinaryUnits) {
  struct Case { std::int64_t bytes; const char* shown; } cases[] = {
      {-2, "? MiB"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KiB"},
      {1048575, "1023 KiB"},
      {250ll * 1048576, "250 MiB"},
      {1073741823ll, "1023 MiB"},
      {1073741824ll, "1.0 GiB"},
      {1073741824ll * 15 / 10 - 1, "1.4 GiB"},
      {274877906944ll, "256.0 GiB"},
      {1099511627776ll - 1, "1023.9 GiB"},
      {4000787030016ll, "3.6 TiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDeviceSize(c.bytes), c.shown) << c.bytes;

  // Copies, so that changing the sizes leaves the fixture's list as it was.
  DriveEntry disk = list_->entries[2];
  DriveEntry volume = list_->entries[0];
  volume.totalBytes = 250ll * 1048576;
  char row[1024];
  FormatDriveRow(disk, kEnglish, row, sizeof row, RowSizes::kBinary);
  EXPECT_STREQ(row, "Komplette Disk (0) [MODEL] [1.0 GiB]");
  FormatDriveRow(disk, kEnglish, row, sizeof row, RowSizes::kNone);
  EXPECT_STREQ(row, "Komplette Disk (0) [MODEL]");
  FormatDriveRow(volume, kGerman, row, sizeof row, RowSizes::kBinary);
  EXPECT_STREQ(row, "Laufwerk C:\\  (System [NTFS]) [250 MiB]");
  // The desktop's rows stay as they were.
  FormatDriveRow(volume, kGerman, row, sizeof row);
  EXPECT_STREQ(row, "Laufwerk C:\\  (System [NTFS])");
  // A volume without a size says none.
  volume.totalBytes = 0;
  // FormatDeviceSize writes a zero as "0 B", but a volume row drops the brackets altogether.
  FormatDriveRow(volume, kEnglish, row, sizeof row, RowSizes::kBinary);
  EXPECT_STREQ(row, "Drive C:\\  (System [NTFS])");
}

// A label or model with a line break or tab would add a row or a column to
// every list that shows it: a row is always one line.
TEST_F(SelectionTest, RowsShowControlCharactersOfTheMediasTextsEscaped) {
  DriveEntry volume = list_->entries[0];
  // The break and the tab would split the row, and the escape character in the next text could
  // start a terminal control sequence. Ordinary characters after them, such as #99 or [2J, are
  // kept.
  std::snprintf(volume.label, sizeof volume.label, "%s", "ab\n#99\tFAKE");
  std::snprintf(volume.fileSystemName, sizeof volume.fileSystemName, "%s", "ext4\x1b[2J");
  DriveEntry disk = list_->entries[2];
  std::snprintf(disk.model, sizeof disk.model, "%s", "MODEL\r\x7f");
  char row[1024];
  FormatDriveRow(volume, kEnglish, row, sizeof row);
  // The doubled backslashes stand for a single one in the row: the line break becomes the two
  // characters \n, and a byte without a short form becomes \x and two hex digits, such as \x1b.
  EXPECT_STREQ(row, "Drive C:\\  (ab\\n#99\\tFAKE [ext4\\x1b[2J])");
  // Disk rows treat the model the same way, including the byte 0x7f, which lies above the
  // printable range.
  FormatDriveRow(disk, kGerman, row, sizeof row);
  EXPECT_STREQ(row, "Komplette Disk (0) [MODEL\\r\\x7f] [1024 MB]");
}

}  // namespace
}  // namespace bv
