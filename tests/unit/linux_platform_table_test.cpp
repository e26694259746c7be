#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "platform/Platform.h"
#include "platform/NativePlatform.h"
#include "platform/linux/DeviceTable.h"
#include "tests/unit/linux_platform_support.h"

namespace bv {
namespace {

using linux_test::ScopedLinuxPlatform;
using linux_test::TempDir;

// A tree laid out like /sys/block, with only the files the table reads.
class FakeSysBlock {
 public:
  explicit FakeSysBlock(const TempDir& dir) : root_(dir / "block") { mkdir(root_.c_str(), 0755); }
  const std::string& root() const { return root_; }

  void Disk(const std::string& name, unsigned major, unsigned minor, std::uint64_t sectors,
            bool removable = false) {
    std::string d = root_ + "/" + name;
    mkdir(d.c_str(), 0755);
    Put(d + "/dev", std::to_string(major) + ":" + std::to_string(minor));
    Put(d + "/size", std::to_string(sectors));
    Put(d + "/removable", removable ? "1" : "0");
  }
  void Partition(const std::string& disk, const std::string& name, unsigned number,
                 unsigned major, unsigned minor) {
    std::string d = root_ + "/" + disk + "/" + name;
    mkdir(d.c_str(), 0755);
    Put(d + "/dev", std::to_string(major) + ":" + std::to_string(minor));
    Put(d + "/partition", std::to_string(number));
    Put(d + "/size", "100");
  }
  void Backing(const std::string& loop) {
    std::string d = root_ + "/" + loop + "/loop";
    mkdir(d.c_str(), 0755);
    Put(d + "/backing_file", "/somewhere/disk.img");
  }
  void Hidden(const std::string& name) { Put(root_ + "/" + name + "/hidden", "1"); }
  void ReadOnly(const std::string& name, bool ro) {
    Put(root_ + "/" + name + "/ro", ro ? "1" : "0");
  }

 private:
  static void Put(const std::string& path, const std::string& text) {
    linux_test::WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  std::string root_;
};

// Disks in natural name order, skipped kinds left out, letters in disk then
// partition order.
class DeviceTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    FakeSysBlock sys(dir);
    sys.Disk("vdb", 253, 16, 2048);
    sys.Partition("vdb", "vdb2", 2, 253, 18);
    sys.Partition("vdb", "vdb1", 1, 253, 17);
    sys.Disk("vda", 253, 0, 4096);
    sys.Partition("vda", "vda1", 1, 253, 1);
    sys.Disk("loop10", 7, 10, 100);
    sys.Backing("loop10");
    sys.Partition("loop10", "loop10p1", 1, 259, 0);
    sys.Disk("loop2", 7, 2, 100);
    sys.Backing("loop2");
    sys.Disk("loop0", 7, 0, 0);          // no backing file
    sys.Disk("loop3", 7, 3, 100);        // unbound although sized
    sys.Disk("ram0", 1, 0, 8192);
    sys.Disk("zram0", 252, 0, 8192);
    sys.Disk("sr0", 11, 0, 0, true);     // a reader with no medium stays
    sys.Disk("sdz", 8, 400, 0);          // empty and fixed: left out
    sys.Disk("nvme0c0n1", 259, 9, 1000);  // a hidden path of a multipath disk
    sys.Hidden("nvme0c0n1");
    table.reset(new DeviceTable(sys.root(), "/devfake"));
  }
  TempDir dir;
  std::unique_ptr<DeviceTable> table;
};

// Loop devices come after the machine's own disks, so attaching one never
// renumbers a real disk.
TEST_F(DeviceTableTest, DisksAreNumberedInNaturalNameOrderLoopsLastSkippingUnusableOnes) {
  auto disks = table->Disks();
  std::vector<std::string> names;
  for (const DeviceEntry* d : disks) names.push_back(d->name + "=" + d->path);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "PhysicalDrive0=/devfake/sr0", "PhysicalDrive1=/devfake/vda",
                       "PhysicalDrive2=/devfake/vdb", "PhysicalDrive3=/devfake/loop2",
                       "PhysicalDrive4=/devfake/loop10"}));
  EXPECT_EQ(disks[1]->device, makedev(253, 0));
  EXPECT_TRUE(disks[0]->removable);
}

