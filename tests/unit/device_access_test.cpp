/*
 * Checks how devices are named, locked, measured, queried and compared. Apart from the plain
 * mapping of selectors to paths, the tests work on the scripted platform's storage in memory: they
 * add entries under the paths the device code will open, set the answers or errors those entries
 * give, and compare what the device functions make of them. A selector is one number for both
 * kinds of device, a small one for a disk and a character code for a volume letter. Tests that
 * open devices for a question also check that no handle stays open.
 */
#include <gtest/gtest.h>

#include <deque>

#include "device/DeviceAccess.h"
#include "device/DeviceQuerier.h"
#include "platform/memory/MemoryStorage.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "tests/unit/scoped_scripted_platform.h"

namespace bv {
namespace {

// Selectors up to 29 are disk numbers; from 30 on the value is used as the character of a volume
// letter, so 67 gives C:. The row for 30 pins the border, although its character is not a letter.
// A partition query uses another path for disks, Harddisk1 instead of PhysicalDrive1, but the same
// path for volumes.
TEST(DevicePath, SelectorsMapToDiskAndLetterPaths) {
  struct Case { int selector; const char* path; const char* partitionPath; } cases[] = {
      {0, "\\\\.\\PhysicalDrive0", "\\\\.\\Harddisk0"},
      {1, "\\\\.\\PhysicalDrive1", "\\\\.\\Harddisk1"},
      {29, "\\\\.\\PhysicalDrive29", "\\\\.\\Harddisk29"},
      {30, "\\\\.\\\x1e:", "\\\\.\\\x1e:"},
      {67, "\\\\.\\C:", "\\\\.\\C:"},
      {68, "\\\\.\\D:", "\\\\.\\D:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DevicePath(static_cast<DeviceSelector>(c.selector)), c.path);
    EXPECT_EQ(PartitionQueryPath(static_cast<DeviceSelector>(c.selector)), c.partitionPath);
  }
}

// The entry hands out lockAnswers one by one and then repeats lockDefault. The last row queues two
// refusals before a grant and still expects kInUse, which limits the function to two requests. A
// source that is denied twice is read without a lock, so kNone does not mean locked; a source in
// use by another program stops the job.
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
      // Built anew for both roles, because the first lock attempt uses up the queued answers.
      ScopedScriptedPlatform os;
      MemoryEntry& e = os->memory().AddDevice("\\\\.\\E:", 1 << 20);
      e.lockAnswers = c.answers;
      e.lockDefault = c.otherwise;
      // The purpose is the same in both rounds; the difference in the results comes from the lock
      // function alone.
      Result<BlockDevice> d = OpenDevice("\\\\.\\E:", DevicePurpose::kCopyTarget);
      ASSERT_TRUE(d.ok());
      const SystemError r = asSource ? LockSourceForTransfer(d.value) : LockForTransfer(d.value);
      EXPECT_EQ(r.kind, asSource ? c.source : c.transfer);
      // Checked apart from the returned error, since a source refused twice reports kNone while
      // the entry stays unlocked.
      EXPECT_EQ(e.locked, c.locked);
    }
  }
}

// A device with a description is shown as its path with the description in brackets; without one
// the path stands alone.
TEST(DeviceName, NamesTheDeviceAsTheUserKnowsItAndPutsTheSystemsReasonBeside) {
  ScopedScriptedPlatform os;
  os->memory().AddDevice("\\\\.\\F:", 4096).description = "/dev/loop7p1";
  os->memory().AddDevice("\\\\.\\PhysicalDrive1", 4096);
  EXPECT_EQ(DeviceName("\\\\.\\F:"), "\\\\.\\F: (/dev/loop7p1)");
  EXPECT_EQ(DeviceName("\\\\.\\PhysicalDrive1"), "\\\\.\\PhysicalDrive1");
  SystemError e = MemoryError(ErrorKind::kInUse);
  // The platform's own path equals the description here, and the expected text names it just once.
  e.path = "/dev/loop7p1";  // what the platform saw
  EXPECT_EQ(DescribeDeviceError("\\\\.\\F:", e),
            "\\\\.\\F: (/dev/loop7p1): in use by another program (170)");
  EXPECT_EQ(DescribeDeviceError("\\\\.\\PhysicalDrive1", MemoryError(ErrorKind::kIo)),
            "\\\\.\\PhysicalDrive1: data error (23)");
}

// Opening and telling the length can fail separately. A caller that looks at LengthKnown alone
// cannot tell a disk that refused to open from one that opened but gave no size.
TEST(MeasureDevice, TellsAnOpenFailureFromALengthThatIsNotTold) {
  ScopedScriptedPlatform os;
  // Three sectors of 4096 bytes; the sector size is given so that the measured one can be checked
  // as well.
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
  // The error carries the path that was tried, so a message can name the device.
  EXPECT_EQ(closed.openError.path, "\\\\.\\PhysicalDrive3");
  // Measuring only reads: a write-protected disk is measured.
  EXPECT_TRUE(MeasureDevice("\\\\.\\PhysicalDrive4").LengthKnown());
  EXPECT_FALSE(MeasureDevice("\\\\.\\PhysicalDrive9").Opened());
  // Covers the failed measurements too: a device that opened but told no length must also have
  // been closed.
  EXPECT_EQ(os->memory().OpenHandles(), 0);
}

