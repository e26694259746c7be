// The compression library file on Windows: the program's resource 1113 is the
// real bv.dll; WriteLibraryFile writes it so that no one can change it before
// it is loaded, and the loaded library compresses with the stdcall entry
// points that the engine calls.
#include <bzlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/CloneState.h"
#include "platform/win32/Win32Text.h"
#include "win32_test_support.h"

namespace bv {
namespace {

class Win32LibraryFile : public Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    const void* data = nullptr;
    std::size_t size = 0;
    ASSERT_TRUE(os_.FindResourceBytes(1113, "DataBin", &data, &size));
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    library_.assign(bytes, bytes + size);
    ASSERT_GT(library_.size(), 2u);
    ASSERT_EQ(std::memcmp(library_.data(), "MZ", 2), 0);
  }

  void TearDown() override {
    // A file still pinned could not be removed.
    const std::string pinned = os_.PinnedLibraryPath();
    if (!pinned.empty()) os_.CloseLibrary(os_.OpenLibrary(pinned.c_str()));
    Win32Test::TearDown();
  }

  bool Write(const std::string& path) {
    return os_.WriteLibraryFile(path.c_str(), library_.data(), library_.size());
  }

  std::vector<unsigned char> library_;
};

std::vector<char> SampleData() {
  std::vector<char> data(200000);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<char>(i % 251 < 200 ? 'a' + i % 7 : (i * 2654435761u) >> 24);
  }
  return data;
}

TEST_F(Win32LibraryFile, ResourceIsWrittenOverAnOldFilePinnedAgainstWritersAndLoaded) {
  const std::string path = Path("bv.dll");
  WriteBytes(path, {'o', 'l', 'd'});
  ASSERT_TRUE(Write(path)) << os_.GetLastError();
  EXPECT_EQ(_stricmp(os_.PinnedLibraryPath().c_str(), path.c_str()), 0)
      << os_.PinnedLibraryPath();

  // Before the load nobody may change, replace or remove the file; reading
  // (as the loader does) stays possible.
  EXPECT_EQ(os_.CreateFile(path.c_str(), kGenericWrite, kFileShareRead | kFileShareWrite,
                           kOpenExisting, 0),
            kInvalidHandle);
  EXPECT_EQ(os_.GetLastError(), kErrorSharingViolation);
  EXPECT_EQ(os_.CreateFile(path.c_str(), kGenericWrite, kFileShareRead | kFileShareWrite,
                           kCreateAlways, 0),
            kInvalidHandle);
  EXPECT_FALSE(os_.DeleteFile(path.c_str()));
  EXPECT_FALSE(::MoveFileA(path.c_str(), Path("moved.dll").c_str()));
  Handle reader = os_.CreateFile(path.c_str(), kGenericRead, kFileShareRead, kOpenExisting, 0);
  EXPECT_TRUE(IsValidHandle(reader));
  os_.CloseHandle(reader);
  EXPECT_EQ(ReadBytes(path), library_);

  LibraryHandle module = os_.OpenLibrary(path.c_str());
  ASSERT_NE(module, nullptr) << os_.GetLastError();
  EXPECT_EQ(os_.PinnedLibraryPath(), "");
  auto compress = reinterpret_cast<Bz2CompressFn>(
      os_.LibraryEntry(module, "BZ2_bzBuffToBuffCompress"));
  auto decompress = reinterpret_cast<Bz2DecompressFn>(
      os_.LibraryEntry(module, "BZ2_bzBuffToBuffDecompress"));
  ASSERT_NE(compress, nullptr);
  ASSERT_NE(decompress, nullptr);

  // The loaded library and the tests' static copy are one code with one
  // calling convention: each reads what the other writes, byte for byte.
  Bz2CompressFn staticCompress = &BZ2_bzBuffToBuffCompress;
  Bz2DecompressFn staticDecompress = &BZ2_bzBuffToBuffDecompress;
  std::vector<char> input = SampleData();
  std::vector<char> packed(input.size() + input.size() / 100 + 600);
  std::vector<char> packedStatic(packed.size());
  unsigned int packedSize = static_cast<unsigned int>(packed.size());
  unsigned int packedStaticSize = packedSize;
  ASSERT_EQ(compress(packed.data(), &packedSize, input.data(),
                     static_cast<unsigned int>(input.size()), 1, 0, 30),
            BZ_OK);
  ASSERT_EQ(staticCompress(packedStatic.data(), &packedStaticSize, input.data(),
                           static_cast<unsigned int>(input.size()), 1, 0, 30),
            BZ_OK);
  EXPECT_LT(packedSize, input.size());
  ASSERT_EQ(packedSize, packedStaticSize);
  EXPECT_EQ(std::memcmp(packed.data(), packedStatic.data(), packedSize), 0);

  std::vector<char> output(input.size());
  unsigned int outputSize = static_cast<unsigned int>(output.size());
  ASSERT_EQ(staticDecompress(output.data(), &outputSize, packed.data(), packedSize, 0, 0), BZ_OK);
  EXPECT_EQ(outputSize, input.size());
  EXPECT_EQ(output, input);
  std::fill(output.begin(), output.end(), 0);
  outputSize = static_cast<unsigned int>(output.size());
  ASSERT_EQ(decompress(output.data(), &outputSize, packed.data(), packedSize, 0, 0), BZ_OK);
  EXPECT_EQ(output, input);

  // The stream decoder the reader uses, with the engine's own record and
  // convention: it ends the stream at its last byte.
  auto init = reinterpret_cast<Bz2DecompressInitFn>(
      os_.LibraryEntry(module, "BZ2_bzDecompressInit"));
  auto step = reinterpret_cast<Bz2DecompressStepFn>(os_.LibraryEntry(module, "BZ2_bzDecompress"));
  auto end = reinterpret_cast<Bz2DecompressEndFn>(
      os_.LibraryEntry(module, "BZ2_bzDecompressEnd"));
  ASSERT_TRUE(init && step && end);
  std::fill(output.begin(), output.end(), 0);
  Bz2Stream stream{};
  ASSERT_EQ(init(&stream, 0, 0), BZ_OK);
  stream.next_in = packed.data();
  stream.avail_in = packedSize;
  stream.next_out = output.data();
  stream.avail_out = static_cast<unsigned int>(output.size());
  EXPECT_EQ(step(&stream), BZ_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u);
  EXPECT_EQ(stream.avail_out, 0u);
  EXPECT_EQ(end(&stream), BZ_OK);
  EXPECT_EQ(output, input);

  // Once unloaded, the next start replaces the file again.
  os_.CloseLibrary(module);
  EXPECT_TRUE(Write(path)) << os_.GetLastError();
  EXPECT_EQ(ReadBytes(path), library_);
}