TEST_F(DeviceTableTest, PartitionsTakeLettersFromCInDiskThenPartitionOrder) {
  struct Want { char letter; const char* path; int disk; unsigned number; } want[] = {
      {'C', "/devfake/vda1", 1, 1},
      {'D', "/devfake/vdb1", 2, 1},
      {'E', "/devfake/vdb2", 2, 2},
      {'F', "/devfake/loop10p1", 4, 1},
  };
  auto volumes = table->Volumes();
  ASSERT_EQ(volumes.size(), 4u);
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    EXPECT_EQ(volumes[i]->letter, want[i].letter);
    EXPECT_EQ(volumes[i]->name, std::string(1, want[i].letter) + ":");
    EXPECT_EQ(volumes[i]->path, want[i].path);
    EXPECT_EQ(volumes[i]->diskNumber, want[i].disk);
    EXPECT_EQ(volumes[i]->partitionNumber, want[i].number);
  }
  EXPECT_EQ(table->FindByName("\\\\.\\f:"), volumes[3]);
  EXPECT_EQ(table->FindByDevice(makedev(253, 17)), volumes[1]);
  EXPECT_EQ(table->FindByName("Harddisk0"), nullptr);
}

TEST_F(DeviceTableTest, MappingsReplaceAndAddEntriesAndRelinkVolumes) {
  std::string image = dir / "disk.img";
  linux_test::WriteBytes(image, std::vector<std::uint8_t>(4096, 7));
  std::string error;
  // Disk 1 becomes a file: its partition C: no longer lies on a listed disk.
  ASSERT_TRUE(table->Map("\\\\.\\physicaldrive1", image, &error)) << error;
  ASSERT_TRUE(table->Map("e:", image, &error)) << error;
  ASSERT_TRUE(table->Map("PhysicalDrive7", image, &error)) << error;
  ASSERT_TRUE(table->Map("p:", image, &error)) << error;  // a letter, though it starts with P
  ASSERT_TRUE(table->Map("PhysicalDrive7", "/dev/null", &error) == false);

  const DeviceEntry* d1 = table->FindByName("PhysicalDrive1");
  ASSERT_NE(d1, nullptr);
  EXPECT_TRUE(d1->isFile && d1->isDisk && d1->mapped);
  EXPECT_EQ(d1->diskNumber, 1);
  EXPECT_EQ(d1->path, image);
  EXPECT_EQ(table->FindByName("C:")->diskNumber, -1);
  const DeviceEntry* e = table->FindByName("E:");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->isFile);
  EXPECT_EQ(e->letter, 'E');
  EXPECT_EQ(e->diskNumber, -1);
  const DeviceEntry* p = table->FindByName("P:");
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->isDisk);
  EXPECT_EQ(p->letter, 'P');
  EXPECT_EQ(table->Disks().size(), 6u);
  EXPECT_EQ(table->Volumes().size(), 5u);  // E: replaced, not doubled; P: added

  struct stat st;
  ASSERT_EQ(stat(image.c_str(), &st), 0);
  const DeviceEntry* byFile = table->FindByFile(st.st_dev, st.st_ino);
  ASSERT_NE(byFile, nullptr);
  EXPECT_TRUE(byFile->mapped);

  // A later mapping of the same name replaces the earlier one.
  std::string other = dir / "other.img";
  linux_test::WriteBytes(other, std::vector<std::uint8_t>(512, 1));
  ASSERT_TRUE(table->Map("E:", other, &error));
  EXPECT_EQ(table->FindByName("E:")->path, other);
  EXPECT_EQ(table->Volumes().size(), 5u);
}

