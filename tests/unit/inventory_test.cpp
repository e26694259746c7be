// The drive inventory against scripted volumes, registry and disks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/CloneState.h"
#include "inventory/DriveList.h"
#include "inventory/DriveListBuild.h"
#include "inventory/FieldSplit.h"
#include "inventory/Registry.h"
#include "inventory/Selection.h"
#include "inventory/VolumeScan.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "tests/unit/scoped_scripted_platform.h"
#include "core/DebugLog.h"

namespace bv {
namespace {

constexpr std::uint64_t kCylinder = 255ull * 63 * 512;

// A scripted platform whose debug log goes to a file of this test's own.
class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath_ = ::testing::TempDir() + "inventory_test_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    std::remove(logPath_.c_str());
    os->environment["BREVILON_LOG"] = logPath_;
    ASSERT_TRUE(AllocateFieldBuffers());
    list_ = std::make_unique<DriveList>();
    ClearDriveList(*list_);
  }
  void TearDown() override {
    ResetDebugLogForTest();
    std::remove(logPath_.c_str());
  }
  std::string Log() {
    ResetDebugLogForTest();
    std::ifstream in(logPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  ScriptedVolume& AddVolume(const std::string& root, const std::string& label,
                            std::uint32_t serial, const std::string& fs, std::uint32_t flags) {
    ScriptedVolume v;
    v.root = root;
    v.label = label;
    v.serial = serial;
    v.fsName = fs;
    v.flags = flags;
    os->volumes.push_back(v);
    return os->volumes.back();
  }
  void AddDisk(int n, const std::string& instance, std::uint64_t size) {
    os->SetRegistryString(kDiskEnumKey, std::to_string(n), instance);
    // The disk's size lives in its geometry only; no bytes are kept for it,
    // and it answers no length request.
    if (size) {
      ScriptedDevice& d = os->AddDevice("\\\\.\\PhysicalDrive" + std::to_string(n), 4096);
      d.geometry = ScriptedPlatform::GeometryFor(size);
      d.lengthOk = false;
      d.fileSizeOk = false;
    }
  }
  // The descriptor lines ScanVolumes wrote, one string each.
  std::vector<std::string> Scan() {
    char text[kDescriptorTextSize];
    std::memset(text, 0x7F, sizeof text);
    std::size_t length = 0;
    ScanVolumes(text, &length);
    text_.assign(text, length);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < length; i += std::strlen(text + i) + 1)
      lines.push_back(text + i);
    return lines;
  }
  int Build() { return BuildDriveList(*list_, text_.data(), text_.size()); }

  ScopedScriptedPlatform os;
  std::unique_ptr<DriveList> list_;
  std::string text_;
  std::string logPath_;
};

TEST_F(InventoryTest, DescriptorHoldsEveryFieldInOrderWith64BitAndSignedFlags) {
  ScriptedVolume& c = AddVolume("C:\\", "System", 4294967295u, "NTFS", 0x800000FFu);
  c.sectorsPerCluster = 8;
  c.bytesPerSector = 512;
  c.freeClusters = 1000;
  c.totalClusters = 4000000000u;
  c.freeAvailable = 5000000000ull;
  c.totalBytes = 16384000000000ull;
  c.totalFree = 6000000000ull;
  std::vector<std::string> lines = Scan();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "C:\\>3>8>512>1000>4000000000>5000000000>16384000000000>6000000000>System>"
            "4294967295>NTFS>-2147483393");
  EXPECT_EQ(text_.size(), lines[0].size() + 1);

  ASSERT_EQ(Build(), 1);
  const DriveEntry& e = list_->entries[0];
  EXPECT_EQ(e.selector, 'C');
  EXPECT_EQ(e.driveType, 3);
  EXPECT_EQ(e.totalClusters, 4000000000u);
  EXPECT_EQ(e.freeBytesAvailable, 5000000000ll);
  EXPECT_EQ(e.totalBytes, 16384000000000ll);
  EXPECT_EQ(e.totalFreeBytes, 6000000000ll);
  EXPECT_STREQ(e.label, "System");
  EXPECT_EQ(e.serialNumber, 4294967295u);
  EXPECT_STREQ(e.fileSystemName, "NTFS");
  EXPECT_EQ(e.fileSystemFlags, static_cast<std::int32_t>(0x800000FFu));
  EXPECT_STREQ(e.model, "");
  EXPECT_STREQ(e.revision, "");
}

