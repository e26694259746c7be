#include "frontend/cli/Frontend.h"

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <thread>

#include "control/JobChecks.h"
#include "control/JobRequest.h"
#include "image/ImageCheck.h"
#include "control/Job.h"
#include "core/CloneState.h"
#include "frontend/JobThread.h"
#include "frontend/terminal/JobStart.h"
#include "frontend/terminal/ProgressLine.h"
#include "frontend/terminal/TargetLine.h"
#include "frontend/terminal/TerminalPrompts.h"
#include "inventory/FieldSplit.h"
#include "inventory/Selection.h"
#include "platform/NativePlatform.h"
#include "core/DebugLog.h"
#include "core/ShownText.h"
#include "frontend/ResourceFile.h"

namespace bv {

namespace {
// Standard output carries the image (save SRC -): a reader that goes away
// there is the save's own failure, which it reports with what went out.
std::atomic<bool> gImageOnStandardOutput{false};

// Ctrl-C, SIGTERM, SIGHUP and an output whose reader went away ask the
// running job to stop, as a confirmed cancel in the progress window does:
// it ends at its next block with -20 and leaves no image under its final
// name. While a question waits nothing has been started, and the program
// ends at once. (Runs in a signal handler: atomics only.)
bool OnInterrupt(InterruptCause cause) {
  if (TerminalQuestionPending()) {
    RestoreTerminalMode();
    return false;
  }
  if (cause == InterruptCause::kOutputClosed && gImageOnStandardOutput.load()) return true;
  RequestAbort(cause);
  return true;
}

// The length of the well-formed UTF-8 sequence at `p` (of `left` bytes), or
// 0 when none starts there: no overlong forms, no surrogates, nothing above
// U+10FFFF.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  std::size_t n;
  unsigned long min, value;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, min = 0x80, value = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, min = 0x800, value = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, min = 0x10000, value = c & 0x07u;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (p[i] & 0x3Fu);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return n;
}

void AppendUnicodeEscape(std::string* out, unsigned value) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", value);
  *out += escaped;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = bytes[i];
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      AppendUnicodeEscape(&out, c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const std::size_t n = Utf8SequenceLength(bytes + i, text.size() - i)) {
      out.append(text, i, n);
      i += n - 1;
    } else {
      // A byte that is no UTF-8 (a label written in another code page) as
      // the character of its Latin-1 value: the output stays valid JSON and
      // keeps the byte's value.
      AppendUnicodeEscape(&out, c);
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

// The inventory into `list`, with the devices' notes in the log, and the
// source list's rows in the current language.
std::vector<std::string> LoadSourceRows(DriveList& list) {
  for (const std::string& note : NativeDeviceNotes()) DebugLogF("Devices: %s", note.c_str());
  LoadDriveInventory(list);
  return SelectionRows(list, true, State().language.load(), TerminalRowSizes());
}

}  // namespace

void PrintSourceList() {
  const std::unique_ptr<DriveList> drives = MakeDriveList();
  const DriveList& list = *drives;
  const std::vector<std::string> rows = LoadSourceRows(*drives);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    std::string line = "#" + std::to_string(row) + "\t" + rows[row];
    if (row >= 1) {
      char path[1024];
      if (DescribeNativeDevice(DeviceNameOfEntry(list.entries[row - 1]).c_str(), path,
                               sizeof path))
        line += "\t" + EscapeControls(path);
    }
    line += "\n";
    Os().WriteStdout(line.c_str());
  }
}

namespace {

std::string JsonText(const char* text) {
  return text && *text ? JsonString(text) : std::string("null");
}

}  // namespace

void PrintSourceListJson() {
  const std::unique_ptr<DriveList> drives = MakeDriveList();
  const DriveList& list = *drives;
  const std::vector<std::string> rows = LoadSourceRows(*drives);
  // One document, written at once: a reader never gets half of it from a
  // listing that failed midway.
  std::string out = "[";
  for (std::size_t row = 1; row < rows.size(); ++row) {
    const DriveEntry& e = list.entries[row - 1];
    const bool disk = e.driveType == DRIVE_WHOLE_DISK;
    const std::string name = DeviceNameOfEntry(e);
    std::string line = "{\"row\":" + std::to_string(row);
    line += std::string(",\"kind\":") + (disk ? "\"disk\"" : "\"volume\"");
    line += ",\"selector\":" + JsonString(disk ? std::to_string(e.selector) : name);
    char path[1024];
    line += ",\"path\":" + (DescribeNativeDevice(name.c_str(), path, sizeof path)
                                ? JsonString(path)
                                : std::string("null"));
    line += ",\"model\":" + JsonText(e.model);
    NativeDeviceFacts facts;
    const bool known = DescribeNativeDeviceFacts(name.c_str(), &facts);
    std::int64_t size = -1;
    if (known && facts.sizeKnown)
      size = static_cast<std::int64_t>(facts.size);
    else if (disk || e.totalBytes > 0)
      size = e.totalBytes;
    line += ",\"size\":" + (size >= 0 ? std::to_string(size) : std::string("null"));
    // A disk's label and file-system texts are the list's words for a whole
    // disk, and a volume without a medium has neither: no values of the
    // device's own.
    const bool described = !disk && e.fileSystemName[0] != '0';
    line += ",\"label\":" + (described ? JsonText(e.label) : std::string("null"));
    line += ",\"filesystem\":" + (described ? JsonText(e.fileSystemName) : std::string("null"));
    if (known && facts.mountsKnown) {
      line += ",\"mountpoints\":[";
      for (std::size_t i = 0; i < facts.mountPoints.size(); ++i)
        line += (i ? "," : "") + JsonString(facts.mountPoints[i]);
      line += "]";
    } else {
      line += ",\"mountpoints\":null";
    }
    line += ",\"disk\":" + (!disk && known && facts.disk >= 0 ? std::to_string(facts.disk)
                                                               : std::string("null"));
    line += ",\"text\":" + JsonString(rows[row]) + "}";
    out += (row > 1 ? ",\n" : "\n") + line;
  }
  out += rows.size() > 1 ? "\n]\n" : "]\n";
  Os().WriteStdout(out.c_str());
}

