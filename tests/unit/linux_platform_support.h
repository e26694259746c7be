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

// The Win32-shaped calls of LinuxPlatform are driven here the way the
// program drove them before it reached devices through the storage port:
// the same open profiles, lock requests and length query. They go with
// that emulation.
namespace emulated {
constexpr std::uint32_t kProfileAttributes = 0x11A7u;
inline Handle Open(const char* path, std::uint32_t access, std::uint32_t flags) {
  Handle h = Os().CreateFile(path, access, kFileShareRead | kFileShareWrite, kOpenExisting, flags);
  return IsValidHandle(h) ? h : kInvalidHandle;
}
inline Handle OpenForGeometryQuery(const char* path) { return Open(path, 0, 0); }
inline Handle OpenForPartitionQuery(const char* path) {
  return Open(path, kGenericRead, kProfileAttributes);
}
inline Handle OpenForTransfer(const char* path) {
  return Open(path, kGenericRead | kGenericWrite, kTransferFlags | kProfileAttributes);
}
inline Handle OpenSourceForTransfer(const char* path) {
  return Open(path, kGenericRead, kTransferFlags | kProfileAttributes);
}
inline char* FormatPartitionQueryPath(int selector, char* out, std::size_t size) {
  if (selector < 30)
    std::snprintf(out, size, "\\\\.\\Harddisk%i", selector);
  else
    std::snprintf(out, size, "\\\\.\\%c:", static_cast<char>(selector));
  return out;
}
inline bool LockVolume(Handle h) {
  std::uint32_t returned = 0;
  return Os().DeviceIoControl(h, kFsctlLockVolume, nullptr, 0, nullptr, 0, &returned);
}
inline bool LockForTransfer(Handle h) { return LockVolume(h) || LockVolume(h); }
// Refused only where another program holds the device for itself (busy).
inline bool LockSourceForTransfer(Handle h) {
  return LockForTransfer(h) || Os().GetLastError() != kErrorBusy;
}
// The length request, or for a plain file its size; -1 when neither answers.
inline std::int64_t QueryDeviceLength(Handle h) {
  std::int64_t length = 0;
  std::uint32_t returned = 0;
  if (Os().DeviceIoControl(h, kIoctlDiskGetLengthInfo, nullptr, 0, &length, sizeof length,
                           &returned) &&
      returned >= sizeof length && length > 0)
    return length;
  if (Os().QueryHandleKind(h) != HandleKind::kRegularFile) return -1;
  length = 0;
  if (Os().GetFileSizeEx(h, &length) && length >= 0) return length;
  return -1;
}
// Disk N's true length, or the geometry product; -2 when it cannot be
// opened or its geometry is refused.
inline std::int64_t MeasureDisk(int number) {
  char path[64];
  std::snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%i", number);
  Handle h = Open(path, kGenericRead, kProfileAttributes);
  if (h == kInvalidHandle) return -2;
  DiskGeometry g{};
  std::uint32_t returned = 0;
  const bool ok =
      Os().DeviceIoControl(h, kIoctlDiskGetDriveGeometry, nullptr, 0, &g, sizeof g, &returned);
  const std::int64_t length = ok ? QueryDeviceLength(h) : -1;
  Os().CloseHandle(h);
  if (!ok) return -2;
  if (length > 0) return length;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(g.BytesPerSector) *
                                   g.SectorsPerTrack * g.TracksPerCylinder *
                                   static_cast<std::uint64_t>(g.Cylinders));
}
}  // namespace emulated
}  // namespace bv
