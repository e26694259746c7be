// Tests on real block devices: loop devices over backing files that each
// test makes, mounts and detaches itself. They need root and skip without it
// or when no loop device can be set up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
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

// Unmounts a file system the test mounted, now or at the end of its scope.
struct Unmount {
  std::string at;
  bool mounted = true;
  void Now() {
    if (mounted) umount(at.c_str());
    mounted = false;
  }
  ~Unmount() { Now(); }
};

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
  EXPECT_EQ(MeasureDevice("\\\\.\\PhysicalDrive23").length.value,
            static_cast<std::uint64_t>(size));  // the true length, partial cylinder included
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

TEST(LoopDevices, MountedVolumeRefusesTheLockAndUnlockedWrites) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  TempDir dir;
  ASSERT_TRUE(MakePartitionedImage(dir / "disk.img", 81920, 65536));
  LoopDevice loop(dir / "disk.img", "-P");
  BV_LOOP_OR_SKIP(loop);
  std::string part = FirstPartition(loop);
  if (part.empty()) GTEST_SKIP() << "no partition node for " << loop.path();
  if (!RunCommand("mkfs.ext4 -q -F " + part)) GTEST_SKIP() << "mkfs.ext4 failed";
  std::string mountPoint = dir / "mnt";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  if (mount(part.c_str(), mountPoint.c_str(), "ext4", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount " << part;
  Unmount unmount{mountPoint};
  MapOrFail("PhysicalDrive22", loop.path());
  MapOrFail("P:", part);

  AlignedBuffer block(65536);
  std::memset(block.data(), 0xEE, block.size());
  for (const char* name : {"\\\\.\\P:", "\\\\.\\PhysicalDrive22"}) {
    Handle h = OpenForTransfer(name);
    ASSERT_NE(h, kInvalidHandle) << name;
    EXPECT_FALSE(LockForTransfer(h)) << name;
    EXPECT_EQ(os->GetLastError(), kErrorAccessDenied) << name;
    std::uint32_t done = 99;
    os->SetLastError(0);
    EXPECT_FALSE(os->WriteFile(h, block.data(), 65536, &done)) << name;
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(os->GetLastError(), kErrorAccessDenied) << name;
    os->CloseHandle(h);
  }
  // Nothing of the refused writes reached the devices.
  for (const std::string& node : {part, loop.path()}) {
    std::vector<std::uint8_t> start(65536);
    FILE* f = std::fopen(node.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(start.data(), 1, start.size(), f), start.size());
    std::fclose(f);
    for (std::size_t off = 0; off < start.size(); off += 4096)
      EXPECT_NE(0, std::memcmp(start.data() + off, block.data(), 4096)) << node << " " << off;
  }

  unmount.Now();
  Handle first = OpenForTransfer("\\\\.\\P:");
  Handle second = OpenForTransfer("\\\\.\\P:");
  ASSERT_NE(first, kInvalidHandle);
  ASSERT_NE(second, kInvalidHandle);
  EXPECT_TRUE(LockVolume(first));
  // Claimed by the first handle: refused to the second, as busy (the code
  // a save of its source takes for "another program is writing it").
  EXPECT_FALSE(LockVolume(second));
  EXPECT_EQ(os->GetLastError(), kErrorBusy);
  EXPECT_FALSE(LockSourceForTransfer(second));
  // The disk holding a claimed partition is not the disk's to claim either.
  Handle disk = OpenForTransfer("\\\\.\\PhysicalDrive22");
  EXPECT_FALSE(LockVolume(disk));
  os->CloseHandle(disk);
  std::uint32_t done = 0;
  EXPECT_TRUE(os->WriteFile(first, block.data(), 65536, &done));
  EXPECT_EQ(done, 65536u);
  os->CloseHandle(first);
  EXPECT_TRUE(LockVolume(second));
  os->CloseHandle(second);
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

// Two partitions of one loop disk are two devices, though both lie in the
// same file: a copy from one onto the other locks its source and its target
// side by side. Held so, the disk and the file under it are in use, for a
// write and for a save alike.
TEST(LoopDevices, SiblingPartitionsOfALoopDiskLockSideBySide) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  TempDir dir;
  const std::string file = dir / "disk.img";
  ASSERT_TRUE(MakePartitionedImage(file, 81920, 32768));
  {
    // A second partition behind the first.
    std::vector<std::uint8_t> mbr = ReadBytes(file);
    mbr.resize(512);
    std::uint8_t* e = &mbr[446 + 16];
    e[4] = 0x83;
    const std::uint32_t start = 2048 + 32768, length = 32768;
    std::memcpy(e + 8, &start, 4);
    std::memcpy(e + 12, &length, 4);
    FILE* f = std::fopen(file.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(mbr.data(), 1, 512, f), 512u);
    ASSERT_EQ(std::fclose(f), 0);
  }
  LoopDevice loop(file, "-P");
  BV_LOOP_OR_SKIP(loop);
  if (FirstPartition(loop).empty()) GTEST_SKIP() << "no partition node for " << loop.path();
  const std::string second = loop.path() + "p2";
  struct stat st;
  if (stat(second.c_str(), &st) != 0) GTEST_SKIP() << "no node " << second;
  MapOrFail("P:", loop.path() + "p1");
  MapOrFail("Q:", second);
  MapOrFail("PhysicalDrive21", loop.path());
  MapOrFail("PhysicalDrive22", file);

  Handle source = OpenSourceForTransfer("\\\\.\\P:");
  Handle target = OpenForTransfer("\\\\.\\Q:");
  ASSERT_NE(source, kInvalidHandle);
  ASSERT_NE(target, kInvalidHandle);
  EXPECT_TRUE(LockSourceForTransfer(source));
  EXPECT_TRUE(LockVolume(target)) << os->GetLastError();
  for (const char* name : {"\\\\.\\PhysicalDrive21", "\\\\.\\PhysicalDrive22"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(os->QueryDeviceInUse(name));
    EXPECT_EQ(os->GetLastError(), kErrorBusy);
    Handle h = OpenSourceForTransfer(name);
    ASSERT_NE(h, kInvalidHandle);
    EXPECT_FALSE(LockSourceForTransfer(h));
    EXPECT_EQ(os->GetLastError(), kErrorBusy);
    os->CloseHandle(h);
  }
  // Each partition still keeps a second job on itself out.
  Handle again = OpenForTransfer("\\\\.\\Q:");
  ASSERT_NE(again, kInvalidHandle);
  EXPECT_FALSE(LockVolume(again));
  EXPECT_EQ(os->GetLastError(), kErrorBusy);
  os->CloseHandle(again);
  os->CloseHandle(source);
  os->CloseHandle(target);
  Handle whole = OpenForTransfer("\\\\.\\PhysicalDrive22");
  ASSERT_NE(whole, kInvalidHandle);
  EXPECT_TRUE(LockVolume(whole)) << "the file is free once both are closed";
  os->CloseHandle(whole);
}

// A file and the loop devices over it are one storage: while a partition of
// one loop device over the file is mounted, or a loop device over it is held
// exclusively, the file given as a device, that loop device and every other
// loop device over the file are in use, and their writes are refused alike.
TEST(LoopDevices, FileBehindAMountedOrHeldLoopDeviceIsInUseLikeItsLoopDevices) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  TempDir dir;
  const std::string file = dir / "disk.img";
  ASSERT_TRUE(MakePartitionedImage(file, 81920, 65536));
  LoopDevice loop(file, "-P");
  BV_LOOP_OR_SKIP(loop);
  std::string part = FirstPartition(loop);
  if (part.empty()) GTEST_SKIP() << "no partition node for " << loop.path();
  if (!RunCommand("mkfs.ext4 -q -F " + part)) GTEST_SKIP() << "mkfs.ext4 failed";
  LoopDevice other(file, "");
  BV_LOOP_OR_SKIP(other);
  std::string mountPoint = dir / "mnt";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  if (mount(part.c_str(), mountPoint.c_str(), "ext4", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount " << part;
  Unmount unmount{mountPoint};
  MapOrFail("PhysicalDrive20", file);
  MapOrFail("PhysicalDrive21", loop.path());
  MapOrFail("PhysicalDrive22", other.path());
  const char* const names[] = {"\\\\.\\PhysicalDrive20", "\\\\.\\PhysicalDrive21",
                               "\\\\.\\PhysicalDrive22"};
  AlignedBuffer block(65536);
  std::memset(block.data(), 0xEE, block.size());
  const std::vector<std::uint8_t> before = ReadBytes(file);

  // Each is refused for the same cause, by the query, the lock and a write.
  auto refusedAlike = [&](std::uint32_t code, const char* reason) {
    for (const char* name : names) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(os->QueryDeviceInUse(name));
      EXPECT_EQ(os->GetLastError(), code);
      char text[128];
      os->DescribeError(code, text, sizeof text);
      EXPECT_STREQ(text, reason);
      Handle h = OpenForTransfer(name);
      ASSERT_NE(h, kInvalidHandle);
      EXPECT_FALSE(LockForTransfer(h));
      std::uint32_t done = 99;
      EXPECT_FALSE(os->WriteFile(h, block.data(), 65536, &done));
      EXPECT_EQ(done, 0u);
      EXPECT_EQ(os->GetLastError(), code);
      os->DescribeError(code, text, sizeof text);
      EXPECT_STREQ(text, reason);
      os->CloseHandle(h);
    }
  };
  refusedAlike(kErrorAccessDenied, "device is mounted or used by the system");

  // Held exclusively by another open (as a running job holds its target).
  unmount.Now();
  const int held = ::open(loop.path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(held, 0);
  refusedAlike(kErrorBusy, "device is in use by another program");
  // A save or copy reading any of them now would mix what the holder has
  // written with what it has not: the source's lock refuses it as busy,
  // the one refusal that stops a source's job.
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Handle h = OpenSourceForTransfer(name);
    ASSERT_NE(h, kInvalidHandle);
    EXPECT_FALSE(LockSourceForTransfer(h));
    EXPECT_EQ(os->GetLastError(), kErrorBusy);
    os->CloseHandle(h);
  }
  ::close(held);
  // The writes would have gone to the first 64 KiB, before the partition.
  const std::vector<std::uint8_t> after = ReadBytes(file);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 65536, after.begin()))
      << "nothing of the refused writes reached the file";

  // Free: asked without taking anything, and written.
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(os->QueryDeviceInUse(name));
    EXPECT_EQ(os->GetLastError(), 0u);
  }
  const int claim = ::open(loop.path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  EXPECT_GE(claim, 0) << "the query keeps no claim";
  if (claim >= 0) ::close(claim);
  Handle h = OpenForTransfer(names[0]);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_TRUE(LockForTransfer(h));
  std::uint32_t done = 0;
  EXPECT_TRUE(os->WriteFile(h, block.data(), 65536, &done));
  EXPECT_EQ(done, 65536u);
  os->CloseHandle(h);
  EXPECT_EQ(ReadBytes(file)[0], 0xEE);
}