TEST_F(DeviceTableTest, MapRefusesBadNamesAndUnusablePaths) {
  std::string image = dir / "disk.img";
  linux_test::WriteBytes(image, std::vector<std::uint8_t>(512, 0));
  struct Case { const char* name; std::string path; } cases[] = {
      {"Harddisk1", image}, {"E", image},           {"EE:", image},
      {"1:", image},        {"PhysicalDrive", image}, {"PhysicalDrive01", image},
      {"E:", dir / "missing.img"}, {"E:", "/dev/null"}, {"E:", dir.path()},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(table->Map(c.name, c.path, &error)) << c.name << " " << c.path;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

// What a loop device (or a disk beside the loops) must be for the table to
// list it, and that one left out does not use up a disk number or a letter:
// the subject sits between vda (PhysicalDrive0, C:) and loop9.
TEST(DeviceTableLeftOut, LoopDevicesThatAreUnboundOrReadOnlyTakeNoNumber) {
  enum Ro { kNoFile, kWritable, kReadOnly };
  struct Case {
    const char* subject;
    bool backing;
    Ro ro;
    bool listed;
    const char* note;  // null: no note
  } cases[] = {
      {"loop1", true, kNoFile, true, nullptr},
      {"loop1", true, kWritable, true, nullptr},
      {"loop1", true, kReadOnly, false, "loop1: read-only loop device, not listed"},
      {"loop1", false, kWritable, false, nullptr},
      {"loop1", false, kReadOnly, false, nullptr},  // unbound says enough
      // A write-protected disk of the machine is still there to be read.
      {"vdb", false, kReadOnly, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subject) + " backing=" + std::to_string(c.backing) +
                 " ro=" + std::to_string(c.ro));
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    FakeSysBlock sys(dir);
    sys.Disk("vda", 253, 0, 4096);
    sys.Partition("vda", "vda1", 1, 253, 1);
    const std::string s = c.subject;
    sys.Disk(s, 7, 1, 100);
    sys.Partition(s, s + "p1", 1, 259, 1);
    if (c.backing) sys.Backing(s);
    if (c.ro != kNoFile) sys.ReadOnly(s, c.ro == kReadOnly);
    sys.Disk("loop9", 7, 9, 100);
    sys.Backing("loop9");
    sys.Partition("loop9", "loop9p1", 1, 259, 9);

    DeviceTable table(sys.root(), "/devfake");
    std::vector<std::string> disks, volumes;
    for (const DeviceEntry* d : table.Disks()) disks.push_back(d->name + "=" + d->path);
    for (const DeviceEntry* v : table.Volumes()) volumes.push_back(v->name + "=" + v->path);
    if (c.listed) {
      EXPECT_EQ(disks, (std::vector<std::string>{"PhysicalDrive0=/devfake/vda",
                                                 "PhysicalDrive1=/devfake/" + s,
                                                 "PhysicalDrive2=/devfake/loop9"}));
      EXPECT_EQ(volumes, (std::vector<std::string>{"C:=/devfake/vda1", "D:=/devfake/" + s + "p1",
                                                   "E:=/devfake/loop9p1"}));
    } else {
      EXPECT_EQ(disks, (std::vector<std::string>{"PhysicalDrive0=/devfake/vda",
                                                 "PhysicalDrive1=/devfake/loop9"}));
      EXPECT_EQ(volumes,
                (std::vector<std::string>{"C:=/devfake/vda1", "D:=/devfake/loop9p1"}));
      EXPECT_EQ(table.FindByDevice(makedev(7, 1)), nullptr);
      EXPECT_EQ(table.FindByDevice(makedev(259, 1)), nullptr);
    }
    EXPECT_EQ(table.LeftOut(),
              c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{});
  }
}

// Only PhysicalDrive0..29 can be selected, so the 31st disk and later ones
// are left out with their partitions; loop devices left out earlier do not
// count towards the thirty.
TEST(DeviceTableLeftOut, DisksBeyondTheThirtiethAreLeftOutWithTheirPartitions) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  FakeSysBlock sys(dir);
  sys.Disk("vda", 253, 0, 4096);
  sys.Partition("vda", "vda1", 1, 253, 1);
  // loop0..loop34: loop5 is read-only, loop6 unbound; the rest are bound, so
  // loopK is disk K-1 from loop7 on and loop30 is the last one numbered.
  for (unsigned k = 0; k <= 34; ++k) {
    const std::string name = "loop" + std::to_string(k);
    sys.Disk(name, 7, k, 100);
    if (k != 6) sys.Backing(name);
    if (k == 5) sys.ReadOnly(name, true);
    if (k == 5 || k == 30 || k == 31 || k == 34)
      sys.Partition(name, name + "p1", 1, 259, k);
  }
  DeviceTable table(sys.root(), "/devfake");
  table.Refresh();  // a second build starts its notes afresh

  auto disks = table.Disks();
  ASSERT_EQ(disks.size(), 30u);
  for (int n = 0; n < 30; ++n) {
    EXPECT_EQ(disks[n]->diskNumber, n);
    EXPECT_EQ(disks[n]->name, "PhysicalDrive" + std::to_string(n));
  }
  EXPECT_EQ(disks[5]->path, "/devfake/loop4");
  EXPECT_EQ(disks[6]->path, "/devfake/loop7");
  EXPECT_EQ(disks[29]->path, "/devfake/loop30");
  EXPECT_EQ(table.FindByName("PhysicalDrive30"), nullptr);
  for (unsigned k : {5u, 6u, 31u, 32u, 34u}) {
    EXPECT_EQ(table.FindByDevice(makedev(7, k)), nullptr) << "loop" << k;
  }

  auto volumes = table.Volumes();
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0]->path, "/devfake/vda1");
  EXPECT_EQ(volumes[1]->name, "D:");
  EXPECT_EQ(volumes[1]->path, "/devfake/loop30p1");
  EXPECT_EQ(volumes[1]->diskNumber, 29);

  EXPECT_EQ(table.LeftOut(), (std::vector<std::string>{
                                 "loop5: read-only loop device, not listed",
                                 "loop31: more than 30 disks, not listed",
                                 "loop32: more than 30 disks, not listed",
                                 "loop33: more than 30 disks, not listed",
                                 "loop34: more than 30 disks, not listed",
                             }));
}