// The log opens with the run's first line: it must never be the image (as
// typed or with the extension it may get) or a file standing in for a device.
static void KeepLogOffJobFiles(const CommandLine& command) {
  std::vector<std::string> files;
  if (!command.imagePath.empty() && command.imagePath != "-") {
    files.push_back(command.imagePath);
    files.push_back(command.imagePath + ".bvf");
    files.push_back(command.imagePath + ".vhd");
  }
  for (const auto& device : command.devices) files.push_back(device.second);
  SetDebugLogAvoid(std::move(files));
}

int RunJobCommand(const CommandLine& command) {
  KeepLogOffJobFiles(command);
  TerminalPrompts prompts(command.answerYes);
  CodecSource codec;
  const bool imageToStdout = command.command == Command::kSave && command.imagePath == "-";
  gImageOnStandardOutput.store(imageToStdout);
  Os().WatchInterrupts(OnInterrupt);
  // The library file first (its log line opens every run), then the
  // selection, then the job.
  if (!PrepareTerminalJob(prompts, &codec))
    return JobExitCode(CLONE_FAILED, ExitCodes::kCommandLine);
  const std::unique_ptr<DriveList> drives = MakeDriveList();
  LoadDriveInventory(*drives);
  const DriveList& list = *drives;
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
  if (command.command != Command::kSave)
    Os().WriteStderr(TargetLine(list, targetRow, State().language.load()).c_str());
  const char* image = command.imagePath.empty() ? nullptr : command.imagePath.c_str();
  CloneOutcome outcome = CloneOutcome::kNoSuchRow;
  SelectionChoice choice;
  if (RequestJob(list, sourceRow, targetRow, image, static_cast<std::uint32_t>(command.filterIndex),
                 prompts, &choice, &outcome, MakeJobCheck(command.verify)) == kSelectionEnds) {
    return RunTerminalJob(MakeJobRequest(choice, command.threads, command.verify), prompts,
                          codec, ExitCodes::kCommandLine, command.trace, imageToStdout);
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
  Os().WatchInterrupts(OnInterrupt);
  KeepLogOffJobFiles(command);
  TerminalPrompts prompts(true);
  // A check writes nothing anywhere where the system's library is linked.
  if (!TerminalCodec().linked && !ExtractCompressionLibrary(prompts))
    return JobExitCode(CLONE_FAILED, ExitCodes::kCommandLine);
  DebugLog("Init Program");
  unsigned threads = command.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // The engine's construction loads the library; without it nothing is read.
  Physical_Drive_Clone engine(prompts, threads, false, TerminalCodec());
  if (!engine.CodecUsable()) {
    Os().WriteStderr(LibraryErrorText());
    return kLibraryErrorExitCode;
  }
  // The name is read as a restore reads it, so that "check backup" checks
  // the backup.bvf that "restore backup 1" would write.
  const std::string image = ImagePathToRead(command.imagePath);
  // The same progress line as a job's beside the check: reading a large
  // image takes a while.
  State().progressTotalUnknown.store(command.imagePath == "-");
  State().cloneRequested.store(1, std::memory_order_release);
  StopSignal stopProgress;
  OwnedThread progress;
  progress.Start([&] { RunProgressLine(stopProgress); });
  const ImageCheckReport report = CheckImageFile(engine.ImageCodec(), image.c_str(), threads);
  stopProgress.Stop();
  progress.Join();
  ClearTerminalStatusLine();
  Os().WriteStdout(FormatImageCheck(image.c_str(), report).c_str());
  // A report that its reader did not take is no all-clear.
  return report.result == CLONE_OK && !State().abortRequested.load() ? 0 : 1;
}

}  // namespace bv
