// The Linux device catalog on real devices and image files.
// Tests on loop devices need root and skip without it; each detaches its loop
// device by name and unmounts what it mounted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/CloneState.h"
#include "inventory/FieldSplit.h"
#include "inventory/Selection.h"
#include "platform/Catalog.h"
#include "platform/linux/DeviceTable.h"
#include "platform/linux/LinuxCatalog.h"
#include "platform/linux/LinuxVolumes.h"
#include "tests/unit/linux_platform_support.h"

namespace bv {
namespace {

using linux_test::LoopDevice;
using linux_test::RunCommand;
using linux_test::ScopedLinuxPlatform;
using linux_test::TempDir;

std::string Blkid(const std::string& device, const char* tag) {
  std::string out;
  RunCommand("blkid -p -o value -s " + std::string(tag) + " " + device, &out);
  return out;
}

std::uint64_t BlockdevSize(const std::string& device) {
  std::string out;
  RunCommand("blockdev --getsize64 " + device, &out);
  return std::strtoull(out.c_str(), nullptr, 10);
}

bool IsBlock(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// Waits for the partition nodes, scanning with partx where the kernel did not.
bool PartitionsAppear(const std::string& loop, int count) {
  for (int i = 0; i < 60; ++i) {
    bool all = true;
    for (int p = 1; p <= count; ++p) all = all && IsBlock(loop + "p" + std::to_string(p));
    if (all) return true;
    if (i == 5) RunCommand("partx -a " + loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

const DeviceEntry* EntryWithPath(const std::string& path) {
  for (const DeviceEntry* v : DeviceTable::Instance().Volumes())
    if (v->path == path) return v;
  for (const DeviceEntry* d : DeviceTable::Instance().Disks())
    if (d->path == path) return d;
  return nullptr;
}

// The catalog's volume with this letter; a volume with letter 0 when none.
CatalogVolume VolumeWithLetter(char letter) {
  for (const CatalogVolume& v : Os().Catalog().Volumes())
    if (v.letter == letter) return v;
  return CatalogVolume();
}

class UnmountAtEnd {
 public:
  explicit UnmountAtEnd(std::string dir) : dir_(std::move(dir)) {}
  ~UnmountAtEnd() { RunCommand("umount " + dir_); }

 private:
  std::string dir_;
};

TEST(LoopVolumes, PartitionedLoopDiskShowsTwoLabelledVolumesAsBlkidReportsThem) {
  BV_REQUIRE_ROOT();
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir / "bvtwo.img";
  if (!RunCommand("truncate -s 64M " + image) ||
      !RunCommand("printf 'label: dos\\n,24M,L\\n,,c\\n' | sfdisk -q " + image))
    GTEST_SKIP() << "truncate or sfdisk missing";
  LoopDevice loop(image, "-P");
  if (!loop.ok()) GTEST_SKIP() << "losetup could not set up a loop device";
  ASSERT_TRUE(PartitionsAppear(loop.path(), 2));
  const std::string p1 = loop.path() + "p1", p2 = loop.path() + "p2";
  if (!RunCommand("mkfs.ext4 -q -F -L BvExtLabel " + p1) ||
      !RunCommand("mkfs.vfat -n BVFATLABEL " + p2))
    GTEST_SKIP() << "mkfs.ext4 or mkfs.vfat missing";

  ScopedLinuxPlatform os;
  DeviceTable::Instance().Refresh();
  const DeviceEntry* ext = EntryWithPath(p1);
  const DeviceEntry* fat = EntryWithPath(p2);
  const DeviceEntry* disk = EntryWithPath(loop.path());
  ASSERT_NE(disk, nullptr);
  if (!ext || !fat || !ext->letter || !fat->letter) GTEST_SKIP() << "no letters left";

  // The lettered volumes in letter order.
  std::vector<char> letters;
  for (const CatalogVolume& v : Os().Catalog().Volumes()) letters.push_back(v.letter);
  EXPECT_TRUE(std::is_sorted(letters.begin(), letters.end()));
  EXPECT_NE(std::find(letters.begin(), letters.end(), ext->letter), letters.end());
  EXPECT_NE(std::find(letters.begin(), letters.end(), fat->letter), letters.end());

  struct Case {
    std::string device;
    char letter;
    std::string label;
  } cases[] = {{p1, ext->letter, "BvExtLabel"}, {p2, fat->letter, "BVFATLABEL"}};
  for (const Case& c : cases) {
    CatalogVolume v = VolumeWithLetter(c.letter);
    ASSERT_TRUE(v.described) << c.letter;
    EXPECT_EQ(v.label, Blkid(c.device, "LABEL"));
    EXPECT_EQ(v.label, c.label);
    EXPECT_EQ(v.fileSystem, Blkid(c.device, "TYPE"));
    EXPECT_EQ(v.driveType, kDriveFixed);
    EXPECT_EQ(v.totalBytes, BlockdevSize(c.device)) << "an unmounted volume reports its size";
    EXPECT_EQ(v.freeBytesAvailable, 0u);
    EXPECT_EQ(v.disk, disk->diskNumber);
    EXPECT_EQ(v.mount, MountState::kNotMounted);
  }
  // vfat's volume id is the serial itself: "ABCD-1234" is 0xABCD1234.
  std::string fatId = Blkid(p2, "UUID");
  fatId.erase(std::remove(fatId.begin(), fatId.end(), '-'), fatId.end());
  EXPECT_EQ(VolumeWithLetter(fat->letter).serial, std::strtoul(fatId.c_str(), nullptr, 16));
  // ext4 has none of its own: the low 32 bits of its UUID (its last 8 digits).
  std::string extId = Blkid(p1, "UUID");
  EXPECT_EQ(VolumeWithLetter(ext->letter).serial,
            std::strtoul(extId.substr(extId.size() - 8).c_str(), nullptr, 16));

  // The loop disk under its number, named after its backing file, measured.
  ASSERT_GT(Os().Catalog().DiskCount(), disk->diskNumber);
  CatalogDisk d = Os().Catalog().Disk(disk->diskNumber);
  EXPECT_EQ(d.model, "Loop bvtwo.img");
  ASSERT_TRUE(d.measured);
  EXPECT_EQ(d.size, BlockdevSize(loop.path()));

  // The whole inventory through the platform: one disk row, two volume rows.
  ASSERT_TRUE(AllocateFieldBuffers());
  State().language = kEnglish;
  const std::unique_ptr<DriveList> list = MakeDriveList();
  std::vector<std::string> rows = BuildSourceRows(*list);
  char diskRow[256];
  std::snprintf(diskRow, sizeof diskRow, "Komplette Disk (%i) [Loop bvtwo.img] [64 MB]",
                disk->diskNumber);
  for (const std::string& expected :
       {std::string("Drive ") + ext->letter + ":\\  (BvExtLabel [ext4])",
        std::string("Drive ") + fat->letter + ":\\  (BVFATLABEL [vfat])", std::string(diskRow)}) {
    EXPECT_NE(std::find(rows.begin(), rows.end(), expected), rows.end()) << expected;
  }
  ResetState();
}

// Mounted, a volume tells its file system's free space, but its size stays
// the partition's: the partition is what a job reads or writes.
TEST(LoopVolumes, MountedVolumeReportsTheFreeSpaceOfItsFileSystemAndThePartitionsSize) {
  BV_REQUIRE_ROOT();
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir / "bvmount.img";
  if (!RunCommand("truncate -s 40M " + image) ||
      !RunCommand("printf 'label: dos\\n,,L\\n' | sfdisk -q " + image))
    GTEST_SKIP() << "truncate or sfdisk missing";
  LoopDevice loop(image, "-P");
  if (!loop.ok()) GTEST_SKIP() << "losetup could not set up a loop device";
  ASSERT_TRUE(PartitionsAppear(loop.path(), 1));
  const std::string p1 = loop.path() + "p1";
  if (!RunCommand("mkfs.ext4 -q -F -L Mounted " + p1)) GTEST_SKIP() << "mkfs.ext4 missing";
  const std::string mnt = dir / "mnt";
  ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
  if (!RunCommand("mount -t ext4 " + p1 + " " + mnt)) GTEST_SKIP() << "cannot mount";
  UnmountAtEnd unmount(mnt);

  ScopedLinuxPlatform os;
  DeviceTable::Instance().Refresh();
  const DeviceEntry* e = EntryWithPath(p1);
  if (!e || !e->letter) GTEST_SKIP() << "no letter left";
  std::string stat;
  ASSERT_TRUE(RunCommand("stat -f -c '%S %b %a %f' " + mnt, &stat));
  unsigned long long unit = 0, blocks = 0, avail = 0, freeBlocks = 0;
  ASSERT_EQ(std::sscanf(stat.c_str(), "%llu %llu %llu %llu", &unit, &blocks, &avail, &freeBlocks),
            4);
  CatalogVolume v = VolumeWithLetter(e->letter);
  ASSERT_EQ(v.letter, e->letter);
  EXPECT_EQ(v.mount, MountState::kMounted);
  EXPECT_EQ(v.totalBytes, BlockdevSize(p1));
  EXPECT_LT(blocks * unit, BlockdevSize(p1));
  EXPECT_EQ(v.freeBytesAvailable, avail * unit);
  EXPECT_EQ(v.totalFreeBytes, freeBlocks * unit);
  EXPECT_EQ(MountPointsOf(*e), std::vector<std::string>{mnt});
  EXPECT_EQ(static_cast<std::uint64_t>(v.sectorsPerCluster) * v.bytesPerSector, unit);
  EXPECT_EQ(v.totalClusters, blocks);
  EXPECT_EQ(v.label, "Mounted");
}

TEST(LinuxCatalog, ImageFilesNamedWithDeviceAreVolumesAndDisks) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string volume = dir / "fatvol.img";
  const std::string diskFile = dir / "disk.img";
  if (!RunCommand("truncate -s 8M " + volume) || !RunCommand("mkfs.vfat -n FILEVOL " + volume) ||
      !RunCommand("truncate -s 4M " + diskFile))
    GTEST_SKIP() << "truncate or mkfs.vfat missing";
  ScopedLinuxPlatform os;
  std::string error;
  ASSERT_TRUE(DeviceTable::Instance().Map("Y:", volume, &error)) << error;
  ASSERT_TRUE(DeviceTable::Instance().Map("PhysicalDrive9", diskFile, &error)) << error;
  // An unformatted file is no volume the system can describe, but it has
  // its size.
  ASSERT_TRUE(DeviceTable::Instance().Map("X:", diskFile, &error)) << error;

  const std::vector<CatalogVolume> volumes = Os().Catalog().Volumes();
  ASSERT_EQ(volumes.size(), 2u);
  const CatalogVolume& x = volumes[0];
  const CatalogVolume& y = volumes[1];
  EXPECT_EQ(x.letter, 'X');
  EXPECT_FALSE(x.described);
  EXPECT_EQ(x.serial, 0xFFFFFFFFu);
  EXPECT_EQ(x.totalBytes, 4u << 20);
  EXPECT_EQ(y.letter, 'Y');
  ASSERT_TRUE(y.described);
  EXPECT_EQ(y.label, "FILEVOL");
  EXPECT_EQ(y.fileSystem, "vfat");
  EXPECT_EQ(y.driveType, kDriveFixed);
  EXPECT_EQ(y.totalBytes, 8u << 20);
  EXPECT_EQ(y.disk, -1);
  EXPECT_EQ(y.mount, MountState::kUnknown);

  // The tests' device tree is empty: the file is the only disk, under its
  // own number, and the numbers below it are counted without a disk.
  EXPECT_EQ(Os().Catalog().DiskCount(), 10);
  CatalogDisk d = Os().Catalog().Disk(9);
  EXPECT_EQ(d.model, "File disk.img");
  ASSERT_TRUE(d.measured);
  EXPECT_EQ(d.size, 4u << 20);
  CatalogDisk none = Os().Catalog().Disk(3);
  EXPECT_EQ(none.model, "");
  EXPECT_FALSE(none.measured);
}

TEST(LinuxCatalog, AFileSwappedUnderItsNameIsNotMeasured) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string diskFile = dir / "disk.img";
  const std::string other = dir / "other.img";
  ASSERT_TRUE(RunCommand("truncate -s 4M " + diskFile));
  ASSERT_TRUE(RunCommand("truncate -s 6M " + other));
  ScopedLinuxPlatform os;
  std::string error;
  ASSERT_TRUE(DeviceTable::Instance().Map("PhysicalDrive0", diskFile, &error)) << error;
  ASSERT_TRUE(Os().Catalog().Disk(0).measured);
  // Another file under the mapped name is not the disk that was named.
  ASSERT_EQ(std::rename(other.c_str(), diskFile.c_str()), 0);
  EXPECT_FALSE(Os().Catalog().Disk(0).measured);
  ASSERT_EQ(unlink(diskFile.c_str()), 0);
  EXPECT_FALSE(Os().Catalog().Disk(0).measured);
}

}  // namespace
}  // namespace bv
