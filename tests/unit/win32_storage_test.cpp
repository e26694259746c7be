// The Win32 storage port against the real API (run under Wine): each
// purpose's open profile, the volume locks and refusals a device opened
// through it keeps, positional transfers and their end on plain files,
// sizes, the temporary files, renames, removals, and the errors' words,
// codes and kinds. Wine shows no disks or volumes, so a test's own file is
// made to stand for one through a stand-in for the volume services.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/ErrorText.h"
#include "device/WriteQueue.h"
#include "platform/Storage.h"
#include "platform/win32/Win32Storage.h"
#include "platform/win32/Win32Text.h"
#include "win32_test_support.h"

namespace bv {
namespace {

// A linear congruential step in wrapping 32-bit arithmetic; the byte kept is the top one, because
// the low bits of such a generator repeat after short periods. The same size and seed give the
// same bytes, so a test can compute its expected contents again instead of keeping a copy, and
// different seeds tell blocks apart.
std::vector<unsigned char> Pattern(std::size_t size, std::uint32_t seed = 12345) {
  std::vector<unsigned char> bytes(size);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<unsigned char>(x >> 24);
  }
  return bytes;
}

// Unbuffered transfers need a buffer aligned to the sector.
class Aligned {
 public:
  // Allocates 4096 bytes more than asked so that std::align can move the start up to the next 4096
  // boundary and still leave size bytes behind it. A raw address ending in 0x010, for instance,
  // moves forward by 4080, and size + 16 bytes remain. The contents start out uninitialised.
  explicit Aligned(std::size_t size) : raw_(new unsigned char[size + 4096]), size_(size) {
    void* p = raw_.get();
    std::size_t space = size + 4096;
    data_ = static_cast<unsigned char*>(std::align(4096, size, p, space));
  }
  unsigned char* data() { return data_; }
  // Copies the first n bytes out. n is not checked against the buffer's size, so callers pass a
  // transfer's done count or a length they know fits.
  std::vector<unsigned char> bytes(std::size_t n) const {
    return std::vector<unsigned char>(data_, data_ + n);
  }
  // Copies the shorter of the two lengths: a longer source is cut at the buffer's end, and a
  // shorter one leaves the remaining bytes as they were.
  void fill(const std::vector<unsigned char>& from) {
    std::memcpy(data_, from.data(), from.size() < size_ ? from.size() : size_);
  }

 private:
  // Owns the allocation. data_ points somewhere inside it and must not be freed itself; the
  // unique_ptr also keeps the class from being copied, which would leave two objects with one
  // buffer.
  std::unique_ptr<unsigned char[]> raw_;
  unsigned char* data_;
  std::size_t size_;
};

// The expected values are written out as numbers, not taken from the port's named constants, so
// that a change to either the profiles or the constants shows here. Access 0x80000000 is generic
// read; 0xC0000000 adds generic write, which just the two target purposes get.
TEST(Win32StorageProfiles, EachPurposeOpensWithTheProfileItAlwaysHad) {
  struct Case {
    DevicePurpose purpose;
    std::uint32_t access, flags;
  } cases[] = {
      {DevicePurpose::kGeometryQuery, 0, 0},
      {DevicePurpose::kPartitionQuery, 0x80000000u, 0x11A7u},
      {DevicePurpose::kMeasure, 0x80000000u, 0x11A7u},
      // Write-through, overlapped, no buffering, sequential scan, backup
      // semantics.
      {DevicePurpose::kCopySource, 0x80000000u, 0xEA0011A7u},
      {DevicePurpose::kSaveSource, 0x80000000u, 0xEA0011A7u},
      {DevicePurpose::kCopyTarget, 0xC0000000u, 0xEA0011A7u},
      {DevicePurpose::kRestoreTarget, 0xC0000000u, 0xEA000080u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.purpose));
    const Win32OpenProfile p = Win32ProfileFor(c.purpose);
    EXPECT_EQ(p.access, c.access);
    EXPECT_EQ(p.share, 3u);     // FILE_SHARE_READ | FILE_SHARE_WRITE
    EXPECT_EQ(p.creation, 3u);  // OPEN_EXISTING
    EXPECT_EQ(p.flags, c.flags);
  }
}

// Pins the mapping from system codes to kinds, with 0 as no error and a code outside the table
// falling to kOther. Code 33 goes with access denied and not with sharing like 32; the refused
// volume lock tested below reports 33 and depends on that.
TEST(Win32StorageErrors, KindsFollowTheCodes) {
  struct Case {
    std::uint32_t code;
    ErrorKind kind;
  } cases[] = {
      {0, ErrorKind::kNone},
      {2, ErrorKind::kNotFound},   {3, ErrorKind::kNotFound},       {21, ErrorKind::kNotFound},
      {5, ErrorKind::kAccessDenied},
      {32, ErrorKind::kSharing},   {33, ErrorKind::kAccessDenied},       {170, ErrorKind::kInUse},
      {19, ErrorKind::kWriteProtected},
      {23, ErrorKind::kIo},        {27, ErrorKind::kIo},            {1117, ErrorKind::kIo},
      {38, ErrorKind::kNoSpace},   {112, ErrorKind::kNoSpace},
      {1, ErrorKind::kUnsupported}, {50, ErrorKind::kUnsupported},
      {87, ErrorKind::kInvalid},   {123, ErrorKind::kInvalid},      {206, ErrorKind::kInvalid},
      {80, ErrorKind::kExists},    {183, ErrorKind::kExists},
      {109, ErrorKind::kClosed},   {232, ErrorKind::kClosed},
      {8, ErrorKind::kNoMemory},   {14, ErrorKind::kNoMemory},
      {1234567, ErrorKind::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Win32ErrorKind(c.code), c.kind) << c.code;
  }
}

// Volumes as a test wants them and a log of what was asked of them; any
// handle that is not one of the volumes' made-up ones is "self", the
// handle the storage port opened.
class FakeVolumes : public Win32VolumeSystem {
 public:
  // Classifications forced on exact path strings. A path that is not listed goes to the real
  // classifier, so erasing an entry turns the test's file back into a plain one for later opens.
  std::map<std::string, Win32DevicePath> paths;
  // Entries are in call order, and tests compare whole logs, so both the requests and their
  // sequence matter.
  std::vector<std::string> log;
  // Zero means that no volume exists at all: Volumes() then returns an empty list.
  char volume = 0;          // the one volume, on disk 7
  // When nonzero, a lock on the made-up volume handle is refused with this code; zero grants it.
  std::uint32_t lockError = 0;
  std::uint32_t selfLockError = 0;  // the port's own handle's lock fails so

