#include <gtest/gtest.h>

#include <deque>

#include "device/DeviceAccess.h"
#include "device/DeviceQuerier.h"
#include "platform/memory/MemoryStorage.h"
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
    EXPECT_EQ(DevicePath(static_cast<DeviceSelector>(c.selector)), c.path);
    EXPECT_EQ(PartitionQueryPath(static_cast<DeviceSelector>(c.selector)), c.partitionPath);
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

// --- Through the storage port ----------------------------------------------

TEST(LockForTransfer, AsksOnceMoreIfRefusedAndTheSourceStopsOnlyForAnotherHolder) {
  const SystemError denied = MemoryError(ErrorKind::kAccessDenied);
  const SystemError held = MemoryError(ErrorKind::kInUse);
  struct Case {
    const char* name;
    std::deque<SystemError> answers;
    SystemError otherwise;
    ErrorKind transfer;  // what LockForTransfer returns
    ErrorKind source;    // what LockSourceForTransfer returns
    bool locked;
  } cases[] = {
      {"granted", {}, SystemError(), ErrorKind::kNone, ErrorKind::kNone, true},
      {"granted the second time", {denied}, SystemError(), ErrorKind::kNone, ErrorKind::kNone,
       true},
      {"refused twice: a mounted volume", {}, denied, ErrorKind::kAccessDenied, ErrorKind::kNone,
       false},
      {"held by another program", {}, held, ErrorKind::kInUse, ErrorKind::kInUse, false},
      {"held, then the third answer would grant", {held, held}, SystemError(), ErrorKind::kInUse,
       ErrorKind::kInUse, false},
  };
  for (const Case& c : cases) {
    for (const bool asSource : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (asSource ? ", source" : ", target"));
      ScopedScriptedPlatform os;
      MemoryEntry& e = os->memory().AddDevice("\\\\.\\E:", 1 << 20);
      e.lockAnswers = c.answers;
      e.lockDefault = c.otherwise;
      Result<BlockDevice> d = OpenDevice("\\\\.\\E:", DevicePurpose::kCopyTarget);
      ASSERT_TRUE(d.ok());
      const SystemError r = asSource ? LockSourceForTransfer(d.value) : LockForTransfer(d.value);
      EXPECT_EQ(r.kind, asSource ? c.source : c.transfer);
      EXPECT_EQ(e.locked, c.locked);
    }
  }
}

TEST(DeviceName, NamesTheDeviceAsTheUserKnowsItAndPutsTheSystemsReasonBeside) {
  ScopedScriptedPlatform os;
  os->memory().AddDevice("\\\\.\\F:", 4096).description = "/dev/loop7p1";
  os->memory().AddDevice("\\\\.\\PhysicalDrive1", 4096);
  EXPECT_EQ(DeviceName("\\\\.\\F:"), "\\\\.\\F: (/dev/loop7p1)");
  EXPECT_EQ(DeviceName("\\\\.\\PhysicalDrive1"), "\\\\.\\PhysicalDrive1");
  SystemError e = MemoryError(ErrorKind::kInUse);
  e.path = "/dev/loop7p1";  // what the platform saw
  EXPECT_EQ(DescribeDeviceError("\\\\.\\F:", e),
            "\\\\.\\F: (/dev/loop7p1): in use by another program (170)");
  EXPECT_EQ(DescribeDeviceError("\\\\.\\PhysicalDrive1", MemoryError(ErrorKind::kIo)),
            "\\\\.\\PhysicalDrive1: data error (23)");
}

TEST(MeasureDevice, TellsAnOpenFailureFromALengthThatIsNotTold) {
  ScopedScriptedPlatform os;
  os->memory().AddDevice("\\\\.\\PhysicalDrive1", 3 * 4096, 4096);
  os->memory().AddDevice("\\\\.\\PhysicalDrive2", 4096).sizeError =
      MemoryError(ErrorKind::kUnsupported);
  os->memory().AddDevice("\\\\.\\PhysicalDrive3", 4096).openError =
      MemoryError(ErrorKind::kAccessDenied);
  os->memory().AddDevice("\\\\.\\PhysicalDrive4", 4096).readOnly = true;

  const DeviceMeasure told = MeasureDevice("\\\\.\\PhysicalDrive1");
  EXPECT_TRUE(told.LengthKnown());
  EXPECT_EQ(told.length.value, 3u * 4096);
  EXPECT_EQ(told.sectorSize, 4096u);
  const DeviceMeasure silent = MeasureDevice("\\\\.\\PhysicalDrive2");
  EXPECT_TRUE(silent.Opened());
  EXPECT_FALSE(silent.LengthKnown());
  const DeviceMeasure closed = MeasureDevice("\\\\.\\PhysicalDrive3");
  EXPECT_FALSE(closed.Opened());
  EXPECT_EQ(closed.openError.kind, ErrorKind::kAccessDenied);
  EXPECT_EQ(closed.openError.path, "\\\\.\\PhysicalDrive3");
  // Measuring only reads: a write-protected disk is measured.
  EXPECT_TRUE(MeasureDevice("\\\\.\\PhysicalDrive4").LengthKnown());
  EXPECT_FALSE(MeasureDevice("\\\\.\\PhysicalDrive9").Opened());
  EXPECT_EQ(os->memory().OpenHandles(), 0);
}

