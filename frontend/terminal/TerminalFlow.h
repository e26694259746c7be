// The desktop's flow on a terminal, for "brevilon" typed without a job
// word: the language, the rights check, the two lists of the selection
// dialog, the image file's name and filter, the confirmations, the job with
// its progress line, and the result, ending as the desktop ends (exit 0).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace bv {

// What ReadChoice returns, on a paged list, for "n" and "p".
constexpr int kNextPage = -2;
constexpr int kPreviousPage = -3;

// Reads a choice among `count` numbered entries (numbers `first` ..
// first+count-1) after printing `prompt` and " [default]: " on `err`. An
// empty line takes `defaultIndex`; a number outside the range asks again.
// Returns the index 0..count-1, or -1 for Abort: "q", Esc, or the end of
// input; with `paged`, kNextPage for "n" and kPreviousPage for "p".
int ReadChoice(std::FILE* in, std::FILE* err, const std::string& prompt, int first, int count,
               int defaultIndex, bool paged = false);

// A file name typed at the flow as a shell reads it: "~" and "~/..." stand
// for the home folder `home` (unchanged without one); "~user" and every
// other name stay as typed.
std::string ExpandHome(const std::string& path, const char* home);

// Reads one line of text after `prompt`; false for Abort ("q" alone is a
// name, Esc alone or the end of input is Abort).
bool ReadText(std::FILE* in, std::FILE* err, const std::string& prompt, std::string* text);

// What the command line's global options give the flow.
struct TerminalFlowOptions {
  int language = 0;            // the language question's default, or the language itself
  bool languageGiven = false;  // --lang: the question is not asked
  bool answerYes = false;      // --yes: the confirmations are answered Yes
  unsigned threads = 0;
  bool verify = false;
  bool trace = false;
};

// Runs the flow on standard input and standard error. Returns the exit
// code: the desktop's (0) when the flow ends before a job or after one, the
// library error's code when the library is unusable.
int RunTerminalFlow(const TerminalFlowOptions& options);

}  // namespace bv
