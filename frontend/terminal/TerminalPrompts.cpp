#include "frontend/terminal/TerminalPrompts.h"

#include <unistd.h>

#include <atomic>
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

bool IsYes(std::string answer) {
  std::size_t b = 0, e = answer.size();
  while (b < e && std::isspace(static_cast<unsigned char>(answer[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(answer[e - 1]))) --e;
  answer = answer.substr(b, e - b);
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes" || answer == "j" || answer == "ja";
}

// One line of input without its line break; false at the end of input
// before any character.
bool ReadLine(std::FILE* in, std::string* line) {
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
    yes = got && IsYes(line);
  }
  std::fflush(err);
  if (buttons == kMbYesNo) return yes ? kIdYes : kIdNo;
  return yes ? kIdOk : kIdCancel;
}

bool TerminalQuestionPending() { return gQuestionPending.load(); }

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