TEST(DeviceTableLeftOut, PartitionsBeyondZAreNoted) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  FakeSysBlock sys(dir);
  sys.Disk("vda", 253, 0, 1 << 20);
  for (unsigned p = 1; p <= 26; ++p)
    sys.Partition("vda", "vda" + std::to_string(p), p, 253, p);
  DeviceTable table(sys.root(), "/devfake");
  auto volumes = table.Volumes();
  ASSERT_EQ(volumes.size(), 24u);
  EXPECT_EQ(volumes.back()->name, "Z:");
  EXPECT_EQ(volumes.back()->path, "/devfake/vda24");
  EXPECT_EQ(table.LeftOut(), (std::vector<std::string>{
                                 "vda25: no drive letter left after Z:, not listed",
                                 "vda26: no drive letter left after Z:, not listed",
                             }));
}

// A disk number of 30 or more would be read as a drive letter, so such a
// mapping is refused, whatever the path, and says why.
TEST_F(DeviceTableTest, MapRefusesDiskNumbersFromThirtyOn) {
  std::string image = dir / "disk.img";
  linux_test::WriteBytes(image, std::vector<std::uint8_t>(512, 0));
  struct Case { const char* name; const char* reason; } cases[] = {
      {"PhysicalDrive29", nullptr},
      {"PhysicalDrive30", "disk numbers go from 0 to 29: PhysicalDrive30"},
      {"\\\\.\\physicaldrive31", "disk numbers go from 0 to 29: PhysicalDrive31"},
      {"PhysicalDrive100", "disk numbers go from 0 to 29: PhysicalDrive100"},
      {"PhysicalDrive999999999", "disk numbers go from 0 to 29: PhysicalDrive999999999"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(table->Map(c.name, image, &error), c.reason == nullptr) << c.name;
    EXPECT_EQ(error, c.reason ? c.reason : "") << c.name;
    std::string canonical, reason;
    EXPECT_EQ(CanonicalDeviceName(c.name, &canonical, &reason), c.reason == nullptr) << c.name;
    EXPECT_EQ(reason, c.reason ? c.reason : "") << c.name;
  }
  EXPECT_EQ(table->FindByName("PhysicalDrive29")->path, image);
  EXPECT_EQ(table->Disks().size(), 6u);
}

TEST(DeviceNames, Win32DevicePathsAndCanonicalNames) {
  struct PathCase { const char* path; bool device; const char* name; } paths[] = {
      {"\\\\.\\PhysicalDrive1", true, "PhysicalDrive1"},
      {"\\\\.\\E:", true, "E:"},
      {"\\\\.\\Harddisk0", true, "Harddisk0"},
      {"/tmp/image.bvf", false, ""},
      {"C:\\image.bvf", false, ""},
      {"\\\\?\\C:\\x", false, ""},
      {"\\\\.", false, ""},
  };
  for (const PathCase& c : paths) {
    std::string name;
    EXPECT_EQ(DeviceNameFromPath(c.path, &name), c.device) << c.path;
    if (c.device) {
      EXPECT_EQ(name, c.name);
    }
  }
  struct NameCase { const char* name; const char* canonical; } names[] = {
      {"PhysicalDrive0", "PhysicalDrive0"}, {"\\\\.\\PHYSICALDRIVE12", "PhysicalDrive12"},
      {"physicaldrive3", "PhysicalDrive3"}, {"e:", "E:"}, {"\\\\.\\z:", "Z:"},
      {"PhysicalDrive03", nullptr}, {"PhysicalDriveX", nullptr}, {"Harddisk1", nullptr},
      {"E:\\", nullptr}, {"", nullptr}, {"PhysicalDrive29", "PhysicalDrive29"},
      {"PhysicalDrive30", nullptr},
  };
  for (const NameCase& c : names) {
    std::string canonical;
    EXPECT_EQ(CanonicalDeviceName(c.name, &canonical), c.canonical != nullptr) << c.name;
    if (c.canonical) {
      EXPECT_EQ(canonical, c.canonical);
    }
  }
}

TEST(NativePlatform, MappedNamesDescribeTheirPathAndBadMappingsSayWhy) {
  ScopedLinuxPlatform os;
  TempDir dir;
  std::string image = dir / "d.img";
  linux_test::WriteBytes(image, std::vector<std::uint8_t>(1024, 0));
  char error[200] = "";
  ASSERT_TRUE(MapNativeDevice("PhysicalDrive21", image.c_str(), error, sizeof error)) << error;
  char path[300] = "";
  ASSERT_TRUE(DescribeNativeDevice("\\\\.\\physicaldrive21", path, sizeof path));
  EXPECT_EQ(image, path);
  EXPECT_FALSE(DescribeNativeDevice("Harddisk21", path, sizeof path));
  EXPECT_FALSE(MapNativeDevice("Q", image.c_str(), error, sizeof error));
  EXPECT_NE(std::string(error).find("Q"), std::string::npos);
}

TEST(NativePlatform, DiskNumbersFromThirtyOnAreRefusedAndTheTableNotesReachTheFrontEnd) {
  ScopedLinuxPlatform os;
  TempDir dir;
  std::string image = dir / "d.img";
  linux_test::WriteBytes(image, std::vector<std::uint8_t>(1024, 0));
  char error[200] = "";
  EXPECT_FALSE(MapNativeDevice("PhysicalDrive30", image.c_str(), error, sizeof error));
  EXPECT_STREQ(error, "disk numbers go from 0 to 29: PhysicalDrive30");
  EXPECT_EQ(NativeDeviceNotes(), DeviceTable::Instance().LeftOut());
}

}  // namespace
}  // namespace bv