  Win32DevicePath Classify(const char* path) override {
    // A null path is looked up as the empty string, since building a std::string from null is
    // undefined. The pointer itself goes on unchanged to the real classifier.
    auto found = paths.find(path ? path : "");
    return found != paths.end() ? found->second : ClassifyWin32DevicePath(path);
  }
  std::vector<Win32Volume> Volumes() override {
    if (!volume) return {};
    return {Win32Volume{"\\\\?\\Volume{test}", std::string(1, volume) + ":"}};
  }
  // Answers disk 7 whatever volume is asked about. Tests that classify their file as a disk give
  // it the number 7 so that the port finds the fake volume on it.
  bool DisksOfVolume(const Win32Volume&, std::vector<std::uint32_t>* disks) override {
    *disks = {7};
    return true;
  }
  Handle OpenVolume(const Win32Volume&) override {
    log.push_back(std::string("open ") + volume);
    // The handle is made up and never reaches the system; Control() and Close() recognise the
    // volume by comparing against it.
    return kVolumeHandle;
  }
  bool Control(Handle h, std::uint32_t code) override {
    // Turns the request into a word for the log. A code other than the three named ones is logged
    // as "control", so tests see that it was made but not which it was.
    const std::string what = code == kFsctlLockVolume            ? "lock "
                             : code == kFsctlDismountVolume      ? "dismount "
                             : code == kFsctlAllowExtendedDasdIo ? "dasd "
                                                                 : "control ";
    // Logged before the outcome is decided, so a refused request leaves an entry too.
    log.push_back(what + (h == kVolumeHandle ? std::string(1, volume) : "self"));
    if (h == kVolumeHandle && code == kFsctlLockVolume && lockError) {
      error_ = lockError;
      return false;
    }
    // A refusal on the port's own handle leaves its code in the thread's Win32 last error, whereas
    // one on the volume handle is kept in error_ and read through LastError().
    if (h != kVolumeHandle && code == kFsctlLockVolume && selfLockError) {
      ::SetLastError(selfLockError);
      return false;
    }
    // Everything else succeeds without a system call, which is what lets an ordinary file be
    // locked and dismounted like a volume.
    return true;
  }
  void Close(Handle h) override {
    // Closes of other handles leave no entry, so a "close" in the log means that the volume held
    // for a disk was given back.
    if (h == kVolumeHandle) log.push_back(std::string("close ") + volume);
  }
  std::uint32_t LastError() override { return error_; }

 private:
  static constexpr Handle kVolumeHandle = 0x7000;
  // Set by a refused volume lock and not cleared by later successes, so it has meaning only
  // straight after a failure.
  std::uint32_t error_ = 0;
};

using Log = std::vector<std::string>;

// Runs the port over FakeVolumes, with a freshly written file in each test. A test puts path_ into
// system_.paths to have that file opened as a volume or a disk, and then reads system_.log to see
// what the port asked for.
class Win32StorageDevices : public Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    path_ = Path("device.img");
    WriteBytes(path_, Pattern(kSize));
  }
  StoragePort& Storage() { return platform_.Storage(); }

  // 12800 bytes: three 4096-byte blocks and one 512-byte sector. The length is a multiple of the
  // sector but not of the block.
  static constexpr std::size_t kSize = 3 * 4096 + 512;
  // Must be declared before platform_, which is constructed with it. Members are destroyed in
  // reverse order, so the fake is still alive while the platform goes away.
  FakeVolumes system_;
  Win32Platform platform_{system_};
  std::string path_;
};

// Opened through the platform's CreateFile, a device handle is recorded
// with its profile's access: only a volume opened for data reaches past its
// file system, only a written volume is dismounted once locked, and only a
// disk that writes locks its volumes first.
TEST_F(Win32StorageDevices, TheProfilesAccessDecidesWhatTheVolumeRecordDoes) {
  // The volume is lettered E while the fake's own volume is set to F below. In the logs "F" is
  // thus the volume lying on disk 7, and "self" is the handle that the port opened on the file.
  const Win32DevicePath volume{Win32DevicePath::kVolume, -1, 'E'};
  const Win32DevicePath disk{Win32DevicePath::kDisk, 7, 0};
  struct Case {
    Win32DevicePath as;
    DevicePurpose purpose;
    Log log;  // after the open and one Lock()
  } cases[] = {
      {volume, DevicePurpose::kGeometryQuery, {"lock self"}},
      {volume, DevicePurpose::kMeasure, {"dasd self", "lock self"}},
      {volume, DevicePurpose::kSaveSource, {"dasd self", "lock self"}},
      {volume, DevicePurpose::kCopySource, {"dasd self", "lock self"}},
      {volume, DevicePurpose::kCopyTarget, {"dasd self", "lock self", "dismount self"}},
      {volume, DevicePurpose::kRestoreTarget, {"dasd self", "lock self", "dismount self"}},
      {disk, DevicePurpose::kSaveSource, {"lock self"}},
      {disk, DevicePurpose::kCopyTarget, {"open F", "lock F", "dismount F", "lock self"}},
      {disk, DevicePurpose::kRestoreTarget, {"open F", "lock F", "dismount F", "lock self"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.as.kind) + " purpose " + std::to_string(int(c.purpose)));
    system_.paths[path_] = c.as;
    system_.volume = 'F';
    // Cleared on every turn so that the log holds one case's open, lock and close and nothing from
    // the case before.
    system_.log.clear();
    Log locked;
    {
      // The device lives in a scope of its own: its closing requests are logged when the block
      // ends, before the second comparison below.
      Result<BlockDevice> device = Storage().OpenDevice(path_, c.purpose);
      ASSERT_TRUE(device.ok()) << DescribeError(device.error);
      EXPECT_EQ(device.value.Path(), path_);
      EXPECT_EQ(device.value.Kind(), HandleKind::kDevice);
      EXPECT_FALSE(device.value.Lock().failed());
      // Copied while the device is still open, because closing it may add entries to the log.
      locked = system_.log;
    }
    EXPECT_EQ(locked, c.log);
    // A disk that was written is read afresh, and a volume held for it is
    // given back, once the device closes.
    Log closed = c.log;
    // A log starting with "open F" marks a disk opened for writing. For those the close adds two
    // entries, making "open F", "lock F", "dismount F", "lock self", "control self", "close F";
    // for the other cases closing must add nothing.
    if (c.log.front() == "open F") {
      closed.push_back("control self");
      closed.push_back("close F");
    }
    EXPECT_EQ(system_.log, closed);
  }
}

