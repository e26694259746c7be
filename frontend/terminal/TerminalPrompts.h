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
//    returns kIdYes for y, yes, j or ja (any case, surrounding blanks
//    ignored), kIdNo for anything else or the end of input;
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
