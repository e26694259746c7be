/*
 * Checks the debug log by what ends up on disk: the stamp, the form of a line, the choice of file
 * and the behaviour under several threads. The log is state of the whole program, so the fixture
 * points BREVILON_LOG at a file named after the running test before anything is logged. A test
 * then logs, calls ResetDebugLogForTest so that the lines reach the disk, and reads the file back
 * with ReadAll.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/scripted/ScriptedPlatform.h"
#include "tests/unit/scoped_scripted_platform.h"
#include "core/DebugLog.h"

namespace bv {
namespace {

// Takes the year and month as people write them and shifts them to the bases of std::tm, so 2009
// and 5 are stored as 109 and 4. The weekday, 0 for Sunday, is not derived from the date, so the
// caller has to pass a matching one.
std::tm Time(int year, int month, int day, int wday, int h, int m, int s) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_wday = wday;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return t;
}

// Binary mode keeps the line ends as they are on disk. A file that cannot be opened reads as an
// empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LogTimestamp, MonthAndWeekdayNamesWithUnpaddedDayAndPaddedClock) {
  struct Case {
    std::tm when;
    const char* text;
  } cases[] = {
      {Time(2009, 5, 5, 2, 14, 3, 7), "Tue, 5 Mai 2009 14:03:07 0000"},
      {Time(2026, 10, 31, 6, 9, 5, 3), "Sat, 31 Oct 2026 09:05:03 0000"},
      {Time(2026, 12, 18, 5, 0, 0, 0), "Fri, 18 Dec 2026 00:00:00 0000"},
      {Time(2027, 1, 3, 0, 23, 59, 59), "Sun, 3 Jan 2027 23:59:59 0000"},
  };
  for (const Case& c : cases) {
    char text[64];
    FormatLogTimestamp(c.when, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
}

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = "debug_log_test_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log";
    // Lines left by an interrupted run must not be taken for lines of this test.
    std::remove(path_.c_str());
    os->environment["BREVILON_LOG"] = path_;
  }
  void TearDown() override {
    ResetDebugLogForTest();
    std::remove(path_.c_str());
  }
  ScopedScriptedPlatform os;
  std::string path_;
};

TEST_F(DebugLogTest, LinesCarryTheStampATabAndTheTextAndANewRunStartsAnew) {
  { std::ofstream old(path_); old << "a line of an earlier run\n"; }
  DebugLog("Init Program");
  DebugLogF("CloneAction Source %c", 'E');
  ResetDebugLogForTest();  // flushes; the stream stays open in the program
  std::string text = ReadAll(path_);
  EXPECT_EQ(text.find("earlier run"), std::string::npos);
  // Group 3 is the text after the tab. A line whose stamp has another form does not match, so its
  // text would be absent from the list compared below.
  std::regex line(
      R"(\[(Sun|Mon|Tue|Wed|Thu|Fri|Sat), \d{1,2} (Jan|Feb|Mar|Apr|Mai|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d 0000\]\t([^\r\n]*)\r?\n)");
  std::vector<std::string> texts;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
    texts.push_back((*it)[3]);
  EXPECT_EQ(texts, (std::vector<std::string>{"Init Program", "CloneAction Source E"}));
}

TEST_F(DebugLogTest, WithoutBrevilonLogThePlatformsPathIsUsed) {
  os->environment.erase("BREVILON_LOG");
  // The same path now comes from the platform instead of the variable, so TearDown still removes
  // the file that was written.
  os->logPath = path_;
  EXPECT_EQ(std::string(LogFilePath()), path_);
  DebugLog("Extract Compression Lib");
  ResetDebugLogForTest();
  EXPECT_NE(ReadAll(path_).find("\tExtract Compression Lib"), std::string::npos);
}

// A log that cannot be created drops its lines; once it can be, lines from
// several threads retrying at once land whole in one file.
TEST_F(DebugLogTest, AFailedOpenIsRetriedSafelyFromSeveralThreads) {
  // The open fails because the directory does not exist.
  os->environment["BREVILON_LOG"] = "no/such/directory/brevilon.log";
  DebugLog("dropped");
  os->environment["BREVILON_LOG"] = path_;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) DebugLogF("thread %d line %d", t, i);
    });
  for (std::thread& t : threads) t.join();
  ResetDebugLogForTest();
  std::string text = ReadAll(path_);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  std::size_t lines = 0;
  // 8 threads of 50 lines must give exactly 400 line ends; a second open that emptied the file
  // would leave fewer.
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 400u);
  for (int t = 0; t < 8; ++t)
    EXPECT_NE(text.find("\tthread " + std::to_string(t) + " line 49"), std::string::npos);
}

}  // namespace
}  // namespace bv
