// The Linux storage port: devices and image files on plain files in the
// test's own folder, and (suites Loop..., as root) on loop devices the tests
// attach and detach themselves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Storage.h"
#include "device/DeviceAccess.h"
#include "platform/linux/DeviceTable.h"
#include "tests/unit/linux_platform_support.h"

namespace bv {
namespace {

using linux_test::LoopDevice;
using linux_test::Pattern;
using linux_test::ReadBytes;
using linux_test::RunCommand;
using linux_test::ScopedLinuxPlatform;
using linux_test::TempDir;
using linux_test::WriteBytes;

// Memory aligned for O_DIRECT transfers of any sector size up to 4096.
class Aligned {
 public:
  explicit Aligned(std::size_t size) : size_(size) {
    if (posix_memalign(&data_, 4096, size ? size : 1) != 0) data_ = nullptr;
  }
  ~Aligned() { std::free(data_); }
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
  std::uint8_t* data() { return static_cast<std::uint8_t*>(data_); }
  std::size_t size() const { return size_; }
  void Fill(const std::vector<std::uint8_t>& bytes, std::size_t from = 0) {
    std::memcpy(data_, bytes.data() + from, size_);
  }

 private:
  void* data_ = nullptr;
  std::size_t size_;
};

void MapOrFail(const char* name, const std::string& path) {
  std::string error;
  ASSERT_TRUE(DeviceTable::Instance().Map(name, path, &error)) << error;
}

BlockDevice OpenOrFail(StoragePort& storage, const std::string& path, DevicePurpose purpose) {
  Result<BlockDevice> r = storage.OpenDevice(path, purpose);
  EXPECT_TRUE(r.ok()) << path << ": " << r.error.text;
  return std::move(r.value);
}

// The access mode and O_DIRECT of this process's descriptors onto `node`
// (a device node or a file), from /proc/self/fdinfo.
struct OpenFlags {
  int count = 0;       // descriptors onto it
  bool writable = false;  // one of them may write
  bool direct = false;    // one of them carries O_DIRECT
};
OpenFlags FlagsOfOpens(const std::string& node) {
  OpenFlags flags;
  struct stat want;
  if (stat(node.c_str(), &want) != 0) return flags;
  for (int fd = 3; fd < 1024; ++fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) continue;
    const bool same = S_ISBLK(want.st_mode) ? S_ISBLK(st.st_mode) && st.st_rdev == want.st_rdev
                                            : st.st_dev == want.st_dev && st.st_ino == want.st_ino;
    if (!same) continue;
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key;
    std::string value;
    while (info >> key >> value) {
      if (key != "flags:") continue;
      const long bits = std::strtol(value.c_str(), nullptr, 8);
      ++flags.count;
      flags.writable = flags.writable || (bits & O_ACCMODE) != O_RDONLY;
      flags.direct = flags.direct || (bits & O_DIRECT) != 0;
      break;
    }
  }
  return flags;
}

// --- Plain files -----------------------------------------------------------

// A file given as a device is a device of the length it had at the open:
// transfers land at their offsets, reads end there without an error, and
// writes stop there with "no space".
TEST(LinuxStorageDevice, FileStandsInForADeviceOfItsLengthAtTheOpen) {
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  const std::string path = "disk.img";
  const std::vector<std::uint8_t> bytes = Pattern(16384, 1);
  WriteBytes(path, bytes);
  BlockDevice device = OpenOrFail(storage, path, DevicePurpose::kRestoreTarget);
  ASSERT_TRUE(device);
  EXPECT_EQ(device.Path(), path);
  EXPECT_EQ(device.Kind(), HandleKind::kRegularFile);
  EXPECT_EQ(device.SectorSize(), 512u);
  ASSERT_TRUE(device.Size().ok());
  EXPECT_EQ(device.Size().value, 16384u);

  // Out of order and at odd places, as the threads of a job write.
  const std::vector<std::uint8_t> fresh = Pattern(16384, 2);
  for (std::uint64_t at : {8192u, 0u, 4096u + 100u, 12288u}) {
    const std::size_t size = at == 4096u + 100u ? 1000 : 4096;
    const Transfer w = device.WriteAt(at, fresh.data() + at, size);
    EXPECT_TRUE(w.ok()) << at << ": " << w.error.text;
    EXPECT_EQ(w.done, size);
  }
  std::vector<std::uint8_t> back(4096);
  const Transfer r = device.ReadAt(8192, back.data(), back.size());
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.done, 4096u);
  EXPECT_EQ(0, std::memcmp(back.data(), fresh.data() + 8192, 4096));

  // Another program appends to the file: the device keeps its length.
  {
    std::ofstream grow(path, std::ios::binary | std::ios::app);
    grow << std::string(4096, 'x');
  }
  EXPECT_EQ(device.Size().value, 16384u);
  const Transfer tail = device.ReadAt(16384 - 1000, back.data(), 4096);
  EXPECT_TRUE(tail.ok()) << "the end is no error";
  EXPECT_EQ(tail.done, 1000u);
  const Transfer past = device.ReadAt(16384, back.data(), 4096);
  EXPECT_TRUE(past.ok());
  EXPECT_EQ(past.done, 0u);

  const Transfer over = device.WriteAt(16384 - 512, fresh.data(), 4096);
  EXPECT_EQ(over.done, 512u);
  EXPECT_EQ(over.error.kind, ErrorKind::kNoSpace);
  EXPECT_EQ(over.error.operation, "write");
  EXPECT_EQ(over.error.path, path);
  const Transfer beyond = device.WriteAt(16384, fresh.data(), 512);
  EXPECT_EQ(beyond.done, 0u);
  EXPECT_EQ(beyond.error.kind, ErrorKind::kNoSpace);
  EXPECT_FALSE(device.Flush().failed());
  device = BlockDevice();

  std::vector<std::uint8_t> expected = bytes;
  for (std::uint64_t at : {8192u, 0u, 12288u}) std::memcpy(&expected[at], &fresh[at], 4096);
  std::memcpy(&expected[4196], &fresh[4196], 1000);
  std::memcpy(&expected[16384 - 512], &fresh[0], 512);
  expected.insert(expected.end(), 4096, 'x');
  EXPECT_TRUE(ReadBytes(path) == expected);
}

