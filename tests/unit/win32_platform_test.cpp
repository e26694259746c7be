// The Win32 platform against the real API (run under Wine or on Windows):
// files through the transfer profile, sizes, replacement, error values,
// thread stacks, answer-yes boxes, path locations and device names.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/NativePlatform.h"
#include "win32_test_support.h"

namespace bv {
namespace {

// A multiple of 4096 (250 * 4096), so each full block keeps the sector alignment that unbuffered
// transfers need.
constexpr std::uint32_t kBlock = 1024000;
constexpr std::uint32_t kDeviceAttributes = 0x11A7;

// Bytes come from a linear congruential generator modulo 2^32 with a fixed seed, so the same size
// gives the same data on every run. The top byte is taken because the low byte of such a generator
// repeats every 256 steps; with that, a lost or swapped block could go unnoticed in the final
// compare.
std::vector<unsigned char> Pattern(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<unsigned char>(x >> 24);
  }
  return bytes;
}

using Win32Files = Win32Test;

TEST_F(Win32Files, TransferHandlesCopyAFileBlockByBlockUntilAReadOfZero) {
  // Two full blocks and a sector-aligned rest, as a device would end.
  const std::vector<unsigned char> source = Pattern(2 * kBlock + 3 * 4096);
  WriteBytes(Path("source.bin"), source);
  // Created empty beforehand because both handles are opened with kOpenExisting, which does not
  // create a file.
  WriteBytes(Path("target.bin"), {});

  const std::uint32_t flags = kTransferFlags | kDeviceAttributes;
  Handle in = os_.CreateFile(Path("source.bin").c_str(), kGenericRead | kGenericWrite,
                             kFileShareRead | kFileShareWrite, kOpenExisting, flags);
  ASSERT_TRUE(IsValidHandle(in)) << os_.GetLastError();
  Handle out = os_.CreateFile(Path("target.bin").c_str(), kGenericRead | kGenericWrite,
                              kFileShareRead | kFileShareWrite, kOpenExisting, flags);
  ASSERT_TRUE(IsValidHandle(out)) << os_.GetLastError();

  // Unbuffered transfers need an aligned buffer.
  std::unique_ptr<unsigned char[]> storage(new unsigned char[kBlock + 4096]);
  // The storage has 4096 bytes to spare, so std::align can move the pointer up by as much as 4095
  // bytes and still leave a whole block. The moved pointer is not the one to free; storage keeps
  // ownership.
  void* aligned = storage.get();
  std::size_t space = kBlock + 4096;
  ASSERT_NE(std::align(4096, kBlock, aligned, space), nullptr);
  std::vector<std::uint32_t> reads;
  // Four passes are expected; the bound keeps a read that never returns zero from looping forever.
  for (int guard = 0; guard < 10; ++guard) {
    // Preset to a value no read can return, so a count left unset is not mistaken for the zero
    // that ends the copy.
    std::uint32_t got = 0xFFFFFFFFu;
    ASSERT_TRUE(os_.ReadFile(in, aligned, kBlock, &got)) << os_.GetLastError();
    reads.push_back(got);
    if (got == 0) break;
    std::uint32_t written = 0;
    // The last piece is 12288 bytes, three whole sectors, so it can be written as it is, without
    // rounding up.
    ASSERT_TRUE(os_.WriteFile(out, aligned, got, &written)) << os_.GetLastError();
    EXPECT_EQ(written, got);
  }
  EXPECT_EQ(reads, (std::vector<std::uint32_t>{kBlock, kBlock, 3 * 4096, 0}));

  std::int64_t size = -1;
  EXPECT_TRUE(os_.GetFileSizeEx(out, &size));
  EXPECT_EQ(size, static_cast<std::int64_t>(source.size()));
  EXPECT_TRUE(os_.CloseHandle(in));
  EXPECT_TRUE(os_.CloseHandle(out));
  EXPECT_EQ(ReadBytes(Path("target.bin")), source);
}

TEST_F(Win32Files, CreateAlwaysReplacesAnExistingFileAndSaysSo) {
  const std::string path = Path("image.bvf");
  WriteBytes(path, {'a', 'b', 'c', 'd', 'e', 'f'});
  Handle h = os_.CreateFile(path.c_str(), kGenericRead | kGenericWrite, kFileShareRead,
                            kOpenExisting, kFileAttributeNormal);
  ASSERT_TRUE(IsValidHandle(h));
  std::int64_t size = -1;
  EXPECT_TRUE(os_.GetFileSizeEx(h, &size));
  EXPECT_EQ(size, 6);
  // The handle must be closed first: it shares reading only, so the open for writing below would
  // fail with a sharing violation.
  os_.CloseHandle(h);

  // CREATE_ALWAYS sets the last error even when it succeeds, so the value has to be read before
  // another system call can change it.
  h = os_.CreateFile(path.c_str(), kGenericWrite, 0, kCreateAlways, kFileAttributeNormal);
  ASSERT_TRUE(IsValidHandle(h));
  EXPECT_EQ(os_.GetLastError(), 183u);  // ERROR_ALREADY_EXISTS: an existing file was replaced
  std::uint32_t written = 0;
  EXPECT_TRUE(os_.WriteFile(h, "z", 1, &written));
  EXPECT_EQ(written, 1u);
  // One byte rather than six shows that the old content was cut off, not just overwritten at the
  // start.
  EXPECT_TRUE(os_.GetFileSizeEx(h, &size));
  EXPECT_EQ(size, 1);
  os_.CloseHandle(h);
  EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{'z'}));
}

