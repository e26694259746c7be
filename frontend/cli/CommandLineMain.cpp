#include "frontend/cli/CommandLineMain.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/CloneState.h"
#include "core/ShownText.h"
#include "platform/NativePlatform.h"
#include "frontend/cli/CommandLine.h"
#include "frontend/cli/Frontend.h"
#include "frontend/terminal/TerminalPrompts.h"
#if !defined(_WIN32)
#include "frontend/terminal/TerminalFlow.h"
#endif
#if defined(BREVILON_MOUNT)
#include "frontend/mount/MountCommand.h"
#endif

namespace bv {

namespace {
// Until a command takes them over, an interrupt ends the program at once,
// and so does the loss of an output's reader: a listing cut off by its
// reader ends with code 1, never by the signal.
bool EndAtOnce(InterruptCause) { return false; }

// The language a run starts in unless --lang names one: on Linux the
// user's locale; the Windows program starts in German, as its desktop does.
int DefaultLanguage() {
#if defined(_WIN32)
  return kGerman;
#else
  return LanguageOfLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
#endif
}

// Lets each --device name stand for its path; false (the reason told) when
// one cannot.
bool MapDevices(const CommandLine& command) {
  for (const auto& mapping : command.devices) {
    char reason[512] = "";
    if (!MapNativeDevice(mapping.first.c_str(), mapping.second.c_str(), reason, sizeof reason)) {
      Os().WriteStderr(("brevilon: --device " +
                        EscapeControls(mapping.first + "=" + mapping.second + ": " + reason) +
                        "\n").c_str());
      return false;
    }
  }
  return true;
}

// mount needs FUSE, which only the Linux build has; elsewhere it is a
// command this program cannot carry out, told as bad usage is.
int RunMount(const CommandLine& command) {
#if defined(BREVILON_MOUNT)
  MountRequest request;
  request.image = command.imagePath;
  request.mountPoint = command.mountPoint;
  request.list = command.mountList;
  request.foreground = command.foreground;
  request.threads = command.threads;
  return RunMountCommand(request);
#else
  (void)command;
#if defined(_WIN32)
  Os().WriteStderr(
      "brevilon: mount is not available on Windows, which has no FUSE; restore the image onto "
      "a disk or a file instead\n");
#else
  Os().WriteStderr(
      "brevilon: mount is not available in this build (libfuse3 was missing when it was "
      "built); restore the image onto a disk or a file instead\n");
#endif
  return 2;
#endif
}
}  // namespace

int RunCommandLine(int argc, char** argv) {
  // Before anything is asked, opened or written.
  Os().WatchInterrupts(EndAtOnce);
  CommandLine command;
  std::string error;
  const bool parsed = ParseCommandLine(argc, argv, &command, &error, DefaultLanguage());
  if (parsed && command.command == Command::kNone) {
#if !defined(_WIN32)
    // No job word, typed at a terminal: the desktop's flow, on the terminal,
    // with the options given.
    if (StreamIsTerminal(0) && StreamIsTerminal(2)) {
      if (!MapDevices(command)) return 2;
      TerminalFlowOptions options;
      options.language = command.language;
      options.languageGiven = command.languageGiven;
      options.answerYes = command.answerYes;
      options.threads = command.threads;
      options.verify = command.verify;
      options.trace = command.trace;
      return RunTerminalFlow(options);
    }
#endif
    error = "no command given";
  }
  if (!parsed || command.command == Command::kNone) {
    // The reason may quote what was typed, control characters and all.
    Os().WriteStderr(("brevilon: " + EscapeControls(error) + "\n").c_str());
    Os().WriteStderr(UsageText());
    return 2;
  }
  if (command.command == Command::kHelp) {
    Os().WriteStdout(UsageText());
    return 0;
  }
  if (command.command == Command::kVersion) {
    Os().WriteStdout((std::string("brevilon ") + kProgramVersion + "\n").c_str());
    return 0;
  }
  if (!MapDevices(command)) return 2;
  // A path as SRC or DST stands for the device or file it names, under the
  // name the list gives it (or a free one).
  for (DeviceArgument* device : {&command.source, &command.target}) {
    if (device->kind != DeviceArgument::kPath) continue;
    char name[64] = "", reason[512] = "";
    DeviceArgument named;
    std::string parseError;
    if (!NameNativeDevicePath(device->text.c_str(), name, sizeof name, reason, sizeof reason) ||
        !ParseDeviceArgument(std::strncmp(name, "PhysicalDrive", 13) == 0 ? name + 13 : name,
                             &named, &parseError)) {
      Os().WriteStderr(("brevilon: " + EscapeControls(reason[0] ? reason : parseError) + "\n").c_str());
      return 2;
    }
    named.text = device->text;
    *device = named;
  }
  State().language = command.language;
  if (command.command == Command::kList) {
    if (command.json)
      PrintSourceListJson();
    else
      PrintSourceList();
    return 0;
  }
  if (command.command == Command::kCheck) return RunCheckCommand(command);
  if (command.command == Command::kMount) return RunMount(command);
  return RunJobCommand(command);
}

}  // namespace bv
