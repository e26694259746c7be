// The desktop program apart from its windows: the progress figures and the
// start-up sequence with its endings, over a fake window system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CloneState.h"
#include "frontend/DesktopStartup.h"
#include "frontend/PlatformPrompts.h"
#include "frontend/ProgressModel.h"
#include "tests/unit/image_test_support.h"
#include "tests/unit/scoped_scripted_platform.h"

namespace bv {
namespace {

// The result wraps at 86400 seconds: 25 hours show as 01 h, and -10 counts back from midnight to
// 23 h 59 m 50 s. The lowest value accepted is -43200, twelve hours below zero.
TEST(FormatDuration, BreaksSecondsDownAsATimeOfDay) {
  struct Case { std::int64_t seconds; const char* text; } cases[] = {
      {0, "00 h 00 m 00 s"},        {59, "00 h 00 m 59 s"},
      {100, "00 h 01 m 40 s"},      {3600 + 5 * 60 + 3, "01 h 05 m 03 s"},
      {25 * 3600, "01 h 00 m 00 s"},  // a day and more: the hours within the day
      {-10, "23 h 59 m 50 s"},      {-43200, "12 h 00 m 00 s"},
  };
  for (const Case& c : cases) {
    char out[64] = "";
    ASSERT_TRUE(FormatDuration(c.seconds, out, sizeof out)) << c.seconds;
    EXPECT_STREQ(out, c.text) << c.seconds;
  }
  // A refused value must leave the caller's buffer as it was, so the text set here has to survive
  // the call.
  char kept[64] = "kept";
  EXPECT_FALSE(FormatDuration(-43201, kept, sizeof kept));
  EXPECT_STREQ(kept, "kept");
}

// The estimate is the percentage still to do divided by the percentage done per second. 25 % after
// 10 s is 2.5 % per second, so the other 75 % need 30 s. A rate of zero or below is replaced by 1,
// which gives 60 s for 40 % after -5 s. 0 % after 0 s is zero divided by zero, and the function
// returns false for it.
TEST(RemainingSeconds, EstimatesFromTheRateWithItsFallbacks) {
  struct Case { double percent; std::int64_t elapsed; bool shown; std::int64_t remaining; } cases[] = {
      {0.0, 1, true, 100},    // no progress yet: 1 % per second for the 100 % to do
      {50.0, 100, true, 100}, // 0.5 % per second
      {25.0, 10, true, 30},
      {33.3, 10, true, 20},   // truncated toward zero (20.06)
      {10.0, 0, true, 0},     // an infinite rate after 0 s
      {0.0, 0, false, 0},     // no value at all: nothing is shown
      {40.0, -5, true, 60},   // a clock set back: a negative rate counts as 1
      {100.0, 50, true, 0},
  };
  for (const Case& c : cases) {
    std::int64_t remaining = -1;
    EXPECT_EQ(RemainingSeconds(c.percent, c.elapsed, &remaining), c.shown)
        << c.percent << " % after " << c.elapsed << " s";
    // When no estimate is shown, the output value is left unchecked, so callers must look at the
    // return value first.
    if (c.shown) {
      EXPECT_EQ(remaining, c.remaining) << c.percent << " % after " << c.elapsed;
    }
  }
}

// The clock stands still at 1000 here, so the title depends on the number of ticks alone. In
// English, ticks 1 to 13 show that many dots, tick 14 shows the bare text and tick 15 one dot
// again; German returns to the bare text one tick earlier.
TEST(ProgressModel, TitleGrowsByADotPerTickAndStartsAgainAtItsLimit) {
  struct Case { UiLanguage language; const char* bare; int dots; } cases[] = {
      {kEnglish, "Please wait", 13}, {kGerman, "Bitte warten", 12}};
  for (const Case& c : cases) {
    ProgressModel model;
    model.Start(1000, c.language);
    for (int dot = 1; dot <= c.dots; ++dot)
      EXPECT_EQ(model.Tick(1000, 0, "", c.language).title, std::string(c.bare) + std::string(dot, '.'));
    EXPECT_EQ(model.Tick(1000, 0, "", c.language).title, c.bare);
    EXPECT_EQ(model.Tick(1000, 0, "", c.language).title, std::string(c.bare) + ".");
  }
}

TEST(ProgressModel, TickShowsTimesStatusAndBarFromItsOwnStart) {
  ProgressModel model;
  model.Start(5000, kEnglish);
  ProgressTick first = model.Tick(5000, 0.0, "Reading", kEnglish);
  EXPECT_EQ(first.elapsed, "00 h 00 m 00 s");
  EXPECT_EQ(first.remaining, "");  // 0 % after 0 s has no estimate
  EXPECT_EQ(first.status, "Reading");
  EXPECT_EQ(first.barPosition, 0);
  // 100 s after the start, 50.9 % done gives 49.1 / 0.509 = 96.46 s, cut to 96 s or 1 m 36 s. The
  // bar position is cut to a whole number as well, so 50.9 becomes 50 and not 51.
  ProgressTick later = model.Tick(5100, 50.9, "Writing", kEnglish);
  EXPECT_EQ(later.elapsed, "00 h 01 m 40 s");
  EXPECT_EQ(later.remaining, "00 h 01 m 36 s");  // 49.1 % at 0.509 % per second
  EXPECT_EQ(later.barPosition, 50);
  // A fresh window counts from its own opening.
  model.Start(9000, kEnglish);
  EXPECT_EQ(model.Tick(9001, 50.9, "", kEnglish).elapsed, "00 h 00 m 01 s");
}

// A window system whose answers the test sets, recording what start-up
// asked of it.
class FakeShell : public DesktopShell {
 public:
  bool windowOk = true;
  int languageResult = kIdOk;
  UiLanguage chosenLanguage = kEnglish;
  bool administrator = true;
  int selectionResult = kIdOk;
  int loopCode = 0;
  std::vector<std::string> calls;