TEST_F(Win32Files, FailedOpensAndDeletesReportTheSystemsError) {
  struct Case {
    std::string path;
    std::uint32_t error;
  } cases[] = {
      {Path("missing.bin"), kErrorFileNotFound},
      {Path("no-such-dir\\missing.bin"), kErrorPathNotFound},
  };
  for (const Case& c : cases) {
    // Cleared before each call because both calls expect the same code; otherwise the delete could
    // pass on the error left by the open.
    os_.SetLastError(0);
    EXPECT_EQ(os_.CreateFile(c.path.c_str(), kGenericRead, kFileShareRead, kOpenExisting, 0),
              kInvalidHandle)
        << c.path;
    EXPECT_EQ(os_.GetLastError(), c.error) << c.path;
    os_.SetLastError(0);
    EXPECT_FALSE(os_.DeleteFile(c.path.c_str()));
    EXPECT_EQ(os_.GetLastError(), c.error) << c.path;
  }
  os_.SetLastError(kErrorCrc);
  EXPECT_EQ(os_.GetLastError(), kErrorCrc);
}

TEST_F(Win32Files, AnOpenFileCannotBeDeletedAndAClosedOneCan) {
  const std::string path = Path("busy.bin");
  WriteBytes(path, {1, 2, 3});
  // The handle does not share deletion, which is what makes the delete below fail until it is
  // closed.
  Handle h = os_.CreateFile(path.c_str(), kGenericRead, kFileShareRead, kOpenExisting, 0);
  ASSERT_TRUE(IsValidHandle(h));
  EXPECT_FALSE(os_.DeleteFile(path.c_str()));
  EXPECT_EQ(os_.GetLastError(), kErrorSharingViolation);
  os_.CloseHandle(h);
  EXPECT_TRUE(os_.DeleteFile(path.c_str()));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Win32Files, PathLocationNamesTheVolumeLetterOfTheTempDirectory) {
  const std::string path = Path("image.bvf");
  WriteBytes(path, {1});
  // Placeholder values: a letter still '?' after the call would show that the location was not
  // filled in.
  PathLocation where{'?', -7};
  ASSERT_TRUE(os_.QueryPathLocation(path.c_str(), &where));
  // Relies on the temporary directory's path starting with a drive letter. The cast matters
  // because toupper is undefined for negative char values.
  EXPECT_EQ(where.letter, std::toupper(static_cast<unsigned char>(path[0]))) << path;
  // A file that does not exist yet lies where its directory lies.
  PathLocation fresh{'?', -7};
  ASSERT_TRUE(os_.QueryPathLocation(Path("not-yet.bvf").c_str(), &fresh));
  EXPECT_EQ(fresh.letter, where.letter);
  // The disk number depends on the machine, so the two answers are compared with each other
  // instead of with a constant.
  EXPECT_EQ(fresh.disk, where.disk);
  EXPECT_EQ(os_.QueryDiskOfVolume('?'), -1);
}

