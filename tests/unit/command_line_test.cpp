#include <gtest/gtest.h>

#include "frontend/cli/CommandLine.h"

namespace bv {
namespace {

bool Parse(std::vector<const char*> args, CommandLine* cl, std::string* error) {
  args.insert(args.begin(), "brevilon");
  return ParseCommandLine(static_cast<int>(args.size()), args.data(), cl, error);
}

TEST(CommandLine, ParsesEachCommandWithItsDevices) {
  CommandLine cl;
  std::string error;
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

  ASSERT_TRUE(Parse({"save", "#3", "out", "--filter", "2"}, &cl, &error)) << error;
  EXPECT_EQ(cl.command, Command::kSave);
  EXPECT_EQ(cl.source.kind, DeviceArgument::kRow);
  EXPECT_EQ(cl.source.value, 3);
  EXPECT_EQ(cl.imagePath, "out");
  EXPECT_EQ(cl.filterIndex, 2);
  EXPECT_EQ(cl.language, 0);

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
  const std::vector<std::vector<const char*>> bad = {
      {},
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
  };
  for (const auto& args : bad) {
    CommandLine cl;
    std::string error;
    EXPECT_FALSE(Parse(args, &cl, &error)) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace bv
