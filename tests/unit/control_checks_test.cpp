// The checks before a job's first question: each job kind refuses with
// exactly the result and cause its own run ends with, and while checking it
// asks, locks, writes and traces nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "control/JobChecks.h"
#include "control/Job.h"
#include "copy_test_support.h"
#include "image/ImageFormat.h"
#include "tests/unit/scoped_scripted_platform.h"

namespace bv {
namespace {

using testing_support::DiskPath;
using testing_support::EngineScene;
using testing_support::VolumePath;
using Bytes = std::vector<std::uint8_t>;

const char kImage[] = "C:\\in.bvf";

// A block-layout image whose one stored block stands for `deviceBytes`.
Bytes ImageOf(std::uint32_t deviceBytes) {
  // The buffer is header, one block record and payload in that order. All of it is first filled
  // with 0x5A, then the two Make calls write over the front, so just the payload keeps the fill.
  Bytes file(kImageHeaderSize + kBlockRecordSize + deviceBytes, 0x5A);
  MakeImageHeader(true, file.data());
  MakeBlockRecord(false, deviceBytes, deviceBytes, file.data() + kImageHeaderSize);
  return file;
}

// Disks are given by number and volumes by letter: Copy(1, 'F') is disk 1 onto volume F:.
JobRequest Copy(DeviceSelector from, DeviceSelector to) {
  JobRequest r;
  r.kind = JobKind::kCopy;
  r.source = from;
  r.target = to;
  return r;
}
// The verify flag matters for the row that restores from a stream: with it that job is refused,
// without it the stream test below expects it to pass.
JobRequest Restore(const char* image, DeviceSelector to, bool verify = false) {
  JobRequest r;
  r.kind = JobKind::kRestore;
  r.imagePath = image;
  r.target = to;
  r.verify = verify;
  return r;
}
JobRequest Save(DeviceSelector from, const char* image) {
  JobRequest r;
  r.kind = JobKind::kSave;
  r.source = from;
  r.imagePath = image;
  return r;
}

class JobChecks : public EngineScene {
 protected:
  // Disk 1 and 2 of 1 MiB, volume F: of 64 KiB, the image of 100 KiB, in
  // the storage the jobs open them through.
  static void Scene(ScriptedPlatform& p) {
    // The sizes drive the results: 1048576 bytes for a disk, 65536 for F: and 102400 for the
    // image's block, so the image fits a disk but not F:. Disks 3 and 4 are left out on purpose
    // for the rows that need a device without a size.
    p.memory().AddDevice(DiskPath(1), 1 << 20);
    p.memory().AddDevice(DiskPath(2), 1 << 20);
    p.memory().AddDevice(VolumePath('F'), 64 << 10);
    p.memory().AddFile(kImage, ImageOf(100 << 10));
  }
};

// Works in two passes per row. CheckJob runs on a new platform and must give the listed result
// without side effects; a refused row is then built again on another platform and run through
// RunJob, which must end with the same result and cause.
TEST_F(JobChecks, EachRefusalIsTheJobsOwnAndComesWithoutAskingOrTouching) {
  struct Case {
    const char* what;
    JobRequest request;
    // Applied after Scene, and for refused rows once per pass, so it must leave both platforms in
    // the same state. Null means the plain scene.
    std::function<void(ScriptedPlatform&)> change;
    CloneResult result;
  } cases[] = {
      {"copy onto itself", Copy(1, 1), nullptr, CLONE_ERROR_TARGETS_EQUAL},
      {"copy onto a smaller target", Copy(1, 'F'), nullptr, CLONE_ERROR_SRC_NO_DST},
      {"copy onto a target in use", Copy(1, 2),
       [](ScriptedPlatform& p) {
         p.memory().Find(DiskPath(2))->inUse = MemoryError(ErrorKind::kInUse);
       },
       CLONE_FAILED},
      {"copy onto a target that tells no size", Copy(1, 3), nullptr, CLONE_ERROR_NO_DST_DEVICE},
      {"copy that passes", Copy(1, 2), nullptr, CLONE_OK},
      {"restore of a missing image", Restore("C:\\gone.bvf", 2), nullptr,
       CLONE_ERROR_NO_SRC_DEVICE},
      {"restore of a file that is no image", Restore(kImage, 2),
       [](ScriptedPlatform& p) { p.memory().Find(kImage)->data.assign(4096, 'x'); },
       CLONE_ERROR_NO_IMAGE},
      {"restore of an image too large", Restore(kImage, 'F'), nullptr, CLONE_ERROR_SRC_NO_DST},
      {"restore onto a device in use", Restore(kImage, 2),
       [](ScriptedPlatform& p) {
         p.memory().Find(DiskPath(2))->inUse = MemoryError(ErrorKind::kInUse);
       },
       CLONE_FAILED},
      {"restore of an image on its own target", Restore("F:\\in.bvf", 'F'), nullptr,
       CLONE_ERROR_TARGETS_EQUAL},
      {"restore of a directory", Restore("C:\\dir", 2),
       [](ScriptedPlatform& p) { p.memory().AddDirectory("C:\\dir"); },
       CLONE_ERROR_NO_SRC_DEVICE},
      {"restore from a stream read back", Restore("-", 2, true), nullptr, CLONE_FAILED},
      {"restore that passes", Restore(kImage, 2), nullptr, CLONE_OK},
      {"save of a device that tells no size", Save(4, "C:\\out.bvf"), nullptr,
       CLONE_ERROR_NO_SRC_DEVICE},
      {"save into a directory", Save(1, "C:\\dir"),
       [](ScriptedPlatform& p) { p.memory().AddDirectory("C:\\dir"); },
       CLONE_ERROR_NO_DST_DEVICE},
      {"save that passes", Save(1, "C:\\out.bvf"), nullptr, CLONE_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared outside the inner block because the second pass compares against it after the first
    // platform is gone.
    JobOutcome checked;
    {
      ScopedScriptedPlatform fresh;
      Use(*fresh);
      // Log state and log file are both cleared for each row. Otherwise lines written by RunJob
      // for an earlier refused row could still be there when the searches below look for them.
      ResetDebugLogForTest();
      std::remove(logPath_.c_str());
      State().language = kEnglish;
      Scene(*fresh);
      if (c.change) c.change(*fresh);
      checked = CheckJob(c.request);
      EXPECT_EQ(checked.result, c.result) << checked.cause;
      EXPECT_FALSE(checked.declined);
      EXPECT_TRUE(fresh->boxes.empty());
      EXPECT_TRUE(fresh->out.empty()) << fresh->out;
      const std::vector<std::string> devices = {DiskPath(1), DiskPath(2), VolumePath('F')};
      // Holds for refusals too: whatever the check opened to learn a size or read a header must be
      // closed again on each way out.
      EXPECT_EQ(fresh->memory().OpenHandles(), 0);
      for (const std::string& name : fresh->memory().Names())
        EXPECT_EQ(name.find("OUT.BVF"), std::string::npos) << name << ": nothing is created";
      for (const std::string& path : devices) {
        // The lookup is used without a null test, which works because the list holds just the
        // three devices Scene adds.
        const MemoryEntry* d = fresh->memory().Find(path);
        EXPECT_EQ(d->bytesWritten, 0u) << path;
        EXPECT_TRUE(d->lockAnswers.empty()) << path;
      }
      // The job's own lines are the job's.
      const std::string log = LogText();
      EXPECT_EQ(log.find("CloneAction"), std::string::npos) << log;
      EXPECT_EQ(log.find("Physical_Drive_Clone::Init"), std::string::npos) << log;
    }
    // Rows that pass stop here, as RunJob would carry on into the job itself, with its questions
    // and writes.
    if (c.result == CLONE_OK) continue;
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    // Same language as in the first pass, since the causes are compared as text.
    State().language = kEnglish;
    Scene(*fresh);
    if (c.change) c.change(*fresh);
    // Verify is handed to the engine as well as being part of the request, so the run is refused
    // under the same conditions as the check.
    Physical_Drive_Clone engine(prompts_, 1, c.request.verify);
    const JobOutcome ran = RunJob(engine, c.request);
    // Compared with the check's outcome and not just the table, which ties the two code paths
    // together: a changed refusal in one of them fails here.
    EXPECT_EQ(ran.result, checked.result);
    EXPECT_EQ(ran.cause, checked.cause);
    // Refused before its questions in the job as well.
    EXPECT_TRUE(fresh->boxes.empty());
  }
}

// Without verify, a restore from standard input can be judged by its target alone: a free disk 2
// passes and one in use is refused, and in both cases the stream stays untouched.
TEST_F(JobChecks, StreamRestoreIsCheckedWithoutReadingTheStream) {
  for (const bool inUse : {false, true}) {
    SCOPED_TRACE(inUse);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    State().language = kEnglish;
    Scene(*fresh);
    // A stream that fails any read: the check would fail if it read it.
    fresh->memory().SetStandardInput(ImageOf(4096)).Fault(MemoryFault::ReadError(0));
    if (inUse) fresh->memory().Find(DiskPath(2))->inUse = MemoryError(ErrorKind::kInUse);
    const JobOutcome checked = CheckJob(Restore("-", 2));
    EXPECT_EQ(checked.result, inUse ? CLONE_FAILED : CLONE_OK) << checked.cause;
    // This shared progress flag must still be false afterwards, so that a check leaves no trace in
    // the state a later job uses.
    EXPECT_FALSE(State().progressTotalUnknown.load());
    EXPECT_EQ(fresh->memory().OpenHandles(), 0);
  }
}

TEST_F(JobChecks, SelectionHookTellsTheResultBoxTextAndLogsTheResult) {
  State().language = kEnglish;
  // Uses the fixture's own platform, as one scene serves both calls of the hook.
  Scene(*os);
  // Rows as the selection makes them: a copy of disk 1 onto volume F:.
  SelectionChoice choice;
  choice.sourceDevice = 1;
  choice.targetDevice = 'F';
  std::string refusal;
  // The hook returns false to refuse and puts the text for the user into the string. The numbers
  // in that text are the scene's sizes, 1 << 20 and 64 << 10, and its last line is the target's
  // path.
  EXPECT_FALSE(MakeJobCheck(false)(choice, &refusal));
  EXPECT_EQ(refusal,
            "Not enough disk-space on the target-device\n"
            "The source-device holds 1048576 bytes, the target-device only 65536 bytes!\n"
            "\\\\.\\F:");
  const std::string log = LogText();
  EXPECT_NE(log.find("Worker-Thread: CLONE_ERROR_SRC_NO_DST"), std::string::npos) << log;
  // Disk 2 is exactly as large as disk 1, so equal sizes count as enough room.
  choice.targetDevice = 2;
  // Emptied first, so that the last expectation shows the hook adds no text when it accepts.
  refusal.clear();
  EXPECT_TRUE(MakeJobCheck(false)(choice, &refusal));
  EXPECT_TRUE(refusal.empty());
}

}  // namespace
}  // namespace bv