TEST(DeviceQuerier, GeometryAndPartitionOfTheStorageWithTheQuerysPathLeftInTheBuffer) {
  ScopedScriptedPlatform os;
  DiskGeometry g{};
  g.Cylinders = 7;
  g.TracksPerCylinder = 16;
  g.SectorsPerTrack = 32;
  g.BytesPerSector = 512;
  os->memory().AddDevice("\\\\.\\PhysicalDrive1", 1 << 20).geometry = Result<DiskGeometry>::Of(g);
  PartitionInformation p{};
  p.StartingOffset = 1 << 20;
  p.PartitionLength = 1 << 19;
  os->memory().AddDevice("\\\\.\\Harddisk1", 1 << 20).partition =
      Result<PartitionInformation>::Of(p);
  os->memory().AddDevice("\\\\.\\D:", 1 << 20).geometry =
      Result<DiskGeometry>::Failed(MemoryError(ErrorKind::kUnsupported));

  char path[kDevicePathTextSize] = {};
  DeviceQuerier querier(path, sizeof path);
  const Result<DiskGeometry> asked = querier.Geometry(1);
  ASSERT_TRUE(asked.ok());
  EXPECT_EQ(GeometrySectors(asked.value), 7u * 16 * 32);
  EXPECT_STREQ(path, "\\\\.\\PhysicalDrive1");
  const Result<PartitionInformation> part = querier.Partition(1);
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(part.value.PartitionLength, 1 << 19);
  EXPECT_STREQ(path, "\\\\.\\Harddisk1");
  EXPECT_EQ(querier.Geometry('D').error.kind, ErrorKind::kUnsupported);
  EXPECT_EQ(querier.Geometry(5).error.kind, ErrorKind::kNotFound);  // no such disk
  EXPECT_STREQ(path, "\\\\.\\PhysicalDrive5");
  EXPECT_EQ(os->memory().OpenHandles(), 0);
}

TEST(DevicesOverlap, EqualSelectorsVolumesOfTheirDiskAndTwoNamesOfOneStorage) {
  ScopedScriptedPlatform os;
  MemoryStorage& m = os->memory();
  m.AddDevice("\\\\.\\PhysicalDrive1", 1 << 20);
  m.AddDevice("\\\\.\\PhysicalDrive2", 1 << 20);
  m.AddDevice("\\\\.\\E:", 1 << 16);
  m.AddDevice("\\\\.\\F:", 1 << 16);
  m.AddDevice("\\\\.\\G:", 1 << 16);
  m.PlaceOn("\\\\.\\E:", "\\\\.\\PhysicalDrive1");
  m.PlaceOn("\\\\.\\F:", "\\\\.\\PhysicalDrive1");
  m.Find("\\\\.\\G:")->identity = m.IdentityOf("\\\\.\\PhysicalDrive2");
  EXPECT_TRUE(DevicesOverlap(1, 1));
  EXPECT_TRUE(DevicesOverlap('e', 'E'));
  EXPECT_TRUE(DevicesOverlap('E', 1));
  EXPECT_TRUE(DevicesOverlap(1, 'F'));
  EXPECT_TRUE(DevicesOverlap('G', 2));
  EXPECT_FALSE(DevicesOverlap('E', 'F'));  // two partitions of one disk
  EXPECT_FALSE(DevicesOverlap(1, 2));
  EXPECT_FALSE(DevicesOverlap('E', 2));
  EXPECT_FALSE(DevicesOverlap(1, 7));  // a name nobody knows
}

}  // namespace
}  // namespace bv
