// Texts and names at the Windows boundary: UTF-8 inside, UTF-16 at the
// system. The conversions, the save dialog's extension offset, and files,
// directories and streams whose names and texts the ANSI code page cannot
// hold, through the real API (run under Wine or on Windows).
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/Win32Text.h"
#include "win32_test_support.h"

namespace bv {
namespace {

// "Datenträger-Ω.bvf": an umlaut that the Western code page holds and an
// omega that it does not.
const char kName[] = "Datentr\xC3\xA4ger-\xCE\xA9.bvf";
const wchar_t kWideName[] = L"Datentr\u00E4ger-\u03A9.bvf";

TEST(Win32Text, Utf8AndUtf16RoundTrip) {
  struct Case {
    const char* utf8;
    std::wstring wide;
  } cases[] = {
      {"", L""},
      {"image.bvf", L"image.bvf"},
      {kName, kWideName},
      {"\\\\.\\PhysicalDrive0", L"\\\\.\\PhysicalDrive0"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},
      // Beyond the basic plane: a surrogate pair, two UTF-16 units.
      {"disk \xF0\x9F\x92\xBE", std::wstring(L"disk ") + wchar_t(0xD83D) + wchar_t(0xDCBE)},
  };
  for (const Case& c : cases) {
    const std::wstring wide = WideFromUtf8(c.utf8);
    EXPECT_TRUE(wide == c.wide) << c.utf8;
    EXPECT_EQ(Utf8FromWide(wide.c_str()), c.utf8);
    EXPECT_EQ(Utf8FromWide(c.wide.data(), static_cast<long>(c.wide.size())), c.utf8);
  }
  EXPECT_TRUE(WideFromUtf8(nullptr).empty());
  EXPECT_EQ(Utf8FromWide(nullptr), "");
  // A length counts UTF-16 units, and a text may stop inside the string.
  EXPECT_EQ(Utf8FromWide(kWideName, 9), "Datentr\xC3\xA4g");
  EXPECT_EQ(Utf8FromWide(kWideName, 0), "");
}

TEST(Win32Text, BytesThatAreNoUtf8AreTakenInTheAnsiCodePage) {
  // A name that came in the ANSI code page (0xE4 is "ä" in the Western one).
  const char ansi[] = "Datentr\xE4ger.bvf";
  wchar_t expected[64] = {};
  ASSERT_GT(::MultiByteToWideChar(CP_ACP, 0, ansi, -1, expected, 64), 0);
  EXPECT_TRUE(WideFromUtf8(ansi) == expected);
  // A lone surrogate cannot be UTF-8; it becomes U+FFFD.
  const wchar_t lone[] = {L'a', wchar_t(0xD800), L'b', 0};
  EXPECT_EQ(Utf8FromWide(lone), "a\xEF\xBF\xBD" "b");
}

TEST(Win32Text, FilterListsKeepEveryNulAndCopiesFitOrAreRefused) {
  const char filter[] = "Brevilon-Abbild (*.bvf)\0*.bvf\0Datentr\xC3\xA4ger\0*.*\0";
  const std::wstring wide = WideListFromUtf8(filter);
  const wchar_t expected[] = L"Brevilon-Abbild (*.bvf)\0*.bvf\0Datentr\u00E4ger\0*.*\0";
  // The literal's own NUL is the list's closing one.
  EXPECT_TRUE(wide == std::wstring(expected, sizeof expected / sizeof expected[0]));
  EXPECT_TRUE(WideListFromUtf8(nullptr) == std::wstring(1, L'\0'));
  EXPECT_TRUE(WideListFromUtf8("") == std::wstring(1, L'\0'));

  struct Case {
    std::size_t size;
    bool fits;
  } cases[] = {{0, false}, {1, false}, {sizeof kName - 1, false}, {sizeof kName, true},
               {sizeof kName + 10, true}};
  for (const Case& c : cases) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(CopyUtf8(kName, out, c.size), c.fits) << c.size;
    if (c.fits) {
      EXPECT_STREQ(out, kName) << c.size;
    } else {
      EXPECT_EQ(out[0], 'x') << c.size;  // nothing written
    }
  }
  EXPECT_FALSE(CopyUtf8(kName, nullptr, 64));
}

TEST(Win32Text, TheSaveDialogsExtensionOffsetCountsUtf8BytesAndNoneIsZero) {
  struct Case {
    const wchar_t* file;
    std::uint32_t offset;  // as the dialog gives it, in UTF-16 units
    std::uint16_t expected;
  } cases[] = {
      {L"C:\\img.bvf", 7, 7},
      {L"C:\\img.vhd", 7, 7},
      // Each non-ASCII character before the extension adds its extra bytes:
      // "ä" two bytes, "Ω" two, the surrogate pair four.
      {L"C:\\Datentr\u00E4ger-\u03A9.bvf", 17, 19},
      {L"D:\\\u00C4\\x.bvf", 7, 8},
      {L"D:\\\xD83D\xDCBE.bvf", 6, 8},
      // No extension: offset 0, or the dialog's offset of the final NUL.
      {L"C:\\img", 0, 0},
      {L"C:\\img", 6, 0},
      {L"C:\\Datentr\u00E4ger", 14, 0},
      {L"C:\\img", 40, 0},
      {L"", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ExtensionOffset(c.file, c.offset), c.expected)
        << Utf8FromWide(c.file) << " at " << c.offset;
    // The offset leads to the same extension in the UTF-8 name.
    const std::string name = Utf8FromWide(c.file);
    if (c.expected) {
      EXPECT_EQ(name.substr(c.expected), Utf8FromWide(c.file + c.offset));
    }
  }
  EXPECT_EQ(Utf8ExtensionOffset(nullptr, 3), 0);
}

// --- Names the ANSI code page cannot hold, through the platform --------------

class Win32WideNames : public Win32Test {
 protected:
  // The test directory and a name in it, in UTF-8.
  std::string Utf8Path(const std::string& name) const {
    return Utf8FromWide(dir_.wstring().c_str()) + "\\" + name;
  }
  static bool Exists(const std::string& utf8) {
    return ::GetFileAttributesW(WideFromUtf8(utf8.c_str()).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

TEST_F(Win32WideNames, AFileWithANonAnsiNameIsCreatedWrittenRenamedAndDeleted) {
  const std::string path = Utf8Path(kName);
  Handle h = os_.CreateFile(path.c_str(), kGenericRead | kGenericWrite, kFileShareDelete,
                            kCreateAlways, kFileAttributeNormal);
  ASSERT_TRUE(IsValidHandle(h)) << os_.GetLastError();
  std::uint32_t written = 0;
  ASSERT_TRUE(os_.WriteFile(h, "Abbild", 6, &written));
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(os_.QueryHandleKind(h), HandleKind::kRegularFile);
  ASSERT_TRUE(os_.CloseHandle(h));

  // The system knows the file by exactly that name.
  EXPECT_TRUE(::GetFileAttributesW((dir_.wstring() + L"\\" + kWideName).c_str()) !=
              INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(os_.QueryPathKind(path.c_str()), PathKind::kRegularFile);
  PathLocation where{'?', -7};
  ASSERT_TRUE(os_.QueryPathLocation(path.c_str(), &where));
  EXPECT_EQ(where.letter, std::toupper(static_cast<unsigned char>(path[0])));

  // Renamed over an existing file of another non-ANSI name.
  const std::string other = Utf8Path("\xCE\xA9-alt.bvf");
  h = os_.CreateFile(other.c_str(), kGenericWrite, 0, kCreateNew, kFileAttributeNormal);
  ASSERT_TRUE(IsValidHandle(h)) << os_.GetLastError();
  os_.CloseHandle(h);
  ASSERT_TRUE(os_.MoveFileReplace(path.c_str(), other.c_str())) << os_.GetLastError();
  EXPECT_EQ(os_.QueryPathKind(path.c_str()), PathKind::kMissing);
  h = os_.CreateFile(other.c_str(), kGenericRead, kFileShareRead, kOpenExisting, 0);
  ASSERT_TRUE(IsValidHandle(h));
  char back[16] = {};
  std::uint32_t got = 0;
  ASSERT_TRUE(os_.ReadFile(h, back, sizeof back, &got));
  EXPECT_EQ(std::string(back, got), "Abbild");
  std::int64_t size = -1;
  EXPECT_TRUE(os_.GetFileSizeEx(h, &size));
  EXPECT_EQ(size, 6);
  os_.CloseHandle(h);

  ASSERT_TRUE(os_.DeleteFile(other.c_str())) << os_.GetLastError();
  EXPECT_FALSE(Exists(other));
  EXPECT_FALSE(os_.DeleteFile(other.c_str()));
  EXPECT_EQ(os_.GetLastError(), kErrorFileNotFound);
}

TEST_F(Win32WideNames, DirectoriesWithNonAnsiNamesAreFoundAndAreTheCurrentDirectory) {
  const std::string folder = Utf8Path("Ordner-\xCE\xA9");
  ASSERT_TRUE(::CreateDirectoryW(WideFromUtf8(folder.c_str()).c_str(), nullptr));
  EXPECT_EQ(os_.QueryPathKind(folder.c_str()), PathKind::kDirectory);
  EXPECT_EQ(os_.QueryPathKind((folder + "\\" + kName).c_str()), PathKind::kMissing);

  wchar_t before[MAX_PATH * 2] = {};
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH * 2, before), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryW(WideFromUtf8(folder.c_str()).c_str()));
  char buffer[1024] = {};
  const std::uint32_t length = os_.GetCurrentDirectory(sizeof buffer, buffer);
  // A buffer that holds the text but not its NUL is too small.
  char exact[1024];
  const std::uint32_t tooShort = os_.GetCurrentDirectory(length, exact);
  const std::uint32_t error = os_.GetLastError();
  const std::uint32_t fits = os_.GetCurrentDirectory(length + 1, exact);
  ::SetCurrentDirectoryW(before);
  EXPECT_EQ(std::string(buffer, length), folder);
  EXPECT_EQ(length, folder.size());
  EXPECT_EQ(tooShort, 0u);
  EXPECT_EQ(error, kErrorInsufficientBuffer);
  EXPECT_EQ(fits, length);
  EXPECT_STREQ(exact, folder.c_str());
}

// --- Standard streams -----------------------------------------------------------

// Runs in a child process only (see below), its streams redirected to files.
TEST(Win32Streams, DISABLED_ChildWritesUtf8ToItsStreams) {
  Win32Platform os;
  os.WriteStdout("out: ");
  os.WriteStdout(kName);
  os.WriteStderr("err: ");
  os.WriteStderr(kName);
  std::fflush(nullptr);
  std::_Exit(0);
}

TEST_F(Win32Test, StreamsThatAreNoConsoleGetTheUtf8BytesAsTheyAre) {
  const std::wstring out = dir_.wstring() + L"\\out.txt", err = dir_.wstring() + L"\\err.txt";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outFile = ::CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, 0, nullptr);
  HANDLE errFile = ::CreateFileW(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(outFile, INVALID_HANDLE_VALUE);
  ASSERT_NE(errFile, INVALID_HANDLE_VALUE);
  // Neither is a console, so the console writer refuses them and writes
  // nothing.
  EXPECT_FALSE(WriteWin32Console(outFile, kName));

  wchar_t self[MAX_PATH * 2] = {};
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH * 2), 0u);
  std::wstring command = std::wstring(L"\"") + self +
                         L"\" --gtest_also_run_disabled_tests"
                         L" --gtest_filter=Win32Streams.DISABLED_ChildWritesUtf8ToItsStreams";
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = outFile;
  startup.hStdError = errFile;
  PROCESS_INFORMATION child;
  ASSERT_TRUE(::CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &child))
      << ::GetLastError();
  EXPECT_EQ(::WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  ::CloseHandle(outFile);
  ::CloseHandle(errFile);

  // gtest prints its own lines to standard output too; the platform's bytes
  // are there unchanged, whatever the code page.
  auto read = [](const std::wstring& path) {
    std::vector<unsigned char> bytes = ReadBytes(Utf8FromWide(path.c_str()));
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_NE(read(out).find(std::string("out: ") + kName), std::string::npos) << read(out);
  EXPECT_EQ(read(err), std::string("err: ") + kName);
}

TEST(Win32Streams, TheConsoleCodePageIsPutBackAsItWas) {
  const UINT before = ::GetConsoleOutputCP();
  SetWin32ConsoleCodePageUtf8();
  const UINT during = ::GetConsoleOutputCP();
  RestoreWin32ConsoleCodePage();
  const UINT after = ::GetConsoleOutputCP();
  if (before == 0) {
    // No console (the tests under Wine, a service): nothing to set.
    EXPECT_EQ(during, 0u);
  } else {
    EXPECT_EQ(during, static_cast<UINT>(CP_UTF8));
  }
  EXPECT_EQ(after, before);
  // Put back once only: a second restore changes nothing.
  RestoreWin32ConsoleCodePage();
  EXPECT_EQ(::GetConsoleOutputCP(), before);
}

}  // namespace
}  // namespace bv
