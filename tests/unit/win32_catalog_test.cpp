// The Win32 device catalog against the real API (run under Wine or on
// Windows): the volume of the temp directory, the texts in UTF-8 and their
// room, and the disk enumeration read from a key of the test's own.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/Win32Catalog.h"
#include "platform/win32/Win32Text.h"
#include "win32_test_support.h"

namespace bv {
namespace {

using Win32CatalogVolumes = Win32Test;

TEST_F(Win32CatalogVolumes, TheTempDirectorysVolumeIsListedDescribedAndMeasured) {
  const std::string root = dir_.root_name().string() + "\\";
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
  Win32Catalog catalog;
  CatalogVolume found;
  for (const CatalogVolume& v : catalog.Volumes())
    if (std::toupper(static_cast<unsigned char>(v.letter)) == letter) found = v;
  ASSERT_NE(found.letter, 0) << root;
  EXPECT_EQ(found.driveType, kDriveFixed);
  ASSERT_TRUE(found.described);
  // The texts as the system gives them, in UTF-8.
  wchar_t wideLabel[MAX_PATH + 1] = {}, wideFs[MAX_PATH + 1] = {};
  DWORD serial = 0, flags = 0;
  ASSERT_TRUE(::GetVolumeInformationW(WideFromUtf8(root.c_str()).c_str(), wideLabel,
                                      MAX_PATH + 1, &serial, nullptr, &flags, wideFs,
                                      MAX_PATH + 1));
  EXPECT_EQ(found.label, Utf8FromWide(wideLabel));
  EXPECT_EQ(found.fileSystem, Utf8FromWide(wideFs));
  EXPECT_FALSE(found.fileSystem.empty());
  EXPECT_EQ(found.serial, serial);
  EXPECT_EQ(found.flags, flags);
  EXPECT_GT(found.sectorsPerCluster * found.bytesPerSector, 0u);
  EXPECT_LE(found.freeClusters, found.totalClusters);
  EXPECT_GT(found.totalBytes, 0u);
  EXPECT_LE(found.totalFreeBytes, found.totalBytes);
  EXPECT_EQ(found.mount, MountState::kUnknown);
}

TEST_F(Win32CatalogVolumes, VolumeTextsComeInUtf8AndATextWithoutRoomIsRefused) {
  const std::string root = dir_.root_name().string() + "\\";
  std::string label, fs;
  std::uint32_t serial = 0, flags = 0;
  ASSERT_TRUE(QueryWin32VolumeText(root, 260, &label, &serial, &flags, &fs));
  ASSERT_FALSE(fs.empty());
  const std::size_t room = (label.size() > fs.size() ? label.size() : fs.size()) + 1;
  std::string again;
  ASSERT_TRUE(QueryWin32VolumeText(root, room, &label, &serial, &flags, &again));
  EXPECT_EQ(again, fs);
  // One byte short of the longer text and its NUL: refused, nothing written.
  std::string untouchedLabel = "x", untouchedFs = "y";
  std::uint32_t untouched = 12345;
  EXPECT_FALSE(QueryWin32VolumeText(root, room - 1, &untouchedLabel, &untouched, &flags,
                                    &untouchedFs));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(untouchedLabel, "x");
  EXPECT_EQ(untouchedFs, "y");
  EXPECT_EQ(untouched, 12345u);
  EXPECT_FALSE(QueryWin32VolumeText("Q:\\nothing\\", 260, &label, &serial, &flags, &fs));
}

// A disk enumeration of the test's own under HKEY_CURRENT_USER, laid out
// as the system's (Count, and the device-instance texts "0", "1", ...),
// removed at the end.
class Win32CatalogDisks : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = "Software\\BrevilonCatalogTest-" + std::to_string(::GetCurrentProcessId());
    ::RegDeleteKeyA(HKEY_CURRENT_USER, path_.c_str());
  }
  void TearDown() override {
    if (key_) ::RegCloseKey(key_);
    ::RegDeleteKeyA(HKEY_CURRENT_USER, path_.c_str());
  }
  void MakeKey() {
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0,
                                KEY_READ | KEY_WRITE, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void Set(const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(::RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }
  void SetCount(DWORD count) { Set("Count", REG_DWORD, &count, sizeof count); }
  void SetText(const char* name, const std::string& text) {
    Set(name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
  }
  int Count() { return Win32Catalog(HKEY_CURRENT_USER, path_).DiskCount(); }
  CatalogDisk Disk(int n) { return Win32Catalog(HKEY_CURRENT_USER, path_).Disk(n); }

  std::string path_;
  HKEY key_ = nullptr;
};

TEST_F(Win32CatalogDisks, TheCountIsThatOfTheKeyAndNothingWithoutOne) {
  EXPECT_EQ(Count(), 0);  // no key
  MakeKey();
  EXPECT_EQ(Count(), 0);  // no Count
  SetCount(3);
  EXPECT_EQ(Count(), 3);
  SetCount(0xFFFFFFFFu);  // negative once sign-extended
  EXPECT_EQ(Count(), 0);
  const std::uint64_t wide = 3;
  Set("Count", REG_QWORD, &wide, sizeof wide);  // not 4 bytes
  EXPECT_EQ(Count(), 0);
}

TEST_F(Win32CatalogDisks, ModelsAreCutFromTheirOwnValuesOrEmpty) {
  MakeKey();
  SetCount(4);
  SetText("0", "IDE\\DiskST380011A_____________________3.06____\\5&1e3b&0&0.0.0");
  SetText("2", "IDE\\Disk" + std::string(2000, 'M') + "REV00001\\0");  // over 1023 bytes
  SetText("3", "IDE\\Disk" + std::string(1002, 'M') + "REV00001\\0");  // 1022 and its NUL
  const CatalogDisk first = Disk(0);
  EXPECT_EQ(first.number, 0);
  EXPECT_EQ(first.model, "ST380011A_____________________");
  EXPECT_EQ(first.revision, "3.06____");
  EXPECT_EQ(Disk(1).model, "");  // no value
  EXPECT_EQ(Disk(2).model, "");
  EXPECT_EQ(Disk(3).model, std::string(1002, 'M'));
  // No machine has a hundredth disk to open.
  EXPECT_FALSE(Disk(99).measured);
}

}  // namespace
}  // namespace bv