// The open itself succeeds even though the volume on the disk refuses its lock. The refusal shows
// in Lock() and again in WriteAt(), with the same words.
TEST_F(Win32StorageDevices, ADiskWhoseVolumeCannotBeLockedRefusesItsWritesNamingTheVolume) {
  system_.paths[path_] = {Win32DevicePath::kDisk, 7, 0};
  system_.volume = 'E';
  system_.lockError = kErrorAccessDenied;
  Result<BlockDevice> opened = Storage().OpenDevice(path_, DevicePurpose::kRestoreTarget);
  ASSERT_TRUE(opened.ok()) << DescribeError(opened.error);
  BlockDevice& device = opened.value;

  const std::string reason = "volume E: on this disk cannot be locked (it is in use)";
  const SystemError lock = device.Lock();
  // The system guards the mounted volume; no other program claims it.
  EXPECT_EQ(lock.kind, ErrorKind::kAccessDenied);
  // The fake refused with kErrorAccessDenied, yet the error carries 33: the port reports a code
  // and words of its own here, not those of the volume's failure.
  EXPECT_EQ(lock.code, 33u);
  EXPECT_EQ(lock.operation, "lock");
  EXPECT_EQ(lock.path, path_);
  EXPECT_EQ(lock.text, reason);
  EXPECT_EQ(DescribeError(lock), path_ + ": " + reason + " (33)");

  Aligned buffer(4096);
  // Zeros differ from the file's pattern, so a write that slipped through would show in the read
  // below and in the final comparison.
  buffer.fill(std::vector<unsigned char>(4096, 0));
  // The handle was opened with write access and lies on an ordinary file, so Windows would accept
  // this write. It is the refused volume lock that must stop it, with nothing transferred.
  const Transfer write = device.WriteAt(0, buffer.data(), 4096);
  EXPECT_EQ(write.done, 0u);
  EXPECT_EQ(write.error.kind, ErrorKind::kAccessDenied);
  EXPECT_EQ(write.error.operation, "write");
  EXPECT_EQ(write.error.text, reason);
  // Reading goes on, and the file is as it was.
  const Transfer read = device.ReadAt(0, buffer.data(), 4096);
  EXPECT_TRUE(read.ok()) << DescribeError(read.error);
  EXPECT_EQ(read.done, 4096u);
  const std::vector<unsigned char> bytes = Pattern(kSize);
  EXPECT_EQ(buffer.bytes(4096), std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4096));

  // Once the volume is held, a refusal of the disk's own lock is the
  // system's to tell: the volume's words are gone with it.
  system_.lockError = 0;
  // The volume now grants its lock and the file's own handle refuses with busy, so the second
  // Lock() gets past the volume and fails one step later.
  system_.selfLockError = kErrorBusy;
  const SystemError busy = device.Lock();
  EXPECT_EQ(busy.kind, ErrorKind::kInUse);
  EXPECT_EQ(busy.code, kErrorBusy);
  EXPECT_EQ(busy.text, Win32SystemErrorText(kErrorBusy));
  // Assigning an empty device closes the old one before the file is read back. The reference named
  // device refers to this same object and is empty from here on.
  opened.value = BlockDevice();
  EXPECT_EQ(ReadBytes(path_), bytes);
}

// The same empty file is opened twice, first classified as a disk and then as a plain file. For a
// disk, a length of zero must come back as an error, since a caller would otherwise take the
// device to hold nothing; for a plain file, zero is a proper size.
TEST_F(Win32StorageDevices, ADeviceThatTellsNoLengthIsNeverTakenToBeEmpty) {
  WriteBytes(path_, {});
  system_.paths[path_] = {Win32DevicePath::kDisk, 7, 0};
  Result<BlockDevice> opened = Storage().OpenDevice(path_, DevicePurpose::kMeasure);
  ASSERT_TRUE(opened.ok()) << DescribeError(opened.error);
  const Result<std::uint64_t> size = opened.value.Size();
  EXPECT_FALSE(size.ok()) << size.value;
  EXPECT_EQ(size.error.operation, "size");
  EXPECT_EQ(size.error.path, path_);
  // The same file as a plain file is an empty one.
  system_.paths.erase(path_);
  // The classification is taken from the paths map at open, so this second handle is a plain file
  // while the first is still open on the same file. The profile's read and write sharing lets both
  // exist.
  Result<BlockDevice> plain = Storage().OpenDevice(path_, DevicePurpose::kMeasure);
  ASSERT_TRUE(plain.ok());
  ASSERT_TRUE(plain.value.Size().ok());
  EXPECT_EQ(plain.value.Size().value, 0u);
}

using Win32StorageFiles = Win32Test;

// The copy target's profile is unbuffered, so the offsets and sizes used here are multiples of 512
// and the memory is aligned.
TEST_F(Win32StorageFiles, PositionalTransfersOnAPlainFileEndWhereTheFileEnds) {
  constexpr std::size_t kSize = 3 * 4096 + 512;
  const std::string path = Path("disk.img");
  const std::vector<unsigned char> bytes = Pattern(kSize);
  WriteBytes(path, bytes);
  Result<BlockDevice> opened = os_.Storage().OpenDevice(path, DevicePurpose::kCopyTarget);
  ASSERT_TRUE(opened.ok()) << DescribeError(opened.error);
  BlockDevice& device = opened.value;
  EXPECT_EQ(device.Kind(), HandleKind::kRegularFile);
  ASSERT_TRUE(device.Size().ok());
  EXPECT_EQ(device.Size().value, kSize);
  // A plain file has no geometry to ask for, so 512 is the port's default and not a measured
  // value.
  EXPECT_EQ(device.SectorSize(), 512u);

  Aligned buffer(8192);
  struct Case {
    std::uint64_t offset;
    // size is what is asked for and done what must arrive: the smaller of size and the bytes left
    // after offset. At offset 8192 of 12800 there are 4608 left, so a request for 8192 ends after
    // 4096 + 512. At or past the end the answer is 0, still without an error.
    std::size_t size, done;
  } cases[] = {
      {4096, 8192, 8192},
      {8192, 8192, 4096 + 512},  // the end, no error
      {kSize - 512, 4096, 512},
      {kSize, 4096, 0},
      {kSize + 4096, 4096, 0},
      {0, 4096, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const Transfer t = device.ReadAt(c.offset, buffer.data(), c.size);
    EXPECT_TRUE(t.ok()) << DescribeError(t.error);
    // Fatal on a mismatch, because the comparison below uses done as the length of both ranges.
    ASSERT_EQ(t.done, c.done);
    // The offset is clamped to kSize so that the iterators stay within the vector. For the case at
    // kSize + 4096 both land on the end, and two empty ranges are compared.
    EXPECT_EQ(buffer.bytes(t.done),
              std::vector<unsigned char>(bytes.begin() + std::min<std::size_t>(c.offset, kSize),
                                         bytes.begin() + std::min<std::size_t>(c.offset, kSize) +
                                             t.done));
  }

  const std::vector<unsigned char> block = Pattern(4096, 99);
  buffer.fill(block);
  const Transfer w = device.WriteAt(4096, buffer.data(), 4096);
  EXPECT_TRUE(w.ok()) << DescribeError(w.error);
  EXPECT_EQ(w.done, 4096u);
  EXPECT_FALSE(device.Flush().failed());
  // Closes the handle before the file is read by other means; device names opened.value, so that
  // is the object being emptied.
  device = BlockDevice();
  std::vector<unsigned char> expected = bytes;
  // Only the second block may differ from the original. The comparison covers the whole file, so a
  // write at a wrong offset or a changed length fails too.
  std::copy(block.begin(), block.end(), expected.begin() + 4096);
  EXPECT_EQ(ReadBytes(path), expected);

  // An empty file stands for an empty device.
  WriteBytes(Path("empty.img"), {});
  Result<BlockDevice> empty = os_.Storage().OpenDevice(Path("empty.img"), DevicePurpose::kMeasure);
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty.value.Size().ok()) << DescribeError(empty.value.Size().error);
  EXPECT_EQ(empty.value.Size().value, 0u);
}

