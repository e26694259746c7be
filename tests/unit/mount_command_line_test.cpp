// The mount command's words and options as the command line takes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/cli/CommandLine.h"

namespace bv {
namespace {

// The vector is taken by value, so putting the program name in front leaves the case table
// unchanged. The array gets no closing null pointer; the count alone tells the parser where it
// ends.
bool Parse(std::vector<const char*> args, CommandLine* cl, std::string* error) {
  args.insert(args.begin(), "brevilon");
  return ParseCommandLine(static_cast<int>(args.size()), args.data(), cl, error);
}

// Options may stand before or after the word mount and its operands. With --list there is one
// operand and mountPoint stays empty; threads stays 0 unless --threads gives a number.
TEST(MountCommandLine, TakesAnImageAndAFolderOrTheListOfAnImage) {
  struct Case {
    std::vector<const char*> args;
    const char* image;
    const char* mountPoint;
    bool list;
    bool foreground;
    unsigned threads;
  };
  const Case cases[] = {
      {{"mount", "disk.bvf", "/tmp/img"}, "disk.bvf", "/tmp/img", false, false, 0},
      {{"mount", "-f", "disk.bvf", "dir"}, "disk.bvf", "dir", false, true, 0},
      {{"--threads", "3", "mount", "disk.bvf", "dir", "--foreground"}, "disk.bvf", "dir", false,
       true, 3},
      {{"mount", "--list", "disk"}, "disk", "", true, false, 0},
      {{"--lang", "en", "mount", "disk", "--list"}, "disk", "", true, false, 0},
  };
  for (const Case& c : cases) {
    // A new CommandLine for each case keeps an option set by one case from showing up in the next.
    CommandLine cl;
    std::string error;
    ASSERT_TRUE(Parse(c.args, &cl, &error)) << error;
    EXPECT_EQ(cl.command, Command::kMount);
    EXPECT_EQ(cl.imagePath, c.image);
    EXPECT_EQ(cl.mountPoint, c.mountPoint);
    EXPECT_EQ(cl.mountList, c.list);
    EXPECT_EQ(cl.foreground, c.foreground);
    EXPECT_EQ(cl.threads, c.threads);
  }
}

// How many operands are right depends on --list: two without it, one with it. The cases also cover
// "-" and an empty name as the image, and options that do not fit the command or each other.
TEST(MountCommandLine, RefusesWhatItCannotCarryOut) {
  struct Case {
    std::vector<const char*> args;
    const char* says;  // part of the reason
  };
  const Case cases[] = {
      {{"mount", "disk.bvf"}, "two arguments"},
      {{"mount", "--list", "disk.bvf", "dir"}, "one argument"},
      {{"mount", "-", "dir"}, "stream"},
      {{"mount", "--list", "-"}, "stream"},
      {{"mount", "", "dir"}, "empty"},
      {{"check", "disk.bvf", "--list"}, "--list belongs to mount"},
      {{"check", "disk.bvf", "-f"}, "-f belongs to mount"},
      {{"mount", "--list", "-f", "disk.bvf"}, "mounts nothing"},
      {{"mount", "--verify", "disk.bvf", "dir"}, "--verify"},
  };
  for (const Case& c : cases) {
    CommandLine cl;
    std::string error;
    EXPECT_FALSE(Parse(c.args, &cl, &error)) << c.says;
    // Only a part of the reason is compared, so the wording around it may change.
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace bv
