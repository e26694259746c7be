// The Win32 platform's answers about paths and handles, file positions,
// replacing renames, device identities, error words, exclusive opens and
// interrupts, against the real API (run under Wine or on Windows). Nothing
// here writes to a device; the only device opens are of the null device, the
// console, and the test's own files through a device path.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/NativePlatform.h"
#include "win32_test_support.h"

namespace bv {
namespace {

// Wine answers some requests differently from Windows (its own message
// texts, no storage numbers); where a test knows both answers it asks which
// system it runs on.
bool RunningUnderWine() {
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

const char* Name(PathKind kind) {
  switch (kind) {
    case PathKind::kMissing: return "missing";
    case PathKind::kRegularFile: return "regular file";
    case PathKind::kDirectory: return "directory";
    case PathKind::kDevice: return "device";
    case PathKind::kOther: return "other";
  }
  return "?";
}

const char* Name(HandleKind kind) {
  switch (kind) {
    case HandleKind::kRegularFile: return "regular file";
    case HandleKind::kDevice: return "device";
    case HandleKind::kOther: return "other";
  }
  return "?";
}

using Win32Kinds = Win32Test;

TEST_F(Win32Kinds, PathsAreFilesDirectoriesMissingOrDevices) {
  WriteBytes(Path("image.bvf"), {1, 2, 3});
  std::filesystem::create_directories(dir_ / "folder");
  struct Case {
    std::string path;
    PathKind kind;
  } cases[] = {
      {Path("image.bvf"), PathKind::kRegularFile},
      {Path("folder"), PathKind::kDirectory},
      {Path("folder\\"), PathKind::kDirectory},
      {"\\\\?\\" + Path("folder"), PathKind::kDirectory},
      {"\\\\?\\" + Path("image.bvf"), PathKind::kRegularFile},
      {Path("missing.bvf"), PathKind::kMissing},
      {Path("no-such-dir\\missing.bvf"), PathKind::kMissing},
      {"", PathKind::kMissing},
      // Names that only look like reserved ones are looked up as files.
      {Path("console.bvf"), PathKind::kMissing},
      {Path("com10"), PathKind::kMissing},
      {Path("nul2.txt"), PathKind::kMissing},
      // Reserved names: any directory, any case, any extension; never
      // looked up.
      {"NUL", PathKind::kDevice},
      {"nul", PathKind::kDevice},
      {"c:\\x\\con.txt", PathKind::kDevice},
      {Path("Aux.bvf"), PathKind::kDevice},
      {Path("prn"), PathKind::kDevice},
      {Path("com1.log"), PathKind::kDevice},
      {Path("LPT9"), PathKind::kDevice},
      {Path("nul .txt"), PathKind::kDevice},
      {"c:nul", PathKind::kDevice},
      {"d:/images/CON", PathKind::kDevice},
      {"CONIN$", PathKind::kDevice},
      {"conout$", PathKind::kDevice},
      // Device paths are never opened to be looked at.
      {"\\\\.\\PhysicalDrive0", PathKind::kDevice},
      {"\\\\.\\C:", PathKind::kDevice},
      {"//./c:", PathKind::kDevice},
      {"\\\\?\\C:", PathKind::kDevice},
      {"\\\\?\\PhysicalDrive0", PathKind::kDevice},
      {"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}", PathKind::kDevice},
      {"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition1", PathKind::kDevice},
      {"\\??\\C:", PathKind::kDevice},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(Name(os_.QueryPathKind(c.path.c_str())), Name(c.kind)) << c.path;
  }
  EXPECT_STREQ(Name(os_.QueryPathKind(nullptr)), Name(PathKind::kMissing));
}

TEST_F(Win32Kinds, HandlesAreFilesOrOtherAndTheLastErrorStays) {
  WriteBytes(Path("image.bvf"), {1, 2, 3});
  std::filesystem::create_directories(dir_ / "folder");
  struct Case {
    std::string path;
    std::uint32_t access;
    std::uint32_t flags;
    HandleKind kind;
  } cases[] = {
      {Path("image.bvf"), kGenericRead, 0, HandleKind::kRegularFile},
      {Path("image.bvf"), kGenericRead | kGenericWrite, kTransferFlags, HandleKind::kRegularFile},
      {Path("image.bvf"), 0, 0, HandleKind::kRegularFile},
      {Path("folder"), kGenericRead, kFileFlagBackupSemantics, HandleKind::kOther},
      {"NUL", kGenericRead | kGenericWrite, 0, HandleKind::kOther},
      {"\\\\.\\NUL", kGenericRead, 0, HandleKind::kOther},
  };
  for (const Case& c : cases) {
    Handle h = os_.CreateFile(c.path.c_str(), c.access, kFileShareRead | kFileShareWrite,
                              kOpenExisting, c.flags);
    ASSERT_TRUE(IsValidHandle(h)) << c.path << ": " << os_.GetLastError();
    os_.SetLastError(kErrorCrc);
    EXPECT_STREQ(Name(os_.QueryHandleKind(h)), Name(c.kind)) << c.path;
    EXPECT_EQ(os_.GetLastError(), kErrorCrc) << c.path;
    os_.CloseHandle(h);
  }
  EXPECT_STREQ(Name(os_.QueryHandleKind(kInvalidHandle)), Name(HandleKind::kOther));
  EXPECT_STREQ(Name(os_.QueryHandleKind(kNullHandle)), Name(HandleKind::kOther));
}

TEST_F(Win32Kinds, TheConsoleIsNoFileNorDevice) {
  // A process without a console (a service; the tests under Wine) cannot
  // open one; the system says so with an invalid handle.
  for (const char* path : {"CON", "CONOUT$"}) {
    Handle h = os_.CreateFile(path, kGenericWrite, kFileShareRead | kFileShareWrite,
                              kOpenExisting, 0);
    if (!IsValidHandle(h)) {
      EXPECT_EQ(os_.GetLastError(), kErrorInvalidHandle) << path;
      EXPECT_EQ(::GetConsoleWindow(), nullptr) << path;
      continue;
    }
    EXPECT_STREQ(Name(os_.QueryHandleKind(h)), Name(HandleKind::kOther)) << path;
    os_.CloseHandle(h);
  }
}

TEST_F(Win32Kinds, AHandleOpenedThroughADevicePathIsADeviceUntilItIsClosed) {
  // "\\.\C:\...\file" reaches the test's own file through the device
  // namespace, as a drive letter that Wine serves from a file does.
  const std::string file = Path("disk.img");
  WriteBytes(file, std::vector<unsigned char>(4096, 0));
  const std::string device = "\\\\.\\" + file;
  ASSERT_STREQ(Name(os_.QueryPathKind(device.c_str())), Name(PathKind::kDevice));
  Handle h = os_.CreateFile(device.c_str(), kGenericRead, kFileShareRead | kFileShareWrite,
                            kOpenExisting, 0);
  ASSERT_TRUE(IsValidHandle(h)) << os_.GetLastError();
  EXPECT_STREQ(Name(os_.QueryHandleKind(h)), Name(HandleKind::kDevice));
  ASSERT_TRUE(os_.CloseHandle(h));
  // The mark goes with the close, though the next open may get the value.
  for (int i = 0; i < 4; ++i) {
    Handle plain = os_.CreateFile(file.c_str(), kGenericRead, kFileShareRead | kFileShareWrite,
                                  kOpenExisting, 0);
    ASSERT_TRUE(IsValidHandle(plain));
    EXPECT_STREQ(Name(os_.QueryHandleKind(plain)), Name(HandleKind::kRegularFile));
    os_.CloseHandle(plain);
  }
}

TEST_F(Win32Kinds, FilePointerMovesFromEachOriginAndBeyondFourGibibytes) {
  const std::string path = Path("image.bvf");
  WriteBytes(path, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  Handle h = os_.CreateFile(path.c_str(), kGenericRead, kFileShareRead, kOpenExisting, 0);
  ASSERT_TRUE(IsValidHandle(h));
  struct Case {
    std::int64_t distance;
    std::uint32_t method;
    std::int64_t position;
  } cases[] = {
      {4, kFileBegin, 4},   {2, kFileCurrent, 6},  {-1, kFileCurrent, 5},
      {0, kFileEnd, 10},    {-3, kFileEnd, 7},     {0, kFileBegin, 0},
      // A 32-bit long would wrap here.
      {5000000000LL, kFileBegin, 5000000000LL},    {-4999999999LL, kFileCurrent, 1},
  };
  for (const Case& c : cases) {
    std::int64_t reached = -1;
    ASSERT_TRUE(os_.SetFilePointerEx(h, c.distance, &reached, c.method))
        << c.distance << " from " << c.method << ": " << os_.GetLastError();
    EXPECT_EQ(reached, c.position) << c.distance << " from " << c.method;
  }
  // The next read starts where the pointer stands.
  unsigned char byte = 0xFF;
  std::uint32_t got = 0;
  ASSERT_TRUE(os_.ReadFile(h, &byte, 1, &got));
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(byte, 1);
  EXPECT_TRUE(os_.SetFilePointerEx(h, 8, nullptr, kFileBegin));
  ASSERT_TRUE(os_.ReadFile(h, &byte, 1, &got));
  EXPECT_EQ(byte, 8);
  // Before the start the system refuses, and the pointer stays.
  std::int64_t untouched = 77;
  EXPECT_FALSE(os_.SetFilePointerEx(h, -1, &untouched, kFileBegin));
  EXPECT_EQ(os_.GetLastError(), 131u);  // ERROR_NEGATIVE_SEEK
  EXPECT_EQ(untouched, 77);
  std::int64_t now = -1;
  EXPECT_TRUE(os_.SetFilePointerEx(h, 0, &now, kFileCurrent));
  EXPECT_EQ(now, 9);
  os_.CloseHandle(h);
  EXPECT_FALSE(os_.SetFilePointerEx(kInvalidHandle, 0, nullptr, kFileBegin));
}

TEST_F(Win32Kinds, MoveFileReplaceTakesTheNameOfAnExistingFile) {
  const std::string fresh = Path("image.bvf.partial"), image = Path("image.bvf");
  WriteBytes(fresh, {'n', 'e', 'w'});
  WriteBytes(image, {'o', 'l', 'd', ' ', 'i', 'm', 'a', 'g', 'e'});
  ASSERT_TRUE(os_.MoveFileReplace(fresh.c_str(), image.c_str())) << os_.GetLastError();
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EQ(ReadBytes(image), (std::vector<unsigned char>{'n', 'e', 'w'}));

  // Without an existing file it is a plain rename.
  WriteBytes(fresh, {'2'});
  const std::string other = Path("other.bvf");
  ASSERT_TRUE(os_.MoveFileReplace(fresh.c_str(), other.c_str()));
  EXPECT_EQ(ReadBytes(other), (std::vector<unsigned char>{'2'}));

  os_.SetLastError(0);
  EXPECT_FALSE(os_.MoveFileReplace(Path("missing.partial").c_str(), image.c_str()));
  EXPECT_EQ(os_.GetLastError(), kErrorFileNotFound);
  EXPECT_EQ(ReadBytes(image), (std::vector<unsigned char>{'n', 'e', 'w'}));
}

// A temporary image is made new under a fresh name and held: a second job
// meets it as in use, and once it is let go it is stale and removed; other
// names beside it are left alone.
TEST_F(Win32Kinds, UniqueFilesAreNewHeldAndRemovedOnlyWhenStale) {
  const std::string prefix = Path("image.bvf.partial");
  WriteBytes(Path("image.bvf.partial.notes"), {'k'});
  char first[MAX_PATH], second[MAX_PATH];
  Handle a = os_.CreateUniqueFile(prefix.c_str(), first, sizeof first);
  Handle b = os_.CreateUniqueFile(prefix.c_str(), second, sizeof second);
  ASSERT_TRUE(IsValidHandle(a)) << os_.GetLastError();
  ASSERT_TRUE(IsValidHandle(b)) << os_.GetLastError();
  EXPECT_NE(std::string(first), std::string(second));
  EXPECT_EQ(std::string(first).rfind(prefix + ".", 0), 0u) << first;
  std::uint32_t done = 0;
  EXPECT_TRUE(os_.WriteFile(a, "BV", 2, &done));
  EXPECT_FALSE(os_.RemoveStaleFiles(prefix.c_str(), nullptr, nullptr));
  EXPECT_EQ(os_.GetLastError(), kErrorSharingViolation);
  EXPECT_TRUE(std::filesystem::exists(first));
  os_.CloseHandle(a);
  os_.CloseHandle(b);
  EXPECT_TRUE(os_.RemoveStaleFiles(prefix.c_str(), nullptr, nullptr));
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_TRUE(std::filesystem::exists(Path("image.bvf.partial.notes")));
}

// The log opens a plain file from its start, and never a file of the job.
TEST_F(Win32Kinds, TheLogOpensAPlainFileButNoneOfTheJob) {
  WriteBytes(Path("old.log"), {'o', 'l', 'd'});
  WriteBytes(Path("image.bvf"), {'B', 'V'});
  char why[256] = "";
  std::FILE* f = os_.OpenLogStream(Path("old.log").c_str(), {Path("image.bvf")}, why, sizeof why);
  ASSERT_NE(f, nullptr) << why;
  std::fputs("x", f);
  std::fclose(f);
  EXPECT_EQ(ReadBytes(Path("old.log")), (std::vector<unsigned char>{'x'}));
  EXPECT_EQ(os_.OpenLogStream(Path("image.bvf").c_str(), {Path("image.bvf")}, why, sizeof why),
            nullptr);
  EXPECT_NE(why[0], '\0');
  EXPECT_EQ(ReadBytes(Path("image.bvf")), (std::vector<unsigned char>{'B', 'V'}));
}

TEST_F(Win32Kinds, AFileHeldWithShareModeZeroRefusesEveryOtherOpenAndIsNotTruncated) {
  const std::string path = Path("image.bvf");
  Handle held = os_.CreateFile(path.c_str(), kGenericWrite, 0, kCreateAlways,
                               kFileAttributeNormal);
  ASSERT_TRUE(IsValidHandle(held)) << os_.GetLastError();
  std::uint32_t written = 0;
  ASSERT_TRUE(os_.WriteFile(held, "held", 4, &written));
  struct Case {
    std::uint32_t access;
    std::uint32_t share;
    std::uint32_t creation;
  } cases[] = {
      {kGenericWrite, 0, kCreateAlways},
      {kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite, kCreateAlways},
      {kGenericRead, kFileShareRead | kFileShareWrite, kOpenExisting},
      {kGenericWrite, kFileShareRead, kOpenAlways},
  };
  for (const Case& c : cases) {
    os_.SetLastError(0);
    EXPECT_EQ(os_.CreateFile(path.c_str(), c.access, c.share, c.creation, kFileAttributeNormal),
              kInvalidHandle)
        << c.access << "/" << c.share << "/" << c.creation;
    EXPECT_EQ(os_.GetLastError(), kErrorSharingViolation)
        << c.access << "/" << c.share << "/" << c.creation;
  }
  std::int64_t size = -1;
  EXPECT_TRUE(os_.GetFileSizeEx(held, &size));
  EXPECT_EQ(size, 4);
  ASSERT_TRUE(os_.CloseHandle(held));
  EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{'h', 'e', 'l', 'd'}));
  // Once closed the file opens again.
  Handle again = os_.CreateFile(path.c_str(), kGenericRead, 0, kOpenExisting, 0);
  EXPECT_TRUE(IsValidHandle(again)) << os_.GetLastError();
  os_.CloseHandle(again);
}

TEST_F(Win32Kinds, DeviceIdentityIsRefusedForWhatCannotBeOpened) {
  for (const char* path : {"\\\\.\\PhysicalDrive987", "\\\\.\\GLOBALROOT\\Device\\NoSuchDevice"}) {
    DeviceIdentity id{11, 22};
    EXPECT_FALSE(os_.QueryDeviceIdentity(path, &id)) << path;
    EXPECT_EQ(id.object, 11u) << path;
    EXPECT_EQ(id.container, 22u) << path;
  }
  DeviceIdentity id{11, 22};
  EXPECT_FALSE(os_.QueryDeviceIdentity(nullptr, &id));
  // The null device is no storage.
  EXPECT_FALSE(os_.QueryDeviceIdentity("\\\\.\\NUL", &id));
}

TEST_F(Win32Kinds, DeviceIdentityOfAFileBehindADevicePathUnderWine) {
  if (!RunningUnderWine()) {
    GTEST_SKIP() << "Windows numbers real devices only; see the next test";
  }
  // Wine serves a drive letter from whatever it is mapped to and gives every
  // handle one made-up storage number; the file behind the name tells two
  // names apart instead.
  WriteBytes(Path("a.img"), std::vector<unsigned char>(512, 0));
  WriteBytes(Path("b.img"), std::vector<unsigned char>(512, 0));
  DeviceIdentity a{}, a2{}, b{};
  ASSERT_TRUE(os_.QueryDeviceIdentity(("\\\\.\\" + Path("a.img")).c_str(), &a));
  ASSERT_TRUE(os_.QueryDeviceIdentity(Path("a.img").c_str(), &a2));
  ASSERT_TRUE(os_.QueryDeviceIdentity(("\\\\.\\" + Path("b.img")).c_str(), &b));
  EXPECT_NE(a.object, 0u);
  EXPECT_EQ(a.object, a.container);
  EXPECT_EQ(a.object, a2.object);
  EXPECT_NE(a.object, b.object);
}

TEST_F(Win32Kinds, DeviceIdentityOfTheSystemVolumeLiesInItsDiskOnWindows) {
  if (RunningUnderWine()) {
    // "\\.\C:" under Wine may open the host's own disk; it is not touched.
    GTEST_SKIP() << "Windows only";
  }
  // Both are opened without data access: nothing is read or written.
  char windows[MAX_PATH] = {};
  ASSERT_GT(::GetWindowsDirectoryA(windows, sizeof windows), 0u);
  const std::string volume = std::string("\\\\.\\") + windows[0] + ":";
  const int disk = os_.QueryDiskOfVolume(windows[0]);
  ASSERT_GE(disk, 0);
  const std::string drive = "\\\\.\\PhysicalDrive" + std::to_string(disk);
  DeviceIdentity part{}, whole{};
  ASSERT_TRUE(os_.QueryDeviceIdentity(volume.c_str(), &part)) << os_.GetLastError();
  ASSERT_TRUE(os_.QueryDeviceIdentity(drive.c_str(), &whole)) << os_.GetLastError();
  EXPECT_NE(part.object, 0u);
  EXPECT_NE(part.object, part.container);
  EXPECT_EQ(part.container, whole.object);
  EXPECT_EQ(whole.object, whole.container);
}

TEST(Win32Describe, DevicesHaveNothingToSayButTheirPath) {
  Win32Platform os;
  char out[32] = "untouched";
  EXPECT_FALSE(os.DescribeDevice("\\\\.\\PhysicalDrive1", out, sizeof out));
  EXPECT_STREQ(out, "");
}

TEST(Win32Describe, ErrorsAreTheSystemsWordsInOneLowerCaseLine) {
  Win32Platform os;
  const bool wine = RunningUnderWine();
  struct Case {
    std::uint32_t code;
    const char* windows;
    const char* wine;
  } cases[] = {
      {kErrorAccessDenied, "access is denied", "access denied"},
      {kErrorFileNotFound, "the system cannot find the file specified", "file not found"},
      {kErrorSharingViolation,
       "the process cannot access the file because it is being used by another process",
       "sharing violation"},
      // Leading abbreviations keep their capitals.
      {kErrorIoDevice,
       "the request could not be performed because of an I/O device error",
       "I/O device error"},
      {kErrorCrc, "data error (cyclic redundancy check)", "CRC error"},
      {0x01234567u, "error 19088743", "error 19088743"},
  };
  for (const Case& c : cases) {
    char out[256] = "untouched";
    os.SetLastError(kErrorLockViolation);
    os.DescribeError(c.code, out, sizeof out);
    EXPECT_STREQ(out, wine ? c.wine : c.windows) << c.code;
    EXPECT_EQ(os.GetLastError(), kErrorLockViolation) << c.code;
  }
  // Every message is one line without a final full stop.
  for (std::uint32_t code : {kErrorInvalidFunction, kErrorNotReady, kErrorWriteProtect,
                             kErrorInvalidParameter, kErrorDiskFull, kErrorNotSupported}) {
    char out[256] = {};
    os.DescribeError(code, out, sizeof out);
    const std::string text = out;
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << code << ": " << text;
    EXPECT_NE(text.back(), '.') << code << ": " << text;
    EXPECT_NE(text.back(), ' ') << code << ": " << text;
  }
  // A short buffer takes the start of the text.
  char shortBuffer[7];
  std::memset(shortBuffer, 'x', sizeof shortBuffer);
  os.DescribeError(kErrorAccessDenied, shortBuffer, sizeof shortBuffer);
  EXPECT_STREQ(shortBuffer, "access");
}

// --- Interrupts ---------------------------------------------------------------

std::atomic<int> gInterrupts{0};
std::atomic<InterruptCause> gLastCause{InterruptCause::kTerminate};
bool CountInterrupt(InterruptCause cause) {
  gInterrupts.fetch_add(1);
  gLastCause.store(cause);
  return true;
}

TEST(Win32Interrupts, CtrlCAndCtrlBreakCallTheRoutineAndOtherEventsAreLeftAlone) {
  Win32Platform os;
  os.WatchInterrupts(CountInterrupt);
  gInterrupts = 0;
  EXPECT_TRUE(Win32ConsoleControl(CTRL_C_EVENT));
  EXPECT_EQ(gLastCause.load(), InterruptCause::kUser);
  EXPECT_TRUE(Win32ConsoleControl(CTRL_BREAK_EVENT));
  EXPECT_EQ(gLastCause.load(), InterruptCause::kUser);
  EXPECT_EQ(gInterrupts.load(), 2);
  EXPECT_FALSE(Win32ConsoleControl(CTRL_LOGOFF_EVENT));
  EXPECT_FALSE(Win32ConsoleControl(CTRL_SHUTDOWN_EVENT));
  EXPECT_EQ(gInterrupts.load(), 2);
  EXPECT_FALSE(Win32QuestionPending());
  EXPECT_TRUE(Win32ConsoleControl(CTRL_C_EVENT));
  EXPECT_EQ(gInterrupts.load(), 3);
}

TEST(Win32Interrupts, QuestionsPendingNest) {
  EXPECT_FALSE(Win32QuestionPending());
  BeginWin32Question();
  BeginWin32Question();
  EXPECT_TRUE(Win32QuestionPending());
  EndWin32Question();
  EXPECT_TRUE(Win32QuestionPending());
  EndWin32Question();
  EXPECT_FALSE(Win32QuestionPending());
}

// Runs in a child process only (see below): an interrupt while a question
// waits must end the process with exit code 1 at once.
TEST(Win32Interrupts, DISABLED_ChildInterruptedWhileAQuestionWaits) {
  Win32Platform os;
  os.WatchInterrupts(CountInterrupt);
  BeginWin32Question();
  Win32ConsoleControl(CTRL_C_EVENT);
  std::_Exit(0);  // not reached when the interrupt ended the process
}

TEST(Win32Interrupts, AnInterruptWhileAQuestionWaitsEndsTheProcessWithOne) {
  char self[MAX_PATH * 2] = {};
  ASSERT_GT(::GetModuleFileNameA(nullptr, self, sizeof self), 0u);
  std::string command =
      std::string("\"") + self +
      "\" --gtest_also_run_disabled_tests"
      " --gtest_filter=Win32Interrupts.DISABLED_ChildInterruptedWhileAQuestionWaits";
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child;
  ASSERT_TRUE(::CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &child))
      << ::GetLastError();
  EXPECT_EQ(::WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(::GetExitCodeProcess(child.hProcess, &code));
  EXPECT_EQ(code, 1u);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
}

}  // namespace
}  // namespace bv
