/*
 * Turns argv into a CommandLine by string work alone, opening no device or file. ParseCommandLine
 * first walks all arguments, storing options in a local result and collecting the other words;
 * only then does it read the first word as the command, check the word count, parse the operands
 * and refuse options that do not belong to that command. Options may therefore stand before or
 * after the command word. The caller's result is written only on success, and a failure leaves its
 * reason in the error string.
 */
#include "frontend/cli/CommandLine.h"

#include <cctype>
#include <cstdlib>

#include "core/CloneState.h"

namespace bv {

const char* UsageText() {
  // Adjacent literals join into one constant string, and the conditional parts splice in the lines
  // that differ by platform. The default language told here has to agree with LanguageOfLocale,
  // and the options and ranges with ParseCommandLine.
  return "usage: brevilon [--lang de|en] [--yes] [--threads N] [--verify] [--trace]\n"
         "                [--device NAME=PATH]... [COMMAND]\n"
         "       brevilon --help | --version\n"
         "  (no COMMAND, at a terminal)    choose and run a job step by step\n"
         "  list [--json]                  show the devices, as the selection lists do\n"
         "  copy SRC DST                   copy a disk or volume onto another\n"
         "  save SRC IMAGE [--filter 1|2]  save a disk or volume into an image file\n"
         "  restore IMAGE DST              write an image file back onto a disk or volume\n"
         "  check IMAGE                    read and decode a whole image; write nothing\n"
         "  mount IMAGE DIR [-f]           show the image's device and partitions as\n"
         "                                 read-only files under DIR (Linux)\n"
         "  mount --list IMAGE             print the partitions mount would show\n"
         "SRC and DST: a disk number (1), a drive letter (E:), a row of the list (#3)\n"
         "or, on Linux, a path to a block device or a file (/dev/sdb, ./disk.img).\n"
         "IMAGE \"-\": save writes the image to standard output, restore (with --yes)\n"
         "and check read it from standard input.\n"
         "--device NAME=PATH  lets NAME (PhysicalDrive1, E:) stand for a block device or\n"
         "                    an image file.\n"
#if defined(_WIN32)
         "--lang de|en        the language of every text (default: German).\n"
#else
         "--lang de|en        the language of every text (default: German where\n"
         "                    LC_ALL, LC_MESSAGES or LANG starts with de, else English).\n"
#endif
         "--yes               answers Yes to every question.\n"
         "--verify            copy, save, restore: read back what was written and\n"
         "                    compare it with the source.\n"
         "--threads N         threads for the blocks of a job (default: the machine's\n"
         "                    cores; 1 works one block after another).\n"
         "--trace             the engine's trace on standard output even when it is a\n"
         "                    terminal (where the progress line shows instead).\n"
         "--filter 2          the compressed filter: a name without extension gets .vhd\n"
         "                    (else .bvf).\n"
         "Exit code: 0 success, 1 a failed or refused job, 2 bad usage,\n"
#if defined(_WIN32)
         "2424 the compression library cannot be loaded.\n";
#else
         "3 the compression library cannot be loaded.\n";
#endif
}

// Tries the forms in a fixed order: row, disk number, letter, then path. "#3" gives row 3, "12"
// disk 12, "e" and "e:" both letter 'E', and "./7" a path because of its slash. `out` is written
// only on success. Whether the device exists is not checked here; RowOfDevice looks that up in the
// list.
bool ParseDeviceArgument(const std::string& text, DeviceArgument* out, std::string* error) {
  DeviceArgument a;
  a.text = text;
  auto allDigits = [](const std::string& s) {
    // Six digits at most keep the value within int for atoi below; an empty string is refused, so
    // a bare "#" is no row.
    if (s.empty() || s.size() > 6) return false;
    for (char c : s)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  // Row 0 passes here; RowOfDevice refuses it with a message of its own.
  if (!text.empty() && text[0] == '#' && allDigits(text.substr(1))) {
    a.kind = DeviceArgument::kRow;
    a.value = std::atoi(text.c_str() + 1);
  } else if (allDigits(text)) {
    a.kind = DeviceArgument::kDisk;
    a.value = std::atoi(text.c_str());
    if (a.value > 29) {
      *error = "disk numbers go from 0 to 29: " + text;
      return false;
    }
  } else if ((text.size() == 1 || (text.size() == 2 && text[1] == ':')) &&
             std::isalpha(static_cast<unsigned char>(text[0]))) {
    a.kind = DeviceArgument::kLetter;
    // Upper case, because RowOfDevice compares this value directly with an entry's selector.
    a.value = std::toupper(static_cast<unsigned char>(text[0]));
  } else if (text.find('/') != std::string::npos) {
    // A path: stable where disk numbers shift as loop devices come and go.
    a.kind = DeviceArgument::kPath;
  } else {
    *error = "not a device (a disk number, a drive letter such as E:, a row such as #3 or a "
             "path such as /dev/sdb): " +
             text;
    return false;
  }
  *out = a;
  return true;
}

namespace {

// The longest image path the job can carry: its text buffer less the
// extension a name typed without one gets. A longer path would be cut and
// name another file.
constexpr std::size_t kImagePathLimit = kPathTextSize - 1 - 4;
// The longest path that may stand for a device: as much as the lists and
// messages that name it can show without cutting it.
constexpr std::size_t kDevicePathLimit = kPathTextSize - 1;

// A --device name as the platform compares names: without the "\\.\"
// prefix, any case.
std::string DeviceNameKey(const std::string& name) {
  // Both "\\.\PhysicalDrive1" and "physicaldrive1" give "physicaldrive1", so the duplicate check
  // sees them as one device. A name shorter than the prefix simply does not match it.
  std::string key = name.compare(0, 4, "\\\\.\\") == 0 ? name.substr(4) : name;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// A count as typed: decimal digits only, so that " 4", "+4" and "4k" are
// refused rather than read as something the user may not have meant.
bool ParseCount(const std::string& text, long low, long high, long* value) {
  // The length cap comes before strtol, so the conversion cannot overflow. It counts leading zeros
  // too: "000008" is read as 8, "0000008" is refused.
  if (text.empty() || text.size() > 6) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  const long n = std::strtol(text.c_str(), nullptr, 10);
  if (n < low || n > high) return false;
  *value = n;
  return true;
}

// Takes the value of option `name`, given as "--name VALUE" or
// "--name=VALUE", at argv[*i] (advancing *i past a separate value). 1 when
// argv[*i] is that option, 0 when it is not, -1 when its value is missing.
int TakeValue(const char* name, int argc, const char* const* argv, int* i, std::string* value,
              std::string* error) {
  std::string arg = argv[*i];
  std::string prefix = std::string(name) + "=";
  // The prefix includes the '=', so a longer option name that merely starts alike does not match.
  // "--name=" succeeds with an empty value, which the caller's own check has to refuse.
  if (arg.rfind(prefix, 0) == 0) {
    *value = arg.substr(prefix.size());
    return 1;
  }
  if (arg != name) return 0;
  // Only the end of argv counts as a missing value. The next argument is taken whatever it looks
  // like: in "--lang --yes" the value is "--yes", which the language check then refuses.
  if (*i + 1 >= argc) {
    *error = std::string(name) + " needs a value";
    return -1;
  }
  *value = argv[++*i];
  return 1;
}

}  // namespace

// The first non-empty value decides alone: with LC_ALL "C" and LANG "de_DE.UTF-8" the answer is 1,
// English, and LANG is never looked at.
int LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (!value || !*value) continue;
    // The second character is read only after a 'd', so a one-character value is read no further
    // than its terminator.
    return value[0] == 'd' && value[1] == 'e' ? 0 : 1;
  }
  return 1;
}

bool ParseCommandLine(int argc, const char* const* argv, CommandLine* out, std::string* error,
                      int defaultLanguage) {
  CommandLine cl;
  cl.language = defaultLanguage;
  std::vector<std::string> words;
  // The index alone cannot tell "--filter 1" from the default 1, so this flag records that the
  // option was typed and lets it be refused for other commands.
  bool filterSeen = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string v;
    int taken = 0;
    // Help and version return at once, so arguments after them are not checked, while a bad one
    // before them has already failed.
    if (arg == "--help" || arg == "-h") {
      cl.command = Command::kHelp;
      *out = cl;
      return true;
    } else if (arg == "--yes" || arg == "-y") {
      cl.answerYes = true;
    } else if (arg == "--verify") {
      cl.verify = true;
    } else if (arg == "--trace") {
      cl.trace = true;
    } else if (arg == "--json") {
      cl.json = true;
    } else if (arg == "--list") {
      cl.mountList = true;
    } else if (arg == "-f" || arg == "--foreground") {
      cl.foreground = true;
    } else if (arg == "--version" || arg == "-V") {
      cl.command = Command::kVersion;
      *out = cl;
      return true;
    } else if ((taken = TakeValue("--lang", argc, argv, &i, &v, error)) != 0) {
      if (taken < 0) return false;
      if (v == "de") cl.language = 0;
      else if (v == "en") cl.language = 1;
      else {
        *error = "--lang takes de or en: " + v;
        return false;
      }
      cl.languageGiven = true;
    } else if ((taken = TakeValue("--device", argc, argv, &i, &v, error)) != 0) {
      if (taken < 0) return false;
      // The first '=' splits the pair, so a path may contain more of them: "E:=/tmp/a=b.img" maps
      // E: to "/tmp/a=b.img". An empty name or path is refused.
      std::size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) {
        *error = "--device takes NAME=PATH: " + v;
        return false;
      }
      const std::string name = v.substr(0, eq), path = v.substr(eq + 1);
      // Names are compared by key, not as typed, so "--device E:=a --device e:=b" is refused
      // instead of one mapping hiding the other.
      for (const auto& earlier : cl.devices) {
        if (DeviceNameKey(earlier.first) == DeviceNameKey(name)) {
          *error = "--device " + name + " is given twice (" + earlier.first + "=" +
                   earlier.second + " and " + v + "): which one is meant?";
          return false;
        }
      }
      if (path.size() > kDevicePathLimit) {
        *error = "--device " + name + ": the path is longer than " +
                 std::to_string(kDevicePathLimit) + " bytes";
        return false;
      }
      cl.devices.emplace_back(name, path);
    } else if ((taken = TakeValue("--threads", argc, argv, &i, &v, error)) != 0) {
      if (taken < 0) return false;
      long n = 0;
      // Zero cannot be typed: in CommandLine it stands for the machine's core count.
      if (!ParseCount(v, 1, 256, &n)) {
        *error = "--threads takes a number from 1 to 256, in digits only: '" + v + "'";
        return false;
      }
      cl.threads = static_cast<unsigned>(n);
    } else if ((taken = TakeValue("--filter", argc, argv, &i, &v, error)) != 0) {
      if (taken < 0) return false;
      if (v != "1" && v != "2") {
        *error = "--filter takes 1 or 2: " + v;
        return false;
      }
      cl.filterIndex = v == "1" ? 1 : 2;
      filterSeen = true;
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      *error = "unknown option: " + arg;
      return false;
    } else {
      // A lone "-" has to arrive here, as it names the standard streams in place of an image.
      // Other single-dash words not matched above land here too, while "--" by itself is refused
      // as an unknown option.
      words.push_back(arg);
    }
  }
  if (words.empty()) {
    // The interactive flow: it takes the global options, and no option of
    // a command.
    if (cl.json || filterSeen) {
      *error = cl.json ? "--json belongs to list" : "--filter belongs to save";
      return false;
    }
    cl.command = Command::kNone;
    *out = cl;
    return true;
  }
  const std::string& verb = words[0];
  // The number of words wanted counts the command itself: "copy SRC DST" is 3.
  std::size_t want = 0;
  if (verb == "list") {
    cl.command = Command::kList;
    want = 1;
  } else if (verb == "copy") {
    cl.command = Command::kCopy;
    want = 3;
  } else if (verb == "save") {
    cl.command = Command::kSave;
    want = 3;
  } else if (verb == "restore") {
    cl.command = Command::kRestore;
    want = 3;
  } else if (verb == "check") {
    cl.command = Command::kCheck;
    want = 2;
  } else if (verb == "mount") {
    cl.command = Command::kMount;
    // With --list no folder is named, so one word fewer is expected; this works wherever --list
    // stands, since all options have been read by now.
    want = cl.mountList ? 2 : 3;
  } else {
    *error = "unknown command: " + verb;
    return false;
  }
  // The switch below indexes `words` without further checks and relies on this exact count.
  if (words.size() != want) {
    *error = verb + (want == 1   ? " takes no arguments"
                     : want == 2 ? " takes one argument"
                                 : " takes two arguments");
    return false;
  }
  if (filterSeen && cl.command != Command::kSave) {
    *error = "--filter belongs to save";
    return false;
  }
  // Operand order differs by command: save names the device first, restore the image first.
  // Operands a command lacks keep their defaults.
  switch (cl.command) {
    case Command::kCopy:
      if (!ParseDeviceArgument(words[1], &cl.source, error)) return false;
      if (!ParseDeviceArgument(words[2], &cl.target, error)) return false;
      break;
    case Command::kSave:
      if (!ParseDeviceArgument(words[1], &cl.source, error)) return false;
      cl.imagePath = words[2];
      break;
    case Command::kRestore:
      cl.imagePath = words[1];
      if (!ParseDeviceArgument(words[2], &cl.target, error)) return false;
      break;
    case Command::kCheck:
      cl.imagePath = words[1];
      break;
    case Command::kMount:
      cl.imagePath = words[1];
      if (!cl.mountList) cl.mountPoint = words[2];
      if (cl.imagePath == "-") {
        *error = "mount needs an image file: a stream cannot be read at any offset";
        return false;
      }
      break;
    default:
      break;
  }
  // Verifying would need a second reading of the image, which a stream does not offer. Mount has
  // refused "-" above, so this meets save, restore and check.
  if (cl.imagePath == "-" && cl.verify) {
    *error = "--verify cannot read an image in a stream twice";
    return false;
  }
  if (cl.imagePath == "-" && cl.command == Command::kRestore && !cl.answerYes) {
    *error = "restore from standard input needs --yes: its questions cannot be answered on "
             "standard input while it carries the image";
    return false;
  }
  // These options could only be recorded in the loop, as the command word may follow them; now
  // that it is known, they are refused elsewhere.
  if ((cl.mountList || cl.foreground) && cl.command != Command::kMount) {
    *error = std::string(cl.mountList ? "--list" : "-f") + " belongs to mount";
    return false;
  }
  if (cl.mountList && cl.foreground) {
    *error = "mount --list mounts nothing: -f belongs to a mount";
    return false;
  }
  if (cl.json && cl.command != Command::kList) {
    *error = "--json belongs to list";
    return false;
  }
  if (cl.verify && cl.command != Command::kCopy && cl.command != Command::kSave &&
      cl.command != Command::kRestore) {
    *error = "--verify belongs to copy, save and restore";
    return false;
  }
  // An empty argument ("") still counts as a word and gets past the count check. Copy and list are
  // left out because their image path is rightly empty.
  if ((cl.command == Command::kSave || cl.command == Command::kRestore ||
       cl.command == Command::kCheck || cl.command == Command::kMount) &&
      cl.imagePath.empty()) {
    *error = "the image path is empty";
    return false;
  }
  // Refused here instead of cut later: a path of exactly the limit still leaves room for a
  // four-character extension and the terminator.
  if (cl.imagePath.size() > kImagePathLimit) {
    *error = "the image path is longer than " + std::to_string(kImagePathLimit) + " bytes";
    return false;
  }
  *out = cl;
  return true;
}

}  // namespace bv
