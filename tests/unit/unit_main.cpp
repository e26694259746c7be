// The unit tests' entry. CTest runs every test in a process of its own, many
// at once, and other developers' runs share the machine: so each process
// works in a fresh directory of its own (the scripted platform's default
// log, the logs and files tests make by a fixed name, gtest's TempDir()),
// removed when the tests are done. On Linux the device table reads an
// empty device tree of that directory, except in the tests that work on
// real devices (see linux_platform_support.h), so that loop devices other
// tests attach and detach meanwhile never show up where they are not looked
// for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>

#include "platform/linux/DeviceTable.h"
#include "tests/unit/linux_platform_support.h"
#endif

namespace {

namespace fs = std::filesystem;

// The process's own directory: made new (owner-only where the system makes
// it so), entered, and removed at the end of main. Not from a static
// destructor or atexit: children that tests fork end through exit() and must
// leave it alone.
class PrivateDirectory {
 public:
  PrivateDirectory() {
    std::error_code ec;
    previous_ = fs::current_path(ec);
#if defined(_WIN32)
    const fs::path base = fs::temp_directory_path(ec);
    for (unsigned attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      fs::path candidate = base / ("brevilon-unit-" + std::to_string(::GetCurrentProcessId()) +
                                   "-" + std::to_string(::GetTickCount() + attempt));
      if (fs::create_directory(candidate, ec)) path_ = candidate;
    }
#else
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brevilon-unit-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
#endif
    if (path_.empty() || (fs::current_path(path_, ec), ec)) {
      std::fprintf(stderr, "unit tests: no private working directory could be made\n");
      path_.clear();
      return;
    }
    // gtest's TempDir() reads this at every call; it wants the separator.
    const std::string tempDir = path_.string() + static_cast<char>(fs::path::preferred_separator);
#if defined(_WIN32)
    _putenv_s("TEST_TMPDIR", tempDir.c_str());
#else
    setenv("TEST_TMPDIR", tempDir.c_str(), 1);
#endif
  }
  ~PrivateDirectory() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::current_path(previous_, ec);
    fs::remove_all(path_, ec);
  }
  bool ok() const { return !path_.empty(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path previous_;
  fs::path path_;
};

#if !defined(_WIN32)
// Before each test: the real /sys/block for the tests on real devices, an
// empty tree for all others.
class DeviceTreeChooser : public ::testing::EmptyTestEventListener {
 public:
  explicit DeviceTreeChooser(std::string emptyTree) : emptyTree_(std::move(emptyTree)) {}
  void OnTestStart(const ::testing::TestInfo& test) override {
    const bool real = bv::linux_test::UsesRealDevices(test.test_suite_name());
    bv::DeviceTable::Instance().Rebase(real ? "/sys/block" : emptyTree_, "/dev");
  }

 private:
  std::string emptyTree_;
};
#endif

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  PrivateDirectory directory;
  if (!directory.ok()) return 1;
#if !defined(_WIN32)
  const std::string emptyTree = (directory.path() / "sys-block").string();
  std::error_code ec;
  fs::create_directory(emptyTree, ec);
  ::testing::UnitTest::GetInstance()->listeners().Append(new DeviceTreeChooser(emptyTree));
#endif
  return RUN_ALL_TESTS();
}
