// Tests on real block devices: loop devices over backing files that each
// test makes and detaches itself. They need root and skip without it
// or when no loop device can be set up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceAccess.h"
#include "platform/linux/DeviceTable.h"
#include "platform/linux/LinuxHandles.h"
#include "tests/unit/linux_platform_support.h"

namespace bv {
namespace {

using namespace emulated;  // NOLINT: the emulation's own calls

using linux_test::LoopDevice;
using linux_test::Pattern;
using linux_test::ReadBytes;
using linux_test::RunCommand;
using linux_test::ScopedLinuxPlatform;
using linux_test::TempDir;
using linux_test::WriteBytes;

void MapOrFail(const char* name, const std::string& path) {
  std::string error;
  ASSERT_TRUE(DeviceTable::Instance().Map(name, path, &error)) << error;
}

bool MakeSparse(const std::string& path, std::int64_t size) {
  WriteBytes(path, {});
  return truncate(path.c_str(), size) == 0;
}

// A backing file of `sectors512` with an MBR that holds one Linux partition
// (number 1) from sector 2048, `partSectors` long.
bool MakePartitionedImage(const std::string& path, std::uint32_t sectors512,
                          std::uint32_t partSectors) {
  if (!MakeSparse(path, static_cast<std::int64_t>(sectors512) * 512)) return false;
  std::vector<std::uint8_t> mbr(512, 0);
  std::uint8_t* e = &mbr[446];
  e[4] = 0x83;
  const std::uint32_t start = 2048;
  std::memcpy(e + 8, &start, 4);
  std::memcpy(e + 12, &partSectors, 4);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return false;
  bool ok = std::fwrite(mbr.data(), 1, 512, f) == 512;
  return std::fclose(f) == 0 && ok;
}

// The first partition's node of a loop device, scanning with partx where the
// kernel did not.
std::string FirstPartition(const LoopDevice& loop) {
  std::string node = loop.path() + "p1";
  struct stat st;
  for (int i = 0; i < 40; ++i) {
    if (stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return node;
    if (i == 5) RunCommand("partx -a " + loop.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::string();
}

#define BV_LOOP_OR_SKIP(loop)                                        \
  do {                                                               \
    if (!(loop).ok()) GTEST_SKIP() << "losetup could not set up a loop device"; \
  } while (0)

TEST(LoopDevices, GeometryOf4096ByteSectorDiskUsesItsLogicalSectorSize) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  TempDir dir;
  const std::int64_t cylinder = 255LL * 63 * 4096;
  const std::int64_t size = 2 * cylinder + 8 * 4096;
  ASSERT_TRUE(MakeSparse(dir / "disk.img", size));
  LoopDevice loop(dir / "disk.img", "-b 4096");
  BV_LOOP_OR_SKIP(loop);
  MapOrFail("PhysicalDrive23", loop.path());

  Handle h = OpenForGeometryQuery("\\\\.\\PhysicalDrive23");
  ASSERT_NE(h, kInvalidHandle);
  DiskGeometry g{};
  std::uint32_t returned = 0;
  ASSERT_TRUE(os->DeviceIoControl(h, kIoctlDiskGetDriveGeometry, nullptr, 0, &g, sizeof g,
                                  &returned));
  EXPECT_EQ(g.BytesPerSector, 4096u);
  EXPECT_EQ(g.Cylinders, 2);
  EXPECT_EQ(g.TracksPerCylinder, 255u);
  EXPECT_EQ(g.SectorsPerTrack, 63u);
  PartitionInformation p{};
  ASSERT_TRUE(os->DeviceIoControl(h, kIoctlDiskGetPartitionInfo, nullptr, 0, &p, sizeof p,
                                  &returned));
  EXPECT_EQ(p.StartingOffset, 0);
  EXPECT_EQ(p.PartitionLength, size);
  EXPECT_EQ(QueryDeviceLength(h), size);
  std::int64_t fileSize = 0;
  EXPECT_TRUE(os->GetFileSizeEx(h, &fileSize));
  EXPECT_EQ(fileSize, size);
  os->CloseHandle(h);
  EXPECT_EQ(MeasureDisk(23), size);  // the true length, partial cylinder included
}

TEST(LoopDevices, PartitionAnswersFromSysfsAndLiesOnItsDisk) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  TempDir dir;
  ASSERT_TRUE(MakePartitionedImage(dir / "disk.img", 65536, 32768));
  LoopDevice loop(dir / "disk.img", "-P");
  BV_LOOP_OR_SKIP(loop);
  std::string part = FirstPartition(loop);
  if (part.empty()) GTEST_SKIP() << "no partition node for " << loop.path();

  // The automatic table lists the loop device as a disk with a lettered
  // partition on it.
  DeviceTable::Instance().Refresh();
  struct stat diskStat, partStat;
  ASSERT_EQ(stat(loop.path().c_str(), &diskStat), 0);
  ASSERT_EQ(stat(part.c_str(), &partStat), 0);
  const DeviceEntry* autoDisk = DeviceTable::Instance().FindByDevice(diskStat.st_rdev);
  const DeviceEntry* autoPart = DeviceTable::Instance().FindByDevice(partStat.st_rdev);
  ASSERT_NE(autoDisk, nullptr);
  EXPECT_TRUE(autoDisk->isDisk);
  ASSERT_NE(autoPart, nullptr);
  EXPECT_NE(autoPart->letter, 0);
  EXPECT_EQ(autoPart->diskNumber, autoDisk->diskNumber);
  EXPECT_EQ(autoPart->partitionNumber, 1u);

  MapOrFail("PhysicalDrive22", loop.path());
  MapOrFail("P:", part);
  char path[kDevicePathTextSize];
  Handle h = OpenForPartitionQuery(FormatPartitionQueryPath('P', path, sizeof path));
  ASSERT_NE(h, kInvalidHandle);
  PartitionInformation p{};
  std::uint32_t returned = 0;
  ASSERT_TRUE(os->DeviceIoControl(h, kIoctlDiskGetPartitionInfo, nullptr, 0, &p, sizeof p,
                                  &returned));
  EXPECT_EQ(p.StartingOffset, 2048LL * 512);
  EXPECT_EQ(p.PartitionLength, 32768LL * 512);
  EXPECT_EQ(p.PartitionNumber, 1u);
  EXPECT_EQ(QueryDeviceLength(h), 32768LL * 512);
  // A volume gives the geometry of its disk.
  DiskGeometry volumeGeometry{}, diskGeometry{};
  ASSERT_TRUE(os->DeviceIoControl(h, kIoctlDiskGetDriveGeometry, nullptr, 0, &volumeGeometry,
                                  sizeof volumeGeometry, &returned));
  os->CloseHandle(h);
  h = OpenForGeometryQuery("\\\\.\\PhysicalDrive22");
  ASSERT_TRUE(os->DeviceIoControl(h, kIoctlDiskGetDriveGeometry, nullptr, 0, &diskGeometry,
                                  sizeof diskGeometry, &returned));
  os->CloseHandle(h);
  EXPECT_TRUE(SameGeometry(volumeGeometry, diskGeometry));
  EXPECT_EQ(diskGeometry.Cylinders, 65536 / (255 * 63));

  // The partition query of a disk goes to \\.\Harddisk22, which names nothing.
  EXPECT_EQ(OpenForPartitionQuery(FormatPartitionQueryPath(22, path, sizeof path)),
            kInvalidHandle);
  EXPECT_EQ(os->GetLastError(), kErrorFileNotFound);

  EXPECT_EQ(os->QueryDiskOfVolume('P'), 22);
  EXPECT_TRUE(DevicesOverlap(22, 'P'));
  EXPECT_TRUE(DevicesOverlap('p', 22));
  PathLocation where{0, -1};
  ASSERT_TRUE(os->QueryPathLocation(part.c_str(), &where));
  EXPECT_EQ(where.letter, 'P');
  EXPECT_EQ(where.disk, 22);
}

// A partitioned disk whose partitions nobody holds is free: locking it for
// a copy's or restore's writes and for a save's reads succeeds, each time
// anew. Only a partition held by another open keeps the disk out.
TEST(LoopDevices, PartitionedDiskLocksUnlessAPartitionIsHeldElsewhere) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  TempDir dir;
  ASSERT_TRUE(MakePartitionedImage(dir / "disk.img", 81920, 65536));
  LoopDevice loop(dir / "disk.img", "-P");
  BV_LOOP_OR_SKIP(loop);
  std::string part = FirstPartition(loop);
  if (part.empty()) GTEST_SKIP() << "no partition node for " << loop.path();
  MapOrFail("PhysicalDrive22", loop.path());

  auto lockDisk = [&](bool forSource) {
    Handle h = OpenForTransfer("\\\\.\\PhysicalDrive22");
    EXPECT_NE(h, kInvalidHandle);
    const bool locked = forSource ? LockSourceForTransfer(h) : LockVolume(h);
    const std::uint32_t error = os->GetLastError();
    os->CloseHandle(h);
    return std::make_pair(locked, error);
  };
  for (bool forSource : {false, true, false}) {
    SCOPED_TRACE(forSource ? "source" : "target");
    EXPECT_TRUE(lockDisk(forSource).first);
  }
  const int held = ::open(part.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(held, 0) << part;
  for (bool forSource : {false, true}) {
    SCOPED_TRACE(forSource ? "source" : "target");
    const auto refused = lockDisk(forSource);
    EXPECT_FALSE(refused.first);
    EXPECT_EQ(refused.second, kErrorBusy);
  }
  ::close(held);
  EXPECT_TRUE(lockDisk(true).first);
}

}  // namespace
}  // namespace bv