// Transfers at unaligned buffers, lengths and offsets on an unbuffered
// purpose still move every byte (buffered for that transfer), side by side
// on several threads.
TEST(LinuxStorageDevice, UnbufferedPurposeMovesUnalignedTransfersOnManyThreads) {
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  const std::string path = "disk.img";
  const std::size_t kSize = 64 * 4096;
  WriteBytes(path, std::vector<std::uint8_t>(kSize, 0));
  BlockDevice target = OpenOrFail(storage, path, DevicePurpose::kCopyTarget);
  ASSERT_TRUE(target);
  const std::vector<std::uint8_t> bytes = Pattern(kSize, 3);
  // Each thread writes its own stripes: aligned ones and ones shifted by 7.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Aligned block(4096);
      for (std::size_t at = static_cast<std::size_t>(t) * 4096; at < kSize; at += 4 * 4096) {
        const bool shifted = (at / 4096) % 3 == 0;
        const std::size_t from = shifted ? at + 7 : at;
        const std::size_t size = shifted ? 4096 - 7 : 4096;
        std::memcpy(block.data(), bytes.data() + from, size);
        const Transfer w = target.WriteAt(from, block.data(), size);
        if (!w.ok() || w.done != size) ++failures;
        if (shifted && !target.WriteAt(at, bytes.data() + at, 7).ok()) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  target = BlockDevice();
  EXPECT_TRUE(ReadBytes(path) == bytes);

  BlockDevice source = OpenOrFail(storage, path, DevicePurpose::kSaveSource);
  std::vector<std::uint8_t> odd(5000);
  const Transfer r = source.ReadAt(12345, odd.data(), odd.size());
  EXPECT_TRUE(r.ok()) << r.error.text;
  EXPECT_EQ(r.done, odd.size());
  EXPECT_EQ(0, std::memcmp(odd.data(), bytes.data() + 12345, odd.size()));
  // Opened only for reading: a write is refused and changes nothing.
  const Transfer w = source.WriteAt(0, odd.data(), 512);
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.done, 0u);
}

// A device name opens its table entry; the error of a name or path that
// cannot be opened names what was asked, what the system knows it as, the
// errno and its words.
TEST(LinuxStorageDevice, DeviceNamesOpenTheirEntryAndErrorsNameThePath) {
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  TempDir dir;
  const std::string file = dir / "disk.img";
  WriteBytes(file, Pattern(8192, 4));
  MapOrFail("PhysicalDrive7", file);

  BlockDevice named = OpenOrFail(storage, "\\\\.\\PhysicalDrive7", DevicePurpose::kMeasure);
  ASSERT_TRUE(named);
  EXPECT_EQ(named.Size().value, 8192u);
  EXPECT_EQ(storage.DescribeDevice("\\\\.\\PhysicalDrive7"), file);
  EXPECT_EQ(storage.DescribeDevice(file), "");
  Result<PartitionInformation> p = named.Partition();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value.StartingOffset, 0);
  EXPECT_EQ(p.value.PartitionLength, 8192);
  EXPECT_EQ(p.value.PartitionNumber, 0u);
  Result<DiskGeometry> g = named.Geometry();
  EXPECT_EQ(g.error.kind, ErrorKind::kUnsupported);
  EXPECT_EQ(g.error.path, "\\\\.\\PhysicalDrive7");

  struct Case {
    std::string path;
    ErrorKind kind;
    std::uint32_t code;
  };
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  const Case cases[] = {
      {dir / "missing.img", ErrorKind::kNotFound, ENOENT},
      {dir / "missing/disk.img", ErrorKind::kNotFound, ENOENT},
      {"\\\\.\\PhysicalDrive8", ErrorKind::kNotFound, ENOENT},
      {"\\\\.\\Harddisk7", ErrorKind::kNotFound, ENOENT},
      {dir / "folder", ErrorKind::kNotPlain, EISDIR},
      // A pipe is refused before it is opened: the open would wait for a writer.
      {dir / "pipe", ErrorKind::kNotPlain, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<BlockDevice> r = storage.OpenDevice(c.path, DevicePurpose::kCopyTarget);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.value);
    EXPECT_EQ(r.error.kind, c.kind);
    EXPECT_EQ(r.error.code, c.code);
    EXPECT_EQ(r.error.operation, "open");
    EXPECT_EQ(r.error.path, c.path);
    EXPECT_FALSE(r.error.text.empty());
    if (c.code) {
      EXPECT_EQ(r.error.text, std::strerror(static_cast<int>(c.code)));
    }
  }
}

