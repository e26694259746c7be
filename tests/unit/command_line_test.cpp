/*
 * Checks how ParseCommandLine turns an argument list into a CommandLine, and how LanguageOfLocale
 * picks a language from locale values. Most tests go through the Parse helper, which puts a
 * program name in front, and then compare the filled fields or the refusal text. Consecutive
 * parses in a test often share one CommandLine, so those tests also depend on a parse not carrying
 * over values from the one before.
 */
#include <gtest/gtest.h>

#include "frontend/cli/CommandLine.h"

namespace bv {
namespace {

// Takes the vector by value, so putting the program name in front leaves the caller's list alone.
// The count passed on includes that name: an empty list parses as one argument.
bool Parse(std::vector<const char*> args, CommandLine* cl, std::string* error) {
  args.insert(args.begin(), "brevilon");
  return ParseCommandLine(static_cast<int>(args.size()), args.data(), cl, error);
}

TEST(CommandLine, ParsesEachCommandWithItsDevices) {
  CommandLine cl;
  std::string error;
  // Options may stand before the job word. A device option is split at the equals sign, so
  // E:=/dev/loop3p1 gives the pair E: and /dev/loop3p1, and the operand e: comes back as the
  // capital letter E.
  ASSERT_TRUE(Parse({"--lang", "en", "--yes", "--device", "E:=/dev/loop3p1", "--device",
                     "PhysicalDrive1=disk.img", "copy", "1", "e:"},
                    &cl, &error))
      << error;
  EXPECT_EQ(cl.command, Command::kCopy);
  EXPECT_EQ(cl.language, 1);
  EXPECT_TRUE(cl.answerYes);
  ASSERT_EQ(cl.devices.size(), 2u);
  EXPECT_EQ(cl.devices[0].first, "E:");
  EXPECT_EQ(cl.devices[0].second, "/dev/loop3p1");
  EXPECT_EQ(cl.source.kind, DeviceArgument::kDisk);
  EXPECT_EQ(cl.source.value, 1);
  EXPECT_EQ(cl.target.kind, DeviceArgument::kLetter);
  EXPECT_EQ(cl.target.value, 'E');

  // Here the option follows the operands, and #3 selects a row instead of disk 3. The image name
  // out is kept as typed, with no extension added.
  ASSERT_TRUE(Parse({"save", "#3", "out", "--filter", "2"}, &cl, &error)) << error;
  EXPECT_EQ(cl.command, Command::kSave);
  EXPECT_EQ(cl.source.kind, DeviceArgument::kRow);
  EXPECT_EQ(cl.source.value, 3);
  EXPECT_EQ(cl.imagePath, "out");
  EXPECT_EQ(cl.filterIndex, 2);
  // The parse before this one set language to 1 in the same object, so 0 here shows that each call
  // starts again from the defaults.
  EXPECT_EQ(cl.language, 0);

  // For restore the image comes first and the device second, the reverse of save.
  ASSERT_TRUE(Parse({"restore", "img.bvf", "F:"}, &cl, &error)) << error;
  EXPECT_EQ(cl.command, Command::kRestore);
  EXPECT_EQ(cl.imagePath, "img.bvf");
  EXPECT_EQ(cl.target.value, 'F');

  ASSERT_TRUE(Parse({"list"}, &cl, &error));
  EXPECT_EQ(cl.command, Command::kList);
  EXPECT_FALSE(cl.json);
  ASSERT_TRUE(Parse({"list", "--json"}, &cl, &error));
  EXPECT_TRUE(cl.json);
  ASSERT_TRUE(Parse({"--version"}, &cl, &error));
  EXPECT_EQ(cl.command, Command::kVersion);
  ASSERT_TRUE(Parse({"--trace", "list"}, &cl, &error));
  EXPECT_TRUE(cl.trace);
}

TEST(CommandLine, RefusesBadUsageWithAReason) {
  // Some rows are the counterpart of an accepted line elsewhere: filter 2 passes with save but 3
  // does not, filter is refused with copy, and json, which list accepts, is refused with copy and
  // without a job word.
  const std::vector<std::vector<const char*>> bad = {
      {"frobnicate"},
      {"copy", "1"},
      {"copy", "1", "2", "3"},
      {"copy", "30", "1"},
      {"copy", "1", "E:x"},
      {"copy", "#", "1"},
      {"list", "extra"},
      {"--lang", "fr", "list"},
      {"--lang"},
      {"--device", "E:", "list"},
      {"--device", "=x", "list"},
      {"save", "1", "img", "--filter", "3"},
      {"copy", "1", "2", "--filter", "1"},
      {"--bogus", "list"},
      {"restore", "", "1"},
      {"copy", "1", "2", "--json"},
      {"--json"},
      {"--filter", "2"},
  };
  for (const auto& args : bad) {
    CommandLine cl;
    std::string error;
    // The empty test keeps args[0] from being read if a row with no arguments is added.
    EXPECT_FALSE(Parse(args, &cl, &error)) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(error.empty());
  }
}

// Without a job word the command line is the interactive flow's, with the
// global options it was given.
TEST(CommandLine, WithoutAJobWordTakesTheGlobalOptionsForTheFlow) {
  CommandLine cl;
  std::string error;
  ASSERT_TRUE(Parse({}, &cl, &error)) << error;
  EXPECT_EQ(cl.command, Command::kNone);
  // The language value alone cannot tell a default from a choice, so this flag must stay false
  // until --lang appears.
  EXPECT_FALSE(cl.languageGiven);
  ASSERT_TRUE(Parse({"--lang", "en", "--threads", "2", "--verify", "--yes"}, &cl, &error))
      << error;
  EXPECT_EQ(cl.command, Command::kNone);
  EXPECT_EQ(cl.language, 1);
  EXPECT_TRUE(cl.languageGiven);
  EXPECT_EQ(cl.threads, 2u);
  EXPECT_TRUE(cl.verify);
  EXPECT_TRUE(cl.answerYes);
}

// The default language is the caller's; --lang overrides it either way.
TEST(CommandLine, TheDefaultLanguageYieldsToLang) {
  // These arrays go straight to ParseCommandLine because the Parse helper has no parameter for the
  // default language. The counts 2 and 4 therefore include the program name.
  const char* args[] = {"brevilon", "list"};
  const char* withLang[] = {"brevilon", "--lang", "de", "list"};
  CommandLine cl;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(2, args, &cl, &error, 1));
  EXPECT_EQ(cl.language, 1);
  ASSERT_TRUE(ParseCommandLine(2, args, &cl, &error, 0));
  EXPECT_EQ(cl.language, 0);
  // The default is 1 and --lang de gives 0, so this result can only come from the option.
  ASSERT_TRUE(ParseCommandLine(4, withLang, &cl, &error, 1));
  EXPECT_EQ(cl.language, 0);
}

TEST(LanguageOfLocale, TheFirstSetVariableDecides) {
  // Columns are LC_ALL, LC_MESSAGES and LANG, and the first that is neither null nor empty
  // decides. A value for the language de gives 0, with or without a country or encoding; other
  // values, and nothing set at all, give 1.
  struct Case { const char* all; const char* messages; const char* lang; int language; } cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", 1},
      {nullptr, nullptr, "de_DE.UTF-8", 0},
      {nullptr, nullptr, "de_AT", 0},
      {nullptr, nullptr, "C.UTF-8", 1},
      {nullptr, nullptr, nullptr, 1},
      {"", "", "", 1},
      {nullptr, "de_CH.UTF-8", "en_GB.UTF-8", 0},   // LC_MESSAGES before LANG
      {"en_US.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", 1},  // LC_ALL before both
      {"", "", "de_DE.UTF-8", 0},                 // empty ones are unset
      {nullptr, nullptr, "dk_DK", 1},             // not "de"
      {nullptr, nullptr, "d", 1},
  };
  // A null variable is shown as a dash and an empty one as nothing, which keeps those rows apart
  // in a failure message.
  for (const Case& c : cases)
    EXPECT_EQ(LanguageOfLocale(c.all, c.messages, c.lang), c.language)
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
        << (c.lang ? c.lang : "-");
}

