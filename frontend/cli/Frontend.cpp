#include "frontend/cli/Frontend.h"

#include <cstdio>

#include <algorithm>
#include <thread>

#include "control/JobChecks.h"
#include "control/JobRequest.h"
#include "image/ImageCheck.h"
#include "control/Worker.h"
#include "core/CloneState.h"
#include "frontend/terminal/JobStart.h"
#include "frontend/terminal/TerminalPrompts.h"
#include "inventory/FieldSplit.h"
#include "inventory/Selection.h"
#include "platform/NativePlatform.h"
#include "core/DebugLog.h"
#include "frontend/ResourceFile.h"

namespace bv {

namespace {
// Ctrl-C and SIGTERM ask the running job to stop, as a confirmed cancel in
// the progress window does: it ends at its next block with -20 and leaves
// no image under its final name. While a question waits nothing has been
// started, and the program ends at once. (Runs in a signal handler: atomics
// only.)
bool OnInterrupt() {
  if (TerminalQuestionPending()) return false;
  State().abortRequested.store(1);
  return true;
}

// The device a job is about to overwrite, as the user knows it, so that the
// confirmation is given for the right one.
void PrintTarget(const DriveList& list, int row) {
  if (row < 1 || row > list.count) return;
  const DriveEntry& e = list.entries[row - 1];
  char text[1024];
  FormatDriveRow(e, State().language.load(), text, sizeof text);
  std::string line = "brevilon: ";
  line += State().language.load() == kGerman ? "Ziel" : "target";
  line += ": #" + std::to_string(row) + " " + text;
  char path[1024];
  if (DescribeNativeDevice(DeviceNameOfEntry(e).c_str(), path, sizeof path))
    line += std::string(" = ") + path;
  if (e.totalBytes >= 0)
    line += ", " + std::to_string(e.totalBytes / 1048576) + " MiB";
  line += "\n";
  Os().WriteStderr(line.c_str());
}
}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

int RowOfDevice(const DriveList& list, const DeviceArgument& device, std::string* error) {
  int count = list.count > 0 ? list.count : 0;
  if (device.kind == DeviceArgument::kRow) {
    if (device.value == 0) {
      *error = "row #0 is the image-file row; name a device row (see: brevilon list)";
      return -1;
    }
    if (device.value > count) {
      *error = "there is no row " + device.text + " (see: brevilon list)";
      return -1;
    }
    return device.value;
  }
  bool disk = device.kind == DeviceArgument::kDisk;
  for (int i = 0; i < count; ++i) {
    const DriveEntry& e = list.entries[i];
    if ((e.driveType == DRIVE_WHOLE_DISK) == disk && e.selector == device.value) return i + 1;
  }
  *error = "no such device: " + device.text + " (see: brevilon list)";
  return -1;
}

namespace {

// The inventory, with the devices' notes in the log, and the source list's
// rows in the current language.
std::vector<std::string> LoadSourceRows() {
  for (const std::string& note : NativeDeviceNotes()) DebugLogF("Devices: %s", note.c_str());
  LoadDriveInventory();
  return SelectionRows(Drives(), true, State().language.load());
}

}  // namespace

void PrintSourceList() {
  const std::vector<std::string> rows = LoadSourceRows();
  const DriveList& list = Drives();
  for (std::size_t row = 0; row < rows.size(); ++row) {
    std::string line = "#" + std::to_string(row) + "\t" + rows[row];
    if (row >= 1) {
      char path[1024];
      if (DescribeNativeDevice(DeviceNameOfEntry(list.entries[row - 1]).c_str(), path,
                               sizeof path))
        line += std::string("\t") + path;
    }
    line += "\n";
    Os().WriteStdout(line.c_str());
  }
}

void PrintSourceListJson() {
  const std::vector<std::string> rows = LoadSourceRows();
  const DriveList& list = Drives();
  for (std::size_t row = 0; row < rows.size(); ++row) {
    std::string line = "{\"row\":" + std::to_string(row);
    if (row == 0) {
      line += ",\"kind\":\"file\",\"selector\":null,\"path\":null,\"model\":null,\"size\":null,"
              "\"label\":null,\"filesystem\":null";
    } else {
      const DriveEntry& e = list.entries[row - 1];
      const bool disk = e.driveType == DRIVE_WHOLE_DISK;
      const std::string name = DeviceNameOfEntry(e);
      line += std::string(",\"kind\":") + (disk ? "\"disk\"" : "\"volume\"");
      line += ",\"selector\":" +
              JsonString(disk ? std::to_string(e.selector) : name);
      char path[1024];
      line += ",\"path\":" + (DescribeNativeDevice(name.c_str(), path, sizeof path)
                                  ? JsonString(path)
                                  : std::string("null"));
      line += ",\"model\":" + JsonString(e.model);
      std::int64_t size = disk ? e.totalBytes : -1;
      if (!disk) {
        const std::uint64_t bytes = static_cast<std::uint64_t>(e.totalClusters) *
                                    e.sectorsPerCluster * e.bytesPerSector;
        if (bytes > 0) size = static_cast<std::int64_t>(bytes);
      }
      line += ",\"size\":" + (size >= 0 ? std::to_string(size) : std::string("null"));
      line += ",\"label\":" + JsonString(e.label);
      line += ",\"filesystem\":" + JsonString(e.fileSystemName);
    }
    line += ",\"text\":" + JsonString(rows[row]) + "}\n";
    Os().WriteStdout(line.c_str());
  }
}

int RunJobCommand(const CommandLine& command) {
  // The prompts, the exit codes and the job live as long as the process:
  // the worker ends it.
  static TerminalPrompts prompts(command.answerYes);
  static WorkerSetup setup;
  setup.prompts = &prompts;
  setup.exitCodes = ExitCodes::kCommandLine;
  // The library file first (its log line opens every run), then the
  // selection; the worker starts once the job is handed over, so that its
  // first look finds it and the job does not wait out a poll.
  if (!PrepareTerminalJob(prompts, ExitCodes::kCommandLine, OnInterrupt)) return 1;
  LoadDriveInventory();
  const DriveList& list = Drives();
  std::string error;
  int sourceRow = 0, targetRow = 0;
  if (command.command != Command::kRestore &&
      (sourceRow = RowOfDevice(list, command.source, &error)) < 0) {
    Os().WriteStderr(("brevilon: " + error + "\n").c_str());
    return 1;
  }
  if (command.command != Command::kSave &&
      (targetRow = RowOfDevice(list, command.target, &error)) < 0) {
    Os().WriteStderr(("brevilon: " + error + "\n").c_str());
    return 1;
  }
  const bool imageToStdout = command.command == Command::kSave && command.imagePath == "-";
  if (command.command == Command::kRestore && command.imagePath == "-" && StreamIsTerminal(0)) {
    Os().WriteStderr("brevilon: standard input is a terminal; send the image through a pipe or "
                     "from a file\n");
    return 1;
  }
  if (imageToStdout && StreamIsTerminal(1)) {
    Os().WriteStderr("brevilon: standard output is a terminal; send the image into a file or a "
                     "pipe\n");
    return 1;
  }
  if (command.command != Command::kSave) PrintTarget(list, targetRow);
  const char* image = command.imagePath.empty() ? nullptr : command.imagePath.c_str();
  CloneOutcome outcome = CloneOutcome::kNoSuchRow;
  SelectionChoice choice;
  if (RequestJob(sourceRow, targetRow, image, static_cast<std::uint32_t>(command.filterIndex),
                 prompts, &choice, &outcome, MakeJobCheck(command.verify)) == kSelectionEnds) {
    setup.request = MakeJobRequest(choice, command.threads, command.verify);
    // The worker runs the job and ends the process.
    return StartJobAndWait(setup, command.trace, imageToStdout);
  }
  if (outcome == CloneOutcome::kNoImageFile)
    Os().WriteStderr("brevilon: the image path cannot be used\n");
  else if (outcome == CloneOutcome::kNotConfirmed)
    Os().WriteStderr("brevilon: not confirmed; nothing was done\n");
  return 1;
}

}  // namespace bv

namespace bv {

int RunCheckCommand(const CommandLine& command) {
  if (command.imagePath == "-" && StreamIsTerminal(0)) {
    Os().WriteStderr("brevilon: standard input is a terminal; send the image through a pipe or "
                     "from a file\n");
    return 1;
  }
  static TerminalPrompts prompts(true);
  ExtractCompressionLibrary(prompts, ExitCodes::kCommandLine);
  DebugLog("Init Program");
  Os().WatchInterrupts(OnInterrupt);
  unsigned threads = command.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // The engine's construction loads the library (or ends with 2424).
  Physical_Drive_Clone engine(prompts, threads);
  const ImageCheckReport report = CheckImageFile(command.imagePath.c_str(), threads);
  Os().WriteStdout(FormatImageCheck(command.imagePath.c_str(), report).c_str());
  return report.result == CLONE_OK ? 0 : 1;
}

}  // namespace bv
