// The drive inventory over a scripted catalog of volumes and disks: the
// descriptor lines, the entries parsed back from them and the rows shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "inventory/DriveList.h"
#include "inventory/DriveListBuild.h"
#include "inventory/FieldSplit.h"
#include "inventory/Selection.h"
#include "inventory/VolumeScan.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "tests/unit/scoped_scripted_platform.h"

namespace bv {
namespace {

// One cylinder of 255 heads, 63 sectors and 512 bytes is 8,225,280 bytes. Disk sizes below are
// multiples of it, so they rarely fall on a whole MB and the rows also show how the size is
// rounded.
constexpr std::uint64_t kCylinder = 255ull * 63 * 512;

// A scripted platform whose debug log goes to a file of this test's own.
class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The running test's name goes into the path, so two tests of this fixture do not write to the
    // same log. A file left by an earlier run is removed next, since the assertions search the
    // log's full content.
    logPath_ = ::testing::TempDir() + "inventory_test_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    std::remove(logPath_.c_str());
    os->environment["BREVILON_LOG"] = logPath_;
    // The parser splits lines into shared field buffers, so these must exist before any Build. A
    // failed ASSERT in SetUp also keeps the test body from running.
    ASSERT_TRUE(AllocateFieldBuffers());
    list_ = std::make_unique<DriveList>();
    ClearDriveList(*list_);
  }
  void TearDown() override {
    ResetDebugLogForTest();
    std::remove(logPath_.c_str());
  }
  // Resets the log before reading the file back. If nothing was logged and no file exists, the
  // stream yields an empty string, so a search for a message then fails instead of crashing.
  std::string Log() {
    ResetDebugLogForTest();
    std::ifstream in(logPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  ScriptedCatalog& Catalog() { return os->catalog; }
  // Hands back the catalog's own record, so a test can go on to change fields that have no
  // parameter here, such as driveType or the byte counts. Whatever it leaves alone keeps the
  // catalog's defaults; the first test sees them as 3, 8 and 512 in its line.
  CatalogVolume& AddVolume(char letter, const std::string& label, std::uint32_t serial,
                           const std::string& fs, std::uint32_t flags) {
    CatalogVolume& v = Catalog().AddVolume(letter, label, fs);
    v.serial = serial;
    v.flags = flags;
    return v;
  }
  // A volume the system could not describe: the catalog's texts and flags
  // are what a failed query left, and no inventory shows them.
  CatalogVolume& AddUndescribed(char letter, std::uint32_t driveType) {
    CatalogVolume& v = AddVolume(letter, "stale", 0xFFFFFFFFu, "stale", 0x2F);
    v.described = false;
    v.driveType = driveType;
    // Zeroed by hand because the descriptor still prints the space fields and the serial of an
    // undescribed volume. That is why 0xFFFFFFFF reappears as 4294967295 in the expected lines,
    // while "stale" and 0x2F do not.
    v.sectorsPerCluster = 0;
    v.bytesPerSector = 0;
    return v;
  }
  // The descriptor lines ScanVolumes wrote, one string each.
  std::vector<std::string> Scan() {
    char text[kDescriptorTextSize];
    // Filling with a nonzero byte means a terminator that ScanVolumes failed to write cannot be
    // hidden by a buffer that happened to hold zeros.
    std::memset(text, 0x7F, sizeof text);
    std::size_t length = 0;
    ScanVolumes(text, &length);
    // Copied by length, because the text holds a NUL after each line and a plain C string copy
    // would stop at the first. Build parses this copy, so a test calls Scan first or sets text_
    // itself.
    text_.assign(text, length);
    std::vector<std::string> lines;
    // Steps over one line and its NUL at a time. An empty catalog gives length 0 and thus no
    // lines.
    for (std::size_t i = 0; i < length; i += std::strlen(text + i) + 1)
      lines.push_back(text + i);
    return lines;
  }
  int Build() { return BuildDriveList(*list_, text_.data(), text_.size()); }
  std::string Row(int entry, UiLanguage language) {
    char text[1024];
    FormatDriveRow(list_->entries[entry], language, text, sizeof text);
    return text;
  }

  // Declared first, so the scripted platform is constructed before the other members and destroyed
  // after them.
  ScopedScriptedPlatform os;
  std::unique_ptr<DriveList> list_;
  std::string text_;
  std::string logPath_;
};

TEST_F(InventoryTest, DescriptorHoldsEveryFieldInOrderWith64BitAndSignedFlags) {
  // The serial is the largest 32-bit value and must print unsigned. The flags have the top bit set
  // and must print signed: 0x800000FF is -2147483648 + 255 = -2147483393.
  CatalogVolume& c = AddVolume('C', "System", 4294967295u, "NTFS", 0x800000FFu);
  c.freeClusters = 1000;
  c.totalClusters = 4000000000u;
  // The three byte counts exceed 4294967295, so a 32-bit step on the way out or back would change
  // them. They also differ from one another, which exposes swapped fields.
  c.freeBytesAvailable = 5000000000ull;
  c.totalBytes = 16384000000000ull;
  c.totalFreeBytes = 6000000000ull;
  std::vector<std::string> lines = Scan();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "C:\\>3>8>512>1000>4000000000>5000000000>16384000000000>6000000000>System>"
            "4294967295>NTFS>-2147483393");
  // The extra byte is the NUL that ends the line; BuildDriveList needs it within the given length
  // to accept the line.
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

TEST_F(InventoryTest, VolumesInCatalogOrderThenDisksByNumber) {
  AddVolume('C', "Sys", 1, "NTFS", 3);
  AddVolume('D', "Data", 2, "FAT32", 6);
  AddVolume('F', "Stick", 3, "FAT", 6).driveType = kDriveRemovable;
  Catalog().AddDisk(0, "MODEL-A", 100 * kCylinder);
  Catalog().AddDisk(1, "MODEL-B", 200 * kCylinder);
  Scan();
  ASSERT_EQ(Build(), 5);
  // For a volume the selector is its drive letter, for a whole disk it is the disk number. A
  // reader of an entry has to look at driveType first to know which one it holds.
  const char expected[] = {'C', 'D', 'F'};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list_->entries[i].selector, expected[i]);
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
  EXPECT_EQ(Row(0, kGerman), "Laufwerk C:\\  (Sys [NTFS])");
  EXPECT_EQ(Row(2, kEnglish), "Drive F:\\  (Stick [FAT])");
  // 200 cylinders are 1,645,056,000 bytes, or about 1568.8 MB of 1,048,576 bytes; the fraction is
  // dropped. The disk label stays German in the English row because it is stored in the entry, not
  // chosen by language.
  EXPECT_EQ(Row(4, kEnglish), "Komplette Disk (1) [MODEL-B] [1568 MB]");
}

TEST_F(InventoryTest, VolumeWithoutMediumGetsZeroDescriptorAndShowsNoDisk) {
  AddVolume('C', "Sys", 77, "NTFS", 0x2F);
  AddUndescribed('E', kDriveCdrom);
  std::vector<std::string> lines = Scan();
  ASSERT_EQ(lines.size(), 2u);
  // The empty label leaves two separators side by side. The splitter skips empty fields, so
  // everything after moves up one place: the serial lands in the label, the "Keine Datenträger"
  // text is read as a serial and gives 0, and the final 0 becomes the file system name.
  EXPECT_EQ(lines[1], "E:\\>5>0>0>0>0>0>0>0>>4294967295>Keine Datenträger vorhanden>0");

  ASSERT_EQ(Build(), 2);
  const DriveEntry& entry = list_->entries[1];
  EXPECT_STREQ(entry.label, "4294967295");
  EXPECT_EQ(entry.serialNumber, 0u);
  EXPECT_STREQ(entry.fileSystemName, "0");
  // The vanished label field pulls the flags of the line before into this one.
  EXPECT_EQ(entry.fileSystemFlags, 0x2F);
  // Although the entry's label is "4294967295" and its file system "0", the row shows neither: an
  // entry of this shape gets an empty label and the no-disk text in the chosen language.
  EXPECT_EQ(Row(1, kEnglish), "Drive E:\\  ( [No Disk])");
  EXPECT_EQ(Row(1, kGerman), "Laufwerk E:\\  ( [Kein Datenträger])");
}

TEST_F(InventoryTest, UndescribedVolumeKeepsTheSpaceAndSerialTheCatalogGives) {
  CatalogVolume& g = AddUndescribed('G', kDriveFixed);
  g.sectorsPerCluster = 8;
  g.bytesPerSector = 512;
  g.totalBytes = 4096;
  // 0x1234 is 4660 in the line. Label, file system and flags still take their fixed no-medium
  // values, so being undescribed affects those fields but not the numbers the catalog supplies.
  g.serial = 0x1234;  // a second query that found the serial after all
  std::vector<std::string> lines = Scan();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "G:\\>3>8>512>0>0>0>4096>0>>4660>Keine Datenträger vorhanden>0");
}

