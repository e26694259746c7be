#include "frontend/terminal/TerminalFlow.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/JobChecks.h"
#include "control/JobRequest.h"
#include "control/Job.h"
#include "core/CloneState.h"
#include "core/ShownText.h"
#include "frontend/DesktopStartup.h"
#include "frontend/DialogTexts.h"
#include "frontend/JobThread.h"
#include "frontend/ProgressModel.h"
#include "frontend/terminal/JobStart.h"
#include "frontend/terminal/Rights.h"
#include "frontend/terminal/TargetLine.h"
#include "frontend/terminal/TerminalPrompts.h"
#include "inventory/DriveList.h"
#include "inventory/Selection.h"
#include "platform/NativePlatform.h"

namespace bv {

namespace {

std::string Trimmed(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r')) --e;
  return text.substr(b, e - b);
}

bool IsEscape(const std::string& answer) { return answer == "\x1b"; }

// A Ctrl-C while the job runs asks the cancel question; the signal handler
// only leaves word here, and the job's watcher asks.
std::atomic<bool> gCancelWanted{false};
// The cancel question is waiting: the job runs on meanwhile.
std::atomic<bool> gCancelAsked{false};

bool OnFlowInterrupt(InterruptCause cause) {
  // A second Ctrl-C (or a request to end) while the cancel question waits
  // cancels the job, as Yes would: the program never ends with the job
  // still writing.
  if (gCancelAsked.load() && !State().cloneFinished.load()) {
    RequestAbort(cause);
    InterruptTerminalRead();
    return true;
  }
  if (TerminalQuestionPending() || !State().cloneRequested.load()) {
    // Nothing started (or a question of the job's own waits before it
    // writes): the program ends at once, the terminal as it was.
    RestoreTerminalMode();
    return false;
  }
  if (cause == InterruptCause::kUser) {
    gCancelWanted.store(true);
    return true;
  }
  // A request to end, a closed terminal or an output whose reader went away:
  // nobody is there to answer the question, and the job stops as a cancel.
  RequestAbort(cause);
  return true;
}

// Until `stop`: asks the cancel question whenever a Ctrl-C left word.
void WatchForCancel(Prompts& prompts, StopSignal& stop) {
  while (!stop.WaitFor(200)) {
    if (!gCancelWanted.exchange(false)) continue;
    if (State().cloneFinished.load()) continue;
    const UiLanguage language = State().language.load();
    // The progress line stays away while a question waits, so the question
    // itself says that the job goes on.
    const std::string question =
        std::string(CancelQuestion(language)) + "\n" +
        Pick(language,
             "(Der Klonvorgang läuft weiter, solange die Frage wartet; Strg-C bricht ihn ab.)",
             "(The job goes on while this question waits; Ctrl-C cancels it.)");
    gCancelAsked.store(true);
    const bool cancel = prompts.Confirm(nullptr, question.c_str(), "Brevilon", kMbYesNo);
    gCancelAsked.store(false);
    if (cancel) State().abortRequested.store(1);
  }
}

// The rows as numbered lines, each with the device's path, broken at the
// terminal's width under its text.
std::vector<std::string> RowLines(const std::vector<std::string>& rows, const DriveList& list) {
  std::vector<std::string> lines;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const std::string number = "  " + std::to_string(row) + ") ";
    std::string line = number + rows[row];
    char path[1024];
    if (row >= 1 && DescribeNativeDevice(DeviceNameOfEntry(list.entries[row - 1]).c_str(), path,
                                         sizeof path))
      line += "  " + EscapeControls(path);
    lines.push_back(WrapText(line, TerminalColumns(), number.size()) + "\n");
  }
  return lines;
}

std::size_t LineCount(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Shows a list under its label and reads a row. A list taller than the
// terminal is shown a page at a time, each under the label, with "n" and
// "p" for the next and the previous page. The row's index, or -1 for Abort.
int ChooseRow(const std::string& label, const std::vector<std::string>& rows,
              const DriveList& list, UiLanguage language) {
  const std::vector<std::string> lines = RowLines(rows, list);
  // Room below the label for rows, the paging hint and the prompt.
  const std::size_t height = TerminalRows();
  const std::size_t room = height > 6 ? height - 4 : 2;
  std::vector<std::size_t> pageStarts = {0};
  for (std::size_t i = 0, used = 0; i < lines.size(); ++i) {
    const std::size_t n = LineCount(lines[i]);
    if (used > 0 && used + n > room) {
      pageStarts.push_back(i);
      used = 0;
    }
    used += n;
  }
  const bool paged = pageStarts.size() > 1;
  std::size_t page = 0;
  for (;;) {
    std::string shown = WrapText(label, TerminalColumns()) + "\n";
    const std::size_t end = page + 1 < pageStarts.size() ? pageStarts[page + 1] : lines.size();
    for (std::size_t i = pageStarts[page]; i < end; ++i) shown += lines[i];
    if (paged) {
      char hint[128];
      std::snprintf(hint, sizeof hint,
                    Pick(language, "  (Seite %u von %u; n: nächste, p: vorige)",
                         "  (page %u of %u; n: next, p: previous)"),
                    static_cast<unsigned>(page + 1), static_cast<unsigned>(pageStarts.size()));
      shown += WrapText(hint, TerminalColumns(), 3) + "\n";
    }
    WriteTerminalLine(shown);
    const int choice = ReadChoice(stdin, stderr, label, 0, static_cast<int>(rows.size()), 0, paged);
    if (choice == kNextPage) {
      page = (page + 1) % pageStarts.size();
    } else if (choice == kPreviousPage) {
      page = (page + pageStarts.size() - 1) % pageStarts.size();
    } else {
      return choice;
    }
  }
}

}  // namespace

int ReadChoice(std::FILE* in, std::FILE* err, const std::string& prompt, int first, int count,
               int defaultIndex, bool paged) {
  for (;;) {
    std::fprintf(err, "%s [%d]: ", prompt.c_str(), first + defaultIndex);
    std::fflush(err);
    std::string line;
    if (!ReadTerminalLine(in, &line)) {
      std::fputc('\n', err);
      return -1;
    }
    const std::string answer = Trimmed(line);
    if (answer.empty()) return defaultIndex;
    if (answer == "q" || answer == "Q" || IsEscape(answer)) return -1;
    if (paged && (answer == "n" || answer == "N")) return kNextPage;
    if (paged && (answer == "p" || answer == "P")) return kPreviousPage;
    char* end = nullptr;
    const long n = std::strtol(answer.c_str(), &end, 10);
    if (end && *end == '\0' && n >= first && n < first + count) return static_cast<int>(n - first);
    std::fprintf(err, paged ? "  %d..%d, n, p, q\n" : "  %d..%d, q\n", first, first + count - 1);
  }
}

bool ReadText(std::FILE* in, std::FILE* err, const std::string& prompt, std::string* text) {
  std::fprintf(err, "%s: ", prompt.c_str());
  std::fflush(err);
  std::string line;
  if (!ReadTerminalLine(in, &line)) {
    std::fputc('\n', err);
    return false;
  }
  *text = Trimmed(line);
  return !IsEscape(*text);
}

std::string ExpandHome(const std::string& path, const char* home) {
  if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) return path;
  if (!home || !*home) return path;
  std::string base = home;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return path.size() == 1 && base.empty() ? "/" : base + path.substr(1);
}

