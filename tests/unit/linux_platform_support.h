// Helpers for the tests of the Linux platform: temporary directories and
// files, the Linux platform installed as the program's platform, and loop
// devices that a test makes and always detaches.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/DeviceTable.h"
#include "platform/linux/LinuxPlatform.h"

namespace bv {
namespace linux_test {

// A fresh directory under `base`, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& base = "/tmp") {
    std::string pattern = base + "/brevilon-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> v(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<std::uint8_t>(x >> 24);
  }
  return v;
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

// The Linux platform as Os() for one test; the previous platform and the
// device table's mappings are restored at the end.
class ScopedLinuxPlatform {
 public:
  ScopedLinuxPlatform() : previous_(CurrentPlatform()) { SetPlatform(&platform_); }
  ~ScopedLinuxPlatform() {
    SetPlatform(previous_);
    DeviceTable::Instance().ClearMappings();
  }
  LinuxPlatform* operator->() { return &platform_; }
  LinuxPlatform& operator*() { return platform_; }

 private:
  LinuxPlatform platform_;
  Platform* previous_;
};

// Runs a shell command; its first output line (without the break) in *out.
inline bool RunCommand(const std::string& command, std::string* out = nullptr) {
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return false;
  char line[512] = {0};
  bool got = std::fgets(line, sizeof line, p) != nullptr;
  int rc = pclose(p);
  if (out) {
    *out = got ? line : "";
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  }
  return rc == 0;
}

// A test that needs root or loop devices says so in its suite's name, which
// CTest reads (cmake/UnitTestLabels.cmake) to label the test and to run the
// loop-device tests one at a time beside everything else:
//   "Loop..." : loop devices (labels root and loop); the device table reads
//               the machine's real /sys/block in these tests only;
//   "Root..." : root alone (label root).
// A value-parameterised suite is named after its fixture ("SectorSizes/LoopEnd").
inline std::string SuiteBaseName(const std::string& suite) {
  const std::size_t slash = suite.rfind('/');
  return slash == std::string::npos ? suite : suite.substr(slash + 1);
}
inline bool UsesRealDevices(const std::string& suite) {
  return SuiteBaseName(suite).rfind("Loop", 0) == 0;
}
inline bool MayNeedRoot(const std::string& suite) {
  return UsesRealDevices(suite) || SuiteBaseName(suite).rfind("Root", 0) == 0;
}
inline std::string CurrentSuite() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return test ? test->test_suite_name() : "";
}

// A loop device over a backing file, detached by name at the end.
class LoopDevice {
 public:
  // `options` go to losetup ("-b 4096", "-P").
  LoopDevice(const std::string& backingFile, const std::string& options) {
    if (!UsesRealDevices(CurrentSuite())) {
      ADD_FAILURE() << "a test on loop devices belongs to a suite named Loop..., which CTest "
                       "runs one at a time; suite " << CurrentSuite() << " is not";
      return;
    }
    std::string dev;
    if (RunCommand("losetup -f --show " + options + " '" + backingFile + "'", &dev) &&
        dev.rfind("/dev/loop", 0) == 0)
      path_ = dev;
  }
  ~LoopDevice() {
    if (!path_.empty()) RunCommand("losetup -d " + path_);
  }
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

#define BV_REQUIRE_ROOT()                                                          \
  do {                                                                             \
    if (!::bv::linux_test::MayNeedRoot(::bv::linux_test::CurrentSuite()))          \
      FAIL() << "a test that needs root belongs to a suite named Loop... or Root..."; \
    if (geteuid() != 0) GTEST_SKIP() << "needs root";                                \
  } while (0)

}  // namespace linux_test
}  // namespace bv