// A file lies on the lettered volume of its folder, an existing one and one
// yet to be made alike, and on that volume's disk.
TEST_F(Win32StorageFiles, AFileLiesOnTheVolumeOfItsFolder) {
  const std::string path = Path("image.bvf");
  WriteBytes(path, {1});
  const Result<PathLocation> where = os_.Storage().LocationOf(path);
  ASSERT_TRUE(where.ok()) << DescribeError(where.error);
  // toupper is undefined for negative values, hence the cast to unsigned char. The port must
  // report the letter in upper case whichever way the path spells it.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  EXPECT_EQ(where.value.letter, letter) << path;
  // This file is never created. Its location has to come from the folder, which is what a caller
  // needs before it starts writing an image there.
  const Result<PathLocation> fresh = os_.Storage().LocationOf(Path("not-yet.bvf"));
  ASSERT_TRUE(fresh.ok()) << DescribeError(fresh.error);
  EXPECT_EQ(fresh.value.letter, where.value.letter);
  EXPECT_EQ(fresh.value.disk, where.value.disk);
  EXPECT_EQ(os_.Storage().DiskOfVolume(letter), where.value.disk);
  // A character that is no drive letter yields -1, not an error and not some disk's number.
  EXPECT_EQ(os_.Storage().DiskOfVolume('?'), -1);
}

