// Message boxes on the terminal, for the command line's prompts. The caption is not shown; the text goes to
// the error stream, and questions read their answer from the input stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/Prompts.h"

namespace bv {

// Asks or tells `text`:
//  - kMbOk prints the text and returns kIdOk;
//  - kMbYesNo prints the text and " [y/n] ", reads one line from `in` and
//    returns kIdYes for y, yes, j or ja, kIdNo for n, no or nein (any
//    case, surrounding blanks ignored) or the end of input; any other
//    answer is asked again. A terminal is read key by key: Esc needs no
//    Enter;
//  - kMbOkCancel likewise, with kIdOk for a yes and kIdCancel otherwise.
// With `answerYes` nothing is read: the question and the answer "y" are
// printed and the question is answered Yes (OK). An answer read from
// anything but a terminal is echoed. Each box's output ends with a line
// break. Safe to call from several threads; boxes are shown
// one after another.
int TerminalMessageBox(std::FILE* in, std::FILE* err, const char* text, std::uint32_t type,
                       bool answerYes);

// Whether a question is waiting for its answer right now (signal-safe).
bool TerminalQuestionPending();

// Gives the terminal back its own line editing and echo where a line is
// being read key by key (signal-safe: for an interrupt that ends the
// program at once).
void RestoreTerminalMode();
// Ends the line being read from a terminal as if its input had ended
// (signal-safe).
void InterruptTerminalRead();

// The width and height of the terminal on standard error (80 and 24 where
// it tells none).
std::size_t TerminalColumns();
std::size_t TerminalRows();

// `text` broken at blanks so that no line is wider than width - 1 columns
// (UTF-8 characters count one column each) and no word is broken, unless
// it is wider than a line on its own. Each line keeps its leading blanks;
// the lines it is continued on begin with `indent` blanks.
std::string WrapText(const std::string& text, std::size_t width, std::size_t indent = 0);

// The status line at the bottom of a terminal: drawn over itself ("\r",
// the text, erase to the end of the line) on standard error. Every box
// first clears it, so that no question or notice is printed into it.
void ShowTerminalStatusLine(const std::string& text);
// Clears the status line if one is shown.
void ClearTerminalStatusLine();
// One line of `in` without its line break; false at the end of input before
// any character.
bool ReadTerminalLine(std::FILE* in, std::string* line);

// Whether standard output (1) or standard error (2) is a terminal.
bool StreamIsTerminal(int fd);

// Prints a whole line on standard error, one box or line at a time.
void WriteTerminalLine(const std::string& text);

// The command line's prompts: every box on the terminal (standard error and
// standard input). With `answerYes` (--yes) questions are answered Yes
// without reading anything: batch use is the command line's own policy.
// There is no file dialog on the terminal: the image path comes with the
// command, so ChooseImageFile always declines.
class TerminalPrompts : public Prompts {
 public:
  explicit TerminalPrompts(bool answerYes) : answerYes_(answerYes) {}
  bool Confirm(WindowHandle owner, const char* text, const char* caption,
               std::uint32_t buttons) override;
  void Tell(WindowHandle owner, const char* text, const char* caption) override;
  bool ChooseImageFile(SaveFileRequest* request) override;

 private:
  bool answerYes_;
};

}  // namespace bv
