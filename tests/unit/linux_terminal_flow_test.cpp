// The terminal flow's answers and its rights check, apart from a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "frontend/terminal/Rights.h"
#include "frontend/terminal/TerminalFlow.h"
#include "frontend/terminal/TerminalPrompts.h"

namespace bv {
namespace {

struct Answered {
  int choice;
  std::string shown;
};

Answered Choose(const std::string& typed, int first, int count, int defaultIndex) {
  std::FILE* in = fmemopen(const_cast<char*>(typed.data()), typed.size(), "r");
  char* shown = nullptr;
  std::size_t shownSize = 0;
  std::FILE* err = open_memstream(&shown, &shownSize);
  const int choice = ReadChoice(in, err, "Source-Device", first, count, defaultIndex);
  std::fclose(err);
  std::fclose(in);
  Answered a{choice, shown ? shown : ""};
  std::free(shown);
  return a;
}

TEST(ReadChoice, NumbersDefaultsAndTheWaysToAbort) {
  struct Case { const char* typed; int first, count, defaultIndex, choice; } cases[] = {
      {"\n", 0, 3, 0, 0},           // Enter takes the default
      {"\n", 1, 2, 0, 0},           // shown as 1, index 0
      {"2\n", 1, 2, 0, 1},
      {" 2 \n", 0, 3, 0, 2},        // blanks around the number
      {"q\n", 0, 3, 0, -1},
      {"\x1b\n", 0, 3, 0, -1},      // Esc, then Enter
      {"", 0, 3, 0, -1},            // Ctrl-D: the end of input
      {"7\nx\n1\n", 0, 3, 0, 1},    // out of range and no number: asked again
      {"7\n", 0, 3, 0, -1},         // asked again, then the input ends
  };
  for (const Case& c : cases) {
    const Answered a = Choose(c.typed, c.first, c.count, c.defaultIndex);
    EXPECT_EQ(a.choice, c.choice) << '"' << c.typed << '"';
  }
  EXPECT_EQ(Choose("\n", 1, 2, 0).shown, "Source-Device [1]: ");
  EXPECT_NE(Choose("9\n1\n", 0, 3, 0).shown.find("0..2, q"), std::string::npos);
}

TEST(ReadChoice, PagedListsTakeNAndP) {
  std::string typed = "n\n";
  std::FILE* in = fmemopen(&typed[0], typed.size(), "r");
  std::FILE* err = std::fopen("/dev/null", "w");
  EXPECT_EQ(ReadChoice(in, err, "Source-Device", 0, 40, 0, true), kNextPage);
  std::fclose(in);
  typed = "P\n";
  in = fmemopen(&typed[0], typed.size(), "r");
  EXPECT_EQ(ReadChoice(in, err, "Source-Device", 0, 40, 0, true), kPreviousPage);
  std::fclose(in);
  // Unpaged, "n" is no answer: asked again, then the input ends.
  typed = "n\n";
  in = fmemopen(&typed[0], typed.size(), "r");
  EXPECT_EQ(ReadChoice(in, err, "Source-Device", 0, 40, 0), -1);
  std::fclose(in);
  std::fclose(err);
}

TEST(ExpandHome, TildeAloneOrBeforeASlashIsTheHomeFolder) {
  struct Case { const char* typed; const char* home; const char* path; } cases[] = {
      {"~/backup.bvf", "/home/ann", "/home/ann/backup.bvf"},
      {"~", "/home/ann", "/home/ann"},
      {"~/x", "/home/ann/", "/home/ann/x"},
      {"~/x", "/", "/x"},
      {"~", "/", "/"},
      {"~bob/x", "/home/ann", "~bob/x"},
      {"a~/x", "/home/ann", "a~/x"},
      {"/tmp/~/x", "/home/ann", "/tmp/~/x"},
      {"~/x", "", "~/x"},
      {"~/x", nullptr, "~/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandHome(c.typed, c.home), c.path) << c.typed;
}

// No word is broken at the terminal's edge, and no line reaches its last
// column.
TEST(WrapText, BreaksAtBlanksOnly) {
  const std::string text =
      "WARNING: All data on the target-device get totaly lost. No recovery is possible.";
  for (std::size_t width : {20u, 33u, 40u, 80u}) {
    const std::string wrapped = WrapText(text, width);
    std::size_t start = 0;
    std::string joined;
    while (start <= wrapped.size()) {
      std::size_t end = wrapped.find('\n', start);
      const std::string line = wrapped.substr(start, end == std::string::npos ? end : end - start);
      EXPECT_LT(line.size(), width) << width << ": '" << line << "'";
      EXPECT_FALSE(line.empty() || line.back() == ' ') << width << ": '" << line << "'";
      joined += (joined.empty() ? "" : " ") + line;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    EXPECT_EQ(joined, text) << width;
  }
  // Line breaks and leading blanks stay; continued lines take the indent;
  // a word wider than a line stands alone; UTF-8 counts by characters.
  EXPECT_EQ(WrapText("a\n  bb cc", 6), "a\n  bb\ncc");
  EXPECT_EQ(WrapText("  1) Komplette Disk (0)", 15, 5), "  1) Komplette\n     Disk (0)");
  EXPECT_EQ(WrapText("x abcdefghijkl y", 6), "x\nabcdefghijkl\ny");
  EXPECT_EQ(WrapText("Datenträger äöü", 12), "Datenträger\näöü");
  // Blanks between words are kept where the line is not broken.
  EXPECT_EQ(WrapText("Drive C:\\  (x)  /dev/sda1", 80), "Drive C:\\  (x)  /dev/sda1");
}

TEST(ReadText, TakesTheLineAndTreatsEscAndTheEndAsAbort) {
  struct Case { const char* typed; bool taken; const char* text; } cases[] = {
      {"/tmp/disk 1.bvf\n", true, "/tmp/disk 1.bvf"},
      {"  spaced  \n", true, "spaced"},
      {"\x1b\n", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string typed = c.typed;
    std::FILE* in = fmemopen(&typed[0], typed.size(), "r");
    std::FILE* err = std::fopen("/dev/null", "w");
    std::string text;
    EXPECT_EQ(ReadText(in ? in : stdin, err, "Choose Filename", &text), c.taken) << c.typed;
    if (c.taken) {
      EXPECT_EQ(text, c.text);
    }
    if (in) std::fclose(in);
    std::fclose(err);
  }
}

TEST(StatusHoldsSysAdmin, ReadsBit21OfTheEffectiveSet) {
  struct Case { const char* status; bool holds; } cases[] = {
      {"Name:\tx\nCapEff:\t000001ffffffffff\n", true},   // root's full set
      {"CapEff:\t0000000000200000\n", true},             // CAP_SYS_ADMIN alone
      {"CapEff:\t00000000001fffff\n", false},            // everything below it
      {"CapInh:\t0000000000200000\nCapEff:\t0000000000000000\n", false},
      {"Name:\tx\n", false},
      {"CapEff:\tzz\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusHoldsSysAdmin(c.status), c.holds) << c.status;
}

}  // namespace
}  // namespace bv
