// The job object: what it ends with for each kind of job and each way a job
// can end, asked through a fake prompts; and how a job's end is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "control/Job.h"
#include "control/JobAnnouncement.h"
#include "control/JobRequest.h"
#include "copy_test_support.h"
#include "device/CopyBlocks.h"
#include "tests/unit/scoped_scripted_platform.h"

namespace bv {
namespace {

using testing_support::DiskPath;
using testing_support::EngineScene;
using testing_support::ExitCodesFor;

WindowHandle const kMainWindow = reinterpret_cast<WindowHandle>(0x4242);

// Answers the job's questions from a queue (No once it is empty) and keeps
// everything it was asked or told.
class FakePrompts : public Prompts {
 public:
  std::deque<bool> answers;
  std::vector<std::string> asked, told;
  bool Confirm(WindowHandle, const char* text, const char*, std::uint32_t) override {
    asked.push_back(text);
    if (answers.empty()) return false;
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  void Tell(WindowHandle, const char* text, const char*) override { told.push_back(text); }
  bool ChooseImageFile(SaveFileRequest*) override { return false; }
};

JobRequest CopyOf(DeviceSelector from, DeviceSelector to) {
  JobRequest r;
  r.kind = JobKind::kCopy;
  r.source = from;
  r.target = to;
  r.threads = 1;
  return r;
}

class JobObject : public EngineScene {
 protected:
  // The copy opens its devices through the storage port.
  void TwoEqualDisks() {
    Disk(DiskPath(1), 5000 * 512, 1);
    Disk(DiskPath(2), 5000 * 512, 2);
  }
  JobEnd Run(const JobRequest& request, CodecSource codec = CodecSource()) {
    Job job(request, fake_, std::move(codec));
    return job.Run();
  }
  FakePrompts fake_;
};

class JobAnnouncement : public EngineScene {};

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

TEST_F(JobAnnouncement, EveryResultIsAnnouncedWithItsTextAndLogLine) {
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

TEST_F(JobObject, ACopyThatSucceedsFinishesWithItsResultAndTellsNothing) {
  State().language = kEnglish;
  TwoEqualDisks();
  fake_.answers = {true};  // the warning
  const JobEnd end = Run(CopyOf(1, 2));
  EXPECT_EQ(end.kind, JobEndKind::kFinished);
  EXPECT_EQ(end.outcome.result, CLONE_OK);
  EXPECT_EQ(Storage().Contents(DiskPath(2)), Storage().Contents(DiskPath(1)));
  EXPECT_EQ(fake_.asked.size(), 1u);
  EXPECT_TRUE(fake_.told.empty()) << "the front end announces the result";
  EXPECT_TRUE(os->boxes.empty());
  EXPECT_TRUE(os->minimised.empty());
  EXPECT_EQ(os->freedLibraries, os->loadedLibraries) << "the job keeps no library";
  // The log tells the steps in order.
  const std::string log = LogText();
  std::size_t at = 0;
  for (const char* line :
       {"Worker-Thread: CloneAction", "Worker-Thread: Init Physical_Drive_Class",
        "Worker-Thread: Clone action", "Physical-Drive: Physical_Drive_Clone::Init"}) {
    const std::size_t found = log.find(std::string("]\t") + line + "\n", at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
  EXPECT_EQ(log.find("CLONE_OK"), std::string::npos) << "nothing is announced yet";
}

TEST_F(JobObject, AFailedCopyFinishesWithItsResultAndCause) {
  State().language = kEnglish;
  TwoEqualDisks();
  SystemError writeFault = MemoryError(ErrorKind::kIo);
  writeFault.code = 29;
  writeFault.text = "error 29";
  Storage().AddFault(DiskPath(2), MemoryFault::WriteError(COPY_BLOCK_SIZE, 1, writeFault));
  fake_.answers = {true};
  const JobEnd end = Run(CopyOf(1, 2));
  EXPECT_EQ(end.kind, JobEndKind::kFinished);
  EXPECT_EQ(end.outcome.result, CLONE_FAILED);
  EXPECT_EQ(end.outcome.cause,
            "Error while writing at the target-device! (1d)\n\\\\.\\PhysicalDrive2: error 29 (29)");
  EXPECT_TRUE(fake_.told.empty());
}

TEST_F(JobObject, ADeclinedQuestionEndsTheJobWithNothingDone) {
  TwoEqualDisks();
  const std::vector<std::uint8_t> before = Storage().Contents(DiskPath(2));
  const JobEnd end = Run(CopyOf(1, 2));  // the warning answered No
  EXPECT_EQ(end.kind, JobEndKind::kDeclined);
  EXPECT_EQ(fake_.asked.size(), 1u);
  EXPECT_TRUE(fake_.told.empty()) << "the notice is the front end's";
  EXPECT_EQ(Storage().Contents(DiskPath(2)), before);
  EXPECT_EQ(Storage().Find(DiskPath(2))->bytesWritten, 0u);
  EXPECT_EQ(Storage().OpenHandles(), 0);
}

TEST_F(JobObject, AnUnusableLibraryEndsTheJobBeforeAnyDeviceOrQuestion) {
  struct Case {
    const char* what;
    std::function<void(ScriptedPlatform&)> spoil;
  } cases[] = {
      {"the file does not load", [](ScriptedPlatform& p) { p.libraries.clear(); }},
      {"an entry point is missing",
       [](ScriptedPlatform& p) { p.libraries["C:\\work\\bv.dll"].erase("BZ2_bzDecompressEnd"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    TwoEqualDisks();
    c.spoil(*fresh);
    fake_.asked.clear();
    const JobEnd end = Run(CopyOf(1, 2));
    EXPECT_EQ(end.kind, JobEndKind::kCodecUnusable);
    EXPECT_EQ(Storage().Find(DiskPath(2))->bytesWritten, 0u);
    EXPECT_EQ(Storage().OpenHandles(), 0);
    EXPECT_TRUE(fake_.asked.empty());
    EXPECT_TRUE(fresh->err.empty()) << "the front end writes the text";
    EXPECT_EQ(fresh->freedLibraries, fresh->loadedLibraries);
    EXPECT_NE(LogText().find("]\tWorker-Thread: Library Error in Load Physical_Drive_Class\n"),
              std::string::npos);
  }
}

// The library linked into the program: nothing is loaded, and its lookup's
// entry points are the job's.
void* LinkedLookup(const char* name) {
  static int marks[5];
  const char* names[] = {"BZ2_bzBuffToBuffCompress", "BZ2_bzBuffToBuffDecompress",
                         "BZ2_bzDecompressInit", "BZ2_bzDecompress", "BZ2_bzDecompressEnd"};
  for (int i = 0; i < 5; ++i)
    if (std::string(name) == names[i]) return &marks[i];
  return nullptr;
}
void* LinkedWithoutDecoder(const char* name) {
  return std::string(name) == "BZ2_bzDecompress" ? nullptr : LinkedLookup(name);
}

TEST_F(JobObject, ALinkedLibraryIsUsedWithoutLoadingAFile) {
  TwoEqualDisks();
  CodecSource linked;
  linked.linked = &LinkedLookup;
  fake_.answers = {true};
  EXPECT_EQ(Run(CopyOf(1, 2), linked).kind, JobEndKind::kFinished);
  EXPECT_EQ(os->loadedLibraries, 0);
  {
    Physical_Drive_Clone engine(fake_, 1, false, linked);
    EXPECT_EQ(reinterpret_cast<void*>(engine.ImageCodec().compress),
              LinkedLookup("BZ2_bzBuffToBuffCompress"));
    EXPECT_EQ(reinterpret_cast<void*>(engine.ImageCodec().decompressEnd),
              LinkedLookup("BZ2_bzDecompressEnd"));
  }

  CodecSource partial;
  partial.linked = &LinkedWithoutDecoder;
  EXPECT_EQ(Run(CopyOf(1, 2), partial).kind, JobEndKind::kCodecUnusable);
  EXPECT_EQ(os->loadedLibraries, 0);
}

TEST_F(JobObject, TheLibraryFileIsTheOneTheSourceNames) {
  TwoEqualDisks();
  os->libraries["D:\\elsewhere\\bv.dll"] = os->libraries["C:\\work\\bv.dll"];
  os->libraries.erase("C:\\work\\bv.dll");
  CodecSource file;
  file.libraryPath = "D:\\elsewhere\\bv.dll";
  fake_.answers = {true};
  EXPECT_EQ(Run(CopyOf(1, 2), file).kind, JobEndKind::kFinished);
  EXPECT_NE(std::find(os->calls.begin(), os->calls.end(), "LoadLibrary D:\\elsewhere\\bv.dll"),
            os->calls.end());
}

// A job stopped without the user's word (a signal, an output whose reader
// went away) says what stopped it, after the abort's own message; the
// user's own cancel says nothing more.
TEST_F(JobObject, AnAbortNobodyAskedForByHandSaysWhatStoppedIt) {
  struct Case {
    InterruptCause cause;
    const char* why;
  } cases[] = {
      {InterruptCause::kUser, ""},
      {InterruptCause::kTerminate,
       "The job was stopped by a request to end the program (SIGTERM)."},
      {InterruptCause::kHangup,
       "The job was stopped: its terminal, session or console was closed."},
      {InterruptCause::kOutputClosed,
       "The job was stopped: the reader of its standard output went away."},
      {InterruptCause::kErrorClosed,
       "The job was stopped: the reader of its standard error went away."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cause));
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    State().language = kEnglish;
    TwoEqualDisks();
    RequestAbort(c.cause);
    RequestAbort(InterruptCause::kUser);  // a later cause does not replace the first
    fake_.answers = {true};
    const JobEnd end = Run(CopyOf(1, 2));
    EXPECT_EQ(end.kind, JobEndKind::kFinished);
    EXPECT_EQ(end.outcome.result, CLONE_ERROR_ABORTED_BY_USER);
    EXPECT_EQ(end.outcome.cause, c.why);
  }
}

// The trace goes where the front end said for this job, and nowhere else.
TEST_F(JobObject, TheTraceGoesWhereTheJobWasToldAndOnlyThere) {
  struct Case {
    bool shown, toError;
    bool onOut, onErr;
  } cases[] = {{true, false, true, false}, {true, true, false, true}, {false, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shown << c.toError);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    TwoEqualDisks();
    fake_.answers = {true};
    TraceOutput trace;
    trace.shown = c.shown;
    trace.toError = c.toError;
    Job job(CopyOf(1, 2), fake_, CodecSource(), trace);
    EXPECT_EQ(job.Run().outcome.result, CLONE_OK);
    EXPECT_EQ(fresh->out.find("Read:") != std::string::npos ||
                  fresh->out.find(DiskPath(2)) != std::string::npos,
              c.onOut)
        << fresh->out;
    EXPECT_EQ(fresh->err.find(DiskPath(2)) != std::string::npos, c.onErr) << fresh->err;
    if (!c.onOut) {
      EXPECT_TRUE(fresh->out.empty()) << fresh->out;
    }
  }
}

TEST(ExitCodeOf, EachEndByEachPolicy) {
  struct Case {
    JobEndKind kind;
    CloneResult result;
    int desktop, commandLine;
  } cases[] = {
      {JobEndKind::kFinished, CLONE_OK, 0, 0},
      {JobEndKind::kFinished, CLONE_FAILED, 0, 1},
      {JobEndKind::kFinished, CLONE_ERROR_ABORTED_BY_USER, 0, 1},
      {JobEndKind::kFinished, CLONE_ERROR_NO_IMAGE, 0, 1},
      {JobEndKind::kDeclined, CLONE_OK, 0, 1},
      {JobEndKind::kCodecUnusable, CLONE_OK, kLibraryErrorExitCode, kLibraryErrorExitCode},
  };
  for (const Case& c : cases) {
    JobEnd end;
    end.kind = c.kind;
    end.outcome.result = c.result;
    EXPECT_EQ(ExitCodeOf(end, ExitCodes::kDesktop), c.desktop) << c.result;
    EXPECT_EQ(ExitCodeOf(end, ExitCodes::kCommandLine), c.commandLine) << c.result;
  }
#if defined(_WIN32)
  EXPECT_EQ(kLibraryErrorExitCode, 2424);
#else
  EXPECT_EQ(kLibraryErrorExitCode, 3);
#endif
}

TEST_F(JobAnnouncement, EachEndIsToldItsOwnWay) {
  struct Case {
    JobEndKind kind;
    CloneResult result;
    const char* box;  // null: none
    const char* err;
    WindowHandle owner;
  } cases[] = {
      {JobEndKind::kFinished, CLONE_OK, "The Cloneprocess was successful [0]", "", kMainWindow},
      {JobEndKind::kFinished, CLONE_ERROR_TARGETS_EQUAL, "Source and Target are equaly", "",
       kMainWindow},
      {JobEndKind::kDeclined, CLONE_OK, "Der Klonvorgang wurde abgebrochen", "", nullptr},
      {JobEndKind::kCodecUnusable, CLONE_OK, nullptr,
       "Fehler beim initialisieren der Anwendung.[15]\nBitte installieren Sie das Produkt neu!\n",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box ? c.box : c.err);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    State().language = kEnglish;
    State().mainWindow = kMainWindow;
    JobEnd end;
    end.kind = c.kind;
    end.outcome.result = c.result;
    TellJobEnd(prompts_, end);
    EXPECT_EQ(fresh->err, c.err);
    if (!c.box) {
      EXPECT_TRUE(fresh->boxes.empty());
      continue;
    }
    ASSERT_EQ(fresh->boxes.size(), 1u);
    EXPECT_EQ(fresh->boxes[0].text, c.box);
    EXPECT_EQ(fresh->boxes[0].owner, c.owner);
    EXPECT_EQ(fresh->boxes[0].caption, "Brevilon");
  }
}

}  // namespace
}  // namespace bv
