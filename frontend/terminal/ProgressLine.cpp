#include "frontend/terminal/ProgressLine.h"

#if defined(_WIN32)
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#undef MessageBox
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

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
  // The pieces after the bar, in the order shown, each with its rank: the
  // lower the rank, the longer it stays.
  struct Piece {
    std::string text;
    int rank;
  };
  std::vector<Piece> pieces = {
      {f.totalKnown ? Percent(f.percent) : std::string(), 0},
      {Bytes(f, "/"), 4},
      {Rate(f.bytesPerSecond), 5},
      {f.tick.elapsed.empty() ? "" : std::string(ElapsedLabel(language)) + " " + f.tick.elapsed, 3},
      {f.tick.remaining.empty() || !f.totalKnown
           ? ""
           : std::string(RemainingLabel(language)) + " " + f.tick.remaining,
       1},
  };
  auto tailWidth = [&](int maxRank) {
    std::size_t w = 0;
    for (const Piece& p : pieces)
      if (p.rank <= maxRank && !p.text.empty()) w += 1 + Columns(p.text);
    return w;
  };
  // Keep as many ranks as fit beside the smallest bar (the bar itself is
  // rank 2: it goes before the elapsed time, after the remaining one).
  // The status keeps a readable start where it can.
  const std::size_t statusColumns = Columns(f.tick.status);
  const std::size_t statusMin = statusColumns == 0 ? 0 : std::min<std::size_t>(statusColumns, 16) + 1;
  int keep = 5;
  while (keep >= 0) {
    const std::size_t bar = keep >= 2 ? kMinBar + 2 : 0;
    if (tailWidth(keep) + bar + (keep >= 2 ? statusMin : 0) <= room) break;
    --keep;
  }
  std::string tail;
  for (const Piece& p : pieces)
    if (p.rank <= keep && !p.text.empty()) tail += " " + p.text;
  std::size_t left = room > Columns(tail) ? room - Columns(tail) : 0;

  std::string bar;
  if (f.totalKnown && keep >= 2 && left >= kMinBar + 2) {
    // The status takes what the widest bar leaves, and at least a little.
    std::size_t barWidth = kMaxBar;
    const std::size_t statusWanted = Columns(f.tick.status) + 1;
    if (left < barWidth + 2 + statusWanted)
      barWidth = left > statusWanted + 2 + kMinBar ? left - statusWanted - 2 : kMinBar;
    if (barWidth > kMaxBar) barWidth = kMaxBar;
    const std::size_t filled =
        static_cast<std::size_t>(f.tick.barPosition) * barWidth / 100;
    bar = "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "]";
    left -= barWidth + 2;
  }
  std::string status;
  if (left > 1 && !f.tick.status.empty()) status = Cut(f.tick.status, left - 1) + " ";
  std::string line = status + bar + tail;
  // A line without the bar begins with its first piece, not a blank.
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

ProgressFigures TakeProgressFigures(ProgressModel& model, std::int64_t now, UiLanguage language) {
  CloneState& s = State();
  ProgressFigures f;
  char status[kStatusTextSize];
  s.statusText.Get(status, sizeof status);
  f.percent = s.progressPercent.load();
  f.bytesDone = s.progressBytesDone.load();
  f.bytesTotal = s.progressBytesTotal.load();
  f.totalKnown = !s.progressTotalUnknown.load();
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
#else
std::size_t TerminalWidth() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}
bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }
#endif

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

constexpr std::uint32_t kTick = 750;
constexpr int kPlainEvery = 7;  // ticks: about every 5 s

}  // namespace

void RunProgressLine(StopSignal& stop) {
  CloneState& s = State();
  while (!s.cloneRequested.load(std::memory_order_acquire))
    if (stop.WaitFor(kTick)) return;
  const bool terminal = StderrIsTerminal();
  ProgressModel model;
  model.Start(Now(), s.language.load());
  for (int tick = 1;; ++tick) {
    if (stop.WaitFor(kTick)) return;
    if (s.cloneFinished.load() || TerminalQuestionPending()) continue;
    const UiLanguage language = s.language.load();
    const ProgressFigures f = TakeProgressFigures(model, Now(), language);
    if (terminal)
      ShowTerminalStatusLine(FormatProgressLine(f, language, TerminalWidth()));
    else if (tick % kPlainEvery == 0)
      WriteTerminalLine(FormatPlainProgress(f, language));
  }
}

}  // namespace bv