// What could be read two ways, or would be cut into another name, is
// refused with a reason that names the fault.
TEST(CommandLine, RefusesWhatItCouldOnlyGuessAt) {
  // The two image names lie on either side of the limit: 1019 bytes pass, 1020 are refused. The
  // device path is 1024 bytes after its E:= prefix, one more than the 1023 its reason names.
  const std::string imageAtLimit(1019, 'i');
  const std::string imageOverLimit(1020, 'i');
  const std::string deviceOverLimit = "E:=" + std::string(1024, 'd');
  struct Case {
    std::vector<std::string> args;
    const char* reason;  // empty: accepted
  } cases[] = {
      {{"--device", "E:=a.img", "--device", "E:=b.img", "list"}, "is given twice"},
      {{"--device", "E:=a.img", "--device", "e:=b.img", "list"}, "is given twice"},
      {{"--device", "\\\\.\\E:=a.img", "--device", "E:=b.img", "list"}, "is given twice"},
      {{"--device", "PhysicalDrive1=a.img", "--device=physicaldrive1=b.img", "list"},
       "is given twice"},
      {{"--device", "E:=a.img", "--device", "F:=a.img", "list"}, ""},
      {{"--device", "PhysicalDrive1=a.img", "--device", "PhysicalDrive11=b.img", "list"}, ""},
      {{"--threads", " 4", "list"}, "digits only"},
      {{"--threads", "+4", "list"}, "digits only"},
      {{"--threads", "4 ", "list"}, "digits only"},
      {{"--threads", "-4", "list"}, "digits only"},
      {{"--threads", "0x4", "list"}, "digits only"},
      {{"--threads", "0", "list"}, "from 1 to 256"},
      {{"--threads", "257", "list"}, "from 1 to 256"},
      {{"--threads=", "list"}, "from 1 to 256"},
      {{"--threads", "4", "list"}, ""},
      {{"--threads=256", "list"}, ""},
      {{"save", "1", imageAtLimit}, ""},
      {{"save", "1", imageOverLimit}, "longer than 1019 bytes"},
      {{"restore", imageOverLimit, "1"}, "longer than 1019 bytes"},
      {{"check", imageOverLimit}, "longer than 1019 bytes"},
      {{"--device", deviceOverLimit, "list"}, "longer than 1023 bytes"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> args;
    // Only pointers are stored, so the loop must take references: the strings live in the cases
    // table, which outlasts the Parse call, while a copy would be gone after each round.
    for (const std::string& a : c.args) args.push_back(a.c_str());
    CommandLine cl;
    std::string error;
    const bool parsed = Parse(args, &cl, &error);
    // Reads two arguments, so each row needs at least two. Cutting at 20 characters keeps the
    // names of over 1000 bytes out of the message.
    const std::string shown = c.args[0] + " " + c.args[1].substr(0, 20);
    // Accepted rows must leave here, since the checks below expect a refusal.
    if (!*c.reason) {
      EXPECT_TRUE(parsed) << shown << ": " << error;
      continue;
    }
    EXPECT_FALSE(parsed) << shown;
    // Matches only a part of the message, so the wording around the reason can change freely.
    EXPECT_NE(error.find(c.reason), std::string::npos) << shown << ": " << error;
  }
}

}  // namespace
}  // namespace bv