// Each thread writes a block and at once reads it back through the shared handle. A transfer that
// took its offset from a shared file position, or another thread's completion, would show as a
// short count or foreign bytes.
TEST_F(Win32StorageFiles, ThreadsTransferAtTheirOwnOffsetsThroughOneHandle) {
  constexpr std::size_t kBlock = 64 * 1024;
  constexpr int kThreads = 4, kRounds = 16;
  const std::string path = Path("disk.img");
  // The file gets its full length first, 4 * 16 * 64 KiB = 4 MiB, so that the writes land inside
  // it and do not extend it.
  WriteBytes(path, std::vector<unsigned char>(kThreads * kRounds * kBlock, 0));
  Result<BlockDevice> opened = os_.Storage().OpenDevice(path, DevicePurpose::kCopyTarget);
  ASSERT_TRUE(opened.ok()) << DescribeError(opened.error);
  BlockDevice& device = opened.value;

  // Shared without a lock: the threads write to ranges that do not overlap, and each counts its
  // failures in its own element. The main thread reads both only after the joins.
  std::vector<unsigned char> expected(kThreads * kRounds * kBlock);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      Aligned out(kBlock), back(kBlock);
      for (int r = 0; r < kRounds; ++r) {
        // Thread t's blocks interleave with the others': t, t+4, t+8, ...
        const std::size_t index = static_cast<std::size_t>(r) * kThreads + t;
        // The block's index is its seed, so every block has contents of its own. Thread 2 in round
        // 3 has index 3 * 4 + 2 = 14, and its bytes are expected at offset 14 * 64 KiB.
        const std::vector<unsigned char> block = Pattern(kBlock, static_cast<std::uint32_t>(index));
        out.fill(block);
        std::copy(block.begin(), block.end(), expected.begin() + index * kBlock);
        if (device.WriteAt(index * kBlock, out.data(), kBlock).done != kBlock) ++failures[t];
        if (device.ReadAt(index * kBlock, back.data(), kBlock).done != kBlock ||
            back.bytes(kBlock) != block)
          ++failures[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  device = BlockDevice();
  EXPECT_EQ(ReadBytes(path), expected);
}

// The transfer handles are opened for overlapped I/O. Every request the
// platform makes on such a handle must answer as it does on the same file
// opened synchronously: a request without an OVERLAPPED of its own is
// refused there by Windows, or waits for whichever transfer on the handle
// completes first.
TEST_F(Win32StorageDevices, AnOverlappedHandleAnswersEveryRequestAsASynchronousOneDoes) {
  // One request's outcome. The code counts as well as success, so two refusals for different
  // reasons are not taken as equal.
  struct Answer {
    bool ok = false;
    std::uint32_t error = 0;
    std::vector<unsigned char> out;
    bool operator==(const Answer& o) const {
      return ok == o.ok && error == o.error && out == o.out;
    }
  };
  for (DevicePurpose purpose : {DevicePurpose::kCopySource, DevicePurpose::kSaveSource,
                                DevicePurpose::kCopyTarget, DevicePurpose::kRestoreTarget}) {
    SCOPED_TRACE(static_cast<int>(purpose));
    const Win32OpenProfile profile = Win32ProfileFor(purpose);
    // Without the overlapped flag both runs below would use the same kind of handle and agree
    // trivially.
    ASSERT_NE(profile.flags & kFileFlagOverlapped, 0u);
    // The platform's requests, then the volume services' own (the lock, the
    // extended access a volume handle is given).
    auto askAll = [&](std::uint32_t flags) {
      const Handle h = platform_.CreateFile(path_.c_str(), profile.access, profile.share,
                                            profile.creation, flags);
      EXPECT_TRUE(IsValidHandle(h)) << platform_.GetLastError();
      std::vector<Answer> answers;
      for (std::uint32_t code : {kIoctlDiskGetLengthInfo, kIoctlDiskGetDriveGeometry,
                                 kIoctlDiskGetPartitionInfo, kIoctlStorageGetDeviceNumber}) {
        Answer a;
        // The output is cut down to the count the call reported, at most the 64 bytes offered, so
        // leftover filler is not compared.
        a.out.assign(64, 0xCC);
        std::uint32_t returned = 0;
        a.ok = platform_.DeviceIoControl(h, code, nullptr, 0, a.out.data(), 64, &returned);
        // Read straight after the failing call, before another one can replace it. A success is
        // recorded as 0, because the last error then means nothing.
        a.error = a.ok ? 0 : platform_.GetLastError();
        a.out.resize(std::min<std::size_t>(returned, 64));
        answers.push_back(a);
      }
      for (std::uint32_t code : {kFsctlAllowExtendedDasdIo, kFsctlLockVolume}) {
        Answer a;
        // Goes to the real volume services. The fixture's fake would grant the lock without asking
        // the system and prove nothing about the handle.
        a.ok = RealWin32VolumeSystem().Control(h, code);
        a.error = a.ok ? 0 : platform_.GetLastError();
        answers.push_back(a);
      }
      EXPECT_EQ(platform_.QueryHandleKind(h), HandleKind::kRegularFile);
      platform_.CloseHandle(h);
      return answers;
    };
    const std::vector<Answer> overlapped = askAll(profile.flags);
    // The two runs differ in the overlapped flag alone; access, sharing and the other flags stay
    // the same.
    EXPECT_TRUE(overlapped == askAll(profile.flags & ~kFileFlagOverlapped));
    // The file's length stands for the device's.
    ASSERT_TRUE(overlapped[0].ok) << overlapped[0].error;
    std::int64_t length = 0;
    // Checked before the copy, which would otherwise read past the end of a shorter answer.
    ASSERT_EQ(overlapped[0].out.size(), sizeof length);
    std::memcpy(&length, overlapped[0].out.data(), sizeof length);
    EXPECT_EQ(length, static_cast<std::int64_t>(kSize));

    // And through the port: the size, the lock as the volume records ask it,
    // a target's flush.
    system_.paths[path_] = {Win32DevicePath::kDisk, 7, 0};
    Result<BlockDevice> opened = Storage().OpenDevice(path_, purpose);
    ASSERT_TRUE(opened.ok()) << DescribeError(opened.error);
    const Result<std::uint64_t> size = opened.value.Size();
    ASSERT_TRUE(size.ok()) << DescribeError(size.error);
    EXPECT_EQ(size.value, kSize);
    EXPECT_FALSE(opened.value.Lock().failed());
    // Windows flushes only through a handle with write access, so the two source purposes are left
    // out.
    if (profile.access & kGenericWrite) {
      EXPECT_FALSE(opened.value.Flush().failed());
    }
    // Undone for the next purpose, whose raw requests expect to find a regular file again.
    system_.paths.erase(path_);
  }
}

// Memory the system can neither read nor write: a transfer from or into it
// fails where it is, and only there.
class Unreachable {
 public:
  // The pages are committed but without access, so the range belongs to this object and no other
  // allocation can come to lie there. A failed allocation leaves null, which the test checks for
  // before use.
  explicit Unreachable(std::size_t size)
      : p_(::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS)) {}
  ~Unreachable() {
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    if (p_) ::VirtualFree(p_, 0, MEM_RELEASE);
  }
  // A copy would release the same reservation a second time.
  Unreachable(const Unreachable&) = delete;
  Unreachable& operator=(const Unreachable&) = delete;
  unsigned char* data() const { return static_cast<unsigned char*>(p_); }

 private:
  void* p_;
};

// Several writes in flight on the one overlapped handle, then several reads:
// each lands at its own offset, the completions come in order, and the one
// write that fails is reported at its own offset, whatever completed beside
// it.
TEST_F(Win32StorageFiles, TransfersInFlightOnAnOverlappedHandleKeepTheirOffsets) {
  constexpr std::size_t kBlock = 64 * 1024, kBlocks = 40, kDepth = 8;
  const std::string path = Path("disk.img");
  // The index kBlocks is one that the loops never reach, so the first run has no failing write.
  // The second fails at block 13, with other writes possibly in flight beside it.
  for (std::size_t failing : {kBlocks, std::size_t{13}}) {  // none, then block 13
    SCOPED_TRACE(failing);
    WriteBytes(path, std::vector<unsigned char>(kBlocks * kBlock, 0));
    Result<BlockDevice> opened = os_.Storage().OpenDevice(path, DevicePurpose::kRestoreTarget);
    ASSERT_TRUE(opened.ok()) << DescribeError(opened.error);
    BlockDevice& device = opened.value;
    // The buffers, the completions and the flag are declared outside the queue's scope: writes in
    // flight still read from the former, and the callbacks write to the latter two until the queue
    // is drained.
    std::vector<std::unique_ptr<Aligned>> blocks;
    std::vector<unsigned char> expected(kBlocks * kBlock, 0);
    Unreachable unreachable(kBlock);
    ASSERT_NE(unreachable.data(), nullptr);
    std::vector<WriteDone> completions;
    bool failed = false;
    {
      WriteQueue queue(device, kDepth);
      // The depth the queue settles on is checked, because with a depth of one nothing would be in
      // flight together and the test would lose its point.
      ASSERT_GT(queue.depth(), 1u);
      for (std::size_t i = 0; i < kBlocks && !failed; ++i) {
        // Every write needs a buffer of its own; reusing one would change data that an earlier
        // write in flight has yet to deliver.
        blocks.emplace_back(new Aligned(kBlock));
        const std::vector<unsigned char> block = Pattern(kBlock, static_cast<std::uint32_t>(i));
        blocks.back()->fill(block);
        const unsigned char* from = i == failing ? unreachable.data() : blocks.back()->data();
        queue.MakeRoom();
        // Checked again because making room can complete earlier writes, whose callbacks may have
        // set the flag since the loop's own test.
        if (failed) break;
        ASSERT_TRUE(queue.Submit(i * kBlock, from, kBlock, [&](const WriteDone& d) {
          completions.push_back(d);
          if (!d.transfer.ok()) failed = true;
        }));
      }
      // Completes what is still outstanding, so that the list is final before it is examined.
      queue.Drain();
    }
    // In order, each whole and ok up to the failing one, which fails at its
    // own offset.
    ASSERT_GE(completions.size(), std::min(failing + 1, kBlocks));
    for (std::size_t i = 0; i < completions.size(); ++i) {
      SCOPED_TRACE(i);
      const WriteDone& d = completions[i];
      EXPECT_EQ(d.offset, i * kBlock);
      if (i < failing) {
        EXPECT_TRUE(d.started && d.transfer.ok()) << DescribeError(d.transfer.error);
        EXPECT_EQ(d.transfer.done, kBlock);
        const std::vector<unsigned char> block = Pattern(kBlock, static_cast<std::uint32_t>(i));
        // expected began as zeros and takes in only the blocks reported as written, so a failed
        // block that changed the file would be found.
        std::copy(block.begin(), block.end(), expected.begin() + i * kBlock);
      } else if (i == failing) {
        EXPECT_TRUE(d.started);
        EXPECT_TRUE(d.transfer.error.failed());
        EXPECT_EQ(d.transfer.error.operation, "write");
        EXPECT_EQ(d.transfer.error.path, path);
      }
    }
    // Blocks past the failing one that were in flight may have landed.
    std::vector<unsigned char> written = ReadBytes(path);
    ASSERT_EQ(written.size(), kBlocks * kBlock);
    // Blocks completed without error after the failing one are copied from the file into expected,
    // which accepts whatever they hold. Those that were not started or not ok, or never submitted,
    // must still read as zeros.
    for (std::size_t i = failing + 1; i < completions.size(); ++i) {
      if (completions[i].transfer.ok() && completions[i].started) {
        std::copy(written.begin() + i * kBlock, written.begin() + (i + 1) * kBlock,
                  expected.begin() + i * kBlock);
      }
    }
    EXPECT_TRUE(written == expected);

    // Reads in flight, one block each from kDepth threads, and one into
    // unreachable memory failing at its own offset alone.
    std::vector<int> wrong(kDepth, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kDepth; ++t) {
      threads.emplace_back([&, t] {
        Aligned back(kBlock);
        // Thread t takes blocks t, t + 8, t + 16 and so on, five each. Block 13 falls to thread 5
        // in its second round, so that thread's later reads also show that the handle still works
        // after the failure.
        for (std::size_t i = t; i < kBlocks; i += kDepth) {
          const bool bad = i == failing;
          const Transfer r =
              device.ReadAt(i * kBlock, bad ? unreachable.data() : back.data(), kBlock);
          if (bad) {
            // The read into unreachable memory must fail as a read; success here counts as wrong
            // just like bad data elsewhere.
            if (!r.error.failed() || r.error.operation != "read") ++wrong[t];
          } else if (!r.ok() || r.done != kBlock ||
                     !std::equal(back.data(), back.data() + kBlock,
                                 expected.begin() + i * kBlock)) {
            ++wrong[t];
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(kDepth, 0));
  }
}

// A missing file and a missing folder have different system codes but share the kind kNotFound, so
// callers can act on the kind while the message still tells them apart.
TEST_F(Win32StorageFiles, FailuresCarryTheCodeTheReasonAndTheKind) {
  struct Case {
    std::string path;
    std::uint32_t code;
  } cases[] = {
      {Path("missing.img"), kErrorFileNotFound},
      {Path("no-such-dir\\missing.img"), kErrorPathNotFound},
  };
  for (const Case& c : cases) {
    const Result<BlockDevice> opened = os_.Storage().OpenDevice(c.path, DevicePurpose::kMeasure);
    ASSERT_FALSE(opened.ok());
    const SystemError& e = opened.error;
    EXPECT_EQ(e.kind, ErrorKind::kNotFound);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.operation, "open");
    EXPECT_EQ(e.path, c.path);
    // The text is compared with what the system says for the code, not with fixed words, so the
    // test holds in any system language.
    EXPECT_EQ(e.text, Win32SystemErrorText(c.code));
    // As the job's cause line always read.
    EXPECT_EQ(DescribeError(e), c.path + ": " + Win32SystemErrorText(c.code) + " (" +
                                    std::to_string(c.code) + ")");
  }

  // A source is opened for reading alone: the system refuses its writes.
  const std::string path = Path("source.img");
  WriteBytes(path, Pattern(4096));
  Result<BlockDevice> source = os_.Storage().OpenDevice(path, DevicePurpose::kSaveSource);
  ASSERT_TRUE(source.ok());
  Aligned buffer(4096);
  // The buffer's contents do not matter, as nothing may be written; the file is compared with its
  // first contents at the end.
  const Transfer w = source.value.WriteAt(0, buffer.data(), 4096);
  EXPECT_EQ(w.done, 0u);
  EXPECT_EQ(w.error.kind, ErrorKind::kAccessDenied);
  EXPECT_EQ(w.error.code, kErrorAccessDenied);
  EXPECT_EQ(w.error.operation, "write");
  EXPECT_EQ(w.error.text, Win32SystemErrorText(kErrorAccessDenied));
  // A plain file has no geometry; the sector size stays the usual one.
  const Result<DiskGeometry> g = source.value.Geometry();
  EXPECT_FALSE(g.ok());
  EXPECT_EQ(g.error.operation, "geometry");
  EXPECT_EQ(source.value.SectorSize(), 512u);
  source.value = BlockDevice();
  EXPECT_EQ(ReadBytes(path), Pattern(4096));
}

// Follows one temporary from its creation, through sequential and positional access, to a
// reopening under its own name.
TEST_F(Win32StorageFiles, ATemporaryIsNewHeldAlonePositionedAndReadableAtOffsets) {
  const std::string prefix = Path("image.bvf.partial");
  Result<ImageFile> made = os_.Storage().CreateUnique(prefix);
  ASSERT_TRUE(made.ok()) << DescribeError(made.error);
  ImageFile& file = made.value;
  // Copied, because file is emptied below while the name is still needed to reopen it.
  const std::string name = file.Path();
  // Eleven more characters than the prefix: the dot and a suffix of ten.
  ASSERT_EQ(name.size(), prefix.size() + 11) << name;
  EXPECT_EQ(name.substr(0, prefix.size() + 1), prefix + ".");
  EXPECT_EQ(file.Kind(), HandleKind::kRegularFile);

  Result<ImageFile> second = os_.Storage().CreateUnique(prefix);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second.value.Path(), name);

  // Held: no other open of it, by the port or anyone.
  const Result<ImageFile> again = os_.Storage().OpenImage(name);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error.kind, ErrorKind::kSharing);
  EXPECT_EQ(again.error.code, kErrorSharingViolation);

  const char text[] = "abcdefgh";
  ASSERT_EQ(file.Write(text, 6).done, 6u);
  // Sequential writes continue where the last one ended, so 6 and 2 bytes give "abcdefgh". The
  // array's terminating zero is not written.
  ASSERT_EQ(file.Write(text + 6, 2).done, 2u);
  ASSERT_TRUE(file.Size().ok());
  EXPECT_EQ(file.Size().value, 8u);
  ASSERT_FALSE(file.Seek(0).failed());
  char got[8] = {};
  // The position goes from 0 to 2 here. The positional read below asks for 4 bytes at 6 and gets
  // the last 2; the next sequential read must then start at 2 and give "cde", and the one after it
  // gets the 3 bytes left, "fgh".
  ASSERT_EQ(file.Read(got, 2).done, 2u);
  EXPECT_EQ(std::string(got, 2), "ab");
  // A read at an offset leaves the position where it was.
  ASSERT_EQ(file.ReadAt(6, got, 4).done, 2u);
  EXPECT_EQ(std::string(got, 2), "gh");
  ASSERT_EQ(file.Read(got, 3).done, 3u);
  EXPECT_EQ(std::string(got, 3), "cde");
  EXPECT_EQ(file.Read(got, 8).done, 3u);
  // Reading at the end gives zero bytes and no error, so a reader recognises the end by the count.
  const Transfer end = file.Read(got, 8);
  EXPECT_TRUE(end.ok());
  EXPECT_EQ(end.done, 0u);
  EXPECT_FALSE(file.Flush().failed());

  // Closing ends the exclusive hold but does not delete the file, which is why it can be opened
  // again by name.
  file = ImageFile();
  Result<ImageFile> reopened = os_.Storage().OpenImage(name);
  ASSERT_TRUE(reopened.ok()) << DescribeError(reopened.error);
  ASSERT_EQ(reopened.value.ReadAt(0, got, 8).done, 8u);
  EXPECT_EQ(std::string(got, 8), "abcdefgh");
  // Opened for reading alone.
  const Transfer w = reopened.value.Write("x", 1);
  EXPECT_EQ(w.error.kind, ErrorKind::kAccessDenied);
}

// Folders, device paths and the bare device name NUL are all refused with the same kind and words,
// while a missing file keeps its own kind. The error carries the path as the caller gave it.
TEST_F(Win32StorageFiles, AnImageIsOnlyEverAPlainFile) {
  std::filesystem::create_directory(dir_ / "folder");
  struct Case {
    std::string path;
    ErrorKind kind;
  } cases[] = {
      {Path("folder"), ErrorKind::kNotPlain},
      {"\\\\.\\PhysicalDrive0", ErrorKind::kNotPlain},
      {"\\\\.\\C:", ErrorKind::kNotPlain},
      {"NUL", ErrorKind::kNotPlain},
      {Path("missing.bvf"), ErrorKind::kNotFound},
  };
  for (const Case& c : cases) {
    const Result<ImageFile> opened = os_.Storage().OpenImage(c.path);
    ASSERT_FALSE(opened.ok()) << c.path;
    EXPECT_EQ(opened.error.kind, c.kind) << c.path;
    EXPECT_EQ(opened.error.path, c.path);
    EXPECT_EQ(opened.error.operation, "open");
    if (c.kind == ErrorKind::kNotPlain) {
      EXPECT_EQ(opened.error.text, "the name is no plain file");
    }
  }
}

TEST_F(Win32StorageFiles, RenameReplacesAPlainFileAndRefusesAFolder) {
  const std::string from = Path("image.bvf.partial.AAAAAAAAAA");
  const std::string to = Path("image.bvf");
  WriteBytes(from, {'n', 'e', 'w'});
  WriteBytes(to, {'o', 'l', 'd', '!'});
  std::filesystem::create_directory(dir_ / "folder");

  // The refusal must leave both sides alone: the source keeps its name and bytes, and the folder
  // stays a folder.
  const SystemError refused = os_.Storage().RenameReplace(from, Path("folder"));
  EXPECT_EQ(refused.kind, ErrorKind::kNotPlain);
  // The code alone would map to access denied; the kind is more exact here because the port finds
  // out what the target is. The path in the error is the target's, not the source's.
  EXPECT_EQ(refused.code, kErrorAccessDenied);
  EXPECT_EQ(refused.operation, "rename");
  EXPECT_EQ(refused.path, Path("folder"));
  EXPECT_EQ(refused.text, "the name is no plain file");
  EXPECT_EQ(ReadBytes(from), (std::vector<unsigned char>{'n', 'e', 'w'}));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "folder"));

  // A missing source must fail without harming the target that is already there.
  const SystemError missing = os_.Storage().RenameReplace(Path("missing"), to);
  EXPECT_EQ(missing.kind, ErrorKind::kNotFound);
  EXPECT_EQ(ReadBytes(to), (std::vector<unsigned char>{'o', 'l', 'd', '!'}));

  EXPECT_FALSE(os_.Storage().RenameReplace(from, to).failed());
  EXPECT_EQ(ReadBytes(to), (std::vector<unsigned char>{'n', 'e', 'w'}));
  EXPECT_FALSE(std::filesystem::exists(from));

  // Remove: a plain file goes, a device is never asked.
  EXPECT_FALSE(os_.Storage().Remove(to).failed());
  EXPECT_FALSE(std::filesystem::exists(to));
  // Removing a name that is gone is reported as not found, not passed over, so a caller to whom
  // that does not matter has to check the kind.
  EXPECT_EQ(os_.Storage().Remove(to).kind, ErrorKind::kNotFound);
  EXPECT_EQ(os_.Storage().Remove("\\\\.\\PhysicalDrive0").kind, ErrorKind::kNotPlain);
}