// A name that now leads to another file than the one mapped and chosen is
// not opened: a link turned meanwhile would have the job write what it
// points to now.
TEST(LinuxStorageDevice, ANameThatNowLeadsElsewhereIsNotOpened) {
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  TempDir dir;
  WriteBytes(dir / "chosen.img", Pattern(4096, 5));
  WriteBytes(dir / "other.img", Pattern(4096, 6));
  ASSERT_EQ(symlink((dir / "chosen.img").c_str(), (dir / "link").c_str()), 0);
  MapOrFail("E:", dir / "link");
  ASSERT_TRUE(storage.OpenDevice("\\\\.\\E:", DevicePurpose::kRestoreTarget).ok());

  ASSERT_EQ(unlink((dir / "link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "other.img").c_str(), (dir / "link").c_str()), 0);
  for (DevicePurpose purpose : {DevicePurpose::kMeasure, DevicePurpose::kRestoreTarget}) {
    Result<BlockDevice> r = storage.OpenDevice("\\\\.\\E:", purpose);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.kind, ErrorKind::kAccessDenied);
    EXPECT_EQ(r.error.path, "\\\\.\\E:");
    EXPECT_EQ(r.error.device, dir / "link");
    EXPECT_EQ(r.error.text, "the name now leads to another file or device than the one chosen");
  }
  EXPECT_TRUE(ReadBytes(dir / "other.img") == Pattern(4096, 6));
}

// A file standing in for a device takes the volume lock: a second handle
// on the same file is refused as held by another program until the first
// lets go.
TEST(LinuxStorageDevice, TheLockOfAFileKeepsASecondHandleOut) {
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  WriteBytes("disk.img", Pattern(8192, 7));
  BlockDevice first = OpenOrFail(storage, "disk.img", DevicePurpose::kCopyTarget);
  BlockDevice second = OpenOrFail(storage, "disk.img", DevicePurpose::kCopyTarget);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first.Lock().failed());
  EXPECT_FALSE(first.Lock().failed()) << "taken again by its holder";
  const SystemError refused = second.Lock();
  EXPECT_EQ(refused.kind, ErrorKind::kInUse);
  EXPECT_EQ(refused.text, "device is in use by another program");
  EXPECT_EQ(refused.code, static_cast<std::uint32_t>(EBUSY));
  EXPECT_EQ(storage.InUse("disk.img").kind, ErrorKind::kInUse);
  // Unlocked, the second may not write beside the holder.
  const std::vector<std::uint8_t> bytes = Pattern(512, 8);
  const Transfer w = second.WriteAt(0, bytes.data(), bytes.size());
  EXPECT_EQ(w.done, 0u);
  EXPECT_EQ(w.error.kind, ErrorKind::kInUse);
  EXPECT_TRUE(first.WriteAt(0, bytes.data(), bytes.size()).ok());
  first = BlockDevice();
  EXPECT_FALSE(storage.InUse("disk.img").failed());
  EXPECT_FALSE(second.Lock().failed());
}

// Each way the name can come to lead elsewhere after it was chosen (while a
// question waits) is refused at the open, and what it leads to now is left
// alone; unchanged, the same link opens as before.
TEST(LinuxStorageDevice, EverySwapOfTheChosenNameIsRefused) {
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
      {"nothing changed", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedLinuxPlatform os;
    StoragePort& storage = os->Storage();
    TempDir dir;
    WriteBytes(dir / "chosen.img", std::vector<std::uint8_t>(8192, 0));
    WriteBytes(dir / "other.img", std::vector<std::uint8_t>(8192, 0x11));
    ASSERT_EQ(symlink((dir / "chosen.img").c_str(), (dir / "disk").c_str()), 0);
    MapOrFail("PhysicalDrive7", dir / "disk");
    if (c.swap) c.swap(dir.path());
    Result<BlockDevice> r = storage.OpenDevice("\\\\.\\PhysicalDrive7",
                                               DevicePurpose::kRestoreTarget);
    if (!c.swap) {
      EXPECT_TRUE(r.ok()) << r.error.text;
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.kind, ErrorKind::kAccessDenied);
    EXPECT_EQ(r.error.path, "\\\\.\\PhysicalDrive7");
    struct stat st;
    if (stat((dir / "other.img").c_str(), &st) == 0) {
      EXPECT_TRUE(ReadBytes(dir / "other.img") == std::vector<std::uint8_t>(8192, 0x11));
    }
  }
}

// A copy's source and target on files given as disks, block by block in
// the copy's block size, on file systems that take direct transfers and on
// one that may refuse them (/dev/shm: then served buffered); the last block
// is short and the read past it ends without an error.
class StorageRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(StorageRoundTrip, CopyPurposesMoveEveryByte) {
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  TempDir dir(GetParam());
  if (!dir.ok()) GTEST_SKIP() << "no temporary directory under " << GetParam();
  const std::size_t kBlock = 1024000;
  const std::size_t size = 3 * kBlock + 7 * 4096;
  const std::vector<std::uint8_t> bytes = Pattern(size, 21);
  WriteBytes(dir / "src.img", bytes);
  WriteBytes(dir / "dst.img", std::vector<std::uint8_t>(size, 0));
  MapOrFail("PhysicalDrive28", dir / "src.img");
  MapOrFail("PhysicalDrive27", dir / "dst.img");
  BlockDevice source = OpenOrFail(storage, "\\\\.\\PhysicalDrive28", DevicePurpose::kCopySource);
  BlockDevice target = OpenOrFail(storage, "\\\\.\\PhysicalDrive27", DevicePurpose::kCopyTarget);
  ASSERT_TRUE(source && target);
  ASSERT_FALSE(source.Lock().failed());
  ASSERT_FALSE(target.Lock().failed());
  Aligned block(kBlock);
  std::uint64_t at = 0;
  for (;;) {
    const Transfer r = source.ReadAt(at, block.data(), block.size());
    ASSERT_TRUE(r.ok()) << at << ": " << r.error.text;
    if (r.done == 0) break;
    EXPECT_EQ(r.done, std::min<std::uint64_t>(kBlock, size - at));
    const Transfer w = target.WriteAt(at, block.data(), r.done);
    ASSERT_TRUE(w.ok()) << at << ": " << w.error.text;
    ASSERT_EQ(w.done, r.done);
    at += r.done;
  }
  EXPECT_EQ(at, size);
  EXPECT_FALSE(target.Flush().failed());
  target = BlockDevice();
  EXPECT_TRUE(ReadBytes(dir / "dst.img") == bytes);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, StorageRoundTrip,
                         ::testing::Values("/dev/shm", "/tmp", "/work"));

// --- Image files ---------------------------------------------------------

TEST(LinuxStorageFiles, AnImageOpensOnlyAsAPlainFileDirectlyOrThroughALink) {
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  TempDir dir;
  const std::vector<std::uint8_t> bytes = Pattern(10000, 9);
  WriteBytes(dir / "image.bv", bytes);
  ASSERT_EQ(symlink((dir / "image.bv").c_str(), (dir / "link.bv").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir / "pipe").c_str(), (dir / "pipelink.bv").c_str()), 0);

  // A link to a plain image is read through: only reading is done with it.
  {
    Result<ImageFile> linked = storage.OpenImage(dir / "link.bv");
    ASSERT_TRUE(linked.ok()) << linked.error.text;
    EXPECT_EQ(linked.value.Size().value, bytes.size());
  }

  Result<ImageFile> image = storage.OpenImage(dir / "image.bv");
  ASSERT_TRUE(image.ok()) << image.error.text;
  ImageFile& f = image.value;
  EXPECT_EQ(f.Kind(), HandleKind::kRegularFile);
  EXPECT_EQ(f.Size().value, bytes.size());
  std::vector<std::uint8_t> back(6000);
  Transfer r = f.Read(back.data(), back.size());
  EXPECT_EQ(r.done, 6000u);
  r = f.Read(back.data(), back.size());
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.done, 4000u);
  EXPECT_EQ(0, std::memcmp(back.data(), bytes.data() + 6000, 4000));
  EXPECT_EQ(f.Read(back.data(), back.size()).done, 0u);
  r = f.ReadAt(100, back.data(), 50);
  EXPECT_EQ(r.done, 50u);
  EXPECT_EQ(0, std::memcmp(back.data(), bytes.data() + 100, 50));
  EXPECT_FALSE(f.Seek(9990).failed());
  EXPECT_EQ(f.Read(back.data(), back.size()).done, 10u);
  const Transfer w = f.Write(bytes.data(), 10);
  EXPECT_FALSE(w.ok()) << "opened for reading only";

  struct Case {
    std::string path;
    ErrorKind kind;
  };
  const Case cases[] = {
      {dir / "pipelink.bv", ErrorKind::kNotPlain},
      {dir / "folder", ErrorKind::kNotPlain},
      {dir / "pipe", ErrorKind::kNotPlain},
      {"\\\\.\\E:", ErrorKind::kNotPlain},
      {dir / "missing.bv", ErrorKind::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<ImageFile> refused = storage.OpenImage(c.path);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.error.kind, c.kind);
    EXPECT_EQ(refused.error.path, c.path);
  }
}

