// The cut of a disk's model and revision from its device-instance text, as
// the Windows catalog makes it (plain C++, checked on both targets).
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace bv
