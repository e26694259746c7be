#include <gtest/gtest.h>

#include "device/DeviceAccess.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "tests/unit/scoped_scripted_platform.h"

namespace bv {
namespace {

TEST(FormatDevicePath, SelectorsMapToDiskAndLetterPaths) {
  struct Case { int selector; const char* path; const char* partitionPath; } cases[] = {
      {0, "\\\\.\\PhysicalDrive0", "\\\\.\\Harddisk0"},
      {1, "\\\\.\\PhysicalDrive1", "\\\\.\\Harddisk1"},
      {29, "\\\\.\\PhysicalDrive29", "\\\\.\\Harddisk29"},
      {30, "\\\\.\\\x1e:", "\\\\.\\\x1e:"},
      {67, "\\\\.\\C:", "\\\\.\\C:"},
      {68, "\\\\.\\D:", "\\\\.\\D:"},
  };
  for (const Case& c : cases) {
    char buf[kDevicePathTextSize];
    EXPECT_STREQ(FormatDevicePath(static_cast<DeviceSelector>(c.selector), buf, sizeof buf), c.path);
    EXPECT_STREQ(FormatPartitionQueryPath(static_cast<DeviceSelector>(c.selector), buf, sizeof buf),
                 c.partitionPath);
  }
}

TEST(MeasureDisk, MissingDiskAndRefusedGeometryGiveMinusTwo) {
  ScopedScriptedPlatform os;
  EXPECT_EQ(MeasureDisk(7), -2);
  ScriptedDevice& d = os->AddDevice("\\\\.\\PhysicalDrive1", 255ull * 63 * 512 * 10);
  EXPECT_EQ(MeasureDisk(1), static_cast<std::int64_t>(255ull * 63 * 512 * 10));
  // A size that is no whole number of cylinders counts whole; without a
  // length answer the geometry product stands.
  const std::uint64_t odd = 255ull * 63 * 512 * 10 + 7 * 512;
  ScriptedDevice& e = os->AddDevice("\\\\.\\PhysicalDrive2", odd);
  EXPECT_EQ(MeasureDisk(2), static_cast<std::int64_t>(odd));
  e.lengthOk = false;
  e.fileSizeOk = false;
  EXPECT_EQ(MeasureDisk(2), static_cast<std::int64_t>(255ull * 63 * 512 * 10));
  d.geometryOk = false;
  EXPECT_EQ(MeasureDisk(1), -2);
  ASSERT_FALSE(os->opens.empty());
  EXPECT_EQ(os->opens.back().access, kGenericRead | kGenericWrite);
  EXPECT_EQ(os->opens.back().flags, 0x11A7u);
  EXPECT_EQ(os->handlesOpen(), 0);
}

TEST(LockForTransfer, RefusedLockIsAskedExactlyTwice) {
  ScopedScriptedPlatform os;
  ScriptedDevice& d = os->AddDevice("\\\\.\\E:", 1 << 20);
  d.lockDefault = false;
  Handle h = OpenForTransfer("\\\\.\\E:");
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_FALSE(LockForTransfer(h));
  EXPECT_EQ(d.lockRequests, 2);
  d.lockAnswers = {false, true};
  EXPECT_TRUE(LockForTransfer(h));
  EXPECT_EQ(d.lockRequests, 4);
  EXPECT_EQ(os->opens.back().flags, 0xAA0011A7u);
  Os().CloseHandle(h);
}

}  // namespace
}  // namespace bv