int RunTerminalFlow(const TerminalFlowOptions& options) {
  const unsigned threads = options.threads;
  const bool verify = options.verify, trace = options.trace;
  TerminalPrompts prompts(options.answerYes);
  CodecSource codec;
  CloneState& s = State();

  Os().WatchInterrupts(OnFlowInterrupt);
  if (!PrepareTerminalJob(prompts, &codec)) return JobExitCode(CLONE_FAILED, ExitCodes::kDesktop);

  int language = options.language == kGerman ? kGerman : kEnglish;
  if (!options.languageGiven) {
    WriteTerminalLine(std::string(kLanguageCaption) + "\n");
    for (int i = 0; i < 2; ++i)
      WriteTerminalLine("  " + std::to_string(i + 1) + ") " + kLanguageEntries[i] + "\n");
    // The question starts on the language of the user's locale.
    language = ReadChoice(stdin, stderr, kLanguageGroup, 1, 2, language);
    if (language < 0) return 0;
  }
  s.language.store(language);

  if (!HasAdministratorRights()) {
    prompts.Tell(nullptr, AdministratorText(language), "Brevilon");
    return 0;
  }

  const std::unique_ptr<DriveList> drives = MakeDriveList();
  LoadDriveInventory(*drives);
  const DriveList& list = *drives;
  const std::vector<std::string> sourceRows = SelectionRows(list, true, language, TerminalRowSizes());
  const std::vector<std::string> targetRows = SelectionRows(list, false, language, TerminalRowSizes());
  const SelectionTexts& t = SelectionDialogTexts(language);
  for (;;) {
    WriteTerminalLine(WrapText(std::string("\n") + t.heading + "\n" + t.description + "\n" +
                                   t.warning + "\n",
                               TerminalColumns()) +
                      "\n");
    const int source = ChooseRow(t.sourceLabel, sourceRows, list, language);
    if (source < 0) return 0;
    const int target = ChooseRow(t.targetLabel, targetRows, list, language);
    if (target < 0) return 0;

    std::string path;
    int filter = 0;
    if (source == 0 || target == 0) {
      if (!ReadText(stdin, stderr, kImageFileTitle, &path) || path.empty()) continue;
      // Standard input carries the answers here, not an image.
      if (path == "-") continue;
      // As a shell would read it: "~/x" lies in the home folder.
      path = ExpandHome(path, std::getenv("HOME"));
      for (int i = 0; i < 2; ++i)
        WriteTerminalLine("  " + std::to_string(i + 1) + ") " + kImageFilterNames[i] + "\n");
      filter = ReadChoice(stdin, stderr, Pick(language, "Dateityp", "File type"), 1, 2, 0);
      if (filter < 0) continue;
    }
    // The device about to be overwritten, with what it holds, before the
    // question that confirms it.
    if (target >= 1 && source != target)
      WriteTerminalLine(WrapText(TargetLine(list, target, language), TerminalColumns(), 4));
    SelectionChoice choice;
    CloneOutcome outcome = CloneOutcome::kNoSuchRow;
    if (RequestJob(list, source, target, path.empty() ? nullptr : path.c_str(),
                   static_cast<std::uint32_t>(filter + 1), prompts, &choice, &outcome,
                   MakeJobCheck(verify)) != kSelectionEnds)
      continue;  // the dialog stays open: choose again
    StopSignal stopWatching;
    OwnedThread watcher;
    watcher.Start([&] { WatchForCancel(prompts, stopWatching); });
    // Ends as the desktop ends: 0 after every job.
    const int code = RunTerminalJob(MakeJobRequest(choice, threads, verify), prompts, codec,
                                    ExitCodes::kDesktop, trace);
    stopWatching.Stop();
    watcher.Join();
    return code;
  }
}

}  // namespace bv