TEST_F(InventoryTest, VolumesInDriveStringOrderThenDisksByNumber) {
  AddVolume("C:\\", "Sys", 1, "NTFS", 3);
  AddVolume("D:\\", "Data", 2, "FAT32", 6);
  AddVolume("F:\\", "Stick", 3, "FAT", 6).driveType = kDriveRemovable;
  os->SetRegistryDword(kDiskEnumKey, "Count", 2);
  AddDisk(0, "IDE\\DiskMODEL-A_________REV00001\\5&0", 100 * kCylinder);
  AddDisk(1, "IDE\\DiskMODEL-B_________REV00002\\5&1", 200 * kCylinder);
  Scan();
  ASSERT_EQ(Build(), 5);
  const char* expected[] = {"C", "D", "F"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list_->entries[i].selector, expected[i][0]);
    EXPECT_NE(list_->entries[i].driveType, DRIVE_WHOLE_DISK);
  }
  EXPECT_EQ(list_->entries[2].driveType, static_cast<std::int32_t>(kDriveRemovable));
  for (int d = 0; d < 2; ++d) {
    const DriveEntry& e = list_->entries[3 + d];
    EXPECT_EQ(e.selector, d);
    EXPECT_EQ(e.driveType, DRIVE_WHOLE_DISK);
    EXPECT_EQ(e.fileSystemFlags, DRIVE_WHOLE_DISK);
    EXPECT_EQ(e.totalBytes, static_cast<std::int64_t>((d + 1) * 100 * kCylinder));
    EXPECT_STREQ(e.label, d == 0 ? "Komplette Disk (0)" : "Komplette Disk (1)");
    EXPECT_STREQ(e.fileSystemName, "Festplatte");
    EXPECT_EQ(e.serialNumber, 0u);
  }
  // Disk entries leave the volume-only fields as the record held them.
  EXPECT_EQ(list_->entries[3].sectorsPerCluster, 0u);
}

TEST_F(InventoryTest, NotReadyDriveGetsZeroDescriptorAndShowsNoDisk) {
  AddVolume("C:\\", "Sys", 77, "NTFS", 0x2F);
  ScriptedVolume& e = AddVolume("E:\\", "", 0, "", 0);
  e.driveType = kDriveCdrom;
  e.infoOk = false;
  e.infoError = kErrorNotReady;
  std::vector<std::string> lines = Scan();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "E:\\>5>0>0>0>0>0>0>0>>4294967295>Keine Datenträger vorhanden>0");
  for (const std::string& call : os->calls) EXPECT_EQ(call.find("GetDiskFreeSpace E:"), std::string::npos);

  ASSERT_EQ(Build(), 2);
  const DriveEntry& entry = list_->entries[1];
  EXPECT_STREQ(entry.label, "4294967295");
  EXPECT_EQ(entry.serialNumber, 0u);
  EXPECT_STREQ(entry.fileSystemName, "0");
  // The vanished label field pulls the flags of the line before into this one.
  EXPECT_EQ(entry.fileSystemFlags, 0x2F);
  char row[1024];
  FormatDriveRow(entry, kEnglish, row, sizeof row);
  EXPECT_STREQ(row, "Drive E:\\  ( [No Disk])");
  FormatDriveRow(entry, kGerman, row, sizeof row);
  EXPECT_STREQ(row, "Laufwerk E:\\  ( [Kein Datenträger])");
}

TEST_F(InventoryTest, FailedQueryOtherThanNotReadyStillAsksFreeSpace) {
  ScriptedVolume& g = AddVolume("G:\\", "", 0, "", 0);
  g.infoOk = false;
  g.infoError = 1005;
  g.totalBytes = 4096;
  std::vector<std::string> lines = Scan();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "G:\\>3>8>512>0>0>0>4096>0>>4294967295>Keine Datenträger vorhanden>0");
}

TEST_F(InventoryTest, VolumeWithoutLabelShowsSerialAsLabelAndFlagsAsFileSystem) {
  AddVolume("D:\\", "", 3735928559u, "FAT32", 0x2F);
  Scan();
  ASSERT_EQ(Build(), 1);
  const DriveEntry& e = list_->entries[0];
  EXPECT_STREQ(e.label, "3735928559");
  EXPECT_EQ(e.serialNumber, 0u);
  EXPECT_STREQ(e.fileSystemName, "47");
  char row[1024];
  FormatDriveRow(e, kEnglish, row, sizeof row);
  EXPECT_STREQ(row, "Drive D:\\  (3735928559 [47])");
}