// Handles that only measure or read never hold the disk open for writing;
// the first write takes the access, at the position reached.
TEST(LoopDevices, WriteAccessIsTakenAtTheFirstWrite) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  TempDir dir;
  std::vector<std::uint8_t> bytes = Pattern(64 * 1024, 11);
  WriteBytes(dir / "disk.img", bytes);
  LoopDevice loop(dir / "disk.img", "");
  BV_LOOP_OR_SKIP(loop);
  MapOrFail("PhysicalDrive19", loop.path());
  Handle h = OpenForTransfer("\\\\.\\PhysicalDrive19");
  ASSERT_NE(h, kInvalidHandle);
  auto accessMode = [&] { return fcntl(LookupOpenFile(h)->fd, F_GETFL) & O_ACCMODE; };
  EXPECT_EQ(accessMode(), O_RDONLY);
  AlignedBuffer block(4096);
  std::uint32_t done = 0;
  ASSERT_TRUE(os->ReadFile(h, block.data(), 4096, &done));
  EXPECT_EQ(accessMode(), O_RDONLY);
  std::memset(block.data(), 0x33, 4096);
  ASSERT_TRUE(os->WriteFile(h, block.data(), 4096, &done));
  EXPECT_EQ(done, 4096u);
  EXPECT_EQ(accessMode(), O_RDWR);
  EXPECT_TRUE(LookupOpenFile(h)->direct);
  ASSERT_TRUE(os->ReadFile(h, block.data(), 4096, &done));
  EXPECT_EQ(0, std::memcmp(block.data(), bytes.data() + 8192, 4096));
  os->CloseHandle(h);
  std::vector<std::uint8_t> after = ReadBytes(dir / "disk.img");
  EXPECT_EQ(0, std::memcmp(after.data(), bytes.data(), 4096));
  EXPECT_EQ(after[4096], 0x33);
  EXPECT_EQ(after[8191], 0x33);
}

