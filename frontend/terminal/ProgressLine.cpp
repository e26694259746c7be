#include "frontend/terminal/ProgressLine.h"

#if defined(_WIN32)
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#undef MessageBox
#else
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "core/Trace.h"
#include "frontend/terminal/TerminalPrompts.h"

namespace bv {

namespace {

std::size_t Columns(const std::string& text) { return DisplayColumns(text); }

// The first `columns` characters of `text`.
std::string Cut(const std::string& text, std::size_t columns) {
  std::size_t n = 0, i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0u) != 0x80u) {
      if (n == columns) break;
      ++n;
    }
  }
  return text.substr(0, i);
}

std::string Percent(double percent) {
  char text[16];
  std::snprintf(text, sizeof text, "%3d%%", static_cast<int>(percent < 0 ? 0 : percent));
  return text;
}

std::string Rate(double bytesPerSecond) {
  if (!(bytesPerSecond > 0.0)) return std::string();
  return FormatBytes(static_cast<std::uint64_t>(bytesPerSecond)) + "/s";
}

std::string Bytes(const ProgressFigures& f, const char* of) {
  if (!f.totalKnown) return f.bytesDone ? FormatBytes(f.bytesDone) : std::string();
  if (f.bytesTotal == 0) return std::string();
  return FormatBytes(f.bytesDone) + of + FormatBytes(f.bytesTotal);
}

// "00 h 01 m 40 s" as "00:01:40"; empty for an empty time.
std::string ShortTime(const std::string& time) {
  std::string out, digits;
  for (char c : time) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (!digits.empty()) {
      out += (out.empty() ? "" : ":") + digits;
      digits.clear();
    }
  }
  if (!digits.empty()) out += (out.empty() ? "" : ":") + digits;
  return out;
}

constexpr std::size_t kMinBar = 10;
constexpr std::size_t kMaxBar = 30;

}  // namespace

std::size_t DisplayColumns(const std::string& text) {
  // Continuation bytes do not start a character.
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0u) != 0x80u) ++n;
  return n;
}