TEST_F(Win32LibraryFile, ADirectoryWithANonAnsiNameHoldsThePinnedFileAndLoadsIt) {
  // "Programme-Ω", a name the ANSI code page cannot hold.
  const std::wstring folder = dir_.wstring() + L"\\Programme-\u03A9";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  const std::string path = Utf8FromWide((folder + L"\\bv.dll").c_str());
  ASSERT_TRUE(Write(path)) << os_.GetLastError();
  EXPECT_EQ(os_.PinnedLibraryPath(), path);
  EXPECT_TRUE(::GetFileAttributesW((folder + L"\\bv.dll").c_str()) != INVALID_FILE_ATTRIBUTES);
  // Pinned as the plain name is: no writer, no delete.
  EXPECT_FALSE(os_.DeleteFile(path.c_str()));
  EXPECT_EQ(os_.GetLastError(), kErrorSharingViolation);
  LibraryHandle module = os_.OpenLibrary(path.c_str());
  ASSERT_NE(module, nullptr) << os_.GetLastError();
  EXPECT_EQ(os_.PinnedLibraryPath(), "");
  EXPECT_NE(os_.LibraryEntry(module, "BZ2_bzBuffToBuffCompress"), nullptr);
  os_.CloseLibrary(module);
  EXPECT_TRUE(os_.DeleteFile(path.c_str())) << os_.GetLastError();
}

