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
  // Measuring only reads.
  EXPECT_EQ(os->opens.back().access, kGenericRead);
  EXPECT_EQ(os->opens.back().flags, 0x11A7u);
  EXPECT_EQ(os->handlesOpen(), 0);
}

TEST(MeasureDisk, AWriteProtectedDiskIsMeasured) {
  ScopedScriptedPlatform os;
  ScriptedDevice& d = os->AddDevice("\\\\.\\PhysicalDrive3", 255ull * 63 * 512 * 4);
  d.readOnly = true;
  EXPECT_EQ(MeasureDisk(3), static_cast<std::int64_t>(255ull * 63 * 512 * 4));
  EXPECT_EQ(os->handlesOpen(), 0);
}

TEST(OpenProfiles, SourcesReadOnlyTargetsReadAndWriteWithTheSameShareAndFlags) {
  ScopedScriptedPlatform os;
  ScriptedDevice& d = os->AddDevice("\\\\.\\E:", 1 << 20);
  struct Case {
    const char* name;
    Handle (*open)(const char*, std::uint32_t);
    std::uint32_t attributes;
    std::uint32_t access;
  } cases[] = {
      {"copy or save source", OpenSourceForTransfer, kProfileAttributes, kGenericRead},
      {"copy target", OpenForTransfer, kProfileAttributes, kGenericRead | kGenericWrite},
      {"restore target", OpenForTransfer, kFileAttributeNormal, kGenericRead | kGenericWrite},
  };
  for (const Case& c : cases) {
    d.readOnly = false;
    Handle h = c.open("\\\\.\\E:", c.attributes);
    ASSERT_NE(h, kInvalidHandle) << c.name;
    const OpenRecord& o = os->opens.back();
    EXPECT_EQ(o.access, c.access) << c.name;
    EXPECT_EQ(o.share, kFileShareRead | kFileShareWrite) << c.name;
    EXPECT_EQ(o.creation, kOpenExisting) << c.name;
    EXPECT_EQ(o.flags, kTransferFlags | c.attributes) << c.name;
    Os().CloseHandle(h);
    // A write-protected medium opens only where nothing is written.
    d.readOnly = true;
    h = c.open("\\\\.\\E:", c.attributes);
    EXPECT_EQ(h != kInvalidHandle, (c.access & kGenericWrite) == 0) << c.name;
    if (h != kInvalidHandle) Os().CloseHandle(h);
  }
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