std::string FormatBytes(std::uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string FormatProgressLine(const ProgressFigures& f, UiLanguage language, std::size_t width) {
  if (width < 2) return std::string();
  const std::size_t room = width - 1;
  auto labelled = [](const char* label, const std::string& time) {
    return time.empty() ? std::string() : std::string(label) + " " + time;
  };
  const std::string remainingTime = f.totalKnown ? f.tick.remaining : std::string();
  const std::string elapsedLong = labelled(ElapsedLabel(language), f.tick.elapsed);
  const std::string elapsedShort =
      labelled(Pick(language, "Vergangen", "Elapsed"), ShortTime(f.tick.elapsed));
  const std::string remainingLong = labelled(RemainingLabel(language), remainingTime);
  const std::string remainingShort =
      labelled(Pick(language, "Rest", "Left"), ShortTime(remainingTime));
  const std::string percent = f.totalKnown ? Percent(f.percent) : std::string();
  const std::string bytes = Bytes(f, "/"), rate = Rate(f.bytesPerSecond);

  // The layouts from the fullest to the barest: the times take their short
  // forms first, then the elapsed time goes; the bar keeps its smallest
  // width before the rate and the bytes go, which a user watching a job
  // wants most after the percentage and the time still to go.
  struct Layout {
    const std::string* elapsed;
    const std::string* remaining;
    bool bar, bytes, rate;
  };
  const std::string none;
  const Layout layouts[] = {
      {&elapsedLong, &remainingLong, true, true, true},
      {&elapsedShort, &remainingLong, true, true, true},
      {&elapsedShort, &remainingShort, true, true, true},
      {&none, &remainingShort, true, true, true},
      {&none, &remainingShort, false, true, true},
      {&none, &remainingShort, false, true, false},
      {&none, &remainingShort, false, false, false},
      {&none, &none, false, false, false},
  };
  const bool barShown = f.totalKnown;
  const std::size_t statusColumns = Columns(f.tick.status);
  // The status keeps a readable start where it can; to keep the bar, the
  // bytes and the rate it gives up more of itself.
  auto statusStart = [&](std::size_t columns) {
    return statusColumns == 0 ? 0 : std::min<std::size_t>(statusColumns, columns) + 1;
  };
  std::size_t statusMin = statusStart(16);
  auto tailOf = [&](const Layout& l) {
    std::string tail;
    for (const std::string* piece :
         {&percent, l.bytes ? &bytes : &none, l.rate ? &rate : &none, l.elapsed, l.remaining})
      if (!piece->empty()) tail += " " + *piece;
    return tail;
  };
  const Layout* chosen = nullptr;
  for (std::size_t start : {16, 8}) {
    for (const Layout& l : layouts) {
      const std::size_t bar = l.bar && barShown ? kMinBar + 2 : 0;
      if (Columns(tailOf(l)) + bar + statusStart(start) <= room) {
        chosen = &l;
        statusMin = statusStart(start);
        break;
      }
      // With the longer start of the status only the layouts with a bar
      // are tried: the bar goes only when a shorter status cannot keep it.
      if (start == 16 && &l == &layouts[3]) break;
    }
    if (chosen) break;
  }
  if (!chosen) chosen = &layouts[sizeof layouts / sizeof layouts[0] - 1];
  const std::string tail = tailOf(*chosen);
  std::size_t left = room > Columns(tail) ? room - Columns(tail) : 0;

  std::string bar;
  if (chosen->bar && barShown && left >= kMinBar + 2) {
    // The status takes what the widest bar leaves, and at least its start.
    const std::size_t statusWanted = statusColumns == 0 ? 0 : statusColumns + 1;
    std::size_t barWidth = kMaxBar;
    if (left < barWidth + 2 + statusWanted) {
      const std::size_t statusKept = std::max(statusMin, std::min(statusWanted, left));
      barWidth = left >= statusKept + 2 + kMinBar ? left - statusKept - 2 : kMinBar;
    }
    if (barWidth > kMaxBar) barWidth = kMaxBar;
    const std::size_t filled =
        static_cast<std::size_t>(f.tick.barPosition) * barWidth / 100;
    bar = "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "]";
    left -= barWidth + 2;
  }
  std::string status;
  if (left > 1 && !f.tick.status.empty()) status = Cut(f.tick.status, left - 1);
  std::string line = status + (status.empty() || bar.empty() ? "" : " ") + bar + tail;
  // A line without the status and the bar begins with its first piece, not
  // a blank.
  if (status.empty() && bar.empty() && !line.empty() && line[0] == ' ') line.erase(0, 1);
  return Cut(line, room);
}

std::string FormatPlainProgress(const ProgressFigures& f, UiLanguage language) {
  std::string line = "brevilon: ";
  if (!f.tick.status.empty()) line += f.tick.status + ": ";
  const std::string bytes = Bytes(f, Pick(language, " von ", " of "));
  const std::string rate = Rate(f.bytesPerSecond);
  if (f.totalKnown) {
    line += std::to_string(static_cast<int>(f.percent < 0 ? 0 : f.percent)) + "%";
    if (!bytes.empty() || !rate.empty()) {
      line += " (" + bytes;
      if (!bytes.empty() && !rate.empty()) line += ", ";
      line += rate + ")";
    }
  } else {
    line += bytes.empty() ? std::string("0 B") : bytes;
    if (!rate.empty()) line += ", " + rate;
  }
  if (!f.tick.elapsed.empty()) line += std::string(", ") + ElapsedLabel(language) + " " + f.tick.elapsed;
  if (!f.tick.remaining.empty() && f.totalKnown)
    line += std::string(", ") + RemainingLabel(language) + " " + f.tick.remaining;
  return line + "\n";
}

