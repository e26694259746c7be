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

// Reads a device through a transfer handle in the copy's block size and
// writes every block to another, as the copy does; both are files mapped as
// disks. /dev/shm may refuse O_DIRECT and is then served buffered; /tmp and
// /work take the direct path.
class TransferRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(TransferRoundTrip, TransferProfileMovesEveryByte) {
  ScopedLinuxPlatform os;
  TempDir dir(GetParam());
  if (!dir.ok()) GTEST_SKIP() << "no temporary directory under " << GetParam();
  // Not a multiple of the block: the last read is short.
  const std::size_t size = 3 * kBlock + 7 * 4096;
  std::vector<std::uint8_t> source = Pattern(size, 1);
  WriteBytes(dir / "src.img", source);
  WriteBytes(dir / "dst.img", std::vector<std::uint8_t>(size, 0));
  MapOrFail("PhysicalDrive28", dir / "src.img");
  MapOrFail("PhysicalDrive27", dir / "dst.img");

  Handle src = OpenForTransfer("\\\\.\\PhysicalDrive28");
  Handle dst = OpenForTransfer("\\\\.\\PhysicalDrive27");
  ASSERT_NE(src, kInvalidHandle);
  ASSERT_NE(dst, kInvalidHandle);
  EXPECT_TRUE(LockForTransfer(src));  // a file standing for a device is granted
  AlignedBuffer buffer(kBlock);
  std::uint64_t total = 0;
  for (;;) {
    std::uint32_t got = 0, put = 0;
    os->SetLastError(0);
    ASSERT_TRUE(os->ReadFile(src, buffer.data(), kBlock, &got));
    EXPECT_EQ(os->GetLastError(), 0u);
    if (got == 0) break;
    EXPECT_EQ(got, std::min<std::uint64_t>(kBlock, size - total));
    ASSERT_TRUE(os->WriteFile(dst, buffer.data(), got, &put));
    ASSERT_EQ(put, got);
    total += got;
  }
  EXPECT_EQ(total, size);
  EXPECT_TRUE(os->CloseHandle(src));
  EXPECT_TRUE(os->CloseHandle(dst));
  EXPECT_TRUE(ReadBytes(dir / "dst.img") == source);
}

INSTANTIATE_TEST_SUITE_P(Filesystems, TransferRoundTrip,
                         ::testing::Values("/dev/shm", "/tmp", "/work"));

