// Writing the compression library out of the program's resources at start.
#include <gtest/gtest.h>

#include <string>

#include "core/CloneState.h"
#include "core/JobEnd.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "tests/unit/scoped_scripted_platform.h"
#include "frontend/PlatformPrompts.h"
#include "frontend/ResourceFile.h"
#include "tests/unit/image_test_support.h"

namespace bv {
namespace {

// Resources are keyed by id and type together, so a match on only one of the two finds nothing. In
// the failing cases exactly one condition differs from the successful write above them.
TEST(WriteResourceFile, WritesTheResourceBytesThroughTheSafeLibraryWrite) {
  ScopedScriptedPlatform os;
  // The literal is split because \x would otherwise take the E as a further hex digit. The length
  // of 7 is given because the bytes contain a NUL, at which a plain C string would end after four.
  const std::string bytes("\x7f" "ELF\0\1\2", 7);
  os->resources[{1113, "DataBin"}] = bytes;
  EXPECT_TRUE(WriteResourceFile(1113, "DataBin", "/opt/bv/bv.dll"));
  EXPECT_EQ(os->writtenLibraries["/opt/bv/bv.dll"], bytes);

  struct Case { const char* what; int id; const char* type; bool writeOk; } cases[] = {
      {"no such id", 1114, "DataBin", true},
      {"no such type", 1113, "RCDATA", true},
      {"the safe write is refused", 1113, "DataBin", false},
  };
  for (const Case& c : cases) {
    // The successful write left its entry in the map, which would hide whether a failing case
    // wrote anything.
    os->writtenLibraries.clear();
    os->writeLibraryOk = c.writeOk;
    EXPECT_FALSE(WriteResourceFile(c.id, c.type, "/opt/bv/bv.dll")) << c.what;
    EXPECT_TRUE(os->writtenLibraries.empty()) << c.what;
  }
}

// On success the directory is also kept in the shared state, no box appears, and the log has the
// start of the extraction but no failure.
TEST(ExtractCompressionLibrary, FormsTheLibraryPathInTheWorkingDirectory) {
  ScopedScriptedPlatform os;
  os->currentDirectory = "C:\\Programme\\Brevilon";
  os->resources[{1113, "DataBin"}] = "library bytes";
  PlatformPrompts prompts;
  EXPECT_TRUE(ExtractCompressionLibrary(prompts));
  EXPECT_STREQ(State().workingDirectory, "C:\\Programme\\Brevilon");
  const std::string expected = std::string("C:\\Programme\\Brevilon") + kPathSeparator + "bv.dll";
  EXPECT_EQ(State().libraryPath, expected);
  EXPECT_EQ(os->writtenLibraries[expected], "library bytes");
  EXPECT_TRUE(os->boxes.empty());
  const auto log = imagetest::LogLines();
  EXPECT_EQ(imagetest::CountLines(log, "Extract Compression Lib"), 1);
  EXPECT_EQ(imagetest::CountLines(log, "Extraction failed"), 0);
}

// Each cause of failure ends the same way: false for the caller, one box without an owner window
// in the chosen language, one failure line in the log and no library written.
TEST(ExtractCompressionLibrary, FailureShowsTheStartErrorAndTellsTheCaller) {
  struct Case {
    const char* what;
    bool resource;
    bool writeOk;
    // The long directory has 1020 characters, and bv.dll with its separator takes it past 1023.
    // Resource and write are both fine in that case, so only the path can make it fail.
    std::string directory;
    UiLanguage language;
    const char* text;
  } cases[] = {
      {"resource missing", false, true, "C:\\work", kGerman,
       "Es wurde leider ein Fehler festgestellt. Das Programm kann nicht starten"},
      {"directory not writable", true, false, "C:\\work", kGerman,
       "Es wurde leider ein Fehler festgestellt. Das Programm kann nicht starten"},
      {"English once chosen", true, false, "C:\\work", kEnglish,
       "An Error was found. Sorry this program cannot start"},
      {"path too long for the buffer", true, true, std::string(1020, 'd'), kGerman,
       "Es wurde leider ein Fehler festgestellt. Das Programm kann nicht starten"},
  };
  for (const Case& c : cases) {
    ScopedScriptedPlatform os;
    // Set after the scoped platform is built, because its constructor resets the shared state and
    // would undo the choice.
    State().language = c.language;
    os->currentDirectory = c.directory;
    if (c.resource) os->resources[{1113, "DataBin"}] = "library bytes";
    os->writeLibraryOk = c.writeOk;
    PlatformPrompts prompts;
    EXPECT_FALSE(ExtractCompressionLibrary(prompts)) << c.what;
    ASSERT_EQ(os->boxes.size(), 1u) << c.what;
    EXPECT_EQ(os->boxes[0].owner, nullptr) << c.what;
    EXPECT_EQ(os->boxes[0].caption, "Brevilon") << c.what;
    EXPECT_EQ(os->boxes[0].type, kMbOk) << c.what;
    EXPECT_EQ(os->boxes[0].text, c.text) << c.what;
    EXPECT_TRUE(os->writtenLibraries.empty()) << c.what;
    const auto log = imagetest::LogLines();
    EXPECT_EQ(imagetest::CountLines(log, "Extract Compression Lib"), 1) << c.what;
    EXPECT_EQ(imagetest::CountLines(log, "Extraction failed"), 1) << c.what;
  }
}

}  // namespace
}  // namespace bv