// A temporary is new, owner-only, of the platform's name shape, and held:
// neither an image open nor a stale-file sweep touches it while its handle
// lives.
TEST(LinuxStorageFiles, TemporariesAreExclusiveAndHeldUntilClosed) {
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  TempDir dir;
  const std::string prefix = dir / "save.bv.partial";
  Result<ImageFile> a = storage.CreateUnique(prefix);
  Result<ImageFile> b = storage.CreateUnique(prefix);
  ASSERT_TRUE(a.ok() && b.ok());
  const std::string name = a.value.Path();
  EXPECT_NE(name, b.value.Path());
  EXPECT_EQ(name.rfind(prefix + ".", 0), 0u);
  EXPECT_EQ(name.size(), prefix.size() + 11);
  struct stat st;
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u);

  const std::vector<std::uint8_t> bytes = Pattern(3000, 10);
  EXPECT_EQ(a.value.Write(bytes.data(), bytes.size()).done, bytes.size());
  EXPECT_FALSE(a.value.Flush().failed());
  EXPECT_EQ(a.value.Size().value, bytes.size());
  std::vector<std::uint8_t> back(3000);
  EXPECT_EQ(a.value.ReadAt(0, back.data(), back.size()).done, back.size());
  EXPECT_TRUE(back == bytes);

  const Result<ImageFile> busy = storage.OpenImage(name);
  EXPECT_EQ(busy.error.kind, ErrorKind::kSharing);
  EXPECT_EQ(busy.error.text, "file is in use by another program");
  // The sweep leaves the held ones, says so, and removes what nobody holds
  // unless it is spared.
  const std::string spared = b.value.Path();
  b.value = ImageFile();
  EXPECT_EQ(storage.RemoveStale(prefix, [&](const std::string& p) { return p == spared; }).kind,
            ErrorKind::kSharing);
  EXPECT_EQ(lstat(name.c_str(), &st), 0);
  EXPECT_EQ(lstat(spared.c_str(), &st), 0);
  a.value = ImageFile();
  EXPECT_TRUE(storage.OpenImage(name).ok());
  EXPECT_FALSE(storage.RemoveStale(prefix, nullptr).failed());
  EXPECT_NE(lstat(name.c_str(), &st), 0);
  EXPECT_NE(lstat(spared.c_str(), &st), 0);

  const Result<ImageFile> nowhere = storage.CreateUnique(dir / "missing/save.bv");
  EXPECT_EQ(nowhere.error.kind, ErrorKind::kNotFound);
  EXPECT_EQ(nowhere.error.path, dir / "missing/save.bv");
}

// Only names of exactly a temporary's shape, plain files and no links, are
// stale; what `spare` keeps stays, and what a link points to is untouched.
TEST(LinuxStorageFiles, OnlyTemporariesOfOursAreStale) {
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  TempDir dir;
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
      ASSERT_EQ(symlink((dir / "target").c_str(), path.c_str()), 0);
    else
      WriteBytes(path, {9});
  }
  const SystemError e = storage.RemoveStale(prefix, [](const std::string& path) {
    return path.find("SPAREsPARE") != std::string::npos;
  });
  EXPECT_FALSE(e.failed()) << e.text;
  for (const Case& c : cases) {
    struct stat st;
    EXPECT_EQ(lstat((dir / c.name).c_str(), &st) != 0, c.removed) << c.name;
  }
  EXPECT_TRUE(ReadBytes(dir / "target") == (std::vector<std::uint8_t>{1, 2, 3}));
}