// Same shift as for a missing medium, but with a described volume: the serial becomes the label,
// "FAT32" is read as a serial and gives 0, and the flags 0x2F show up as the file system name
// "47". Here the row prints the shifted values as they are.
TEST_F(InventoryTest, VolumeWithoutLabelShowsSerialAsLabelAndFlagsAsFileSystem) {
  AddVolume('D', "", 3735928559u, "FAT32", 0x2F);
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

TEST_F(InventoryTest, LongestLabelWithSeparatorsStaysOneFieldAndLongerOnesAreCut) {
  std::string label;
  while (label.size() < 300) label += label.size() % 3 == 0 ? ">" : "x";
  label[0] = '>';
  AddVolume('C', label, 9, "NTFS", 0x1F);
  std::vector<std::string> lines = Scan();
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(Build(), 1);
  const DriveEntry& e = list_->entries[0];
  std::string expected = label.substr(0, 259);
  for (char& c : expected)
    if (c == '>') c = kSeparatorStandIn;
  EXPECT_EQ(e.selector, 'C');
  EXPECT_EQ(e.driveType, 3);
  EXPECT_EQ(std::string(e.label), expected);
  EXPECT_EQ(e.serialNumber, 9u);
  EXPECT_STREQ(e.fileSystemName, "NTFS");
  EXPECT_EQ(e.fileSystemFlags, 0x1F);
}

TEST_F(InventoryTest, NoDiskCountGivesNoDisksAndAsksForNone) {
  AddVolume('C', "Sys", 1, "NTFS", 3);
  Catalog().AddDisk(0, "MODEL", 10 * kCylinder);
  // Set after AddDisk, so the catalog holds a disk while its count says zero. The count decides:
  // the disk is neither listed nor asked for.
  Catalog().diskCount = 0;
  Scan();
  EXPECT_EQ(AddPhysicalDisks(*list_), 0);
  EXPECT_EQ(list_->count, 0);
  EXPECT_EQ(Build(), 1);
  EXPECT_TRUE(Catalog().disksAsked.empty());
}

TEST_F(InventoryTest, DisksWithModelsOfDifferentLengthsAndOneThatCannotBeMeasured) {
  Catalog().AddDisk(0, "LongerModelName_ABC", 2048 * kCylinder).revision = "1.00    ";
  Catalog().AddDisk(2, "", 3 * kCylinder);  // disk 1 is counted, but nothing is there
  Catalog().AddDisk(3, std::string(300, 'M'), 4 * kCylinder);
  Catalog().AddDisk(4, "Tab\there", 1).measured = false;
  // Called without Build, so the list holds disks alone and entry index equals disk number. The
  // result counts up to the highest number, gaps included.
  EXPECT_EQ(AddPhysicalDisks(*list_), 5);
  ASSERT_EQ(list_->count, 5);
  EXPECT_STREQ(list_->entries[0].model, "LongerModelName_ABC");
  EXPECT_STREQ(list_->entries[0].revision, "1.00    ");
  // A disk that is absent or cannot be measured keeps its entry with size -2. Dividing that down
  // to MB gives 0, hence "[0 MB]" in the rows below.
  EXPECT_EQ(list_->entries[1].totalBytes, -2);
  // A model longer than the record's 128 bytes is cut, never overrun.
  EXPECT_EQ(std::string(list_->entries[3].model), std::string(127, 'M'));
  EXPECT_EQ(list_->entries[4].totalBytes, -2);
  // Sizes are cut to whole MB: 3 cylinders are 23.5 and show as 23, 4 are 31.4 and show as 31. The
  // tab in the last model is shown as a backslash and a t, which keeps the row on one line.
  struct Expected { int entry; std::string text; } rows[] = {
      {0, "Komplette Disk (0) [LongerModelName_ABC] [16065 MB]"},
      {1, "Komplette Disk (1) [] [0 MB]"},
      {2, "Komplette Disk (2) [] [23 MB]"},
      {3, "Komplette Disk (3) [" + std::string(127, 'M') + "] [31 MB]"},
      {4, "Komplette Disk (4) [Tab\\there] [0 MB]"},
  };
  for (const Expected& r : rows)
    for (UiLanguage language : {kGerman, kEnglish}) EXPECT_EQ(Row(r.entry, language), r.text);
}

TEST_F(InventoryTest, ShortAndSeparatorLedLinesAddNoEntry) {
  const char text[] =
      "C:\\>3>1>2>3>4>5\0"                    // 7 fields
      ">3>1>2>3>4>5>6>7>8>9>10>11\0"          // no root
      "Z:\\>3>1>2>3>4>5>6\0"                  // 8 fields: taken
      "Y:\\>3>1>2>3>4>5>6>7>8>9>10>11";       // no NUL: ignored
  // Dropping the literal's implicit terminator leaves the Y line without a NUL inside the given
  // length.
  text_.assign(text, sizeof text - 1);
  ASSERT_EQ(Build(), 1);
  const DriveEntry& e = list_->entries[0];
  EXPECT_EQ(e.selector, 'Z');
  // Eight fields reach index 7, totalBytes, which is the least a line needs. The rejected second
  // line was still split and left "8", "9", "10" and "11" at indexes 8 to 11, and the Z entry
  // picks those up.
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
  // An inventory with neither volumes nor disks is reported as -1 rather than 0, while the list's
  // count stays 0. Callers must not use the result as a count without checking it.
  EXPECT_EQ(Build(), -1);
  EXPECT_EQ(list_->count, 0);
  EXPECT_EQ(SelectionRows(*list_, true, kEnglish), std::vector<std::string>{"From File"});
  EXPECT_EQ(SelectionRows(*list_, false, kGerman), std::vector<std::string>{"To File"});
}

TEST_F(InventoryTest, MoreThan64EntriesKeepsTheFirst64AndLogsTheRest) {
  std::string text;
  for (int i = 0; i < 70; ++i) {
    // Letters repeat after 26, so entries are told apart by label. Entries 64 to 69 are the ones
    // dropped, and 64 % 26 = 12 makes the first of them M and the last R, as the log must say.
    text += std::string(1, static_cast<char>('A' + i % 26)) + ":\\>3>8>512>1>2>3>4>5>L" +
            std::to_string(i) + ">7>NTFS>0";
    text += '\0';
  }
  text_ = text;
  Catalog().AddDisk(0, "MODEL", kCylinder);
  Catalog().AddDisk(1, "MODEL", kCylinder);
  EXPECT_EQ(Build(), 64);
  // Disks that have no room are not opened either.
  EXPECT_TRUE(Catalog().disksAsked.empty());
  EXPECT_STREQ(list_->entries[63].label, "L63");
  std::string log = Log();
  EXPECT_NE(log.find("volumes past 64 entries (M:\\ N:\\ O:\\ P:\\ Q:\\ R:\\)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("disks past 64 entries (0-1)"), std::string::npos) << log;
  // Both cuts, volumes and disks, are reported in a single log line, so one build adds one
  // newline.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(InventoryTest, VolumesAndDisksPast64AreCutAtTheDisks) {
  for (int i = 0; i < 60; ++i) AddVolume('V', "L", 1, "NTFS", 0);
  for (int d = 0; d < 10; ++d) Catalog().AddDisk(d, "MODEL", kCylinder);
  Scan();
  // 60 volumes leave room for 4 disks. Disk 3 takes index 63, and disks 4 to 9 are named in the
  // log without being opened.
  EXPECT_EQ(Build(), 64);
  EXPECT_EQ(list_->entries[59].selector, 'V');
  EXPECT_EQ(list_->entries[63].selector, 3);
  EXPECT_NE(Log().find("disks past 64 entries (4-9)"), std::string::npos);
  EXPECT_EQ(Catalog().disksAsked, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(InventoryTest, AHugeDiskCountIsCutAtTheListWithoutAskingTheRest) {
  // With no volumes scanned, disks 0 to 63 fill the list. The loop has to stop there instead of
  // walking two billion numbers, and the last number logged is the count minus one.
  Catalog().diskCount = 2147483647;
  EXPECT_EQ(Build(), 64);
  EXPECT_EQ(Catalog().disksAsked.size(), 64u);
  EXPECT_NE(Log().find("disks past 64 entries (64-2147483646)"), std::string::npos);
}

TEST_F(InventoryTest, MoreThan64VolumesAreScannedAndTheFirst64Kept) {
  for (int i = 0; i < 70; ++i)
    AddVolume(static_cast<char>('A' + i % 26), "L" + std::to_string(i), 1, "NTFS", 0);
  // The scan itself has no limit of 64; these short lines fit the text buffer, and the cut happens
  // when the list is built.
  EXPECT_EQ(Scan().size(), 70u);
  EXPECT_EQ(Build(), 64);
  EXPECT_STREQ(list_->entries[63].label, "L63");
  EXPECT_NE(Log().find("volumes past 64 entries (M:\\ N:\\ O:\\ P:\\ Q:\\ R:\\)"),
            std::string::npos);
}

TEST_F(InventoryTest, DescriptorTextNeverRunsPast10240Bytes) {
  std::string label(259, 'l');
  // The labels alone need 40 * 259 = 10,360 bytes, more than the 10,240 available, so some volumes
  // cannot fit whatever the other fields take.
  for (int i = 0; i < 40; ++i) AddVolume(static_cast<char>('A' + i), label, 1, "NTFS", 0);
  std::vector<std::string> lines = Scan();
  ASSERT_LT(lines.size(), 40u);
  ASSERT_GT(lines.size(), 20u);
  EXPECT_LE(text_.size(), kDescriptorTextSize);
  // The last line kept belongs to volume number lines.size(), so the lines are an unbroken run
  // from the first volume and what is left out is the tail.
  EXPECT_EQ(lines.back()[0], static_cast<char>('A' + lines.size() - 1));
  std::string log = Log();
  std::string firstLeft = std::string(1, static_cast<char>('A' + lines.size())) + ":\\";
  EXPECT_NE(log.find("left out volumes " + firstLeft), std::string::npos) << log;
  EXPECT_NE(log.find("h:\\"), std::string::npos) << log;  // the 40th root, 'A' + 39
  // As many entries as lines shows that the last line was written whole, not cut at the end of the
  // buffer.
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
  // The dropped line is named by its root alone, and parsing resumes after its NUL, so D becomes
  // entry 0.
  EXPECT_NE(Log().find("lines over 511 characters (C:\\)"), std::string::npos);
}

TEST(SplitFields, EmptyFieldsVanishAndLaterBuffersAreKept) {
  static char buffers[8][1024];
  // No case yields more than three fields, so index 3 must still hold "old" at the end. The
  // inventory parser depends on this: short lines read what earlier ones left there.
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
  // A field longer than its 1024-byte buffer is cut to 1023 characters plus the terminator, and
  // still counts as one field.
  EXPECT_EQ(std::string(buffers[0]), std::string(1023, 'h'));
}

// The whole inventory as the front ends run it: the rows of the source and
// target lists, in order, in both languages.
TEST_F(InventoryTest, LoadedInventoryGivesTheRowsOfBothLists) {
  AddVolume('C', "System", 0xABCD, "NTFS", 0x2F);
  AddVolume('D', "", 0xBEEF, "FAT32", 0x6);
  AddUndescribed('E', kDriveCdrom);
  // The label's line break and tab must come out as visible escapes; printed raw, one volume would
  // look like two rows.
  AddVolume('F', "ab\n#99\tFAKE", 5, "ext4", 0x1F);
  Catalog().AddDisk(0, "QEMU HARDDISK", 512ull << 20);
  Catalog().AddDisk(2, "Loop disk.img", 64ull << 20);
  const std::unique_ptr<DriveList> list = MakeDriveList();
  // Four volumes and three disks: number 1 was not added, but it lies below the highest number and
  // gets an entry of 0 MB.
  EXPECT_EQ(LoadDriveInventory(*list), 7);
  EXPECT_EQ(SelectionRows(*list, true, kEnglish),
            (std::vector<std::string>{"From File", "Drive C:\\  (System [NTFS])",
                                      "Drive D:\\  (48879 [6])", "Drive E:\\  ( [No Disk])",
                                      "Drive F:\\  (ab\\n#99\\tFAKE [ext4])",
                                      "Komplette Disk (0) [QEMU HARDDISK] [512 MB]",
                                      "Komplette Disk (1) [] [0 MB]",
                                      "Komplette Disk (2) [Loop disk.img] [64 MB]"}));
  const std::vector<std::string> target = SelectionRows(*list, false, kGerman);
  // Row 0 is the file choice, so entry i stands at row i + 1 and seven entries give eight rows.
  ASSERT_EQ(target.size(), 8u);
  EXPECT_EQ(target[0], "To File");
  EXPECT_EQ(target[1], "Laufwerk C:\\  (System [NTFS])");
  EXPECT_EQ(target[3], "Laufwerk E:\\  ( [Kein Datenträger])");
  EXPECT_EQ(target[7], "Komplette Disk (2) [Loop disk.img] [64 MB]");
}

}  // namespace
}  // namespace bv
