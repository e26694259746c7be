#include "frontend/terminal/TerminalPrompts.h"

#if !defined(_WIN32)
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#endif
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/Platform.h"
#if defined(_WIN32)
#include "platform/win32/Win32Platform.h"
#endif

namespace bv {

namespace {

std::mutex gBoxLock;
std::atomic<bool> gQuestionPending{false};
bool gStatusLineShown = false;  // under gBoxLock
// After a box the status line stays away for a moment: a job's result is
// told just before the process ends, and no line may be drawn after it.
std::chrono::steady_clock::time_point gStatusLineHeldUntil;  // under gBoxLock
constexpr std::chrono::milliseconds kStatusLineHold{2000};

// Every text of the prompts and the status line goes one way. On Windows
// that is the platform's, which writes a console as wide characters, as it
// writes the trace: through stdio, UTF-8 bytes would show in the console's
// code page.
void Put(std::FILE* to, const char* text) {
#if defined(_WIN32)
  if (to == stderr) {
    Os().WriteStderr(text);
    return;
  }
#endif
  std::fputs(text, to);
}

// Clears the status line; the caller holds gBoxLock.
void ClearStatusLineLocked(std::FILE* err) {
  if (!gStatusLineShown) return;
  Put(err, "\r\033[K");
  gStatusLineShown = false;
}

// Marks the time a question waits for its answer, for the interrupt
// handler: an interrupt then ends the program before anything started.
struct PendingQuestion {
  PendingQuestion() { gQuestionPending.store(true); }
  ~PendingQuestion() { gQuestionPending.store(false); }
};

void PrintText(std::FILE* err, const char* text) { Put(err, text ? text : ""); }

std::string Folded(std::string answer) {
  std::size_t b = 0, e = answer.size();
  while (b < e && std::isspace(static_cast<unsigned char>(answer[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(answer[e - 1]))) --e;
  answer = answer.substr(b, e - b);
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer;
}

bool IsYes(const std::string& answer) {
  const std::string a = Folded(answer);
  return a == "y" || a == "yes" || a == "j" || a == "ja";
}

bool IsNo(const std::string& answer) {
  const std::string a = Folded(answer);
  return a == "n" || a == "no" || a == "nein";
}

#if !defined(_WIN32)
// The terminal's settings while a line is read key by key, for the orderly
// end of an interrupt (signal-safe: plain values and tcsetattr).
struct termios gSavedMode;
volatile sig_atomic_t gModeChanged = 0;
volatile sig_atomic_t gModeFd = -1;
std::atomic<bool> gReadInterrupted{false};

void RestoreMode() {
  if (gModeChanged) tcsetattr(gModeFd, TCSANOW, &gSavedMode);
  gModeChanged = 0;
}

// Waits up to `ms` for a byte on `fd`; true when one came.
bool ByteWithin(int fd, int ms) {
  struct pollfd p {};
  p.fd = fd;
  p.events = POLLIN;
  return ::poll(&p, 1, ms) == 1;
}

// One line from a terminal, read key by key so that Esc is an answer of
// its own without Enter: the terminal's echo and line editing are the
// program's own while it reads (Backspace, Ctrl-U), the signal keys (Ctrl-C)
// stay the terminal's. An escape sequence (an arrow key) is read and dropped.
// 1 with the line (Esc alone as "\x1b"), 0 at the end of input (Ctrl-D on
// an empty line) or when the read was interrupted, -1 when the terminal
// cannot be switched.
int ReadKeys(int fd, std::FILE* echo, std::string* line) {
  struct termios mode;
  if (tcgetattr(fd, &mode) != 0) return -1;
  gSavedMode = mode;
  gModeFd = fd;
  mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  gModeChanged = 1;
  if (tcsetattr(fd, TCSANOW, &mode) != 0) {
    gModeChanged = 0;
    return -1;
  }
  line->clear();
  int result = 0;
  for (;;) {
    if (gReadInterrupted.exchange(false)) break;
    if (!ByteWithin(fd, 100)) continue;
    unsigned char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (c == '\r' || c == '\n') {
      std::fputc('\n', echo);
      result = 1;
      break;
    }
    if (c == 0x04) {  // Ctrl-D: the end of input on an empty line
      if (line->empty()) break;
      continue;
    }
    if (c == 0x1b) {
      if (!ByteWithin(fd, 50)) {
        *line = "\x1b";
        std::fputc('\n', echo);
        result = 1;
        break;
      }
      // The rest of a sequence: "[" or "O", then up to its final letter.
      while (ByteWithin(fd, 20)) {
        if (::read(fd, &c, 1) != 1) break;
        if ((c >= 0x40 && c <= 0x7e && c != '[' && c != 'O') || c == '~') break;
      }
      continue;
    }
    if (c == 0x7f || c == 0x08) {  // Backspace: one character, not one byte
      if (line->empty()) continue;
      while (!line->empty() && (static_cast<unsigned char>(line->back()) & 0xC0u) == 0x80u)
        line->pop_back();
      if (!line->empty()) line->pop_back();
      std::fputs("\b \b", echo);
    } else if (c == 0x15) {  // Ctrl-U: the whole line
      for (std::size_t n = 0, i = 0; i < line->size(); ++i)
        if ((static_cast<unsigned char>((*line)[i]) & 0xC0u) != 0x80u) ++n, std::fputs("\b \b", echo);
      line->clear();
    } else if (c >= 0x20 || c == '\t') {
      line->push_back(static_cast<char>(c));
      std::fputc(c, echo);
    }
    std::fflush(echo);
  }
  std::fflush(echo);
  RestoreMode();
  return result;
}
#endif

// One line of input without its line break; false at the end of input
// before any character. A terminal is read key by key where the keys can
// be echoed on it (standard error is that terminal's too).
bool ReadLine(std::FILE* in, std::string* line) {
#if !defined(_WIN32)
  if (isatty(fileno(in)) && isatty(STDERR_FILENO)) {
    const int got = ReadKeys(fileno(in), stderr, line);
    if (got >= 0) return got == 1;
  }
#endif
  line->clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    line->push_back(static_cast<char>(c));
  }
  return any;
}

}  // namespace

int TerminalMessageBox(std::FILE* in, std::FILE* err, const char* text, std::uint32_t type,
                       bool answerYes) {
  std::lock_guard<std::mutex> guard(gBoxLock);
  const std::uint32_t buttons = type & 0xFu;
  ClearStatusLineLocked(err);
  gStatusLineHeldUntil = std::chrono::steady_clock::now() + kStatusLineHold;
  // On a terminal no word is broken at its edge.
  const std::string shown =
      StreamIsTerminal(fileno(err)) ? WrapText(text ? text : "", TerminalColumns()) : (text ? text : "");
  text = shown.c_str();
  PrintText(err, text);
  if (buttons != kMbYesNo && buttons != kMbOkCancel) {
    std::size_t n = text ? std::strlen(text) : 0;
    if (n == 0 || text[n - 1] != '\n') Put(err, "\n");
    std::fflush(err);
    return kIdOk;
  }
  Put(err, " [y/n] ");
  bool yes;
  if (answerYes) {
    Put(err, "y\n");
    yes = true;
  } else {
    std::fflush(err);
    std::string line;
    // An answer that is neither yes nor no is asked again; the end of input
    // is No.
    for (;;) {
      bool got;
      {
        PendingQuestion pending;
        got = ReadLine(in, &line);
      }
      // Input from a terminal echoes itself; from a pipe or file, show what
      // was answered so that the transcript reads as a dialogue.
      if (!got)
        Put(err, "\n");
      else if (!StreamIsTerminal(fileno(in)))
        Put(err, (line + "\n").c_str());
      if (!got || IsYes(line) || IsNo(line)) {
        yes = got && IsYes(line);
        break;
      }
      Put(err, "  y/n? [y/n] ");
      std::fflush(err);
    }
  }
  std::fflush(err);
  if (buttons == kMbYesNo) return yes ? kIdYes : kIdNo;
  return yes ? kIdOk : kIdCancel;
}

bool TerminalQuestionPending() { return gQuestionPending.load(); }

void RestoreTerminalMode() {
#if !defined(_WIN32)
  RestoreMode();
#endif
}

void InterruptTerminalRead() {
#if !defined(_WIN32)
  gReadInterrupted.store(true);
#endif
}

std::size_t TerminalColumns() {
#if !defined(_WIN32)
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return 80;
}

std::size_t TerminalRows() {
#if !defined(_WIN32)
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
#endif
  return 24;
}

std::string WrapText(const std::string& text, std::size_t width, std::size_t indent) {
  // A line fills at most width - 1 columns, so that the cursor never wraps.
  const std::size_t room = width > 1 ? width - 1 : 1;
  auto columns = [](const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
      if ((c & 0xC0u) != 0x80u) ++n;
    return n;
  };
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string::npos;
    const std::string line = text.substr(start, last ? std::string::npos : end - start);
    std::string current;
    std::size_t used = 0;
    bool first = true;
    std::size_t i = 0;
    // Leading blanks are the line's own indentation.
    while (i < line.size() && line[i] == ' ') current += ' ', ++used, ++i;
    const std::string lead = current;
    std::size_t gap = 0;  // the blanks before the next word, as the text has them
    while (i < line.size()) {
      std::size_t j = line.find(' ', i);
      if (j == std::string::npos) j = line.size();
      const std::string word = line.substr(i, j - i);
      const std::size_t w = columns(word);
      const bool atStart = used == (first ? columns(lead) : indent);
      if (!atStart && used + gap + w > room) {
        out += current + "\n";
        current = std::string(indent, ' ');
        used = indent;
        first = false;
      } else if (!atStart) {
        current += std::string(gap, ' ');
        used += gap;
      }
      current += word;
      used += w;
      i = j;
      gap = 0;
      while (i < line.size() && line[i] == ' ') ++gap, ++i;
    }
    out += current;
    if (last) break;
    out += "\n";
    start = end + 1;
  }
  return out;
}

bool ReadTerminalLine(std::FILE* in, std::string* line) { return ReadLine(in, line); }

bool StreamIsTerminal(int fd) {
#if defined(_WIN32)
  return Win32StreamIsConsole(fd);
#else
  return isatty(fd) != 0;
#endif
}

void ShowTerminalStatusLine(const std::string& text) {
  std::lock_guard<std::mutex> guard(gBoxLock);
  if (std::chrono::steady_clock::now() < gStatusLineHeldUntil) return;
  Put(stderr, ("\r" + text + "\033[K").c_str());
  std::fflush(stderr);
  gStatusLineShown = true;
}

void ClearTerminalStatusLine() {
  std::lock_guard<std::mutex> guard(gBoxLock);
  ClearStatusLineLocked(stderr);
  std::fflush(stderr);
}

void WriteTerminalLine(const std::string& text) {
  std::lock_guard<std::mutex> guard(gBoxLock);
  ClearStatusLineLocked(stderr);
  Put(stderr, text.c_str());
  std::fflush(stderr);
}

bool TerminalPrompts::Confirm(WindowHandle, const char* text, const char*,
                              std::uint32_t buttons) {
  const int answer = TerminalMessageBox(stdin, stderr, text, buttons, answerYes_);
  return answer == kIdYes || answer == kIdOk;
}

void TerminalPrompts::Tell(WindowHandle, const char* text, const char*) {
  TerminalMessageBox(stdin, stderr, text, kMbOk, answerYes_);
}

bool TerminalPrompts::ChooseImageFile(SaveFileRequest*) { return false; }

}  // namespace bv