// An elevated console starts in System32: the library never lands among
// the system's files, but in a folder of the run's own under %TEMP%, which
// the name asked for loads and which goes when the run ends.
TEST_F(Win32LibraryFile, InTheSystemFolderTheFileGoesIntoAFolderOfTheRunsOwn) {
  wchar_t system[MAX_PATH + 1] = L"";
  ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH + 1), 0u);
  const std::string asked = Utf8FromWide(system) + "\\bv.dll";
  ::DeleteFileW(WideFromUtf8(asked.c_str()).c_str());
  ASSERT_TRUE(Write(asked)) << os_.GetLastError();
  EXPECT_EQ(::GetFileAttributesW(WideFromUtf8(asked.c_str()).c_str()), INVALID_FILE_ATTRIBUTES)
      << "written into " << asked;

  const std::string written = os_.PinnedLibraryPath();
  wchar_t temp[MAX_PATH + 1] = L"";
  ASSERT_GT(::GetTempPathW(MAX_PATH + 1, temp), 0u);
  const std::string tempFolder = Utf8FromWide(temp);
  ASSERT_GT(written.size(), tempFolder.size());
  EXPECT_EQ(_strnicmp(written.c_str(), tempFolder.c_str(), tempFolder.size()), 0) << written;
  EXPECT_EQ(written.substr(tempFolder.size(), 9), "brevilon-") << written;
  EXPECT_EQ(ReadBytes(written), library_);
  const std::string folder = written.substr(0, written.rfind('\\'));

  // The name asked for loads the file written.
  LibraryHandle module = os_.OpenLibrary(asked.c_str());
  ASSERT_NE(module, nullptr) << os_.GetLastError();
  wchar_t loaded[MAX_PATH * 2] = L"";
  ::GetModuleFileNameW(static_cast<HMODULE>(module), loaded, MAX_PATH * 2);
  EXPECT_EQ(_stricmp(Utf8FromWide(loaded).c_str(), written.c_str()), 0) << Utf8FromWide(loaded);
  EXPECT_NE(os_.LibraryEntry(module, "BZ2_bzBuffToBuffCompress"), nullptr);
  os_.CloseLibrary(module);

  // The end of the run takes file and folder with it.
  os_.RemoveLibraryFolder();
  EXPECT_EQ(::GetFileAttributesW(WideFromUtf8(written.c_str()).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(::GetFileAttributesW(WideFromUtf8(folder.c_str()).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Win32LibraryFile, ALinkAtThePathIsReplacedAndItsTargetLeftAlone) {
  const std::string victim = Path("victim.txt");
  const std::string path = Path("bv.dll");
  WriteBytes(victim, {'k', 'e', 'e', 'p'});
  if (!::CreateSymbolicLinkA(path.c_str(), victim.c_str(), 0)) {
    GTEST_SKIP() << "no symbolic links here (error " << ::GetLastError() << ")";
  }
  ASSERT_TRUE(Write(path)) << os_.GetLastError();
  EXPECT_EQ(ReadBytes(victim), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(ReadBytes(path), library_);
}

TEST_F(Win32LibraryFile, APathThatCannotHoldTheFileFailsAndPinsNothing) {
  const std::string directory = Path("bv.dll");
  ASSERT_TRUE(std::filesystem::create_directory(directory));
  const std::string missing = Path("no-such-dir\\bv.dll");
  for (const std::string& path : {directory, missing}) {
    EXPECT_FALSE(Write(path)) << path;
    EXPECT_NE(os_.GetLastError(), kErrorSuccess) << path;
    EXPECT_EQ(os_.PinnedLibraryPath(), "") << path;
  }
  EXPECT_TRUE(std::filesystem::is_directory(directory));
}

// Windows keeps the descriptor that WriteLibraryFile gives (one ACE, this
// user). Wine does not store descriptors on every file system and then reports
// one made from the file's mode (this user and SYSTEM); either way no one else
// may write the file.
TEST_F(Win32LibraryFile, NoOneButThisUserAndTheSystemMayWriteTheFile) {
  const std::string path = Path("bv.dll");
  ASSERT_TRUE(Write(path));
  DWORD needed = 0;
  ::GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  ASSERT_GT(needed, 0u);
  std::vector<unsigned char> buffer(needed);
  ASSERT_TRUE(::GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, buffer.data(), needed,
                                 &needed));
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(buffer.data(), &present, &acl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(acl, nullptr);  // a null DACL would grant everyone everything

  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<unsigned char> user(needed);
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), needed, &needed));
  ::CloseHandle(token);
  PSID self = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  ASSERT_TRUE(::AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                         &system));
  bool selfAllowed = false;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(acl, i, &ace));
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    bool mayWrite = (allowed->Mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE |
                                      GENERIC_ALL | WRITE_DAC | WRITE_OWNER | DELETE)) != 0;
    if (::EqualSid(sid, self)) {
      selfAllowed = true;
    } else {
      EXPECT_FALSE(mayWrite && !::EqualSid(sid, system)) << "ACE " << i << " lets another write";
    }
  }
  ::FreeSid(system);
  EXPECT_TRUE(selfAllowed);
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

// A second run in the same directory finds the first one's file loaded: it
// can be neither removed nor replaced. The same bytes are taken, pinned;
// other bytes are refused.
TEST_F(Win32LibraryFile, ASecondRunTakesTheFirstRunsLoadedFileOnlyWhenItHoldsTheSameBytes) {
  const std::string path = Path("bv.dll");
  ASSERT_TRUE(Write(path)) << os_.GetLastError();
  LibraryHandle first = os_.OpenLibrary(path.c_str());
  ASSERT_NE(first, nullptr) << os_.GetLastError();

  Win32Platform second;
  EXPECT_TRUE(second.WriteLibraryFile(path.c_str(), library_.data(), library_.size()))
      << second.GetLastError();
  EXPECT_EQ(_stricmp(second.PinnedLibraryPath().c_str(), path.c_str()), 0);
  LibraryHandle again = second.OpenLibrary(path.c_str());
  EXPECT_NE(again, nullptr);
  second.CloseLibrary(again);

  std::vector<unsigned char> other = library_;
  other[other.size() / 2] ^= 0xFF;
  Win32Platform third;
  EXPECT_FALSE(third.WriteLibraryFile(path.c_str(), other.data(), other.size()));
  EXPECT_EQ(third.PinnedLibraryPath(), "");
  os_.CloseLibrary(first);
}

}  // namespace
}  // namespace bv
