// The terminal's progress line: what it shows at each width, and its plain
// form for logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "frontend/terminal/ProgressLine.h"

namespace bv {
namespace {

std::size_t Columns(const std::string& text) { return DisplayColumns(text); }

ProgressFigures Figures(const char* status) {
  ProgressFigures f;
  f.tick.status = status;
  f.tick.elapsed = "00 h 01 m 40 s";
  f.tick.remaining = "00 h 01 m 36 s";
  f.tick.barPosition = 50;
  f.percent = 50.9;
  f.bytesDone = 1536ull << 20;
  f.bytesTotal = 3ull << 30;
  f.bytesPerSecond = 85.0 * 1048576;
  return f;
}

TEST(FormatBytes, BinaryUnitsWithOneDecimal) {
  struct Case { std::uint64_t bytes; const char* text; } cases[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {1536ull << 20, "1.5 GiB"},
      {3ull << 40, "3.0 TiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
}

// Whatever the width, the line fits with a column to spare and keeps its
// percentage; the times take their short forms first, the elapsed time
// goes next, and at 80 columns the bytes and the rate stay beside a
// shorter bar.
TEST(FormatProgressLine, FitsEveryWidthAndDropsTheLesserFiguresFirst) {
  const ProgressFigures f = Figures("Schreibe Datenträger");
  struct Case {
    std::size_t width;
    bool bar, remaining, remainingShort, elapsed, bytes, rate;
  } cases[] = {
      {200, true, true, false, true, true, true},
      {120, true, true, false, false, true, true},
      {80, true, false, true, false, true, true},
      {40, false, false, true, false, false, false},
      {12, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    const std::string line = FormatProgressLine(f, kGerman, c.width);
    EXPECT_LT(Columns(line), c.width) << c.width << ": " << line;
    EXPECT_NE(line.find(" 50%"), std::string::npos) << c.width << ": " << line;
    EXPECT_EQ(line.find('[') != std::string::npos, c.bar) << c.width << ": " << line;
    EXPECT_EQ(line.find("Verbleibende Zeit 00 h 01 m 36 s") != std::string::npos, c.remaining)
        << c.width << ": " << line;
    EXPECT_EQ(line.find("Rest 00:01:36") != std::string::npos, c.remainingShort)
        << c.width << ": " << line;
    EXPECT_EQ(line.find("Vergangene Zeit 00 h 01 m 40 s") != std::string::npos, c.elapsed)
        << c.width << ": " << line;
    EXPECT_EQ(line.find("1.5 GiB/3.0 GiB") != std::string::npos, c.bytes)
        << c.width << ": " << line;
    EXPECT_EQ(line.find("85.0 MiB/s") != std::string::npos, c.rate) << c.width << ": " << line;
  }
  // Half the bar is filled at 50 %.
  const std::string wide = FormatProgressLine(f, kGerman, 200);
  const std::size_t open = wide.find('['), close = wide.find(']');
  ASSERT_NE(close, std::string::npos);
  const std::string bar = wide.substr(open + 1, close - open - 1);
  EXPECT_EQ(std::count(bar.begin(), bar.end(), '#') * 2, static_cast<long>(bar.size()));
}

// The widest figures a job can show still fit at 80 columns with the whole
// status, beside a bar of its smallest width at least.
TEST(FormatProgressLine, KeepsTheBytesAndTheRateAt80Columns) {
  ProgressFigures f = Figures("Wiederherstellen");
  f.bytesDone = 1023ull * 1048576 + 900 * 1024;
  f.bytesTotal = 1023ull * 1048576 + 950 * 1024;
  f.bytesPerSecond = 1023.9 * 1048576;
  const std::string line = FormatProgressLine(f, kGerman, 80);
  EXPECT_LT(Columns(line), 80u) << line;
  EXPECT_EQ(line.rfind("Wiederher", 0), 0u) << line;
  EXPECT_NE(line.find("1023.9 MiB/1023.9 MiB"), std::string::npos) << line;
  EXPECT_NE(line.find("1023.9 MiB/s"), std::string::npos) << line;
  const std::size_t open = line.find('['), close = line.find(']');
  ASSERT_NE(close, std::string::npos);
  EXPECT_GE(close - open - 1, 10u) << line;
  // A stream's line has no bar and no percentage, but its bytes and rate.
  f.totalKnown = false;
  const std::string stream = FormatProgressLine(f, kEnglish, 80);
  EXPECT_EQ(stream.find('['), std::string::npos) << stream;
  EXPECT_EQ(stream.find('%'), std::string::npos) << stream;
  EXPECT_NE(stream.find("1023.9 MiB 1023.9 MiB/s"), std::string::npos) << stream;
}

// A figure not yet known is left out rather than shown as zero.
TEST(FormatProgressLine, UnknownFiguresAreLeftOut) {
  ProgressFigures f = Figures("Reading");
  f.bytesTotal = 0;
  f.bytesPerSecond = 0;
  f.tick.remaining.clear();
  const std::string line = FormatProgressLine(f, kEnglish, 200);
  EXPECT_EQ(line.find("B/"), std::string::npos) << line;
  EXPECT_EQ(line.find("Remaining"), std::string::npos) << line;
  EXPECT_NE(line.find("Elapsed time 00 h 01 m 40 s"), std::string::npos) << line;
}

TEST(FormatPlainProgress, OneWholeLineWithoutCarriageReturns) {
  EXPECT_EQ(FormatPlainProgress(Figures("Reading"), kEnglish),
            "brevilon: Reading: 50% (1.5 GiB of 3.0 GiB, 85.0 MiB/s), Elapsed time 00 h 01 m 40 s, "
            "Remaining time 00 h 01 m 36 s\n");
  ProgressFigures bare;
  EXPECT_EQ(FormatPlainProgress(bare, kGerman), "brevilon: 0%\n");
}

}  // namespace
}  // namespace bv