TEST_F(InventoryTest, LongestLabelWithSeparatorsStaysOneField) {
  std::string label;
  while (label.size() < 259) label += label.size() % 3 == 0 ? ">" : "x";
  ASSERT_EQ(label.size(), 259u);
  label[0] = '>';
  AddVolume("C:\\", label, 9, "NTFS", 0x1F);
  std::vector<std::string> lines = Scan();
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(Build(), 1);
  const DriveEntry& e = list_->entries[0];
  std::string expected = label;
  for (char& c : expected)
    if (c == '>') c = kSeparatorStandIn;
  EXPECT_EQ(e.selector, 'C');
  EXPECT_EQ(e.driveType, 3);
  EXPECT_EQ(std::string(e.label), expected);
  EXPECT_EQ(e.serialNumber, 9u);
  EXPECT_STREQ(e.fileSystemName, "NTFS");
  EXPECT_EQ(e.fileSystemFlags, 0x1F);
}

TEST_F(InventoryTest, MissingRegistryKeyOrCountGivesNoDisks) {
  AddVolume("C:\\", "Sys", 1, "NTFS", 3);
  os->AddDevice("\\\\.\\PhysicalDrive0", 10 * kCylinder);
  Scan();
  // No key at all.
  EXPECT_EQ(ReadRegistryDword(kHkeyLocalMachine, kDiskEnumKey, "Count"), -1);
  EXPECT_EQ(AddPhysicalDisks(*list_), 0);
  EXPECT_EQ(Build(), 1);
  // The key, but no Count.
  os->SetRegistryString(kDiskEnumKey, "0", "IDE\\DiskMODEL___________REV00001\\0");
  EXPECT_EQ(ReadRegistryDword(kHkeyLocalMachine, kDiskEnumKey, "Count"), -10);
  EXPECT_EQ(Build(), 1);
  // A count of 0, and one that reads as negative once sign-extended.
  for (std::uint32_t count : {0u, 0xFFFFFFFFu}) {
    os->SetRegistryDword(kDiskEnumKey, "Count", count);
    EXPECT_EQ(ReadRegistryDword(kHkeyLocalMachine, kDiskEnumKey, "Count"),
              static_cast<std::int32_t>(count));
    EXPECT_EQ(Build(), 1);
  }
}

TEST_F(InventoryTest, RegistryTextIsCopiedOrEmpty) {
  char text[64];
  std::strcpy(text, "stale");
  ReadRegistryString(kHkeyLocalMachine, kDiskEnumKey, "0", text, sizeof text);
  EXPECT_STREQ(text, "");
  os->SetRegistryString(kDiskEnumKey, "0", std::string(100, 'm'));
  ReadRegistryString(kHkeyLocalMachine, kDiskEnumKey, "0", text, sizeof text);
  EXPECT_EQ(std::string(text), std::string(63, 'm'));
  // A text longer than the 1024-byte buffer cannot be read: empty.
  os->SetRegistryString(kDiskEnumKey, "1", std::string(2000, 'm'));
  ReadRegistryString(kHkeyLocalMachine, kDiskEnumKey, "1", text, sizeof text);
  EXPECT_STREQ(text, "");
}

TEST(CutDeviceInstance, ModelAndRevisionAreTheirOwnPieces) {
  struct Case {
    const char* text;
    const char* model;
    const char* revision;
  } cases[] = {
      {"IDE\\DiskST380011A_____________________3.06____\\5&1e3b&0&0.0.0",
       "ST380011A_____________________", "3.06____"},
      {"IDE\\DiskQEMU_HARDDISK___________________2.5+____\\4&2d1c&0&0.0.0",
       "QEMU_HARDDISK___________________", "2.5+____"},
      {"IDE\\DiskX1.00    \\a\\b", "X1.", "00    \\a"},  // the last backslash decides
      {"IDE\\DiskREVISION\\0", "", "REVISION"},      // exactly 16 before the backslash
      {"IDE\\DiskREVISIO\\0", "", ""},               // 15 before it
      {"IDE\\Disk", "", ""},                         // no backslash after the prefix
      {"no backslash at all, long enough", "", ""},  // none at all
      {"", "", ""},
  };
  for (const Case& c : cases) {
    char model[kModelTextSize] = "x";
    char revision[kRevisionTextSize] = "x";
    CutDeviceInstance(c.text, model, sizeof model, revision, sizeof revision);
    EXPECT_STREQ(model, c.model) << c.text;
    EXPECT_STREQ(revision, c.revision) << c.text;
  }
  // A model piece longer than the record's 128 bytes is cut, never overrun.
  std::string longText = "IDE\\Disk" + std::string(300, 'M') + "REV00001\\0";
  char model[kModelTextSize];
  char revision[kRevisionTextSize];
  CutDeviceInstance(longText.c_str(), model, sizeof model, revision, sizeof revision);
  EXPECT_EQ(std::string(model), std::string(127, 'M'));
  EXPECT_STREQ(revision, "REV00001");
}