const char* StageText(JobStage stage, UiLanguage language) {
  switch (stage) {
    case JobStage::kCopying: return Pick(language, "Kopieren", "Copying");
    case JobStage::kSaving: return Pick(language, "Sichern", "Saving");
    case JobStage::kRestoring: return Pick(language, "Wiederherstellen", "Restoring");
    case JobStage::kVerifying: return Pick(language, "Zurücklesen und vergleichen", "Verifying");
    case JobStage::kChecking: return Pick(language, "Abbild prüfen", "Checking");
    default: return nullptr;
  }
}

ProgressFigures TakeProgressFigures(ProgressModel& model, std::int64_t now, UiLanguage language) {
  CloneState& s = State();
  ProgressFigures f;
  char status[kStatusTextSize];
  s.statusText.Get(status, sizeof status);
  // What the job is doing, once it does it; before that (preparing, the
  // lock) the engine's own status line.
  if (const char* stage = StageText(s.progressStage.load(), language))
    std::snprintf(status, sizeof status, "%s", stage);
  f.percent = s.progressPercent.load();
  f.bytesDone = s.progressBytesDone.load();
  f.bytesTotal = s.progressBytesTotal.load();
  f.totalKnown = !s.progressTotalUnknown.load();
  // The percentage of the bytes shown beside it, where the job counts them:
  // a restore's percentage of its image read would not match its device
  // bytes.
  if (f.bytesTotal > 0 && f.totalKnown)
    f.percent = static_cast<double>(f.bytesDone) / static_cast<double>(f.bytesTotal) * 100.0;
  f.tick = model.Tick(now, f.percent, status, language);
  const std::int64_t elapsed = now - model.startTime();
  if (elapsed > 0) f.bytesPerSecond = static_cast<double>(f.bytesDone) / static_cast<double>(elapsed);
  return f;
}

namespace {

#if defined(_WIN32)
std::size_t TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
  return 80;
}
bool StderrIsTerminal() { return StreamIsTerminal(2); }
bool OutputsShareAFile() { return false; }
#else
std::size_t TerminalWidth() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}
bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }
#endif

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

#if !defined(_WIN32)
// Whether standard output and standard error are one file or pipe (2>&1):
// the trace and the plain progress lines then share it.
bool OutputsShareAFile() {
  struct stat out {}, err {};
  return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
         out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}
#endif

constexpr std::uint32_t kTick = 750;
constexpr int kPlainEvery = 7;  // ticks: about every 5 s

}  // namespace

void RunProgressLine(StopSignal& stop) {
  CloneState& s = State();
  while (!s.cloneRequested.load(std::memory_order_acquire))
    if (stop.WaitFor(kTick)) return;
  const bool terminal = StderrIsTerminal();
  const bool shared = !terminal && OutputsShareAFile();
  ProgressModel model;
  model.Start(Now(), s.language.load());
  JobStage stage = s.progressStage.load();
  for (int tick = 1;; ++tick) {
    if (stop.WaitFor(kTick)) return;
    if (s.cloneFinished.load() || TerminalQuestionPending()) continue;
    const UiLanguage language = s.language.load();
    // Each stage (the job, then its read-back) has a clock of its own: its
    // rate and remaining time are its own.
    if (s.progressStage.load() != stage) {
      stage = s.progressStage.load();
      model.Start(Now(), language);
    }
    const ProgressFigures f = TakeProgressFigures(model, Now(), language);
    if (terminal) {
      ShowTerminalStatusLine(FormatProgressLine(f, language, TerminalWidth()));
    } else if (tick % kPlainEvery == 0) {
      // Where the trace shares the file (2>&1, or the trace itself sent to
      // standard error beside an image on standard output), its last line
      // may still be open (it ends its lines with a carriage return): the
      // progress line then starts a line of its own.
      const bool open = shared ? TraceLineOpen() : TraceLineOpenOnStderr();
      WriteTerminalLine((open ? "\n" : "") + FormatPlainProgress(f, language));
    }
  }
}

}  // namespace bv
