// The Linux volume and registry queries on real devices and image files.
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
#include "device/DeviceAccess.h"
#include "inventory/DriveListBuild.h"
#include "inventory/FieldSplit.h"
#include "inventory/Selection.h"
#include "platform/linux/DeviceTable.h"
#include "platform/linux/LinuxErrors.h"
#include "platform/linux/LinuxVolumes.h"
#include "tests/unit/linux_platform_support.h"

namespace bv {
namespace {

using linux_test::LoopDevice;
using linux_test::RunCommand;
using linux_test::ScopedLinuxPlatform;
using linux_test::TempDir;

// The probe reads the device itself (-p) and not blkid's cache, so a label written by mkfs a
// moment ago is seen. It serves as the independent answer the platform calls are compared with.
std::string Blkid(const std::string& device, const char* tag) {
  std::string out;
  RunCommand("blkid -p -o value -s " + std::string(tag) + " " + device, &out);
  return out;
}

// Gives the size in bytes as the kernel reports it. Output without a leading number yields 0, so a
// failed command shows up as a size mismatch in the caller.
std::uint64_t BlockdevSize(const std::string& device) {
  std::string out;
  RunCommand("blockdev --getsize64 " + device, &out);
  return std::strtoull(out.c_str(), nullptr, 10);
}

// stat follows symbolic links, so a link to a block device counts too; a path that does not exist
// yet is simply false, which lets PartitionsAppear poll with it.
bool IsBlock(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// Waits for the partition nodes, scanning with partx where the kernel did not.
bool PartitionsAppear(const std::string& loop, int count) {
  // Sixty tries with a 50 ms pause give the nodes about three seconds. A try counts only if p1 up
  // to p<count> are all present at once.
  for (int i = 0; i < 60; ++i) {
    bool all = true;
    for (int p = 1; p <= count; ++p) all = all && IsBlock(loop + "p" + std::to_string(p));
    if (all) return true;
    // Runs once, after five pauses or about 250 ms, so that a kernel which scans by itself gets
    // the chance to do so first.
    if (i == 5) RunCommand("partx -a " + loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Volumes are searched before disks, and a path in neither gives null. It sees only what the table
// holds at the moment, so the tests call Refresh after the devices are set up and before they look
// here.
const DeviceEntry* EntryWithPath(const std::string& path) {
  for (const DeviceEntry* v : DeviceTable::Instance().Volumes())
    if (v->path == path) return v;
  for (const DeviceEntry* d : DeviceTable::Instance().Disks())
    if (d->path == path) return d;
  return nullptr;
}

// Builds "C:\" from the letter C. Callers check first that the letter is not 0: a NUL in front
// would make c_str() read as an empty root.
std::string Root(const DeviceEntry& e) { return std::string(1, e.letter) + ":\\"; }

struct Volume {
  std::string label, fsName;
  std::uint32_t serial = 0, flags = 0;
  bool ok = false;
};

// The buffers start uninitialised, so label and file system name are copied only after a
// successful call; on failure both strings stay empty and ok is false.
Volume Query(const std::string& root) {
  Volume v;
  char label[260], fs[260];
  std::uint32_t maxComponent = 0;
  v.ok = LinuxGetVolumeInformation(root.c_str(), label, sizeof label, &v.serial, &maxComponent,
                                   &v.flags, fs, sizeof fs);
  if (v.ok) {
    v.label = label;
    v.fsName = fs;
  }
  return v;
}

// Disk values are named by their plain decimal number, so disk 9 is read from the value "9". A
// missing key, a missing value or a type other than a string all come back as "".
std::string InstanceOf(int disk) {
  RegistryKey key = 0;
  if (LinuxRegOpenKeyEx(kHkeyLocalMachine, kDiskEnumKey, kKeyRead, &key) != kRegOk) return "";
  char text[1024] = {0};
  // One byte is held back from the zeroed buffer, so the text stays NUL-terminated even if the
  // value fills all the room offered.
  std::uint32_t size = sizeof text - 1;
  std::uint32_t type = 0;
  long rc = LinuxRegQueryValueEx(key, std::to_string(disk).c_str(), &type, text, &size);
  LinuxRegCloseKey(key);
  return rc == kRegOk && type == kRegSz ? text : "";
}

// Unmounts on every way out of a test, including a skip or a failed ASSERT, both of which return
// early.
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
  // The script makes a DOS table with a 24 MiB Linux partition and gives the rest of the 64 MiB to
  // a second one of type c (FAT32 with LBA).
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
  // Refreshed only now, when the nodes exist and both file systems have been written.
  DeviceTable::Instance().Refresh();
  const DeviceEntry* ext = EntryWithPath(p1);
  const DeviceEntry* fat = EntryWithPath(p2);
  const DeviceEntry* disk = EntryWithPath(loop.path());
  ASSERT_NE(disk, nullptr);
  if (!ext || !fat || !ext->letter || !fat->letter) GTEST_SKIP() << "no letters left";
  std::string extRoot = Root(*ext), fatRoot = Root(*fat);

  // Drive strings: the lettered volumes in letter order, double-NUL ended.
  char strings[260];
  std::uint32_t n = LinuxGetLogicalDriveStrings(sizeof strings, strings);
  ASSERT_LT(n, sizeof strings);
  std::vector<std::string> roots;
  // Walks the list string by string: each step skips the text and its NUL, and the empty string
  // after the last root ends it. The roots are copied out because the buffer is passed to a second
  // call below.
  for (const char* r = strings; *r; r += std::strlen(r) + 1) roots.push_back(r);
  EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end()));
  EXPECT_NE(std::find(roots.begin(), roots.end(), extRoot), roots.end());
  EXPECT_NE(std::find(roots.begin(), roots.end(), fatRoot), roots.end());
  // With too little room the call returns the size needed, which counts the final NUL that n
  // leaves out. Two roots of three characters each give n = 8 and a need of 9.
  EXPECT_EQ(LinuxGetLogicalDriveStrings(2, strings), n + 1);

  struct Case {
    std::string device, root, label;
  } cases[] = {{p1, extRoot, "BvExtLabel"}, {p2, fatRoot, "BVFATLABEL"}};
  for (const Case& c : cases) {
    Volume v = Query(c.root);
    ASSERT_TRUE(v.ok) << c.root;
    EXPECT_EQ(v.label, Blkid(c.device, "LABEL"));
    EXPECT_EQ(v.label, c.label);
    EXPECT_EQ(v.fsName, Blkid(c.device, "TYPE"));
    EXPECT_EQ(LinuxGetDriveType(c.root.c_str()), kDriveFixed);
    // avail starts at 1, so the 0 expected below has to come from the call.
    std::uint64_t avail = 1, total = 0, free = 1;
    ASSERT_TRUE(LinuxGetDiskFreeSpaceEx(c.root.c_str(), &avail, &total, &free));
    EXPECT_EQ(total, BlockdevSize(c.device)) << "an unmounted volume reports its size";
    EXPECT_EQ(avail, 0u);
  }
  // vfat's volume id is the serial itself: "ABCD-1234" is 0xABCD1234.
  std::string fatId = Blkid(p2, "UUID");
  fatId.erase(std::remove(fatId.begin(), fatId.end(), '-'), fatId.end());
  EXPECT_EQ(Query(fatRoot).serial, std::strtoul(fatId.c_str(), nullptr, 16));
  // ext4 has none of its own: the low 32 bits of its UUID (its last 8 digits).
  std::string extId = Blkid(p1, "UUID");
  // A UUID ending in "1234567890ab" gives "567890ab", hence the serial 0x567890AB.
  EXPECT_EQ(Query(extRoot).serial, std::strtoul(extId.substr(extId.size() - 8).c_str(), nullptr, 16));

  // The disk enumeration names the loop disk so that the cut gives its model.
  char model[128], revision[64];
  CutDeviceInstance(InstanceOf(disk->diskNumber).c_str(), model, sizeof model, revision,
                    sizeof revision);
  EXPECT_STREQ(model, "Loop bvtwo.img");
  EXPECT_STREQ(revision, "        ");

  // The whole inventory through the platform: one disk row, two volume rows.
  ASSERT_TRUE(AllocateFieldBuffers());
  State().language = kEnglish;
  const std::unique_ptr<DriveList> list = MakeDriveList();
  std::vector<std::string> rows = BuildSourceRows(*list);
  std::int64_t bytes = MeasureDisk(disk->diskNumber);
  EXPECT_LE(static_cast<std::uint64_t>(bytes), BlockdevSize(loop.path()));
  // The measured size may fall short of the device by less than one cylinder of 255 * 63 * 512 =
  // 8225280 bytes. Cut to whole cylinders, 64 MiB (67108864) becomes 8 of them, 65802240 bytes,
  // which the row below shows as 62 MB.
  EXPECT_GT(static_cast<std::uint64_t>(bytes) + 255u * 63 * 512, BlockdevSize(loop.path()));
  char diskRow[256];
  std::snprintf(diskRow, sizeof diskRow, "Komplette Disk (%i) [Loop bvtwo.img] [%i MB]",
                disk->diskNumber, static_cast<int>(bytes / 1048576));
  for (const std::string& expected :
       {std::string("Drive ") + ext->letter + ":\\  (BvExtLabel [ext4])",
        std::string("Drive ") + fat->letter + ":\\  (BVFATLABEL [vfat])", std::string(diskRow)}) {
    EXPECT_NE(std::find(rows.begin(), rows.end(), expected), rows.end()) << expected;
  }
  // The language and the field buffers live in state shared beyond this test, so it is put back
  // for the tests that follow.
  ResetState();
}

TEST(LoopVolumes, MountedVolumeReportsTheFreeSpaceOfItsFileSystem) {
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
  // Declared after loop and dir, so it is destroyed before them: the file system is unmounted
  // before the loop device is detached and the folder goes.
  UnmountAtEnd unmount(mnt);

  ScopedLinuxPlatform os;
  DeviceTable::Instance().Refresh();
  const DeviceEntry* v = EntryWithPath(p1);
  if (!v || !v->letter) GTEST_SKIP() << "no letter left";
  std::string root = Root(*v);
  std::string stat;
  // Block size, total blocks, blocks open to ordinary users and free blocks, in that order. The
  // last two are kept apart because ext4 reserves some blocks for root.
  ASSERT_TRUE(RunCommand("stat -f -c '%S %b %a %f' " + mnt, &stat));
  unsigned long long unit = 0, blocks = 0, avail = 0, freeBlocks = 0;
  ASSERT_EQ(std::sscanf(stat.c_str(), "%llu %llu %llu %llu", &unit, &blocks, &avail, &freeBlocks),
            4);
  std::uint64_t freeAvailable = 0, totalBytes = 0, totalFree = 0;
  ASSERT_TRUE(LinuxGetDiskFreeSpaceEx(root.c_str(), &freeAvailable, &totalBytes, &totalFree));
  EXPECT_EQ(totalBytes, blocks * unit);
  EXPECT_EQ(freeAvailable, avail * unit);
  EXPECT_EQ(totalFree, freeBlocks * unit);
  // ext4 keeps part of the partition for its own structures, so a total equal to the partition
  // size would mean the unmounted answer was given.
  EXPECT_LT(totalBytes, BlockdevSize(p1));
  std::uint32_t spc = 0, bps = 0, freeClusters = 0, clusters = 0;
  ASSERT_TRUE(LinuxGetDiskFreeSpace(root.c_str(), &spc, &bps, &freeClusters, &clusters));
  // Only the product is fixed: how a block is split into sectors per cluster and bytes per sector
  // is left open.
  EXPECT_EQ(static_cast<std::uint64_t>(spc) * bps, unit);
  EXPECT_EQ(clusters, blocks);
  EXPECT_EQ(Query(root).label, "Mounted");
}

// Needs neither root nor a loop device, since plain files are mapped to a drive letter and a disk
// number by hand.
TEST(LinuxVolumes, ImageFilesNamedWithDeviceAreVolumesAndDisks) {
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

  Volume v = Query("Y:\\");
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.label, "FILEVOL");
  EXPECT_EQ(v.fsName, "vfat");
  // The lower-case letter has to find the volume mapped as "Y:".
  EXPECT_EQ(LinuxGetDriveType("y:\\"), kDriveFixed);
  std::uint64_t avail = 0, total = 0, free = 0;
  ASSERT_TRUE(LinuxGetDiskFreeSpaceEx("Y:\\", &avail, &total, &free));
  EXPECT_EQ(total, 8u << 20);

  // An unformatted file is no recognised volume, as on Windows.
  ASSERT_TRUE(DeviceTable::Instance().Map("X:", diskFile, &error)) << error;
  EXPECT_FALSE(Query("X:\\").ok);
  EXPECT_EQ(LinuxLastError(), 1005u);

  RegistryKey key = 0;
  ASSERT_EQ(LinuxRegOpenKeyEx(kHkeyLocalMachine, kDiskEnumKey, kKeyRead, &key), kRegOk);
  std::uint32_t count = 0, size = sizeof count, type = 0;
  ASSERT_EQ(LinuxRegQueryValueEx(key, "Count", &type, &count, &size), kRegOk);
  EXPECT_EQ(type, kRegDword);
  // Count has to reach past the highest disk number, not tell how many disks exist: with disk 9
  // mapped, the numbers 0 to 9 make at least 10.
  EXPECT_GE(count, 10u);
  LinuxRegCloseKey(key);
  char model[128], revision[64];
  CutDeviceInstance(InstanceOf(9).c_str(), model, sizeof model, revision, sizeof revision);
  EXPECT_STREQ(model, "File disk.img");
}

TEST(LinuxVolumes, UnknownRootsAndKeysFailLikeWindows) {
  ScopedLinuxPlatform os;
  // A device-style path without a letter, a digit in the letter's place, an empty root and a null
  // one: all four must be turned down with the same error.
  struct Case { const char* root; } cases[] = {{"\\\\?\\nothing"}, {"1:\\"}, {""}, {nullptr}};
  for (const Case& c : cases) {
    EXPECT_EQ(LinuxGetDriveType(c.root), kDriveNoRootDir);
    char label[16];
    std::uint32_t serial = 0;
    EXPECT_FALSE(LinuxGetVolumeInformation(c.root, label, sizeof label, &serial, nullptr, nullptr,
                                           nullptr, 0));
    EXPECT_EQ(LinuxLastError(), kErrorPathNotFound);
  }
  RegistryKey key = 0;
  EXPECT_EQ(LinuxRegOpenKeyEx(kHkeyLocalMachine, "SYSTEM\\Other", kKeyRead, &key),
            static_cast<long>(kErrorFileNotFound));
  // Key names ignore case, so the path spelled in lower case must open too.
  ASSERT_EQ(LinuxRegOpenKeyEx(kHkeyLocalMachine, "system\\currentcontrolset\\services\\disk\\enum",
                              kKeyRead, &key),
            kRegOk);
  // Two bytes cannot hold the four-byte Count, so the call must fail and report the size needed
  // through size.
  char small[2];
  std::uint32_t size = sizeof small;
  EXPECT_EQ(LinuxRegQueryValueEx(key, "Count", nullptr, small, &size),
            static_cast<long>(kErrorMoreData));
  EXPECT_EQ(size, 4u);
  // The failed call left 4 in size, so it is set back to the buffer's real size before the next
  // one.
  size = sizeof small;
  // Value names are compared as text: "007" is not another spelling of disk 7, and the answer is a
  // missing value, not a short buffer.
  EXPECT_EQ(LinuxRegQueryValueEx(key, "007", nullptr, small, &size),
            static_cast<long>(kErrorFileNotFound));
  EXPECT_EQ(LinuxRegCloseKey(key), kRegOk);
}

}  // namespace
}  // namespace bv
