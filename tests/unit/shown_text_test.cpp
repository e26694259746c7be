// Texts from outside the program made safe to show among other lines.
#include <gtest/gtest.h>

#include <string>

#include "core/ShownText.h"

namespace bv {
namespace {

TEST(EscapeControls, WritesEachControlCharacterAsAnEscapeAndKeepsTheRest) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"", ""},
      {"Daten", "Daten"},
      {"ab\n#99\tFAKE", "ab\\n#99\\tFAKE"},
      {"cr\rlf\n", "cr\\rlf\\n"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[2J\x07", "\\x1b[2J\\x07"},
      {"del\x7f", "del\\x7f"},
      {"\x1f", "\\x1f"},
      {" ~", " ~"},
      // UTF-8 stays UTF-8; its C1 controls are escaped, the letters next to
      // them in that block are not.
      {"Datenträger", "Datenträger"},
      {"a\xc2\x85z\xc2\x9b", "a\\xc2\\x85z\\xc2\\x9b"},
      {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},
      // Bytes that are no UTF-8 are the platform's to show.
      {"\xff\xc2", "\xff\xc2"},
      // Backslashes stay, so that Windows paths read as before.
      {"\\\\.\\PhysicalDrive1", "\\\\.\\PhysicalDrive1"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace bv
