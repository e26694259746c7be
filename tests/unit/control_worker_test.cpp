// The worker: waiting for a job, the dispatch, the announcement of every
// kind of result, the end of the job and the process's exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/JobRequest.h"
#include "control/Worker.h"
#include "copy_test_support.h"
#include "device/CopyBlocks.h"
#include "tests/unit/scoped_scripted_platform.h"

namespace bv {
namespace {

using testing_support::DiskPath;
using testing_support::EngineScene;
using testing_support::ExitCodesFor;

WindowHandle const kMainWindow = reinterpret_cast<WindowHandle>(0x4242);

class Worker : public EngineScene {
 protected:
  // The copy opens its devices through the storage port.
  void TwoEqualDisks() {
    Disk(DiskPath(1), 5000 * 512, 1);
    Disk(DiskPath(2), 5000 * 512, 2);
  }
  // The copy of disk 1 onto disk 2, as the front end would hand it over.
  WorkerSetup& CopyJob(bool commandLine = false) {
    setup_.prompts = &prompts_;
    setup_.exitCodes = ExitCodesFor(commandLine);
    setup_.request = JobRequest();
    setup_.request.kind = JobKind::kCopy;
    setup_.request.source = 1;
    setup_.request.target = 2;
    return setup_;
  }
  // Runs the whole thread routine; returns the exit code it ended with.
  int RunWorker() {
    if (!setup_.prompts) CopyJob();
    try {
      WorkerRoutine(&setup_);
    } catch (const ScriptedExit& e) {
      return e.code;
    }
    ADD_FAILURE() << "the worker returned";
    return -999;
  }
  WorkerSetup setup_;
};

TEST(FindResultMessage, NamedCodesHaveTheirTextsAndOthersNone) {
  struct Case {
    CloneResult code;
    const char* logLine;
    const char* english;
  } named[] = {
      {-1, "Worker-Thread: CLONE_ERROR_NO_SRC_DEVICE", "Could not open the source-device"},
      {-2, "Worker-Thread: CLONE_ERROR_NO_DST_DEVICE", "Could not open the target-device"},
      {-3, "Worker-Thread: CLONE_ERROR_TARGETS_EQUAL", "Source and Target are equaly"},
      {-5, "Worker-Thread: CLONE_ERROR_SRC_NO_DST", "Not enough disk-space on the target-device"},
      {-10, "Worker-Thread: CLONE_ERROR_NO_SRC_LOCK", "Could not lock the source-device"},
      {-11, "Worker-Thread: CLONE_ERROR_NO_DST_LOCK", "Could not lock the target-device"},
      {-20, "Worker-Thread: CLONE_ERROR_ABORTED_BY_USER", "Cloneprocess aborted by user"},
      {0, "Worker-Thread: CLONE_OK", "The Cloneprocess was successful [%i]"},
  };
  for (const Case& c : named) {
    const ResultMessage* m = FindResultMessage(c.code);
    ASSERT_NE(m, nullptr) << c.code;
    EXPECT_STREQ(m->logLine, c.logLine);
    EXPECT_STREQ(m->english, c.english);
  }
  for (CloneResult other : {1, -4, -6, 2, -21}) EXPECT_EQ(FindResultMessage(other), nullptr);
}

TEST(MakeJobRequest, RestoreComesFirstThenSaveThenTheCopy) {
  struct Case {
    bool restore, save;
    int mode;
    JobKind kind;
    ImageLayout layout;
  } cases[] = {
      {false, false, 0, JobKind::kCopy, ImageLayout::kRaw},
      {true, false, 0, JobKind::kRestore, ImageLayout::kBlocks},
      {false, true, 1, JobKind::kSave, ImageLayout::kBlocks},
      {false, true, 3, JobKind::kSave, ImageLayout::kBlocks},
      {false, true, 4, JobKind::kSave, ImageLayout::kRaw},
      {true, true, 1, JobKind::kRestore, ImageLayout::kBlocks},
  };
  for (const Case& c : cases) {
    SelectionChoice choice;
    choice.restoreFromImage = c.restore;
    choice.saveToImage = c.save;
    choice.imageMode = c.mode;
    choice.sourceDevice = 'E';
    choice.targetDevice = 2;
    choice.imagePath = "C:\\x.bvf";
    const JobRequest r = MakeJobRequest(choice, 3);
    EXPECT_EQ(r.kind, c.kind) << c.restore << c.save;
    if (c.kind != JobKind::kCopy) {
      EXPECT_EQ(r.layout, c.layout) << c.mode;
    }
    EXPECT_EQ(r.source, 'E');
    EXPECT_EQ(r.target, 2);
    EXPECT_EQ(r.imagePath, "C:\\x.bvf");
    EXPECT_EQ(r.threads, 3u);
  }
}

TEST_F(Worker, EveryResultIsAnnouncedWithItsTextAndLogLine) {
  struct Case {
    CloneResult result;
    int language;
    const char* cause;
    const char* text;
    const char* logLine;
    std::uint8_t finishedDuringBox;
  } cases[] = {
      {0, kEnglish, "", "The Cloneprocess was successful [0]", "Worker-Thread: CLONE_OK", 1},
      {0, kGerman, "", "Der Klonvorgang wurde erfolgreich durchgeführt [0]",
       "Worker-Thread: CLONE_OK", 1},
      {-20, kEnglish, "", "Cloneprocess aborted by user",
       "Worker-Thread: CLONE_ERROR_ABORTED_BY_USER", 0},
      {-20, kGerman, "", "Der Klonvorgang wurde vom Benutzer abgebrochen",
       "Worker-Thread: CLONE_ERROR_ABORTED_BY_USER", 0},
      {-3, kGerman, "", "Quelle und Ziel sind identisch",
       "Worker-Thread: CLONE_ERROR_TARGETS_EQUAL", 0},
      {-11, kGerman, "", "Kann das Ziellaufwerk nicht sperren",
       "Worker-Thread: CLONE_ERROR_NO_DST_LOCK", 0},
      {1, kEnglish, "Error while writing at the target-device! (1d)",
       "The Cloneprocess failed [1]\nError while writing at the target-device! (1d)",
       "Worker-Thread: CLONE_FAILED [1]", 0},
      {1, kGerman, "", "Der Klonvorgang ist fehlgeschlagen [1]",
       "Worker-Thread: CLONE_FAILED [1]", 0},
      {-4, kEnglish, nullptr, "The Cloneprocess failed [-4]", "Worker-Thread: CLONE_FAILED [-4]",
       0},
      {-99, kGerman, "", "Der Klonvorgang ist fehlgeschlagen [-99]",
       "Worker-Thread: CLONE_FAILED [-99]", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    State().language = c.language;
    State().mainWindow = kMainWindow;
    int finished = -1;
    fresh->onMessageBox = [&](const BoxRecord&) { finished = State().cloneFinished.load(); };
    AnnounceResult(prompts_, c.result, c.cause);
    ASSERT_EQ(fresh->boxes.size(), 1u);
    EXPECT_EQ(fresh->boxes[0].text, c.text);
    EXPECT_EQ(fresh->boxes[0].owner, kMainWindow);
    EXPECT_EQ(fresh->boxes[0].caption, "Brevilon");
    EXPECT_EQ(fresh->boxes[0].type, kMbOk);
    EXPECT_EQ(finished, c.finishedDuringBox);
    EXPECT_NE(LogText().find(std::string("]\t") + c.logLine + "\n"), std::string::npos);
  }
}

TEST_F(Worker, EndOfTheJobResetsTheFieldsMinimisesAndExits) {
  struct Case {
    bool commandLine;
    CloneResult result;
    int exitCode;
  } cases[] = {
      {false, 0, 0}, {false, 1, 0},  {false, -20, 0}, {false, -3, 0},
      {true, 0, 0},  {true, 1, 1},   {true, -20, 1},  {true, -4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.commandLine << " " << c.result);
    ScopedScriptedPlatform fresh;
    State().mainWindow = kMainWindow;
    State().sourceListIndex = 3;
    State().targetListIndex = 5;
    State().cloneRequested = 1;
    EXPECT_EQ(JobExitCode(c.result, ExitCodesFor(c.commandLine)), c.exitCode);
    try {
      EndJob(c.result, ExitCodesFor(c.commandLine));
      ADD_FAILURE() << "EndJob returned";
    } catch (const ScriptedExit& e) {
      EXPECT_EQ(e.code, c.exitCode);
    }
    EXPECT_EQ(State().sourceListIndex.load(), -1);
    EXPECT_EQ(State().targetListIndex.load(), -1);
    EXPECT_EQ(State().cloneFinished.load(), 1);
    EXPECT_EQ(State().cloneRequested.load(), 0);
    ASSERT_EQ(fresh->minimised.size(), 1u);
    EXPECT_EQ(fresh->minimised[0], kMainWindow);
  }
}

TEST_F(Worker, DeclinedQuestionEndsWithZeroInTheGuiAndOneOnTheCommandLine) {
  for (bool commandLine : {false, true}) {
    ScopedScriptedPlatform fresh;
    int code = -1;
    try {
      EndAfterDeclinedQuestion(prompts_, ExitCodesFor(commandLine));
    } catch (const ScriptedExit& e) {
      code = e.code;
    }
    EXPECT_EQ(code, commandLine ? 1 : 0);
    ASSERT_EQ(fresh->boxes.size(), 1u);
    EXPECT_EQ(fresh->boxes[0].text, "Der Klonvorgang wurde abgebrochen");
    EXPECT_EQ(fresh->boxes[0].owner, nullptr);
    EXPECT_EQ(fresh->boxes[0].caption, "Brevilon");
    EXPECT_EQ(fresh->boxes[0].type, kMbOk);
  }
}

TEST_F(Worker, PollsEverySecondThenRunsTheCopyAndAnnouncesSuccess) {
  State().language = kEnglish;
  State().mainWindow = kMainWindow;
  TwoEqualDisks();
  int finishedAtResultBox = -1;
  os->onMessageBox = [&](const BoxRecord& box) {
    if (box.owner == kMainWindow) finishedAtResultBox = State().cloneFinished.load();
  };
  os->onSleep = [&](std::uint32_t) {
    if (os->sleeps.size() == 3) {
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

  // The log tells the steps in order.
  std::string log = LogText();
  std::size_t at = 0;
  for (const char* line :
       {"Start Worker-Thread", "Worker-Thread: CloneAction",
        "Worker-Thread: Init Physical_Drive_Class", "Worker-Thread: Clone action",
        "Physical-Drive: Physical_Drive_Clone::Init", "Worker-Thread: CLONE_OK"}) {
    std::size_t found = log.find(std::string("]\t") + line + "\n", at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
}

TEST_F(Worker, FailedCopyIsAnnouncedWithItsCauseAndTheRightExitCode) {
  for (bool commandLine : {false, true}) {
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    CopyJob(commandLine);
    State().language = kEnglish;
    State().mainWindow = kMainWindow;
    TwoEqualDisks();
    SystemError writeFault = MemoryError(ErrorKind::kIo);
    writeFault.code = 29;
    writeFault.text = "error 29";
    Storage().AddFault(DiskPath(2), MemoryFault::WriteError(COPY_BLOCK_SIZE, 1, writeFault));
    State().cloneRequested = 1;
    int finishedAtResultBox = -1;
    fresh->onMessageBox = [&](const BoxRecord& box) {
      if (box.owner == kMainWindow) finishedAtResultBox = State().cloneFinished.load();
    };
    EXPECT_EQ(RunWorker(), commandLine ? 1 : 0);
    EXPECT_TRUE(fresh->sleeps.size() == 1 && fresh->sleeps[0] == 1000);  // the failed write's pause
    ASSERT_EQ(fresh->boxes.size(), 2u);
    EXPECT_EQ(fresh->boxes[1].text,
              "The Cloneprocess failed [1]\nError while writing at the target-device! (1d)\n"
              "\\\\.\\PhysicalDrive2: error 29 (29)");
    EXPECT_EQ(finishedAtResultBox, 0);
    EXPECT_EQ(State().cloneFinished.load(), 1);
  }
}

TEST_F(Worker, AbortedCopyShowsItsMessageAndStillExitsZero) {
  State().mainWindow = kMainWindow;
  TwoEqualDisks();
  State().abortRequested = 1;
  State().cloneRequested = 1;
  EXPECT_EQ(RunWorker(), 0);
  ASSERT_EQ(os->boxes.size(), 2u);
  EXPECT_EQ(os->boxes[1].text, "Der Klonvorgang wurde vom Benutzer abgebrochen");
}

// A job stopped without the user's word (a signal, an output whose reader
// went away) says what stopped it, in the box and the log, after the abort's
// own message; the user's own cancel says nothing more.
TEST_F(Worker, AnAbortNobodyAskedForByHandSaysWhatStoppedIt) {
  struct Case {
    InterruptCause cause;
    const char* why;
  } cases[] = {
      {InterruptCause::kUser, ""},
      {InterruptCause::kTerminate,
       "\nThe job was stopped by a request to end the program (SIGTERM)."},
      {InterruptCause::kHangup, "\nThe job was stopped: its terminal, session or console was closed."},
      {InterruptCause::kOutputClosed,
       "\nThe job was stopped: the reader of its standard output went away."},
      {InterruptCause::kErrorClosed,
       "\nThe job was stopped: the reader of its standard error went away."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cause));
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    CopyJob(true);
    State().language = kEnglish;
    State().mainWindow = kMainWindow;
    TwoEqualDisks();
    State().abortRequested = 0;
    RequestAbort(c.cause);
    RequestAbort(InterruptCause::kUser);  // a later cause does not replace the first
    State().cloneRequested = 1;
    EXPECT_EQ(RunWorker(), 1);
    ASSERT_EQ(fresh->boxes.size(), 2u);
    EXPECT_EQ(fresh->boxes[1].text, std::string("Cloneprocess aborted by user") + c.why);
    if (*c.why) {
      EXPECT_NE(LogText().find(std::string("Worker-Thread: ") + (c.why + 1)), std::string::npos);
    }
  }
}

TEST_F(Worker, DeclinedQuestionOfTheJobShowsTheNoticeAndEndsTheProcess) {
  for (bool commandLine : {false, true}) {
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    CopyJob(commandLine);
    TwoEqualDisks();
    fresh->QueueAnswer(kIdNo);
    State().cloneRequested = 1;
    EXPECT_EQ(RunWorker(), commandLine ? 1 : 0);
    ASSERT_EQ(fresh->boxes.size(), 2u);  // the warning question, then the notice
    EXPECT_EQ(fresh->boxes[1].text, "Der Klonvorgang wurde abgebrochen");
    EXPECT_EQ(fresh->boxes[1].owner, nullptr);
    EXPECT_TRUE(fresh->minimised.empty()) << "no result is announced";
  }
}

TEST_F(Worker, MissingLibraryEndsWithTheLibraryErrorCodeBeforeAnyDeviceOrBox) {
  os->libraries.clear();
  TwoEqualDisks();
  State().cloneRequested = 1;
  EXPECT_EQ(RunWorker(), kLibraryErrorExitCode);
  EXPECT_TRUE(os->boxes.empty());
  EXPECT_TRUE(os->opens.empty());
  EXPECT_TRUE(os->minimised.empty());
}

}  // namespace
}  // namespace bv