TEST_F(InventoryTest, DisksWithModelsOfDifferentLengthsAndOneThatCannotBeOpened) {
  os->SetRegistryDword(kDiskEnumKey, "Count", 3);
  AddDisk(0, "IDE\\DiskLongerModelName_ABC1.00    \\5&0", 2048 * kCylinder);
  AddDisk(1, "IDE\\DiskM1.0a    \\5&1", 0);  // no device: cannot be opened
  AddDisk(2, "short", 3 * kCylinder);
  EXPECT_EQ(AddPhysicalDisks(*list_), 3);
  ASSERT_EQ(list_->count, 3);
  EXPECT_STREQ(list_->entries[0].model, "LongerModelName_ABC");
  EXPECT_STREQ(list_->entries[0].revision, "1.00    ");
  EXPECT_STREQ(list_->entries[1].model, "M");
  EXPECT_STREQ(list_->entries[1].revision, "1.0a    ");
  EXPECT_EQ(list_->entries[1].totalBytes, -2);
  EXPECT_STREQ(list_->entries[2].model, "");
  EXPECT_STREQ(list_->entries[2].revision, "");
  struct Row { int entry; const char* text; } rows[] = {
      {0, "Komplette Disk (0) [LongerModelName_ABC] [16065 MB]"},
      {1, "Komplette Disk (1) [M] [0 MB]"},
      {2, "Komplette Disk (2) [] [23 MB]"},
  };
  for (const Row& r : rows) {
    for (UiLanguage language : {kGerman, kEnglish}) {
      char text[1024];
      FormatDriveRow(list_->entries[r.entry], language, text, sizeof text);
      EXPECT_STREQ(text, r.text);
    }
  }
}

TEST_F(InventoryTest, ShortAndSeparatorLedLinesAddNoEntry) {
  const char text[] =
      "C:\\>3>1>2>3>4>5\0"                    // 7 fields
      ">3>1>2>3>4>5>6>7>8>9>10>11\0"          // no root
      "Z:\\>3>1>2>3>4>5>6\0"                  // 8 fields: taken
      "Y:\\>3>1>2>3>4>5>6>7>8>9>10>11";       // no NUL: ignored
  text_.assign(text, sizeof text - 1);
  ASSERT_EQ(Build(), 1);
  const DriveEntry& e = list_->entries[0];
  EXPECT_EQ(e.selector, 'Z');
  EXPECT_EQ(e.totalBytes, 6);
  // Fields past the line come from what earlier lines left in the buffers.
  EXPECT_EQ(e.totalFreeBytes, 8);
  EXPECT_STREQ(e.label, "9");
  EXPECT_EQ(e.serialNumber, 10u);
  EXPECT_STREQ(e.fileSystemName, "11");
}

TEST_F(InventoryTest, EmptyInventoryReturnsMinusOneAndOnlyFileRows) {
  Scan();
  EXPECT_EQ(text_.size(), 0u);
  EXPECT_EQ(Build(), -1);
  EXPECT_EQ(list_->count, 0);
  EXPECT_EQ(SelectionRows(*list_, true, kEnglish), std::vector<std::string>{"From File"});
  EXPECT_EQ(SelectionRows(*list_, false, kGerman), std::vector<std::string>{"To File"});
}