TEST(LinuxTransfer, UnalignedTransfersOnADirectHandleStillWork) {
  ScopedLinuxPlatform os;
  TempDir dir("/tmp");
  std::vector<std::uint8_t> bytes = Pattern(3 * 4096, 2);
  WriteBytes(dir / "f.img", bytes);
  Handle h = os->CreateFile((dir / "f.img").c_str(), kGenericRead | kGenericWrite, 3,
                            kOpenExisting, kTransferFlags);
  ASSERT_NE(h, kInvalidHandle);
  std::vector<std::uint8_t> got(5000);
  std::uint32_t done = 0;
  // An odd length into an odd address, then an aligned read from the odd
  // position that leaves.
  ASSERT_TRUE(os->ReadFile(h, got.data() + 1, 1000, &done));
  EXPECT_EQ(done, 1000u);
  EXPECT_EQ(0, std::memcmp(got.data() + 1, bytes.data(), 1000));
  AlignedBuffer aligned(4096);
  ASSERT_TRUE(os->ReadFile(h, aligned.data(), 4096, &done));
  EXPECT_EQ(done, 4096u);
  EXPECT_EQ(0, std::memcmp(aligned.data(), bytes.data() + 1000, 4096));
  const char tail[] = "tail";
  ASSERT_TRUE(os->WriteFile(h, tail, 4, &done));
  EXPECT_EQ(done, 4u);
  os->CloseHandle(h);
  std::vector<std::uint8_t> after = ReadBytes(dir / "f.img");
  EXPECT_EQ(0, std::memcmp(after.data() + 5096, "tail", 4));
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

// A file standing in for a disk is a device of fixed size: a write past its
// end moves what fits and reports "disk full"; it never grows the file.
TEST(LinuxTransfer, FileMappedAsADeviceDoesNotGrow) {
  ScopedLinuxPlatform os;
  TempDir dir;
  WriteBytes(dir / "small.img", std::vector<std::uint8_t>(8192, 0));
  MapOrFail("PhysicalDrive7", dir / "small.img");
  Handle h = os->CreateFile("\\\\.\\PhysicalDrive7", kGenericRead | kGenericWrite, 3,
                            kOpenExisting, kTransferFlags);
  ASSERT_NE(h, kInvalidHandle);
  AlignedBuffer b(12288);
  std::memset(b.data(), 0xAB, b.size());
  std::uint32_t done = 0;
  EXPECT_TRUE(os->WriteFile(h, b.data(), 12288, &done));
  EXPECT_EQ(done, 8192u);
  EXPECT_EQ(os->GetLastError(), kErrorDiskFull);
  EXPECT_FALSE(os->WriteFile(h, b.data(), 4096, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(os->GetLastError(), kErrorDiskFull);
  os->CloseHandle(h);
  EXPECT_EQ(ReadBytes(dir / "small.img"), std::vector<std::uint8_t>(8192, 0xAB));
}

// A device is opened as what it was when it was named: a link swapped, or
// a file replaced under the same name, after the name was given (while a
// question waits) is refused, and what the name leads to now is left alone.
TEST(LinuxCreateFile, ADeviceWhoseNameNowLeadsElsewhereIsNotOpened) {
  struct Case {
    const char* what;
    void (*swap)(const std::string& dir);
  };
  const Case cases[] = {
      {"a link turned to another file",
       [](const std::string& d) {
         ASSERT_EQ(symlink((d + "/other.img").c_str(), (d + "/new").c_str()), 0);
         ASSERT_EQ(rename((d + "/new").c_str(), (d + "/disk").c_str()), 0);
       }},
      {"a link turned to a character device",
       [](const std::string& d) {
         ASSERT_EQ(symlink("/dev/zero", (d + "/new").c_str()), 0);
         ASSERT_EQ(rename((d + "/new").c_str(), (d + "/disk").c_str()), 0);
       }},
      {"the file replaced by another under its name",
       [](const std::string& d) {
         ASSERT_EQ(unlink((d + "/disk").c_str()), 0);
         ASSERT_EQ(rename((d + "/other.img").c_str(), (d + "/disk").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedLinuxPlatform os;
    TempDir dir;
    WriteBytes(dir / "chosen.img", std::vector<std::uint8_t>(8192, 0));
    WriteBytes(dir / "other.img", std::vector<std::uint8_t>(8192, 0x11));
    ASSERT_EQ(symlink((dir / "chosen.img").c_str(), (dir / "disk").c_str()), 0);
    MapOrFail("PhysicalDrive7", dir / "disk");
    c.swap(dir.path());
    Handle h = os->CreateFile("\\\\.\\PhysicalDrive7", kGenericRead | kGenericWrite, 3,
                              kOpenExisting, kTransferFlags);
    EXPECT_EQ(h, kInvalidHandle);
    EXPECT_EQ(os->GetLastError(), kErrorAccessDenied);
    if (h != kInvalidHandle) os->CloseHandle(h);
    struct stat st;
    if (stat((dir / "other.img").c_str(), &st) == 0)
      EXPECT_EQ(ReadBytes(dir / "other.img"), std::vector<std::uint8_t>(8192, 0x11));
  }
  // Unchanged, the same link opens as before.
  ScopedLinuxPlatform os;
  TempDir dir;
  WriteBytes(dir / "chosen.img", std::vector<std::uint8_t>(8192, 0));
  ASSERT_EQ(symlink((dir / "chosen.img").c_str(), (dir / "disk").c_str()), 0);
  MapOrFail("PhysicalDrive7", dir / "disk");
  Handle h = os->CreateFile("\\\\.\\PhysicalDrive7", kGenericRead | kGenericWrite, 3,
                            kOpenExisting, kTransferFlags);
  EXPECT_NE(h, kInvalidHandle);
  if (h != kInvalidHandle) os->CloseHandle(h);
}

// A failed save removes its incomplete image; nothing but a file (or the
// link itself) is ever removed that way.
TEST(LinuxDeleteFile, RemovesFilesAndLinksButNeverDevicesOrDirectories) {
  ScopedLinuxPlatform os;
  TempDir dir;
  WriteBytes(dir / "image.bvf", Pattern(100, 1));
  WriteBytes(dir / "target", Pattern(100, 2));
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  EXPECT_TRUE(os->DeleteFile((dir / "image.bvf").c_str()));
  EXPECT_NE(access((dir / "image.bvf").c_str(), F_OK), 0);
  EXPECT_TRUE(os->DeleteFile((dir / "link").c_str()));
  EXPECT_EQ(ReadBytes(dir / "target"), Pattern(100, 2));
  EXPECT_FALSE(os->DeleteFile((dir / "missing").c_str()));
  EXPECT_EQ(os->GetLastError(), kErrorFileNotFound);
  EXPECT_FALSE(os->DeleteFile(dir.path().c_str()));
  EXPECT_EQ(os->GetLastError(), kErrorAccessDenied);
  MapOrFail("PhysicalDrive7", dir / "target");
  EXPECT_FALSE(os->DeleteFile("\\\\.\\PhysicalDrive7"));
  EXPECT_EQ(os->GetLastError(), kErrorAccessDenied);
  EXPECT_FALSE(os->DeleteFile("/dev/null"));
  EXPECT_EQ(ReadBytes(dir / "target"), Pattern(100, 2));
}

TEST(LinuxCreateFile, CreateAlwaysReplacesAndOpenExistingKeeps) {
  ScopedLinuxPlatform os;
  TempDir dir;
  std::string path = dir / "image.bvf";
  WriteBytes(path, Pattern(10000, 4));
  std::uint32_t done = 0;

  Handle keep = os->CreateFile(path.c_str(), kGenericRead | kGenericWrite, 3, kOpenExisting,
                               kFileAttributeNormal);
  ASSERT_NE(keep, kInvalidHandle);
  os->CloseHandle(keep);
  EXPECT_EQ(ReadBytes(path).size(), 10000u);

  Handle h = os->CreateFile(path.c_str(), kGenericRead | kGenericWrite, 3, kCreateAlways,
                            kFileAttributeNormal);
  ASSERT_NE(h, kInvalidHandle);
  ASSERT_TRUE(os->WriteFile(h, "ab", 2, &done));
  os->CloseHandle(h);
  EXPECT_EQ(ReadBytes(path), (std::vector<std::uint8_t>{'a', 'b'}));

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

  os->SetLastError(0);
  EXPECT_EQ(os->CreateFile((dir / "missing").c_str(), kGenericRead, 3, kOpenExisting, 0),
            kInvalidHandle);
  EXPECT_EQ(os->GetLastError(), kErrorFileNotFound);
  EXPECT_EQ(os->CreateFile(dir.path().c_str(), kGenericRead, 3, kOpenExisting, 0),
            kInvalidHandle);
  EXPECT_EQ(os->GetLastError(), kErrorAccessDenied);
  EXPECT_EQ(os->CreateFile((dir / "nodir/x").c_str(), kGenericWrite, 3, kCreateAlways, 0),
            kInvalidHandle);
  EXPECT_EQ(os->GetLastError(), kErrorFileNotFound);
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
  EXPECT_FALSE(os->WriteFile(control, b, sizeof b, &done));
  EXPECT_EQ(os->GetLastError(), kErrorAccessDenied);
  os->CloseHandle(control);
  Handle reader = os->CreateFile(path.c_str(), kGenericRead, 3, kOpenExisting, 0);
  EXPECT_FALSE(os->WriteFile(reader, b, sizeof b, &done));
  EXPECT_EQ(os->GetLastError(), kErrorAccessDenied);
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
  EXPECT_EQ(MeasureDevice("\\\\.\\PhysicalDrive26").length.value, static_cast<std::uint64_t>(size));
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

// A temporary image is made new, under a fresh random name, owner-only, and
// held: no name planted beforehand is ever opened.
TEST(LinuxNewFiles, UniqueFilesAreNewOwnerOnlyAndHeld) {
  ScopedLinuxPlatform os;
  TempDir dir("/tmp");
  ASSERT_TRUE(dir.ok());
  const std::string prefix = dir / "img.bvf.partial";
  const mode_t oldMask = ::umask(0);
  char first[512], second[512];
  Handle a = os->CreateUniqueFile(prefix.c_str(), first, sizeof first);
  Handle b = os->CreateUniqueFile(prefix.c_str(), second, sizeof second);
  ::umask(oldMask);
  ASSERT_NE(a, kInvalidHandle);
  ASSERT_NE(b, kInvalidHandle);
  EXPECT_NE(std::string(first), std::string(second));
  EXPECT_EQ(std::string(first).rfind(prefix + ".", 0), 0u) << first;
  struct stat st;
  ASSERT_EQ(::lstat(first, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "even with umask 0";
  // Held: a second job that meets it leaves it, and says it is in use.
  EXPECT_FALSE(os->RemoveStaleFiles(prefix.c_str(), nullptr, nullptr));
  EXPECT_EQ(os->GetLastError(), kErrorSharingViolation);
  EXPECT_EQ(::access(first, F_OK), 0);
  os->CloseHandle(a);
  os->CloseHandle(b);
  // Once nobody holds them, they are stale and go.
  EXPECT_TRUE(os->RemoveStaleFiles(prefix.c_str(), nullptr, nullptr));
  EXPECT_NE(::access(first, F_OK), 0);
  EXPECT_NE(::access(second, F_OK), 0);
  char tiny[8];
  EXPECT_EQ(os->CreateUniqueFile(prefix.c_str(), tiny, sizeof tiny), kInvalidHandle);
}

// Only names of exactly the temporary's shape, plain files and no links,
// are stale; what `spare` keeps stays.
TEST(LinuxNewFiles, OnlyTemporariesOfOursAreStale) {
  ScopedLinuxPlatform os;
  TempDir dir("/tmp");
  ASSERT_TRUE(dir.ok());
  const std::string prefix = dir / "img.bvf.partial";
  WriteBytes(dir / "target", {1, 2, 3});
  struct Case {
    const char* name;
    bool link;
    bool removed;
  } cases[] = {
      {"img.bvf.partial.Ab3dEf9hIj", false, true},
      {"img.bvf.partial.Ab3dEf9hIk", true, false},   // a link, even of the shape
      {"img.bvf.partial.notes", false, false},       // another shape
      {"img.bvf.partial.Ab3dEf9hIjK", false, false}, // one letter too many
      {"img.bvf.partial", false, false},             // the bare prefix
      {"img.bvf.partial.SPAREsPARE", false, false},  // kept by `spare`
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    if (c.link)
      ASSERT_EQ(::symlink((dir / "target").c_str(), path.c_str()), 0);
    else
      WriteBytes(path, {9});
  }
  auto spare = [](const char* path, void*) {
    return std::strstr(path, "SPAREsPARE") != nullptr;
  };
  EXPECT_TRUE(os->RemoveStaleFiles(prefix.c_str(), spare, nullptr));
  for (const Case& c : cases) {
    struct stat st;
    EXPECT_EQ(::lstat((dir / c.name).c_str(), &st) != 0, c.removed) << c.name;
  }
  EXPECT_EQ(ReadBytes(dir / "target"), (std::vector<std::uint8_t>{1, 2, 3}));
}

// A rename never lands on a link or anything that is no plain file.
TEST(LinuxNewFiles, NoRenameOverALink) {
  ScopedLinuxPlatform os;
  TempDir dir("/tmp");
  ASSERT_TRUE(dir.ok());
  WriteBytes(dir / "new", {1});
  WriteBytes(dir / "victim", {7});
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  EXPECT_FALSE(os->MoveFileReplace((dir / "new").c_str(), (dir / "link").c_str()));
  EXPECT_FALSE(os->MoveFileReplace((dir / "new").c_str(), (dir / "folder").c_str()));
  struct stat st;
  EXPECT_EQ(::lstat((dir / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadBytes(dir / "victim"), std::vector<std::uint8_t>{7});
  EXPECT_TRUE(os->MoveFileReplace((dir / "new").c_str(), (dir / "victim").c_str()));
  EXPECT_EQ(ReadBytes(dir / "victim"), std::vector<std::uint8_t>{1});
}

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
