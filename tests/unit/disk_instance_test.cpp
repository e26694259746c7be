// The cut of a disk's model and revision from its device-instance text, as
// the Windows catalog makes it (plain C++, checked on both targets).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/Win32DiskInstance.h"

namespace bv {
namespace {

TEST(CutDeviceInstance, ModelAndRevisionAreTheirOwnPieces) {
  struct Case {
    std::string text;
    const char* model;
    const char* revision;
  } cases[] = {
      {"IDE\\DiskST380011A_____________________3.06____\\5&1e3b&0&0.0.0",
       "ST380011A_____________________", "3.06____"},
      {"IDE\\DiskQEMU_HARDDISK___________________2.5+____\\4&2d1c&0&0.0.0",
       "QEMU_HARDDISK___________________", "2.5+____"},
      {"IDE\\DiskLongerModelName_ABC1.00    \\5&0", "LongerModelName_ABC", "1.00    "},
      {"IDE\\DiskM1.0a    \\5&1", "M", "1.0a    "},
      {"IDE\\DiskX1.00    \\a\\b", "X1.", "00    \\a"},  // the last backslash decides
      {"IDE\\DiskREVISION\\0", "", "REVISION"},      // exactly 16 before the backslash
      {"IDE\\DiskREVISIO\\0", "", ""},               // 15 before it
      {"IDE\\Disk", "", ""},                         // no backslash after the prefix
      {"no backslash at all, long enough", "", ""},  // none at all
      {"short", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string model = "x", revision = "x";
    CutDeviceInstance(c.text, &model, &revision);
    EXPECT_EQ(model, c.model) << c.text;
    EXPECT_EQ(revision, c.revision) << c.text;
  }
  // A model piece of any length comes out whole; the list cuts it to its
  // record.
  std::string model, revision;
  CutDeviceInstance("IDE\\Disk" + std::string(300, 'M') + "REV00001\\0", &model, &revision);
  EXPECT_EQ(model, std::string(300, 'M'));
  EXPECT_EQ(revision, "REV00001");
}

// A descriptor as a disk answers it: the 36-byte head, then the texts at
// the offsets the head names (0: none), the size word telling the whole.
std::vector<unsigned char> Descriptor(const char* vendor, const char* product,
                                      const char* revision, const char* serial) {
  std::vector<unsigned char> bytes(36, 0);
  auto word = [&bytes](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
  };
  const char* texts[] = {vendor, product, revision, serial};
  for (int i = 0; i < 4; ++i) {
    if (!texts[i]) continue;
    word(12 + 4 * i, static_cast<std::uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), texts[i], texts[i] + std::strlen(texts[i]) + 1);
  }
  word(0, 36);
  word(4, static_cast<std::uint32_t>(bytes.size()));
  return bytes;
}

TEST(StorageDeviceDescriptor, TheTextsAtTheirOffsetsTrimmedAndNoneWhereTheOffsetIsZero) {
  Win32DiskIdentity id;
  id.number = 3;
  const std::vector<unsigned char> nvme =
      Descriptor(nullptr, "Samsung SSD 970 EVO Plus 1TB  ", "2B2QEXM7", "0025_38B5_81B0_1234.");
  ASSERT_TRUE(ParseStorageDeviceDescriptor(nvme.data(), nvme.size(), &id));
  EXPECT_EQ(id.number, 3u);  // the number is not the descriptor's
  EXPECT_EQ(id.vendor, "");
  EXPECT_EQ(id.product, "Samsung SSD 970 EVO Plus 1TB");
  EXPECT_EQ(id.revision, "2B2QEXM7");
  EXPECT_EQ(id.serial, "0025_38B5_81B0_1234.");
  EXPECT_EQ(Win32DiskModel(id), "Samsung SSD 970 EVO Plus 1TB");

  const std::vector<unsigned char> usb = Descriptor("  SanDisk ", "Cruzer Blade", "1.00", nullptr);
  ASSERT_TRUE(ParseStorageDeviceDescriptor(usb.data(), usb.size(), &id));
  EXPECT_EQ(Win32DiskModel(id), "SanDisk Cruzer Blade");
  EXPECT_EQ(id.serial, "");
  EXPECT_EQ(DescribeWin32Disk(id), "disk 3, SanDisk Cruzer Blade");
}

TEST(StorageDeviceDescriptor, BytesThatHoldNoWholeDescriptorAreRefused) {
  const std::vector<unsigned char> whole = Descriptor("ATA", "WDC WD10EZEX", "01.0", "WD-1");
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"shorter than the head", std::vector<unsigned char>(whole.begin(), whole.begin() + 20)},
      // The last text's end is cut off.
      {"a text past the bytes", std::vector<unsigned char>(whole.begin(), whole.end() - 1)},
      {"an offset past the bytes",
       [&] {
         std::vector<unsigned char> b = whole;
         b[24] = 0xFF;
         b[25] = 0x7F;
         return b;
       }()},
      {"a text past the size the descriptor tells",
       [&] {
         std::vector<unsigned char> b = whole;
         b[4] = 40;
         b[5] = b[6] = b[7] = 0;
         return b;
       }()},
  };
  for (const Case& c : cases) {
    Win32DiskIdentity id;
    id.product = "untouched";
    EXPECT_FALSE(ParseStorageDeviceDescriptor(c.bytes.data(), c.bytes.size(), &id)) << c.what;
    EXPECT_EQ(id.product, "untouched") << c.what;
  }
}

TEST(StorageDeviceDescriptor, OnlyTheSameNumberVendorProductAndSerialAreOneDisk) {
  Win32DiskIdentity a;
  a.number = 1;
  a.vendor = "ATA";
  a.product = "WDC WD10EZEX";
  a.revision = "01.0";
  a.serial = "WD-1";
  Win32DiskIdentity b = a;
  b.revision = "02.0";  // a firmware update does not make another disk
  EXPECT_TRUE(SameWin32Disk(a, b));
  for (int field = 0; field < 4; ++field) {
    Win32DiskIdentity other = a;
    if (field == 0) other.number = 2;
    if (field == 1) other.vendor = "";
    if (field == 2) other.product = "WDC WD20EZEX";
    if (field == 3) other.serial = "WD-2";
    EXPECT_FALSE(SameWin32Disk(a, other)) << field;
  }
}

}  // namespace
}  // namespace bv
