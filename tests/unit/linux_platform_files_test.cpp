// The debug log of the Linux platform: opened only where that is safe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/NativePlatform.h"
#include "platform/linux/DeviceTable.h"
#include "tests/unit/linux_platform_support.h"

namespace bv {
namespace {

using linux_test::Pattern;
using linux_test::ReadBytes;
using linux_test::ScopedLinuxPlatform;
using linux_test::TempDir;
using linux_test::WriteBytes;

void MapOrFail(const char* name, const std::string& path) {
  std::string error;
  ASSERT_TRUE(DeviceTable::Instance().Map(name, path, &error)) << error;
}

// The log opens a plain file of its owner's, from its start, owner-only;
// a link, a pipe, a directory or one of the job's files is refused with a
// reason, never opened.
TEST(LinuxNewFiles, TheLogOpensOnlyASafePlainFile) {
  ScopedLinuxPlatform os;
  TempDir dir("/tmp");
  ASSERT_TRUE(dir.ok());
  WriteBytes(dir / "victim", {7});
  WriteBytes(dir / "old.log", {'o', 'l', 'd'});
  WriteBytes(dir / "image.bvf", {'B', 'V'});
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link.log").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
  ASSERT_EQ(::link((dir / "victim").c_str(), (dir / "hard.log").c_str()), 0);
  const std::vector<std::string> avoid{dir / "image.bvf"};
  struct Case {
    std::string path;
    bool opens;
  } cases[] = {
      {dir / "new.log", true},
      {dir / "old.log", true},
      {dir / "link.log", false},
      {dir / "fifo.log", false},
      {dir / "hard.log", false},
      {dir.path(), false},
      {dir / "image.bvf", false},
  };
  for (const Case& c : cases) {
    char why[256] = "";
    std::FILE* f = os->OpenLogStream(c.path.c_str(), avoid, why, sizeof why);
    EXPECT_EQ(f != nullptr, c.opens) << c.path << ": " << why;
    if (!c.opens) EXPECT_NE(why[0], '\0') << c.path;
    if (f) {
      std::fputs("line\n", f);
      std::fclose(f);
      struct stat st;
      ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.path;
      EXPECT_EQ(ReadBytes(c.path), (std::vector<std::uint8_t>{'l', 'i', 'n', 'e', '\n'}));
    }
  }
  EXPECT_EQ(ReadBytes(dir / "victim"), std::vector<std::uint8_t>{7});
  EXPECT_EQ(ReadBytes(dir / "image.bvf"), (std::vector<std::uint8_t>{'B', 'V'}));
}

}  // namespace
}  // namespace bv
