// The command line of the terminal front end:
//
//   brevilon [--lang de|en] [--yes] [--device NAME=PATH]... COMMAND
//     list                          the rows of the source list
//     copy SRC DST                  a disk or volume onto another
//     save SRC IMAGE [--filter 1|2] a disk or volume into an image file
//     restore IMAGE DST             an image file back onto a disk or volume
//     check IMAGE                   reads and decodes a whole image, writes nothing
//     mount IMAGE DIR [-f]          the image's device and partitions as files (Linux)
//     mount --list IMAGE            the partitions mount would show
//
// SRC and DST name a device as a disk number ("1"), a drive letter ("E:") or
// a row of the list ("#3").
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bv {

// kNone: no job word, the interactive flow (at a terminal).
enum class Command { kNone, kHelp, kVersion, kList, kCopy, kSave, kRestore, kCheck, kMount };

// A device as the user named it.
struct DeviceArgument {
  enum Kind { kDisk, kLetter, kRow, kPath } kind = kDisk;
  // disk number, letter 'A'..'Z' (upper case) or row index; for a path (a
  // block device or a plain file, told by its '/'), nothing until it is named
  int value = 0;
  std::string text;  // as typed
};

struct CommandLine {
  Command command = Command::kNone;
  int language = 0;          // 0 German, 1 English
  bool languageGiven = false;  // --lang was given (else `language` is the default)
  bool answerYes = false;
  std::vector<std::pair<std::string, std::string>> devices;  // --device NAME=PATH
  DeviceArgument source;     // copy, save
  DeviceArgument target;     // copy, restore
  std::string imagePath;     // save, restore, check
  int filterIndex = 1;       // save: 1 ".bvf", 2 compressed filter (".vhd")
  unsigned threads = 0;      // --threads N: 0 the machine's cores, 1 one block after another
  bool verify = false;       // --verify: copy, save, restore read back what they wrote
  bool trace = false;        // --trace: the engine's trace on a terminal too
  bool json = false;         // list --json: one JSON object per row
  std::string mountPoint;    // mount: the folder the image is mounted on
  bool mountList = false;    // mount --list: print the partitions, mount nothing
  bool foreground = false;   // mount -f: stay in the foreground until unmounted
};

// The program's version, as the About box and --version give it.
constexpr const char* kProgramVersion = "2.0.0.0";

// Parses argv[1..argc-1]. True on success; false with a one-line reason in
// `error` for bad usage. Without a job word the command is kNone (the
// interactive flow), which takes the global options. The language is
// `defaultLanguage` unless --lang names one.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine* out, std::string* error,
                      int defaultLanguage = 0);

// The language a user's locale asks for: the first of LC_ALL, LC_MESSAGES
// and LANG that is set and not empty decides, German (0) for a value that
// starts with "de", English (1) for any other; English when none is set.
int LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang);

// Parses one device argument ("1", "E:", "e", "#3"). Disk numbers are 0..29.
bool ParseDeviceArgument(const std::string& text, DeviceArgument* out, std::string* error);

// The usage text, ending in a newline.
const char* UsageText();

}  // namespace bv