TEST_F(Win32StorageFiles, ALinkIsNeitherOpenedAsAnImageNorRenamedOnto) {
  const std::string victim = Path("victim.bvf");
  const std::string link = Path("image.bvf");
  WriteBytes(victim, {'k', 'e', 'e', 'p'});
  // Wine answers the request and makes no link.
  if (!::CreateSymbolicLinkA(link.c_str(), victim.c_str(), 0) ||
      ::GetFileAttributesA(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // The attribute query in the condition catches a call that claims success but leaves nothing
    // under the name; without it the checks below would run against a missing file.
    GTEST_SKIP() << "no symbolic links here (error " << ::GetLastError() << ")";
  }
  // Refused although the link leads to a plain file: the name itself is judged, not what it points
  // to.
  const Result<ImageFile> opened = os_.Storage().OpenImage(link);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error.kind, ErrorKind::kLink);
  EXPECT_EQ(opened.error.text, "the name is a link");

  const std::string from = Path("image.bvf.partial.AAAAAAAAAA");
  WriteBytes(from, {'n', 'e', 'w'});
  // Here the link is the target. After the refusal the file behind it keeps its bytes, and the
  // source is still there to be renamed elsewhere.
  const SystemError refused = os_.Storage().RenameReplace(from, link);
  EXPECT_EQ(refused.kind, ErrorKind::kLink);
  EXPECT_EQ(refused.path, link);
  EXPECT_EQ(DescribeError(refused), link + ": the name is a link (5)");
  EXPECT_EQ(ReadBytes(victim), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(std::filesystem::exists(from));
}

TEST_F(Win32StorageFiles, StaleTemporariesGoExceptTheHeldAndTheSpared) {
  const std::string prefix = Path("image.bvf.partial");
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    // made goes out of scope at the end of every turn, which closes the file and leaves it on disk
    // as a stale temporary.
    Result<ImageFile> made = os_.Storage().CreateUnique(prefix);
    ASSERT_TRUE(made.ok());
    names.push_back(made.value.Path());
  }
  Result<ImageFile> held = os_.Storage().CreateUnique(prefix);
  ASSERT_TRUE(held.ok());
  // Starts with the prefix but ends in 12 characters where a temporary has 10, so it must not be
  // taken for one.
  const std::string other = Path("image.bvf.partial.toolong12345");
  WriteBytes(other, {'x'});

  // names[1] is spared by the callback, while the held file cannot be removed because it is open.
  const SystemError e = os_.Storage().RemoveStale(
      prefix, [&](const std::string& path) { return path == names[1]; });
  // The held file's failure is returned, yet names[0] and names[2] are gone: one failure does not
  // end the sweep. The error names the prefix, not the single file.
  EXPECT_EQ(e.kind, ErrorKind::kSharing);
  EXPECT_EQ(e.code, kErrorSharingViolation);
  EXPECT_EQ(e.path, prefix);
  EXPECT_FALSE(std::filesystem::exists(names[0]));
  EXPECT_TRUE(std::filesystem::exists(names[1]));
  EXPECT_FALSE(std::filesystem::exists(names[2]));
  EXPECT_TRUE(std::filesystem::exists(held.value.Path()));
  EXPECT_TRUE(std::filesystem::exists(other));

  // Closes the held temporary, so the sweep below meets no obstacle. With a null callback nothing
  // is spared, and names[1] goes as well.
  held.value = ImageFile();
  EXPECT_FALSE(os_.Storage().RemoveStale(prefix, nullptr).failed());
  EXPECT_FALSE(std::filesystem::exists(names[1]));
}

