#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "inventory/DriveList.h"
#include "frontend/cli/CommandLine.h"
#include "frontend/cli/Frontend.h"

namespace bv {
namespace {

const DriveList& ListOf(std::initializer_list<std::pair<int, bool>> entries) {
  static DriveList list;  // too large for the stack of every platform's test runner
  ClearDriveList(list);
  for (const auto& e : entries) {
    DriveEntry& d = list.entries[list.count++];
    d.selector = static_cast<std::uint8_t>(e.first);
    d.driveType = e.second ? DRIVE_WHOLE_DISK : 3;
  }
  return list;
}

// A disk number names the whole-disk row with that number, a letter the
// volume row with that letter; a volume whose letter's code happens to equal
// a disk number is never taken for the disk, nor the other way round.
TEST(RowOfDevice, NamesTheRowOfEachKindOfArgument) {
  const DriveList& list = ListOf({{'C', false}, {'E', false}, {0, true}, {1, true}});
  struct Case { const char* argument; int row; } cases[] = {
      {"E:", 2}, {"c", 1}, {"0", 3}, {"1", 4}, {"#2", 2}, {"#4", 4},
      {"#0", -1}, {"#5", -1}, {"2", -1}, {"F:", -1},
  };
  for (const Case& c : cases) {
    DeviceArgument a;
    std::string error;
    ASSERT_TRUE(ParseDeviceArgument(c.argument, &a, &error)) << c.argument;
    EXPECT_EQ(RowOfDevice(list, a, &error), c.row) << c.argument;
    if (c.row < 0) EXPECT_FALSE(error.empty()) << c.argument;
  }
}

TEST(RowOfDevice, DeviceNamesOfEntries) {
  const DriveList& list = ListOf({{'E', false}, {7, true}});
  EXPECT_EQ(DeviceNameOfEntry(list.entries[0]), "E:");
  EXPECT_EQ(DeviceNameOfEntry(list.entries[1]), "PhysicalDrive7");
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

TEST(JsonString, EscapesWhatJsonNeedsKeepsUtf8AndNothingElse) {
  struct Case { const char* text; const char* json; } cases[] = {
      {"", "\"\""},
      {"Laufwerk E:\\  (Daten [NTFS])", "\"Laufwerk E:\\\\  (Daten [NTFS])\""},
      {"a\"b", "\"a\\\"b\""},
      {"line\nnext\ttab", "\"line\\nnext\\ttab\""},
      {"\x01", "\"\\u0001\""},
      {"\x7f", "\"\\u007f\""},
      {"Datenträger", "\"Datenträger\""},
      {"\xf0\x9f\x92\xbe disk", "\"\xf0\x9f\x92\xbe disk\""},
      // Bytes that are no UTF-8 become the characters of their Latin-1
      // values, so that the line stays valid JSON.
      {"ab\xff", "\"ab\\u00ff\""},
      {"\xe4t", "\"\\u00e4t\""},                         // Latin-1 ä
      {"\xc3(", "\"\\u00c3(\""},                         // a lead byte alone
      {"\xe2\x82", "\"\\u00e2\\u0082\""},               // cut short
      {"\xc0\xaf", "\"\\u00c0\\u00af\""},               // overlong '/'
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},   // a surrogate
      {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // past U+10FFFF
      {"\x80", "\"\\u0080\""},                           // a lone continuation
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

}  // namespace
}  // namespace bv

#include "copy_test_support.h"
#include "frontend/JobThread.h"

namespace bv {
namespace {

class FakeNoPrompts : public Prompts {
 public:
  bool Confirm(WindowHandle, const char*, const char*, std::uint32_t) override { return false; }
  void Tell(WindowHandle, const char*, const char*) override {}
  bool ChooseImageFile(SaveFileRequest*) override { return false; }
};

class JobThread : public testing_support::EngineScene {};

// The job runs on a thread of the front end's own, which says so in the log
// before the job's first line, and its end comes back to the caller.
TEST_F(JobThread, TheJobRunsOnItsOwnThreadAndItsEndComesBack) {
  os->libraries.clear();  // a quick end: the library is unusable
  FakeNoPrompts prompts;
  JobRequest request;
  Job job(request, prompts, CodecSource());
  JobEnd end;
  end.kind = JobEndKind::kFinished;
  ASSERT_TRUE(RunJobOnItsThread(job, &end));
  EXPECT_EQ(end.kind, JobEndKind::kCodecUnusable);
  const std::string log = LogText();
  const std::size_t started = log.find("]\tStart Worker-Thread\n");
  ASSERT_NE(started, std::string::npos) << log;
  EXPECT_LT(started, log.find("]\tWorker-Thread: CloneAction\n")) << log;
}

TEST(StopSignal, AWaitEndsWhenStoppedAndNotBefore) {
  StopSignal stop;
  EXPECT_FALSE(stop.WaitFor(1));
  OwnedThread stopper;
  ASSERT_TRUE(stopper.Start([&] { stop.Stop(); }));
  stopper.Join();
  EXPECT_TRUE(stop.WaitFor(0));
  EXPECT_TRUE(stop.WaitFor(60000));  // stays stopped
}

}  // namespace
}  // namespace bv