TEST(LoopDevices, ReadOnlyDeviceOpensButRefusesWritesAsWriteProtected) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  TempDir dir;
  WriteBytes(dir / "disk.img", Pattern(64 * 1024, 12));
  LoopDevice loop(dir / "disk.img", "-r");
  BV_LOOP_OR_SKIP(loop);
  MapOrFail("PhysicalDrive19", loop.path());
  EXPECT_EQ(MeasureDevice("\\\\.\\PhysicalDrive19").length.value,
            64u * 1024);  // smaller than a cylinder, but measurable
  Handle h = OpenForTransfer("\\\\.\\PhysicalDrive19");
  ASSERT_NE(h, kInvalidHandle);
  AlignedBuffer block(4096);
  std::uint32_t done = 99;
  EXPECT_FALSE(os->WriteFile(h, block.data(), 4096, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(os->GetLastError(), kErrorWriteProtect);
  os->CloseHandle(h);
  EXPECT_TRUE(ReadBytes(dir / "disk.img") == Pattern(64 * 1024, 12));
}

// Writes past the end of a block device report what fitted, then fail with
// "disk full"; reads end with 0.
class LoopEnd : public ::testing::TestWithParam<int> {};

TEST_P(LoopEnd, WritesStopAtTheDeviceEndAndReportWhatFitted) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  TempDir dir;
  const std::uint32_t kBlock = 1024000;
  const std::int64_t size = 1536000;  // 1.5 blocks, whole 4096-byte sectors
  ASSERT_TRUE(MakeSparse(dir / "disk.img", size));
  LoopDevice loop(dir / "disk.img", "-b " + std::to_string(GetParam()));
  BV_LOOP_OR_SKIP(loop);
  MapOrFail("PhysicalDrive21", loop.path());
  std::vector<std::uint8_t> bytes = Pattern(2 * kBlock, 9);
  AlignedBuffer block(kBlock);

  Handle h = OpenForTransfer("\\\\.\\PhysicalDrive21");
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_TRUE(LockForTransfer(h));
  std::uint32_t done = 0;
  std::memcpy(block.data(), bytes.data(), kBlock);
  os->SetLastError(0);
  ASSERT_TRUE(os->WriteFile(h, block.data(), kBlock, &done));
  EXPECT_EQ(done, kBlock);
  EXPECT_EQ(os->GetLastError(), 0u);
  std::memcpy(block.data(), bytes.data() + kBlock, kBlock);
  EXPECT_TRUE(os->WriteFile(h, block.data(), kBlock, &done));
  EXPECT_EQ(done, size - kBlock);
  EXPECT_EQ(os->GetLastError(), kErrorDiskFull);
  EXPECT_FALSE(os->WriteFile(h, block.data(), kBlock, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(os->GetLastError(), kErrorDiskFull);
  os->CloseHandle(h);

  h = OpenForTransfer("\\\\.\\PhysicalDrive21");
  std::vector<std::uint8_t> back;
  for (;;) {
    ASSERT_TRUE(os->ReadFile(h, block.data(), kBlock, &done));
    if (done == 0) break;
    back.insert(back.end(), block.data(), block.data() + done);
  }
  os->CloseHandle(h);
  ASSERT_EQ(back.size(), static_cast<std::size_t>(size));
  EXPECT_EQ(0, std::memcmp(back.data(), bytes.data(), back.size()));
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, LoopEnd, ::testing::Values(512, 4096));

// ramfs refuses O_DIRECT at open: the transfer profile goes on buffered.
TEST(RootTransferProfile, FallsBackToBufferedWhereTheFilesystemRefusesDirectIo) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  TempDir dir;
  std::string mountPoint = dir / "ram";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  if (mount("none", mountPoint.c_str(), "ramfs", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount ramfs";
  Unmount unmount{mountPoint};
  std::string path = mountPoint + "/disk.img";
  std::vector<std::uint8_t> bytes = Pattern(3 * 4096, 10);
  WriteBytes(path, bytes);
  MapOrFail("PhysicalDrive20", path);
  Handle h = OpenForTransfer("\\\\.\\PhysicalDrive20");
  ASSERT_NE(h, kInvalidHandle);
  AlignedBuffer block(4096);
  std::uint32_t done = 0;
  ASSERT_TRUE(os->ReadFile(h, block.data(), 4096, &done));
  EXPECT_EQ(done, 4096u);
  std::memset(block.data(), 0x5A, 4096);
  ASSERT_TRUE(os->WriteFile(h, block.data(), 4096, &done));
  EXPECT_EQ(done, 4096u);
  os->CloseHandle(h);
  std::vector<std::uint8_t> after = ReadBytes(path);
  ASSERT_EQ(after.size(), bytes.size());
  EXPECT_EQ(0, std::memcmp(after.data(), bytes.data(), 4096));
  EXPECT_EQ(after[4096], 0x5A);
  EXPECT_EQ(after[8191], 0x5A);
}

}  // namespace
}  // namespace bv