TEST_F(Win32Files, CurrentDirectoryIsCopiedOrRefusedWhenTheBufferIsShort) {
  char buffer[1024];
  std::uint32_t length = os_.GetCurrentDirectory(sizeof buffer, buffer);
  ASSERT_GT(length, 0u);
  // The returned length leaves out the terminating null.
  EXPECT_EQ(std::string(buffer, length), std::filesystem::current_path().string());
  char tiny[2];
  // Even "C:\" needs four bytes with its terminator. A short buffer gives 0 and an error here,
  // unlike the Win32 call of the same name, which returns the size needed.
  EXPECT_EQ(os_.GetCurrentDirectory(sizeof tiny, tiny), 0u);
  EXPECT_EQ(os_.GetLastError(), kErrorInsufficientBuffer);
}

// --- Threads ----------------------------------------------------------------

struct StackProbe {
  std::atomic<std::uint64_t> reserve{0};
  std::atomic<bool> done{false};
};

// The size of the stack reservation that holds this thread's stack.
unsigned long ProbeStack(void* parameter) {
  auto* probe = static_cast<StackProbe*>(parameter);
  // A local variable lies on this thread's stack, so querying its address leads to the base of the
  // stack's reservation.
  volatile char local = 0;
  MEMORY_BASIC_INFORMATION info;
  ::VirtualQuery(const_cast<char*>(&local), &info, sizeof info);
  char* base = static_cast<char*>(info.AllocationBase);
  std::uint64_t size = 0;
  // A stack is split into regions of reserved, guard and committed pages that share one
  // AllocationBase. Adding their sizes until the base changes or the query fails gives the whole
  // reservation, not just the committed part.
  for (char* at = base;; at += info.RegionSize) {
    if (!::VirtualQuery(at, &info, sizeof info) || info.AllocationBase != base) break;
    size += info.RegionSize;
  }
  probe->reserve = size;
  // Set after reserve, so whoever sees done as true also reads the final size.
  probe->done = true;
  return 0;
}

TEST(Win32Threads, AThreadStartedWithACommitReservesTheProgramsSixteenMebibytes) {
  Win32Platform os;
  StackProbe probe;
  // The 65535 is a commit size; taken as the reservation, it would give far less than the 16777216
  // bytes expected below.
  ASSERT_TRUE(os.CreateThread(ProbeStack, &probe, 65535));
  // Waits at most about ten seconds (1000 * 10 ms), so a thread that never runs fails the test
  // instead of hanging it.
  for (int i = 0; i < 1000 && !probe.done; ++i) os.Sleep(10);
  ASSERT_TRUE(probe.done);
  EXPECT_EQ(probe.reserve.load(), 16u * 1024 * 1024);
}

// --- Message boxes and command-line settings --------------------------------

TEST(Win32Names, DeviceNamesBecomeWin32DevicePathsAndMappingIsRefused) {
  // Accepted names are matched without regard to case and come out in one spelling, so "e:" gives
  // "\\.\E:". A drive number needs at least one digit with nothing after it, and a volume is a
  // single letter and a colon.
  struct Case {
    const char* name;
    const char* path;  // null: not a device name
  } cases[] = {
      {"PhysicalDrive1", "\\\\.\\PhysicalDrive1"}, {"physicaldrive12", "\\\\.\\PhysicalDrive12"},
      {"e:", "\\\\.\\E:"},           {"\\\\.\\C:", "\\\\.\\C:"},
      {"PhysicalDrive", nullptr},    {"PhysicalDrive1x", nullptr},
      {"Harddisk1", nullptr},        {"EE:", nullptr},
      {"1:", nullptr},               {"", nullptr},
  };
  for (const Case& c : cases) {
    // The preset text equals none of the expected paths, so a match proves that the call wrote the
    // buffer.
    char out[64] = "untouched";
    EXPECT_EQ(DescribeNativeDevice(c.name, out, sizeof out), c.path != nullptr) << c.name;
    if (c.path) {
      EXPECT_STREQ(out, c.path) << c.name;
    }
  }
  char error[128] = {};
  EXPECT_FALSE(MapNativeDevice("E:", "disk.img", error, sizeof error));
  EXPECT_STREQ(error, "device mapping is available on Linux only");
}

}  // namespace
}  // namespace bv