TEST_F(InventoryTest, MoreThan64EntriesKeepsTheFirst64AndLogsTheRest) {
  std::string text;
  for (int i = 0; i < 70; ++i) {
    text += std::string(1, static_cast<char>('A' + i % 26)) + ":\\>3>8>512>1>2>3>4>5>L" +
            std::to_string(i) + ">7>NTFS>0";
    text += '\0';
  }
  text_ = text;
  os->SetRegistryDword(kDiskEnumKey, "Count", 2);
  AddDisk(0, "IDE\\DiskMODEL___________REV00001\\0", kCylinder);
  AddDisk(1, "IDE\\DiskMODEL___________REV00001\\1", kCylinder);
  EXPECT_EQ(Build(), 64);
  EXPECT_STREQ(list_->entries[63].label, "L63");
  std::string log = Log();
  EXPECT_NE(log.find("volumes past 64 entries (M:\\ N:\\ O:\\ P:\\ Q:\\ R:\\)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("disks past 64 entries (0-1)"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(InventoryTest, VolumesAndDisksPast64AreCutAtTheDisks) {
  for (int i = 0; i < 60; ++i) AddVolume("V:\\", "L", 1, "NTFS", 0);
  os->SetRegistryDword(kDiskEnumKey, "Count", 10);
  for (int d = 0; d < 10; ++d) AddDisk(d, "IDE\\DiskMODEL___________REV00001\\0", kCylinder);
  Scan();
  EXPECT_EQ(Build(), 64);
  EXPECT_EQ(list_->entries[59].selector, 'V');
  EXPECT_EQ(list_->entries[63].selector, 3);
  EXPECT_NE(Log().find("disks past 64 entries (4-9)"), std::string::npos);
}

TEST_F(InventoryTest, DriveStringListLongerThan260BytesLosesNoRootBeforeTheListLimit) {
  // 70 roots need over 400 bytes of drive strings: all are scanned, 64 are kept.
  for (int i = 0; i < 70; ++i)
    AddVolume(std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i) + ":\\",
              "L" + std::to_string(i), 1, "NTFS", 0);
  EXPECT_EQ(Scan().size(), 70u);
  EXPECT_EQ(Build(), 64);
  EXPECT_STREQ(list_->entries[63].label, "L63");
  EXPECT_NE(Log().find("volumes past 64 entries (M64:\\ N65:\\ O66:\\ P67:\\ Q68:\\ R69:\\)"),
            std::string::npos);
}

TEST_F(InventoryTest, DescriptorTextNeverRunsPast10240Bytes) {
  std::string label(259, 'l');
  for (int i = 0; i < 40; ++i)
    AddVolume(std::string(1, static_cast<char>('A' + i)) + ":\\", label, 1, "NTFS", 0);
  std::vector<std::string> lines = Scan();
  ASSERT_LT(lines.size(), 40u);
  ASSERT_GT(lines.size(), 20u);
  EXPECT_LE(text_.size(), kDescriptorTextSize);
  EXPECT_EQ(lines.back()[0], static_cast<char>('A' + lines.size() - 1));
  std::string log = Log();
  std::string firstLeft = std::string(1, static_cast<char>('A' + lines.size())) + ":\\";
  EXPECT_NE(log.find("left out volumes " + firstLeft), std::string::npos) << log;
  EXPECT_NE(log.find("h:\\"), std::string::npos) << log;  // the 40th root, 'A' + 39
  EXPECT_EQ(Build(), static_cast<int>(lines.size()));
}

TEST_F(InventoryTest, LineOver511CharactersIsLeftOutAndTheNextOneStillParses) {
  std::string text = "C:\\>3>8>512>1>2>3>4>5>" + std::string(600, 'l') + ">7>NTFS>0";
  text += '\0';
  text += "D:\\>3>8>512>1>2>3>4>5>Data>7>NTFS>0";
  text += '\0';
  text_ = text;
  ASSERT_EQ(Build(), 1);
  EXPECT_EQ(list_->entries[0].selector, 'D');
  EXPECT_STREQ(list_->entries[0].label, "Data");
  EXPECT_NE(Log().find("lines over 511 characters (C:\\)"), std::string::npos);
}

TEST(SplitFields, EmptyFieldsVanishAndLaterBuffersAreKept) {
  static char buffers[8][1024];
  std::strcpy(buffers[3], "old");
  struct Case {
    const char* text;
    std::vector<std::string> fields;
  } cases[] = {
      {"a>>b>", {"a", "b"}},
      {">>a>b>c", {"a", "b", "c"}},
      {">>>", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    int n = SplitFields(c.text, ">", buffers);
    ASSERT_EQ(n, static_cast<int>(c.fields.size())) << c.text;
    for (int i = 0; i < n; ++i) EXPECT_EQ(buffers[i], c.fields[i]);
  }
  EXPECT_STREQ(buffers[3], "old");
  std::string huge(3000, 'h');
  ASSERT_EQ(SplitFields(huge.c_str(), ">", buffers), 1);
  EXPECT_EQ(std::string(buffers[0]), std::string(1023, 'h'));
}

TEST_F(InventoryTest, QueryVolumeSerialIsMinusOneWhenTheQueryFails) {
  AddVolume("C:\\", "", 0xCAFEBABEu, "NTFS", 0);
  EXPECT_EQ(QueryVolumeSerial("C:\\"), static_cast<std::int32_t>(0xCAFEBABEu));
  EXPECT_EQ(QueryVolumeSerial("Q:\\"), -1);
}

}  // namespace
}  // namespace bv