TEST_F(Win32StorageFiles, AStandardStreamIsNeitherReadAtOffsetsNorClosed) {
  Result<ImageFile> out = os_.Storage().StandardStream(kStdOutput);
  ASSERT_TRUE(out.ok()) << DescribeError(out.error);
  char byte = 0;
  EXPECT_EQ(out.value.ReadAt(0, &byte, 1).error.kind, ErrorKind::kUnsupported);
  out.value = ImageFile();
  DWORD flags = 0;
  // The query succeeds only for an open handle, so it shows that dropping the ImageFile left the
  // process's standard output open.
  EXPECT_TRUE(::GetHandleInformation(::GetStdHandle(STD_OUTPUT_HANDLE), &flags));
  EXPECT_FALSE(os_.Storage().StandardStream(7).ok());
}

// Asks about paths by name, without opening a device first. A device with nothing to describe
// gives an empty string, whereas a missing path gives an error and not an empty identity.
TEST_F(Win32StorageFiles, KindsAndIdentitiesAreThePlatformsAnswers) {
  WriteBytes(Path("a.img"), {'a'});
  EXPECT_EQ(os_.Storage().KindOf(Path("a.img")), PathKind::kRegularFile);
  EXPECT_EQ(os_.Storage().KindOf(Path("missing")), PathKind::kMissing);
  EXPECT_EQ(os_.Storage().KindOf("\\\\.\\E:"), PathKind::kDevice);
  EXPECT_EQ(os_.Storage().DescribeDevice("\\\\.\\E:"), "");
  EXPECT_FALSE(os_.Storage().InUse("\\\\.\\E:").failed());
  const Result<DeviceIdentity> missing = os_.Storage().IdentityOf(Path("missing"));
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error.operation, "identify");
  EXPECT_EQ(missing.error.kind, ErrorKind::kNotFound);
}


