#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "device/DeviceAccess.h"
#include "platform/NativePlatform.h"
#include "platform/linux/DeviceTable.h"
#include "tests/unit/linux_platform_support.h"

namespace bv {
namespace {

using namespace emulated;  // NOLINT: the emulation's own calls

using linux_test::Pattern;
using linux_test::ReadBytes;
using linux_test::ScopedLinuxPlatform;
using linux_test::TempDir;
using linux_test::WriteBytes;

constexpr std::uint32_t kBlock = 1024000;

void MapOrFail(const char* name, const std::string& path) {
  std::string error;
  ASSERT_TRUE(DeviceTable::Instance().Map(name, path, &error)) << error;
}

TEST(LinuxTransfer, ReadAtTheEndSucceedsWithZero) {
  ScopedLinuxPlatform os;
  TempDir dir;
  WriteBytes(dir / "f.img", Pattern(4096, 3));
  Handle h = os->CreateFile((dir / "f.img").c_str(), kGenericRead, 3, kOpenExisting, 0);
  ASSERT_NE(h, kInvalidHandle);
  AlignedBuffer b(8192);
  std::uint32_t done = 99;
  ASSERT_TRUE(os->ReadFile(h, b.data(), 8192, &done));
  EXPECT_EQ(done, 4096u);
  done = 99;
  ASSERT_TRUE(os->ReadFile(h, b.data(), 8192, &done));
  EXPECT_EQ(done, 0u);
  os->CloseHandle(h);
}

TEST(LinuxCreateFile, AccessWordsLimitWhatAHandleMayDo) {
  ScopedLinuxPlatform os;
  TempDir dir;
  std::string path = dir / "f.img";
  WriteBytes(path, Pattern(4096, 5));
  char b[16];
  std::uint32_t done = 7;
  Handle control = os->CreateFile(path.c_str(), 0, 3, kOpenExisting, 0);
  ASSERT_NE(control, kInvalidHandle);
  EXPECT_FALSE(os->ReadFile(control, b, sizeof b, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(os->GetLastError(), kErrorAccessDenied);
  os->CloseHandle(control);
  Handle reader = os->CreateFile(path.c_str(), kGenericRead, 3, kOpenExisting, 0);
  EXPECT_TRUE(os->CloseHandle(reader));
  EXPECT_FALSE(os->CloseHandle(reader));
  EXPECT_EQ(os->GetLastError(), kErrorInvalidHandle);
  EXPECT_FALSE(os->ReadFile(reader, b, sizeof b, &done));
  EXPECT_EQ(os->GetLastError(), kErrorInvalidHandle);
}

// A file answers the device requests from its length with 512-byte sectors,
// whether opened by its own path or through a device name.
TEST(LinuxDeviceControl, FileAnswersGeometryPartitionAndLengthFromItsSize) {
  ScopedLinuxPlatform os;
  TempDir dir;
  const std::int64_t cylinder = 255LL * 63 * 512;
  const std::int64_t size = 3 * cylinder + 4096;  // a partial cylinder at the end
  std::string path = dir / "disk.img";
  WriteBytes(path, {});
  ASSERT_EQ(truncate(path.c_str(), size), 0);
  MapOrFail("PhysicalDrive26", path);
  MapOrFail("Q:", path);
  for (const char* name : {"\\\\.\\PhysicalDrive26", "\\\\.\\Q:", path.c_str()}) {
    Handle h = OpenForGeometryQuery(name);
    ASSERT_NE(h, kInvalidHandle) << name;
    DiskGeometry g{};
    std::uint32_t returned = 0;
    ASSERT_TRUE(os->DeviceIoControl(h, kIoctlDiskGetDriveGeometry, nullptr, 0, &g, sizeof g,
                                    &returned));
    EXPECT_EQ(returned, sizeof g);
    EXPECT_EQ(g.Cylinders, 3);
    EXPECT_EQ(g.TracksPerCylinder, 255u);
    EXPECT_EQ(g.SectorsPerTrack, 63u);
    EXPECT_EQ(g.BytesPerSector, 512u);
    PartitionInformation p{};
    p.PartitionNumber = 99;
    ASSERT_TRUE(os->DeviceIoControl(h, kIoctlDiskGetPartitionInfo, nullptr, 0, &p, sizeof p,
                                    &returned));
    EXPECT_EQ(returned, sizeof p);
    EXPECT_EQ(p.StartingOffset, 0);
    EXPECT_EQ(p.PartitionLength, size);
    EXPECT_EQ(p.PartitionNumber, 0u);
    EXPECT_EQ(QueryDeviceLength(h), size);
    std::int64_t fileSize = 0;
    EXPECT_TRUE(os->GetFileSizeEx(h, &fileSize));
    EXPECT_EQ(fileSize, size);
    // Too small an output buffer, and a request this platform does not know.
    EXPECT_FALSE(os->DeviceIoControl(h, kIoctlDiskGetDriveGeometry, nullptr, 0, &g, 23,
                                     &returned));
    EXPECT_EQ(os->GetLastError(), kErrorInsufficientBuffer);
    EXPECT_EQ(returned, 0u);
    EXPECT_FALSE(os->DeviceIoControl(h, 0x0007C088u, nullptr, 0, &g, sizeof g, &returned));
    EXPECT_EQ(os->GetLastError(), kErrorInvalidFunction);
    os->CloseHandle(h);
  }
  // The disk's size is its true length, partial cylinder included.
  EXPECT_EQ(MeasureDisk(26), size);
}

TEST(LinuxDeviceControl, LockIsGrantedToFileDevicesOnlyNotToPlainFiles) {
  ScopedLinuxPlatform os;
  TempDir dir;
  std::string path = dir / "disk.img";
  WriteBytes(path, Pattern(8192, 6));
  MapOrFail("PhysicalDrive25", path);
  Handle device = OpenForTransfer("\\\\.\\PhysicalDrive25");
  ASSERT_NE(device, kInvalidHandle);
  EXPECT_TRUE(LockVolume(device));
  // The lock holds the file: a plain open of it is refused while it lasts.
  EXPECT_EQ(os->CreateFile(path.c_str(), kGenericRead, 3, kOpenExisting, kFileAttributeNormal),
            kInvalidHandle);
  EXPECT_EQ(os->GetLastError(), kErrorSharingViolation);
  std::string other = dir / "other.img";
  WriteBytes(other, Pattern(4096, 6));
  Handle plain = os->CreateFile(other.c_str(), kGenericRead | kGenericWrite, 3, kOpenExisting,
                                kFileAttributeNormal);
  ASSERT_NE(plain, kInvalidHandle);
  EXPECT_FALSE(LockVolume(plain));
  EXPECT_EQ(os->GetLastError(), kErrorInvalidFunction);
  os->CloseHandle(plain);
  os->CloseHandle(device);
}

TEST(LinuxLocation, FilesBehindMappedDevicesReportThatDevice) {
  ScopedLinuxPlatform os;
  TempDir dir;
  std::string disk = dir / "disk.img", volume = dir / "vol.img";
  WriteBytes(disk, Pattern(4096, 7));
  WriteBytes(volume, Pattern(4096, 8));
  MapOrFail("PhysicalDrive24", disk);
  MapOrFail("R:", volume);
  PathLocation where{'?', 99};
  ASSERT_TRUE(os->QueryPathLocation(disk.c_str(), &where));
  EXPECT_EQ(where.letter, 0);
  EXPECT_EQ(where.disk, 24);
  ASSERT_TRUE(os->QueryPathLocation(volume.c_str(), &where));
  EXPECT_EQ(where.letter, 'R');
  EXPECT_EQ(where.disk, -1);
  EXPECT_EQ(os->QueryDiskOfVolume('R'), -1);
  EXPECT_EQ(os->QueryDiskOfVolume('['), -1);
  // The image on the very file that stands for the disk lies on that disk.
  EXPECT_TRUE(PathLiesOnDevice(disk.c_str(), 24));
  EXPECT_FALSE(PathLiesOnDevice(volume.c_str(), 24));
  EXPECT_FALSE(os->QueryPathLocation((dir / "no/such/file").c_str(), &where));
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

// The log opens a plain file of its owner's, from its start, owner-only;
// a link, a pipe, a directory or one of the job's files is refused with a
// reason, never opened.
TEST(LinuxNewFiles, TheLogOpensOnlyASafePlainFile) {
  ScopedLinuxPlatform os;
  TempDir dir("/tmp");
  ASSERT_TRUE(dir.ok());
  WriteBytes(dir / "victim", {7});
  WriteBytes(dir / "old.log", {'o', 'l', 'd'});
  WriteBytes(dir / "image.bvf", {'B', 'V'});
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link.log").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
  ASSERT_EQ(::link((dir / "victim").c_str(), (dir / "hard.log").c_str()), 0);
  const std::vector<std::string> avoid{dir / "image.bvf"};
  struct Case {
    std::string path;
    bool opens;
  } cases[] = {
      {dir / "new.log", true},
      {dir / "old.log", true},
      {dir / "link.log", false},
      {dir / "fifo.log", false},
      {dir / "hard.log", false},
      {dir.path(), false},
      {dir / "image.bvf", false},
  };
  for (const Case& c : cases) {
    char why[256] = "";
    std::FILE* f = os->OpenLogStream(c.path.c_str(), avoid, why, sizeof why);
    EXPECT_EQ(f != nullptr, c.opens) << c.path << ": " << why;
    if (!c.opens) EXPECT_NE(why[0], '\0') << c.path;
    if (f) {
      std::fputs("line\n", f);
      std::fclose(f);
      struct stat st;
      ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.path;
      EXPECT_EQ(ReadBytes(c.path), (std::vector<std::uint8_t>{'l', 'i', 'n', 'e', '\n'}));
    }
  }
  EXPECT_EQ(ReadBytes(dir / "victim"), std::vector<std::uint8_t>{7});
  EXPECT_EQ(ReadBytes(dir / "image.bvf"), (std::vector<std::uint8_t>{'B', 'V'}));
}

}  // namespace
}  // namespace bv