  // On success a handle is left in the shared state, as a real window would leave one. The value
  // is merely a non-null mark and must not be dereferenced. On failure the state is not touched.
  bool CreateMainWindow() override {
    calls.push_back("window");
    if (windowOk) State().mainWindow.store(reinterpret_cast<WindowHandle>(0x1234));
    return windowOk;
  }
  // The language is stored whatever the result is, so a cancelled dialog changes the shared state
  // too.
  int RunLanguageDialog() override {
    calls.push_back("language");
    State().language.store(chosenLanguage);
    return languageResult;
  }
  bool IsAdministrator() override {
    calls.push_back("administrator");
    return administrator;
  }
  int RunSelectionDialog(DesktopJob&) override {
    calls.push_back("selection");
    return selectionResult;
  }
  void HideMainWindow() override { calls.push_back("hide"); }
  // Asking for the two thread routines is not recorded in calls, so the expected lists hold just
  // the steps that concern windows, rights and dialogs.
  ThreadRoutine WorkerRoutine() override { return Worker; }
  ThreadRoutine ProgressRoutine() override { return Progress; }
  int RunMessageLoop() override {
    calls.push_back("loop");
    return loopCode;
  }
  // Both routines return at once, so a start-up test does no copying even if they are run.
  static unsigned long Worker(void*) { return 0; }
  static unsigned long Progress(void*) { return 0; }
};

// Tells the two ways out of start-up apart: exited is true if the program was ended from within,
// false if RunDesktop returned. The code comes from whichever of the two happened.
struct Ending {
  bool exited;
  int code;
};

// Runs start-up to its end and turns the ScriptedExit thrown by the scripted platform into an
// ordinary result, so a test can go on after the program has "ended". The job is static and
// therefore shared by all calls; anything start-up leaves in it is still there in the next case.
Ending RunStartup(FakeShell& shell) {
  PlatformPrompts prompts;
  static DesktopJob job;
  try {
    return {false, RunDesktop(shell, prompts, job)};
  } catch (const ScriptedExit& e) {
    return {true, e.code};
  }
}

// Each row breaks one step and leaves the others in order, so the list of calls shows where the
// sequence stopped. With the administrator check failing, for example, the selection dialog must
// not appear. The message about the library is in German because it comes before any language has
// been chosen.
TEST(RunDesktop, EveryEndingBeforeAJobExitsWithZero) {
  struct Case {
    const char* what;
    bool library, window;
    int language;
    bool administrator;
    int selection;
    std::vector<std::string> calls;
    const char* box;  // the one box shown, or null
    bool minimised;
  } cases[] = {
      {"library cannot be written", false, true, kIdOk, true, kIdOk, {},
       "Es wurde leider ein Fehler festgestellt. Das Programm kann nicht starten", false},
      {"no main window", true, false, kIdOk, true, kIdOk, {"window"}, nullptr, false},
      {"language dialog cancelled", true, true, kIdCancel, true, kIdOk, {"window", "language"},
       nullptr, true},
      {"no administrator", true, true, kIdOk, false, kIdOk,
       {"window", "language", "administrator"},
       "You need Administrator-Rights to run Brevilon without errors", false},
      {"selection aborted", true, true, kIdOk, true, kIdCancel,
       {"window", "language", "administrator", "selection"}, nullptr, true},
  };
  for (const Case& c : cases) {
    // A fresh platform for each row keeps boxes, threads and minimised windows of an earlier row
    // out of the counts below.
    ScopedScriptedPlatform os;
    // Start-up takes the compression library from this resource; leaving it out is what makes the
    // first row fail.
    if (c.library) os->resources[{1113, "DataBin"}] = "library";
    FakeShell shell;
    shell.windowOk = c.window;
    shell.languageResult = c.language;
    shell.administrator = c.administrator;
    shell.selectionResult = c.selection;
    const Ending end = RunStartup(shell);
    EXPECT_EQ(end.code, 0) << c.what;
    EXPECT_EQ(end.exited, c.window) << c.what;  // without a window the entry returns
    EXPECT_EQ(shell.calls, c.calls) << c.what;
    if (c.box) {
      // The size is asserted before the first box is read, since indexing an empty list would be
      // undefined.
      ASSERT_EQ(os->boxes.size(), 1u) << c.what;
      EXPECT_EQ(os->boxes[0].text, c.box) << c.what;
      EXPECT_EQ(os->boxes[0].owner, nullptr) << c.what;
      EXPECT_EQ(os->boxes[0].caption, "Brevilon") << c.what;
    } else {
      EXPECT_TRUE(os->boxes.empty()) << c.what;
    }
    // The two threads exist before the main window (not when the library
    // could not be written: the run ends before them).
    EXPECT_EQ(os->threadsStarted, c.library ? 2 : 0) << c.what;
    // A cancelled dialog minimises the main window; it never shows.
    EXPECT_EQ(os->minimised.size(), c.minimised ? 1u : 0u) << c.what;
  }
}

TEST(RunDesktop, AConfirmedJobHidesTheMainWindowAndRunsTheLoop) {
  ScopedScriptedPlatform os;
  os->resources[{1113, "DataBin"}] = "library";
  FakeShell shell;
  // Differs from the 0 of the early endings, so a 7 in the result can come only from the message
  // loop.
  shell.loopCode = 7;
  const Ending end = RunStartup(shell);
  EXPECT_FALSE(end.exited);
  EXPECT_EQ(end.code, 7);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"window", "language", "administrator",
                                                   "selection", "hide", "loop"}));
  ASSERT_EQ(os->threads.size(), 2u);
  for (const auto& thread : os->threads) EXPECT_EQ(thread.second, 65535u);
  // The log shows the order of work: the library is extracted before the program reports its
  // start.
  const auto log = imagetest::LogLines();
  ASSERT_GE(log.size(), 2u);
  EXPECT_NE(log[0].find("Extract Compression Lib"), std::string::npos);
  EXPECT_NE(log[1].find("Init Program"), std::string::npos);
}

// The language is set by the dialog during start-up, so the German text proves that the message is
// chosen after the dialog and not from a language read earlier.
TEST(RunDesktop, TheRightsMessageIsInTheLanguageJustChosen) {
  ScopedScriptedPlatform os;
  os->resources[{1113, "DataBin"}] = "library";
  FakeShell shell;
  shell.chosenLanguage = kGerman;
  shell.administrator = false;
  RunStartup(shell);
  ASSERT_EQ(os->boxes.size(), 1u);
  EXPECT_EQ(os->boxes[0].text,
            "Sie benötigen Administratorenrechte um Brevilon fehlerfrei auszuführen!");
}

}  // namespace
}  // namespace bv