// The querier writes the path of its latest query into the caller's buffer, which must outlive it.
// The path is written for failing queries as well, as the check after disk 5 shows.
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
  // The partition answer sits on an entry of its own, because partition queries for disk 1 go to
  // Harddisk1 while geometry queries go to PhysicalDrive1.
  os->memory().AddDevice("\\\\.\\Harddisk1", 1 << 20).partition =
      Result<PartitionInformation>::Of(p);
  os->memory().AddDevice("\\\\.\\D:", 1 << 20).geometry =
      Result<DiskGeometry>::Failed(MemoryError(ErrorKind::kUnsupported));

  char path[kDevicePathTextSize] = {};
  DeviceQuerier querier(path, sizeof path);
  const Result<DiskGeometry> asked = querier.Geometry(1);
  ASSERT_TRUE(asked.ok());
  // Cylinders times tracks times sectors, 7 * 16 * 32 = 3584. The result counts sectors, so the
  // 512 bytes per sector do not enter it.
  EXPECT_EQ(GeometrySectors(asked.value), 7u * 16 * 32);
  EXPECT_STREQ(path, "\\\\.\\PhysicalDrive1");
  const Result<PartitionInformation> part = querier.Partition(1);
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(part.value.PartitionLength, 1 << 19);
  EXPECT_STREQ(path, "\\\\.\\Harddisk1");
  // The letter's character code serves as the selector, so 'D' is 68 and leads to the volume path.
  EXPECT_EQ(querier.Geometry('D').error.kind, ErrorKind::kUnsupported);
  EXPECT_EQ(querier.Geometry(5).error.kind, ErrorKind::kNotFound);  // no such disk
  EXPECT_STREQ(path, "\\\\.\\PhysicalDrive5");
  EXPECT_EQ(os->memory().OpenHandles(), 0);
}

// Overlap means that writing one device could change the other. A volume overlaps the disk it lies
// on, in either order of the arguments, but two volumes of one disk do not overlap each other.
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
  // G: is not placed on a disk; it shares the identity of disk 2, so the two are found to be one
  // storage under two names.
  m.Find("\\\\.\\G:")->identity = m.IdentityOf("\\\\.\\PhysicalDrive2");
  EXPECT_TRUE(DevicesOverlap(1, 1));
  EXPECT_TRUE(DevicesOverlap('e', 'E'));
  EXPECT_TRUE(DevicesOverlap('E', 1));
  EXPECT_TRUE(DevicesOverlap(1, 'F'));
  EXPECT_TRUE(DevicesOverlap('G', 2));
  EXPECT_FALSE(DevicesOverlap('E', 'F'));  // two partitions of one disk
  EXPECT_FALSE(DevicesOverlap(1, 2));
  EXPECT_FALSE(DevicesOverlap('E', 2));
  // An unknown device gives false, so false also covers the case where nothing could be found out.
  EXPECT_FALSE(DevicesOverlap(1, 7));  // a name nobody knows
}

// Where a file lies decides whether a job's image would be written onto the
// device the job reads or writes.
TEST(PathLiesOnDevice, ByItsDriveLetterOrWhereTheStorageFindsIt) {
  ScopedScriptedPlatform os;
  MemoryStorage& m = os->memory();
  m.AddDevice("\\\\.\\PhysicalDrive1", 1 << 20);
  m.AddDevice("\\\\.\\PhysicalDrive2", 1 << 20);
  m.AddDevice("\\\\.\\E:", 1 << 16);
  m.AddDevice("\\\\.\\F:", 1 << 16);
  m.PlaceOn("\\\\.\\F:", "\\\\.\\PhysicalDrive1");
  // A location holds a volume letter and a disk number; 0 stands for no letter and -1 for no disk.
  // E: is never placed on a disk, so its file does not count as lying on disk 1, while F: leads on
  // to disk 1.
  m.AddFile("/srv/on-e.bvf").location = {'E', -1};
  m.AddFile("/srv/on-f.bvf").location = {'F', -1};         // its disk through the volume
  m.AddFile("/srv/on-disk-2.bvf").location = {0, 2};       // a volume without a letter
  struct Case {
    const char* path;
    DeviceSelector device;
    bool lies;
  } cases[] = {
      {"E:\\img.bvf", 'E', true},
      {"e:/img.bvf", 'E', true},
      {"E:\\img.bvf", 'F', false},
      {"e-backup.bvf", 'E', false},  // a name that merely starts with the letter
      {"E:backup.bvf", 'E', true},   // relative to E:'s own folder
      {"/srv/on-e.bvf", 'E', true},
      {"/srv/on-e.bvf", 'e', true},
      {"/srv/on-e.bvf", 1, false},
      {"/srv/on-f.bvf", 'F', true},
      {"/srv/on-f.bvf", 1, true},
      {"/srv/on-f.bvf", 2, false},
      {"F:\\img.bvf", 1, true},
      {"/srv/on-disk-2.bvf", 2, true},
      {"/srv/on-disk-2.bvf", 'E', false},
      {"/srv/unknown.bvf", 1, false},
      {"", 'E', false},
  };
  // A drive prefix needs the colon, and the case of its letter does not matter. F:\img.bvf lies on
  // F: and, through the volume, on disk 1. An unknown file and an empty path lie on no device.
  for (const Case& c : cases) {
    EXPECT_EQ(PathLiesOnDevice(c.path, c.device), c.lies)
        << c.path << " on " << static_cast<int>(c.device);
  }
  // The volume is found by a small letter too, and one that was not placed on a disk gives -1.
  EXPECT_EQ(m.DiskOfVolume('f'), 1);
  EXPECT_EQ(m.DiskOfVolume('E'), -1);
}

}  // namespace
}  // namespace bv
