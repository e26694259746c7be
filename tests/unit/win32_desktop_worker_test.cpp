// The desktop's worker thread: its poll of cloneRequested, the job it runs,
// the result box while the progress window reads the record, and the end of
// the process after every kind of job end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "copy_test_support.h"
#include "device/CopyBlocks.h"
#include "frontend/win32/DesktopWorker.h"
#include "tests/unit/scoped_scripted_platform.h"

namespace bv {
namespace {

using testing_support::DiskPath;
using testing_support::EngineScene;

// Made-up value that only has to be recognisable: a box owned by it is the result box, while the
// declined job's notice has no owner.
WindowHandle const kMainWindow = reinterpret_cast<WindowHandle>(0x4242);

// Each test prepares disks, answers and State(), runs the worker on the test's own thread and then
// checks what the scripted platform recorded.
class DesktopWorker : public EngineScene {
 protected:
  // The copy opens its devices through the storage port.
  void TwoEqualDisks() {
    Disk(DiskPath(1), 5000 * 512, 1);
    Disk(DiskPath(2), 5000 * 512, 2);
  }
  // The copy of disk 1 onto disk 2, as the selection dialog hands it over.
  void CopyJob() {
    job_.prompts = &prompts_;
    job_.codec.libraryPath = "C:\\work\\bv.dll";
    // A fresh request first, so that fields not set below keep their defaults.
    job_.request = JobRequest();
    job_.request.kind = JobKind::kCopy;
    job_.request.source = 1;
    job_.request.target = 2;
  }
  // Runs the whole thread routine; returns the exit code it ended with.
  int RunWorker() {
    // A job whose prompts are still null has not been filled in; one that a test filled itself is
    // left as it is.
    if (!job_.prompts) CopyJob();
    // The scripted exit arrives as an exception instead of ending the test process, which is how
    // its code can be returned.
    try {
      DesktopWorkerRoutine(&job_);
    } catch (const ScriptedExit& e) {
      return e.code;
    }
    ADD_FAILURE() << "the worker returned";
    // ADD_FAILURE does not leave the function, so a value is still needed; no test expects this
    // one.
    return -999;
  }
  DesktopJob job_;
};

TEST_F(DesktopWorker, PollsEverySecondThenRunsTheCopyAndAnnouncesSuccess) {
  State().language = kEnglish;
  State().mainWindow = kMainWindow;
  TwoEqualDisks();
  // Stays -1 if no result box appears, so the check also proves that the box came.
  int finishedAtResultBox = -1;
  // The flag has to be read while the box is up: after the run it is 1 for a failed copy too.
  os->onMessageBox = [&](const BoxRecord& box) {
    if (box.owner == kMainWindow) finishedAtResultBox = State().cloneFinished.load();
  };
  // The sleep is recorded before this hook runs, so size 3 means the third sleep. The request set
  // there must be seen at the next poll, without a fourth sleep.
  os->onSleep = [&](std::uint32_t) {
    if (os->sleeps.size() == 3) {
      // Anything but -1, so that the -1 expected later shows a reset.
      State().sourceListIndex = 1;
      State().cloneRequested = 1;
    }
  };
  EXPECT_EQ(RunWorker(), 0);
  EXPECT_EQ(os->sleeps, (std::vector<std::uint32_t>{1000, 1000, 1000}));
  ASSERT_EQ(os->boxes.size(), 2u);  // the warning question, then the result
  EXPECT_EQ(os->boxes[1].text, "The Cloneprocess was successful [0]");
  EXPECT_EQ(finishedAtResultBox, 1);
  EXPECT_EQ(State().cloneRequested.load(), 0);
  EXPECT_EQ(State().sourceListIndex.load(), -1);
  EXPECT_EQ(os->minimised, (std::vector<WindowHandle>{kMainWindow}));
  EXPECT_EQ(Storage().Contents(DiskPath(2)), Storage().Contents(DiskPath(1)));

  std::string log = LogText();
  std::size_t at = 0;
  // Each search starts at the previous match, so the lines must come in this order, though others
  // may lie between. The bracket, tab and newline around the text make it match a whole message.
  for (const char* line :
       {"Start Worker-Thread", "Worker-Thread: CloneAction",
        "Worker-Thread: Init Physical_Drive_Class", "Worker-Thread: Clone action",
        "Physical-Drive: Physical_Drive_Clone::Init", "Worker-Thread: CLONE_OK"}) {
    std::size_t found = log.find(std::string("]\t") + line + "\n", at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
}

// After an error the record's end comes only once the box is dismissed: the
// progress window stays open beside it.
TEST_F(DesktopWorker, AFailedCopyShowsItsCauseWhileTheProgressWindowStaysAndExitsZero) {
  State().language = kEnglish;
  State().mainWindow = kMainWindow;
  TwoEqualDisks();
  SystemError writeFault = MemoryError(ErrorKind::kIo);
  // The box shows this code twice: 29 is 1d in hexadecimal after the message, and stays decimal
  // after the system's text.
  writeFault.code = 29;
  writeFault.text = "error 29";
  // The fault lies one block into the target, so the copy is already under way when it fails.
  Storage().AddFault(DiskPath(2), MemoryFault::WriteError(COPY_BLOCK_SIZE, 1, writeFault));
  State().cloneRequested = 1;
  int finishedAtResultBox = -1;
  os->onMessageBox = [&](const BoxRecord& box) {
    if (box.owner == kMainWindow) finishedAtResultBox = State().cloneFinished.load();
  };
  EXPECT_EQ(RunWorker(), 0);
  ASSERT_EQ(os->boxes.size(), 2u);
  EXPECT_EQ(os->boxes[1].text,
            "The Cloneprocess failed [1]\nError while writing at the target-device! (1d)\n"
            "\\\\.\\PhysicalDrive2: error 29 (29)");
  EXPECT_EQ(finishedAtResultBox, 0);
  EXPECT_EQ(State().cloneFinished.load(), 1);
  EXPECT_EQ(State().cloneRequested.load(), 0);
}

TEST_F(DesktopWorker, ADeclinedQuestionShowsTheNoticeAndEndsWithZero) {
  TwoEqualDisks();
  // Answers the first box, the warning question, so the copy never starts.
  os->QueueAnswer(kIdNo);
  State().mainWindow = kMainWindow;
  State().cloneRequested = 1;
  EXPECT_EQ(RunWorker(), 0);
  ASSERT_EQ(os->boxes.size(), 2u);  // the warning question, then the notice
  EXPECT_EQ(os->boxes[1].text, "Der Klonvorgang wurde abgebrochen");
  EXPECT_EQ(os->boxes[1].owner, nullptr);
  EXPECT_TRUE(os->minimised.empty()) << "no result is announced";
  // The request stays set because this ending skips the reset that a finished job gets.
  EXPECT_EQ(State().cloneRequested.load(), 1);
}

TEST_F(DesktopWorker, AMissingLibraryEndsWith2424BeforeAnyDeviceOrBox) {
  // With no library left to load, the job must stop before it asks or writes anything.
  os->libraries.clear();
  TwoEqualDisks();
  State().cloneRequested = 1;
  EXPECT_EQ(RunWorker(), 2424);
  EXPECT_EQ(os->err,
            "Fehler beim initialisieren der Anwendung.[15]\nBitte installieren Sie das Produkt "
            "neu!\n");
  EXPECT_TRUE(os->boxes.empty());
  EXPECT_EQ(Storage().Find(DiskPath(2))->bytesWritten, 0u);
  EXPECT_TRUE(os->minimised.empty());
  EXPECT_NE(LogText().find("]\tWorker-Thread: Library Error in Load Physical_Drive_Class\n"),
            std::string::npos);
}

TEST_F(DesktopWorker, EveryFinishedJobResetsTheRecordMinimisesAndExitsZero) {
  for (CloneResult result : {CLONE_OK, CLONE_FAILED, CLONE_ERROR_ABORTED_BY_USER,
                             CLONE_ERROR_TARGETS_EQUAL, CLONE_ERROR_NO_IMAGE}) {
    SCOPED_TRACE(result);
    // A new platform for each result, so the box and minimise records start empty and the counts
    // below hold in every round.
    ScopedScriptedPlatform fresh;
    State().mainWindow = kMainWindow;
    State().sourceListIndex = 3;
    State().targetListIndex = 5;
    State().cloneRequested = 1;
    JobEnd end;
    end.outcome.result = result;
    // Still -1 if EndDesktopJob returns without exiting, which fails the check for 0.
    int code = -1;
    try {
      EndDesktopJob(prompts_, end);
    } catch (const ScriptedExit& e) {
      code = e.code;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(fresh->boxes.size(), 1u);
    EXPECT_EQ(State().sourceListIndex.load(), -1);
    EXPECT_EQ(State().targetListIndex.load(), -1);
    EXPECT_EQ(State().cloneFinished.load(), 1);
    EXPECT_EQ(State().cloneRequested.load(), 0);
    EXPECT_EQ(fresh->minimised, (std::vector<WindowHandle>{kMainWindow}));
  }
}

}  // namespace
}  // namespace bv
