#include "frontend/terminal/TerminalFlow.h"

#include <atomic>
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

bool OnFlowInterrupt(InterruptCause cause) {
  if (TerminalQuestionPending()) return false;
  if (!State().cloneRequested.load()) return false;  // nothing started: end at once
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
    if (prompts.Confirm(nullptr, CancelQuestion(State().language.load()), "Brevilon", kMbYesNo))
      State().abortRequested.store(1);
  }
}

void PrintRows(const std::vector<std::string>& rows, const DriveList& list) {
  for (std::size_t row = 0; row < rows.size(); ++row) {
    std::string line = "  " + std::to_string(row) + ") " + rows[row];
    char path[1024];
    if (row >= 1 && DescribeNativeDevice(DeviceNameOfEntry(list.entries[row - 1]).c_str(), path,
                                         sizeof path))
      line += "  " + EscapeControls(path);
    WriteTerminalLine(line + "\n");
  }
}

}  // namespace

int ReadChoice(std::FILE* in, std::FILE* err, const std::string& prompt, int first, int count,
               int defaultIndex) {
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
    char* end = nullptr;
    const long n = std::strtol(answer.c_str(), &end, 10);
    if (end && *end == '\0' && n >= first && n < first + count) return static_cast<int>(n - first);
    std::fprintf(err, "  %d..%d, q\n", first, first + count - 1);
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
  const int rows = static_cast<int>(sourceRows.size());
  for (;;) {
    WriteTerminalLine(std::string("\n") + t.heading + "\n" + t.description + "\n" + t.warning +
                      "\n\n" + t.sourceLabel + "\n");
    PrintRows(sourceRows, list);
    const int source = ReadChoice(stdin, stderr, t.sourceLabel, 0, rows, 0);
    if (source < 0) return 0;
    WriteTerminalLine(std::string(t.targetLabel) + "\n");
    PrintRows(targetRows, list);
    const int target = ReadChoice(stdin, stderr, t.targetLabel, 0, rows, 0);
    if (target < 0) return 0;

    std::string path;
    int filter = 0;
    if (source == 0 || target == 0) {
      if (!ReadText(stdin, stderr, kImageFileTitle, &path) || path.empty()) continue;
      // Standard input carries the answers here, not an image.
      if (path == "-") continue;
      for (int i = 0; i < 2; ++i)
        WriteTerminalLine("  " + std::to_string(i + 1) + ") " + kImageFilterNames[i] + "\n");
      filter = ReadChoice(stdin, stderr, Pick(language, "Dateityp", "File type"), 1, 2, 0);
      if (filter < 0) continue;
    }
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