// "\\.\S:" where tests/tools/wine_storage_drive_test.sh has mapped the
// letter to a file of its own (both "s:" and "s::"); skipped elsewhere.
class Win32StorageDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* drive = std::getenv("BREVILON_TEST_DRIVE");
    const char* bytes = std::getenv("BREVILON_TEST_DRIVE_BYTES");
    // Both variables are needed. A skip during set-up keeps the test body from running, so the
    // tests can rely on drive_ and bytes_ being filled in.
    if (!drive || !bytes) GTEST_SKIP() << "no drive letter mapped for this test";
    drive_ = drive;
    // The length is read as a decimal count of bytes and compared with what the port reports.
    bytes_ = std::strtoull(bytes, nullptr, 10);
  }
  std::string drive_;
  std::uint64_t bytes_ = 0;
  Win32Platform os_;
};

TEST_F(Win32StorageDrive, AVolumePathServedFromAFileIsADeviceOfThatFilesLength) {
  Result<BlockDevice> measured = os_.Storage().OpenDevice(drive_, DevicePurpose::kMeasure);
  ASSERT_TRUE(measured.ok()) << DescribeError(measured.error);
  EXPECT_EQ(measured.value.Kind(), HandleKind::kDevice);
  const Result<std::uint64_t> size = measured.value.Size();
  ASSERT_TRUE(size.ok()) << DescribeError(size.error);
  EXPECT_EQ(size.value, bytes_);
  EXPECT_EQ(measured.value.SectorSize(), 512u);
  // Closes the first handle before the same drive is opened again for another purpose.
  measured.value = BlockDevice();

  // A file has no geometry: the error names the volume as a job's cause
  // line always did.
  Result<BlockDevice> query = os_.Storage().OpenDevice(drive_, DevicePurpose::kGeometryQuery);
  ASSERT_TRUE(query.ok()) << DescribeError(query.error);
  const Result<DiskGeometry> g = query.value.Geometry();
  ASSERT_FALSE(g.ok());
  // For this volume path the description has a space after the path, where a plain file's has a
  // colon and a space.
  EXPECT_EQ(DescribeError(g.error),
            drive_ + " " + g.error.text + " (" + std::to_string(g.error.code) + ")");
  EXPECT_EQ(g.error.text, Win32SystemErrorText(g.error.code));
}

TEST_F(Win32StorageDrive, ATargetWritesAndReadsAtOffsetsUpToTheEnd) {
  Result<BlockDevice> opened = os_.Storage().OpenDevice(drive_, DevicePurpose::kRestoreTarget);
  ASSERT_TRUE(opened.ok()) << DescribeError(opened.error);
  BlockDevice& device = opened.value;
  const std::vector<unsigned char> block = Pattern(8192, 7);
  Aligned buffer(8192);
  buffer.fill(block);
  // The start of the final 4096 bytes. The second write begins 4096 before it and ends exactly at
  // the end: with 1048576 bytes, last is 1044480 and the write covers 1040384 to 1048576. The
  // first covers 4096 to 12288, so the file needs at least 20480 bytes to keep the two apart.
  const std::uint64_t last = bytes_ - 4096;
  for (std::uint64_t at : {std::uint64_t{4096}, last - 4096}) {
    const Transfer w = device.WriteAt(at, buffer.data(), 8192);
    EXPECT_TRUE(w.ok()) << DescribeError(w.error);
    EXPECT_EQ(w.done, 8192u);
  }
  EXPECT_FALSE(device.Flush().failed());
  Aligned back(8192);
  const Transfer r = device.ReadAt(4096, back.data(), 8192);
  EXPECT_TRUE(r.ok()) << DescribeError(r.error);
  EXPECT_EQ(back.bytes(r.done), block);
  // The last sectors, then the end.
  const Transfer tail = device.ReadAt(last, back.data(), 8192);
  EXPECT_TRUE(tail.ok()) << DescribeError(tail.error);
  EXPECT_EQ(tail.done, 4096u);
  EXPECT_EQ(back.bytes(4096), std::vector<unsigned char>(block.begin() + 4096, block.end()));
  // Starting exactly at the end gives zero bytes without an error, the same answer a plain file
  // gives.
  const Transfer end = device.ReadAt(bytes_, back.data(), 4096);
  EXPECT_TRUE(end.ok()) << DescribeError(end.error);
  EXPECT_EQ(end.done, 0u);
}

}  // namespace
}  // namespace bv