// A rename replaces a plain file in one step and lands on nothing else: a
// link, a folder or a device name at either end is refused, naming that end,
// and both names stay as they were.
TEST(LinuxStorageFiles, RenameReplacesPlainFilesOnly) {
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  TempDir dir;
  const std::string from = dir / "new.bv";
  WriteBytes(from, Pattern(100, 11));
  WriteBytes(dir / "elsewhere", Pattern(100, 12));
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);

  struct Case {
    std::string from, to;
    ErrorKind kind;
    bool aboutTarget;
  };
  const Case cases[] = {
      {from, dir / "link", ErrorKind::kLink, true},
      {from, dir / "folder", ErrorKind::kNotPlain, true},
      {from, "\\\\.\\PhysicalDrive0", ErrorKind::kNotPlain, true},
      {dir / "folder", dir / "x.bv", ErrorKind::kNotPlain, false},
      {dir / "missing", dir / "x.bv", ErrorKind::kNotFound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    const SystemError e = storage.RenameReplace(c.from, c.to);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.operation, "rename");
    EXPECT_EQ(e.path, c.aboutTarget ? c.to : c.from);
  }
  EXPECT_TRUE(ReadBytes(from) == Pattern(100, 11));
  EXPECT_TRUE(ReadBytes(dir / "elsewhere") == Pattern(100, 12));
  struct stat st;
  ASSERT_EQ(lstat((dir / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  WriteBytes(dir / "old.bv", Pattern(50, 13));
  EXPECT_FALSE(storage.RenameReplace(from, dir / "old.bv").failed());
  EXPECT_TRUE(ReadBytes(dir / "old.bv") == Pattern(100, 11));
  EXPECT_NE(lstat(from.c_str(), &st), 0);

  // Removal: plain files and links themselves, never folders or devices.
  EXPECT_EQ(storage.Remove(dir / "folder").kind, ErrorKind::kNotPlain);
  EXPECT_EQ(storage.Remove("\\\\.\\E:").kind, ErrorKind::kNotPlain);
  EXPECT_EQ(storage.Remove(dir / "missing").kind, ErrorKind::kNotFound);
  EXPECT_EQ(storage.Remove("/dev/null").kind, ErrorKind::kNotPlain);
  EXPECT_FALSE(storage.Remove(dir / "link").failed());
  EXPECT_TRUE(ReadBytes(dir / "elsewhere") == Pattern(100, 12));
  EXPECT_FALSE(storage.Remove(dir / "old.bv").failed());
  EXPECT_NE(lstat((dir / "old.bv").c_str(), &st), 0);
}

// Standard input as an image stream: read to its end, position refused,
// and the process's stream still open after the handle's end.
TEST(LinuxStorageFiles, StandardInputIsReadRawAndNeverClosed) {
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const int savedInput = dup(0);
  ASSERT_GE(savedInput, 0);
  ASSERT_EQ(dup2(pipeFds[0], 0), 0);
  close(pipeFds[0]);
  const std::string text = "BV image bytes";
  ASSERT_EQ(write(pipeFds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(pipeFds[1]);

  std::vector<char> back(100);
  {
    Result<ImageFile> input = storage.StandardStream(kStdInput);
    ASSERT_TRUE(input.ok()) << input.error.text;
    EXPECT_EQ(input.value.Path(), "-");
    EXPECT_EQ(input.value.Kind(), HandleKind::kOther);
    const Transfer r = input.value.Read(back.data(), back.size());
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(std::string(back.data(), r.done), text);
    EXPECT_EQ(input.value.ReadAt(0, back.data(), 1).error.kind, ErrorKind::kUnsupported);
    EXPECT_FALSE(input.value.Size().ok());
  }
  Result<ImageFile> again = storage.StandardStream(kStdInput);
  ASSERT_TRUE(again.ok());
  const Transfer end = again.value.Read(back.data(), back.size());
  EXPECT_TRUE(end.ok()) << "still open: " << end.error.text;
  EXPECT_EQ(end.done, 0u);
  EXPECT_EQ(storage.StandardStream(2).error.kind, ErrorKind::kInvalid);
  dup2(savedInput, 0);
  close(savedInput);
}

// A file that stands in for a device lies on that device: an image written
// there would overwrite what the job reads or writes.
TEST(LinuxStorageLocation, FilesBehindMappedNamesLieOnThoseDevices) {
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  TempDir dir;
  const std::string disk = dir / "disk.img", volume = dir / "vol.img";
  WriteBytes(disk, Pattern(4096, 7));
  WriteBytes(volume, Pattern(4096, 8));
  MapOrFail("PhysicalDrive24", disk);
  MapOrFail("R:", volume);
  Result<PathLocation> where = storage.LocationOf(disk);
  ASSERT_TRUE(where.ok()) << where.error.text;
  EXPECT_EQ(where.value.letter, 0);
  EXPECT_EQ(where.value.disk, 24);
  where = storage.LocationOf(volume);
  ASSERT_TRUE(where.ok());
  EXPECT_EQ(where.value.letter, 'R');
  EXPECT_EQ(where.value.disk, -1);
  EXPECT_EQ(storage.DiskOfVolume('R'), -1);
  EXPECT_EQ(storage.DiskOfVolume('['), -1);
  // Nothing of this system holds the test's folder, and a file yet to be
  // made lies where its folder does.
  where = storage.LocationOf(dir / "no/such/file");
  EXPECT_EQ(where.error.kind, ErrorKind::kNotFound);
  EXPECT_EQ(where.error.path, dir / "no/such/file");
  EXPECT_TRUE(PathLiesOnDevice(disk.c_str(), 24));
  EXPECT_FALSE(PathLiesOnDevice(volume.c_str(), 24));
  EXPECT_TRUE(PathLiesOnDevice(volume.c_str(), 'r'));
}

// --- Loop devices ----------------------------------------------------------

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
  const bool ok = std::fwrite(mbr.data(), 1, 512, f) == 512;
  return std::fclose(f) == 0 && ok;
}

// The first partition's node of a loop device, scanning with partx where the
// kernel did not.
std::string FirstPartition(const LoopDevice& loop) {
  const std::string node = loop.path() + "p1";
  struct stat st;
  for (int i = 0; i < 40; ++i) {
    if (stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return node;
    if (i == 5) RunCommand("partx -a " + loop.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::string();
}

#define BV_LOOP_OR_SKIP(loop)                                                    \
  do {                                                                           \
    if (!(loop).ok()) GTEST_SKIP() << "losetup could not set up a loop device"; \
  } while (0)

// Unmounts a file system a test mounted, now or at the end of its scope.
struct Unmount {
  std::string at;
  bool mounted = true;
  void Now() {
    if (mounted) umount(at.c_str());
    mounted = false;
  }
  ~Unmount() { Now(); }
};

// A 4096-byte-sector disk: its true size and sector size; an unbuffered
// target holds the disk read-only until its first write and then writes
// directly; aligned transfers go straight to the medium, an unaligned one
// still lands; the end reads as the end and writes past it stop with what
// fitted.
TEST(LoopStorage, A4096ByteSectorDiskTransfersDirectlyToItsEnd) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  TempDir dir;
  const std::int64_t size = 64 * 4096 + 3 * 4096;
  ASSERT_TRUE(MakeSparse(dir / "disk.img", size));
  LoopDevice loop(dir / "disk.img", "-b 4096");
  BV_LOOP_OR_SKIP(loop);

  BlockDevice measured = OpenOrFail(storage, loop.path(), DevicePurpose::kMeasure);
  ASSERT_TRUE(measured);
  EXPECT_EQ(measured.Kind(), HandleKind::kDevice);
  EXPECT_EQ(measured.Size().value, static_cast<std::uint64_t>(size));
  EXPECT_EQ(measured.SectorSize(), 4096u);
  EXPECT_EQ(measured.Geometry().error.kind, ErrorKind::kUnsupported);
  measured = BlockDevice();

  BlockDevice target = OpenOrFail(storage, loop.path(), DevicePurpose::kCopyTarget);
  ASSERT_TRUE(target);
  OpenFlags flags = FlagsOfOpens(loop.path());
  EXPECT_EQ(flags.count, 1);
  EXPECT_FALSE(flags.writable) << "held read-only until the first write";
  EXPECT_TRUE(flags.direct);
  ASSERT_FALSE(target.Lock().failed());

  const std::vector<std::uint8_t> bytes = Pattern(static_cast<std::size_t>(size), 14);
  Aligned block(64 * 1024);
  for (std::uint64_t at = 0; at + block.size() <= static_cast<std::uint64_t>(size);
       at += block.size()) {
    block.Fill(bytes, at);
    const Transfer w = target.WriteAt(at, block.data(), block.size());
    ASSERT_TRUE(w.ok()) << at << ": " << w.error.text;
    EXPECT_EQ(w.done, block.size());
  }
  flags = FlagsOfOpens(loop.path());
  EXPECT_TRUE(flags.writable);
  EXPECT_TRUE(flags.direct);
  // The last 3 sectors from a buffer off the sector grid (buffered for that
  // transfer); then a write of 2 sectors onto the last one stops at the end
  // with what fitted.
  Aligned shifted(3 * 4096 + 1);
  std::memcpy(shifted.data() + 1, bytes.data() + 64 * 4096, 3 * 4096);
  Transfer w = target.WriteAt(64 * 4096, shifted.data() + 1, 3 * 4096);
  EXPECT_TRUE(w.ok()) << w.error.text;
  EXPECT_EQ(w.done, 3u * 4096);
  Aligned last(2 * 4096);
  std::memcpy(last.data(), bytes.data(), last.size());
  w = target.WriteAt(static_cast<std::uint64_t>(size) - 4096, last.data(), last.size());
  EXPECT_EQ(w.done, 4096u);
  EXPECT_EQ(w.error.kind, ErrorKind::kNoSpace);
  w = target.WriteAt(static_cast<std::uint64_t>(size), last.data(), 4096);
  EXPECT_EQ(w.done, 0u);
  EXPECT_EQ(w.error.kind, ErrorKind::kNoSpace);
  EXPECT_FALSE(target.Flush().failed());
  target = BlockDevice();

  std::vector<std::uint8_t> expected = bytes;
  std::memcpy(&expected[static_cast<std::size_t>(size) - 4096], bytes.data(), 4096);
  BlockDevice source = OpenOrFail(storage, loop.path(), DevicePurpose::kSaveSource);
  std::vector<std::uint8_t> back;
  for (std::uint64_t at = 0;; at += block.size()) {
    const Transfer r = source.ReadAt(at, block.data(), block.size());
    ASSERT_TRUE(r.ok()) << r.error.text;
    back.insert(back.end(), block.data(), block.data() + r.done);
    if (r.done < block.size()) break;
  }
  EXPECT_TRUE(back == expected);
  EXPECT_TRUE(ReadBytes(dir / "disk.img") == expected);
}

// The lock is the device's exclusive claim: one handle holds it, a second
// one (or any other program's exclusive open) is refused as busy until the
// first lets go, and the loop device's file given as a device is held with
// it.
TEST(LoopStorage, TheLockClaimsTheDeviceAndItsFile) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  TempDir dir;
  ASSERT_TRUE(MakeSparse(dir / "disk.img", 1 << 20));
  LoopDevice loop(dir / "disk.img", "");
  BV_LOOP_OR_SKIP(loop);
  MapOrFail("PhysicalDrive22", loop.path());

  BlockDevice first = OpenOrFail(storage, "\\\\.\\PhysicalDrive22", DevicePurpose::kRestoreTarget);
  BlockDevice second = OpenOrFail(storage, loop.path(), DevicePurpose::kCopySource);
  ASSERT_TRUE(first && second);
  ASSERT_FALSE(first.Lock().failed());
  const int outside = ::open(loop.path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  EXPECT_LT(outside, 0);
  if (outside >= 0) ::close(outside);

  const SystemError refused = second.Lock();
  EXPECT_EQ(refused.kind, ErrorKind::kInUse);
  EXPECT_EQ(refused.code, static_cast<std::uint32_t>(EBUSY));
  EXPECT_EQ(refused.text, "device is in use by another program");
  EXPECT_EQ(refused.operation, "lock");
  EXPECT_EQ(refused.path, loop.path());
  BlockDevice file = OpenOrFail(storage, dir / "disk.img", DevicePurpose::kCopyTarget);
  EXPECT_EQ(file.Lock().kind, ErrorKind::kInUse);
  const SystemError inUse = storage.InUse(dir / "disk.img");
  EXPECT_EQ(inUse.kind, ErrorKind::kInUse);
  EXPECT_EQ(inUse.path, dir / "disk.img");
  // The query knows no holder: the device is held, if by this very process.
  EXPECT_EQ(storage.InUse("\\\\.\\PhysicalDrive22").kind, ErrorKind::kInUse);

  first = BlockDevice();
  EXPECT_FALSE(second.Lock().failed());
  second = BlockDevice();
  EXPECT_FALSE(file.Lock().failed());
}

// A partition answers with its start, length and number from sysfs; its
// disk with offset 0, its whole length and number 0. A path onto the
// partition by another name is described as the kernel's node.
TEST(LoopStorage, PartitionRecordComesFromSysfs) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  TempDir dir;
  ASSERT_TRUE(MakePartitionedImage(dir / "disk.img", 65536, 32768));
  LoopDevice loop(dir / "disk.img", "-P");
  BV_LOOP_OR_SKIP(loop);
  const std::string part = FirstPartition(loop);
  if (part.empty()) GTEST_SKIP() << "no partition node for " << loop.path();
  ASSERT_EQ(symlink(part.c_str(), (dir / "by-name").c_str()), 0);

  BlockDevice volume = OpenOrFail(storage, dir / "by-name", DevicePurpose::kPartitionQuery);
  ASSERT_TRUE(volume);
  Result<PartitionInformation> p = volume.Partition();
  ASSERT_TRUE(p.ok()) << p.error.text;
  EXPECT_EQ(p.value.StartingOffset, 2048LL * 512);
  EXPECT_EQ(p.value.PartitionLength, 32768LL * 512);
  EXPECT_EQ(p.value.PartitionNumber, 1u);
  EXPECT_EQ(p.value.HiddenSectors, 2048u);
  EXPECT_EQ(volume.Size().value, 32768ull * 512);
  EXPECT_EQ(storage.DescribeDevice(dir / "by-name"), part);
  EXPECT_EQ(storage.DescribeDevice(part), "");

  BlockDevice disk = OpenOrFail(storage, loop.path(), DevicePurpose::kPartitionQuery);
  p = disk.Partition();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.value.StartingOffset, 0);
  EXPECT_EQ(p.value.PartitionLength, 65536LL * 512);
  EXPECT_EQ(p.value.PartitionNumber, 0u);

  Result<DeviceIdentity> partId = storage.IdentityOf(dir / "by-name");
  Result<DeviceIdentity> diskId = storage.IdentityOf(loop.path());
  Result<DeviceIdentity> fileId = storage.IdentityOf(dir / "disk.img");
  ASSERT_TRUE(partId.ok() && diskId.ok() && fileId.ok());
  EXPECT_NE(partId.value.object, diskId.value.object);
  EXPECT_EQ(partId.value.container, diskId.value.object);
  EXPECT_EQ(diskId.value.object, fileId.value.object) << "a loop device is its file";
}

// A partition lies on its lettered volume and on its disk, and the disk is
// known as the volume's, in either case of the letter.
TEST(LoopStorage, APartitionLiesOnItsVolumeAndItsDisk) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  TempDir dir;
  ASSERT_TRUE(MakePartitionedImage(dir / "disk.img", 65536, 32768));
  LoopDevice loop(dir / "disk.img", "-P");
  BV_LOOP_OR_SKIP(loop);
  const std::string part = FirstPartition(loop);
  if (part.empty()) GTEST_SKIP() << "no partition node for " << loop.path();
  MapOrFail("PhysicalDrive22", loop.path());
  MapOrFail("P:", part);
  EXPECT_EQ(storage.DiskOfVolume('P'), 22);
  EXPECT_EQ(storage.DiskOfVolume('p'), 22);
  const Result<PathLocation> where = storage.LocationOf(part);
  ASSERT_TRUE(where.ok()) << where.error.text;
  EXPECT_EQ(where.value.letter, 'P');
  EXPECT_EQ(where.value.disk, 22);
  // The backing file lies on the loop device over it.
  const Result<PathLocation> file = storage.LocationOf(dir / "disk.img");
  ASSERT_TRUE(file.ok()) << file.error.text;
  EXPECT_EQ(file.value.disk, 22);
  EXPECT_TRUE(DevicesOverlap(22, 'P'));
  EXPECT_TRUE(DevicesOverlap('p', 22));
  EXPECT_TRUE(PathLiesOnDevice((dir / "disk.img").c_str(), 22));
}

// A mounted partition is in use by the system: the query says so without
// taking anything, the lock is refused, and a write without the lock writes
// nothing, onto the partition and onto its disk alike.
TEST(LoopStorage, AMountedPartitionAndItsDiskAreInUse) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  TempDir dir;
  ASSERT_TRUE(MakePartitionedImage(dir / "disk.img", 81920, 65536));
  LoopDevice loop(dir / "disk.img", "-P");
  BV_LOOP_OR_SKIP(loop);
  const std::string part = FirstPartition(loop);
  if (part.empty()) GTEST_SKIP() << "no partition node for " << loop.path();
  if (!RunCommand("mkfs.ext4 -q -F " + part)) GTEST_SKIP() << "mkfs.ext4 failed";
  const std::string mountPoint = dir / "mnt";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  if (mount(part.c_str(), mountPoint.c_str(), "ext4", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount " << part;
  Unmount unmount{mountPoint};
  MapOrFail("P:", part);

  Aligned block(65536);
  std::memset(block.data(), 0xEE, block.size());
  struct Case {
    std::string path, device;
  };
  for (const Case& c : {Case{"\\\\.\\P:", part}, Case{part, ""}, Case{loop.path(), ""}}) {
    SCOPED_TRACE(c.path);
    const SystemError e = storage.InUse(c.path);
    EXPECT_EQ(e.kind, ErrorKind::kAccessDenied);
    EXPECT_EQ(e.code, static_cast<std::uint32_t>(EBUSY));
    EXPECT_EQ(e.text, "device is mounted or used by the system");
    EXPECT_EQ(e.path, c.path);
    EXPECT_EQ(e.device, c.device);
    BlockDevice device = OpenOrFail(storage, c.path, DevicePurpose::kCopyTarget);
    ASSERT_TRUE(device);
    EXPECT_EQ(device.Lock().kind, ErrorKind::kAccessDenied);
    const Transfer w = device.WriteAt(0, block.data(), block.size());
    EXPECT_EQ(w.done, 0u);
    EXPECT_EQ(w.error.kind, ErrorKind::kAccessDenied);
    EXPECT_EQ(w.error.text, "device is mounted or used by the system");
    EXPECT_FALSE(FlagsOfOpens(loop.path()).writable) << "no write access was taken";
    EXPECT_FALSE(FlagsOfOpens(part).writable) << "no write access was taken";
  }
  const int claim = ::open(part.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  EXPECT_LT(claim, 0) << "mounted";
  if (claim >= 0) ::close(claim);
  // Nothing of the refused writes reached the disk's start or the
  // partition's (the mounted file system itself writes its own places).
  const std::vector<std::uint8_t> after = ReadBytes(dir / "disk.img");
  ASSERT_GE(after.size(), 2048u * 512 + block.size());
  for (std::size_t start : {std::size_t{0}, std::size_t{2048 * 512}})
    for (std::size_t off = 0; off < block.size(); off += 4096)
      EXPECT_NE(0, std::memcmp(after.data() + start + off, block.data(), 4096)) << start + off;

  unmount.Now();
  EXPECT_FALSE(storage.InUse("\\\\.\\P:").failed());
  BlockDevice device = OpenOrFail(storage, "\\\\.\\P:", DevicePurpose::kCopyTarget);
  EXPECT_FALSE(device.Lock().failed());
  EXPECT_TRUE(device.WriteAt(0, block.data(), block.size()).ok());
}

// A medium the system will not write opens, reads, and refuses each write
// as write-protected.
TEST(LoopStorage, AReadOnlyDeviceRefusesWritesAsWriteProtected) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  TempDir dir;
  WriteBytes(dir / "disk.img", Pattern(64 * 1024, 15));
  LoopDevice loop(dir / "disk.img", "-r");
  BV_LOOP_OR_SKIP(loop);
  BlockDevice device = OpenOrFail(storage, loop.path(), DevicePurpose::kRestoreTarget);
  ASSERT_TRUE(device);
  Aligned block(4096);
  EXPECT_EQ(device.ReadAt(4096, block.data(), block.size()).done, 4096u);
  const Transfer w = device.WriteAt(0, block.data(), block.size());
  EXPECT_EQ(w.done, 0u);
  EXPECT_EQ(w.error.kind, ErrorKind::kWriteProtected);
  EXPECT_EQ(w.error.path, loop.path());
  EXPECT_TRUE(ReadBytes(dir / "disk.img") == Pattern(64 * 1024, 15));
}

// A disk whose partitions nobody holds locks for a target and for a source,
// each time anew; a partition held by another open keeps the disk out. Two
// partitions of one disk are two devices: a copy from one onto the other
// locks both side by side, and while they are held the disk and the file
// under it are in use, and each partition keeps a second job out.
TEST(LoopStorage, PartitionsAndTheirDiskLockAsOneStorage) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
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
  const std::string first = FirstPartition(loop);
  if (first.empty()) GTEST_SKIP() << "no partition node for " << loop.path();
  const std::string second = loop.path() + "p2";
  struct stat st;
  if (stat(second.c_str(), &st) != 0) GTEST_SKIP() << "no node " << second;
  MapOrFail("P:", first);
  MapOrFail("Q:", second);
  MapOrFail("PhysicalDrive21", loop.path());
  MapOrFail("PhysicalDrive22", file);

  auto lockDisk = [&](DevicePurpose purpose) {
    BlockDevice disk = OpenOrFail(storage, "\\\\.\\PhysicalDrive21", purpose);
    return disk.Lock();
  };
  for (DevicePurpose purpose :
       {DevicePurpose::kCopyTarget, DevicePurpose::kSaveSource, DevicePurpose::kRestoreTarget}) {
    const SystemError e = lockDisk(purpose);
    EXPECT_FALSE(e.failed()) << e.text;
  }
  const int held = ::open(first.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(held, 0) << first;
  for (DevicePurpose purpose : {DevicePurpose::kCopyTarget, DevicePurpose::kSaveSource}) {
    const SystemError e = lockDisk(purpose);
    EXPECT_EQ(e.kind, ErrorKind::kInUse);
    EXPECT_EQ(e.text, "device is in use by another program");
  }
  ::close(held);
  EXPECT_FALSE(lockDisk(DevicePurpose::kSaveSource).failed());

  BlockDevice source = OpenOrFail(storage, "\\\\.\\P:", DevicePurpose::kCopySource);
  BlockDevice target = OpenOrFail(storage, "\\\\.\\Q:", DevicePurpose::kCopyTarget);
  ASSERT_TRUE(source && target);
  ASSERT_FALSE(source.Lock().failed());
  const SystemError locked = target.Lock();
  ASSERT_FALSE(locked.failed()) << locked.text;
  for (const char* name : {"\\\\.\\PhysicalDrive21", "\\\\.\\PhysicalDrive22"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(storage.InUse(name).kind, ErrorKind::kInUse);
    BlockDevice whole = OpenOrFail(storage, name, DevicePurpose::kSaveSource);
    EXPECT_EQ(whole.Lock().kind, ErrorKind::kInUse);
  }
  BlockDevice again = OpenOrFail(storage, "\\\\.\\Q:", DevicePurpose::kCopyTarget);
  EXPECT_EQ(again.Lock().kind, ErrorKind::kInUse);
  again = BlockDevice();
  source = BlockDevice();
  target = BlockDevice();
  BlockDevice whole = OpenOrFail(storage, "\\\\.\\PhysicalDrive22", DevicePurpose::kCopyTarget);
  EXPECT_FALSE(whole.Lock().failed()) << "the file is free once both are closed";
}

// A file and the loop devices over it are one storage: while a partition of
// one loop device over the file is mounted, or a loop device over it is held
// exclusively, the file given as a device, that loop device and every other
// loop device over the file are in use, and are refused alike by the query,
// the lock and a write without the lock. Free again, the query has taken
// nothing and a locked write lands.
TEST(LoopStorage, AFileAndEveryLoopDeviceOverItAreInUseAlike) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  TempDir dir;
  const std::string file = dir / "disk.img";
  ASSERT_TRUE(MakePartitionedImage(file, 81920, 65536));
  LoopDevice loop(file, "-P");
  BV_LOOP_OR_SKIP(loop);
  const std::string part = FirstPartition(loop);
  if (part.empty()) GTEST_SKIP() << "no partition node for " << loop.path();
  if (!RunCommand("mkfs.ext4 -q -F " + part)) GTEST_SKIP() << "mkfs.ext4 failed";
  LoopDevice other(file, "");
  BV_LOOP_OR_SKIP(other);
  const std::string mountPoint = dir / "mnt";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  if (mount(part.c_str(), mountPoint.c_str(), "ext4", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount " << part;
  Unmount unmount{mountPoint};
  MapOrFail("PhysicalDrive20", file);
  MapOrFail("PhysicalDrive21", loop.path());
  MapOrFail("PhysicalDrive22", other.path());
  const char* const names[] = {"\\\\.\\PhysicalDrive20", "\\\\.\\PhysicalDrive21",
                               "\\\\.\\PhysicalDrive22"};
  Aligned block(65536);
  std::memset(block.data(), 0xEE, block.size());
  const std::vector<std::uint8_t> before = ReadBytes(file);

  auto refusedAlike = [&](ErrorKind kind, const char* reason) {
    for (const char* name : names) {
      SCOPED_TRACE(name);
      const SystemError e = storage.InUse(name);
      EXPECT_EQ(e.kind, kind);
      EXPECT_EQ(e.text, reason);
      BlockDevice device = OpenOrFail(storage, name, DevicePurpose::kCopyTarget);
      ASSERT_TRUE(device);
      EXPECT_EQ(device.Lock().kind, kind);
      const Transfer w = device.WriteAt(0, block.data(), block.size());
      EXPECT_EQ(w.done, 0u);
      EXPECT_EQ(w.error.kind, kind);
      EXPECT_EQ(w.error.text, reason);
    }
  };
  refusedAlike(ErrorKind::kAccessDenied, "device is mounted or used by the system");

  // Held exclusively by another open (as a running job holds its target):
  // a save or copy reading any of them would mix what the holder has
  // written with what it has not, so a source's lock is refused too.
  unmount.Now();
  const int held = ::open(loop.path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(held, 0);
  refusedAlike(ErrorKind::kInUse, "device is in use by another program");
  for (const char* name : names) {
    SCOPED_TRACE(name);
    BlockDevice source = OpenOrFail(storage, name, DevicePurpose::kSaveSource);
    EXPECT_EQ(source.Lock().kind, ErrorKind::kInUse);
  }
  ::close(held);
  // The writes would have gone to the first 64 KiB, before the partition.
  const std::vector<std::uint8_t> after = ReadBytes(file);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 65536, after.begin()))
      << "nothing of the refused writes reached the file";

  for (const char* name : names) {
    const SystemError e = storage.InUse(name);
    EXPECT_FALSE(e.failed()) << name << ": " << e.text;
  }
  const int claim = ::open(loop.path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  EXPECT_GE(claim, 0) << "the query keeps no claim";
  if (claim >= 0) ::close(claim);
  BlockDevice device = OpenOrFail(storage, names[0], DevicePurpose::kCopyTarget);
  ASSERT_FALSE(device.Lock().failed());
  EXPECT_EQ(device.WriteAt(0, block.data(), block.size()).done, block.size());
  device = BlockDevice();
  EXPECT_EQ(ReadBytes(file)[0], 0xEE);
}

// ramfs refuses O_DIRECT at the open: an unbuffered purpose goes on
// buffered there and still moves its bytes.
TEST(LoopStorage, AFileSystemWithoutDirectTransfersIsServedBuffered) {
  BV_REQUIRE_ROOT();
  ScopedLinuxPlatform os;
  StoragePort& storage = os->Storage();
  TempDir dir;
  const std::string mountPoint = dir / "ram";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  if (mount("none", mountPoint.c_str(), "ramfs", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount ramfs";
  Unmount unmount{mountPoint};
  const std::string path = mountPoint + "/disk.img";
  const std::vector<std::uint8_t> bytes = Pattern(3 * 4096, 10);
  WriteBytes(path, bytes);
  MapOrFail("PhysicalDrive20", path);
  {
    BlockDevice device = OpenOrFail(storage, "\\\\.\\PhysicalDrive20", DevicePurpose::kCopyTarget);
    ASSERT_TRUE(device);
    Aligned block(4096);
    const Transfer r = device.ReadAt(0, block.data(), block.size());
    EXPECT_TRUE(r.ok()) << r.error.text;
    EXPECT_EQ(r.done, 4096u);
    EXPECT_EQ(0, std::memcmp(block.data(), bytes.data(), 4096));
    std::memset(block.data(), 0x5A, block.size());
    const Transfer w = device.WriteAt(4096, block.data(), block.size());
    EXPECT_TRUE(w.ok()) << w.error.text;
    EXPECT_EQ(w.done, 4096u);
    EXPECT_FALSE(device.Flush().failed());
  }
  const std::vector<std::uint8_t> after = ReadBytes(path);
  ASSERT_EQ(after.size(), bytes.size());
  EXPECT_EQ(0, std::memcmp(after.data(), bytes.data(), 4096));
  EXPECT_EQ(after[4096], 0x5A);
  EXPECT_EQ(after[8191], 0x5A);
  EXPECT_EQ(0, std::memcmp(after.data() + 8192, bytes.data() + 8192, 4096));
}

}  // namespace
}  // namespace bv
