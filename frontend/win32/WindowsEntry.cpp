#include "frontend/win32/WindowsEntry.h"

#include <cstdio>
#include <io.h>
#include <shellapi.h>
#include <string>
#include <vector>

#include "core/CloneState.h"
#include "frontend/DesktopStartup.h"
#include "frontend/PlatformPrompts.h"
#include "frontend/cli/CommandLineMain.h"
#include "frontend/win32/WideText.h"
#include "frontend/win32/Win32Shell.h"
#include "platform/NativePlatform.h"

namespace bv {

namespace {

// The arguments as UTF-8, whatever the ANSI code page.
std::vector<std::string> Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

bool HasHandle(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// The desktop build has no console: run from one, it takes the console it
// was started from for the streams that are not redirected already.
void UseParentConsole() {
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  struct Stream {
    DWORD which;
    FILE* file;
    const char* device;
    const char* mode;
  } streams[] = {{STD_INPUT_HANDLE, stdin, "CONIN$", "r"},
                 {STD_OUTPUT_HANDLE, stdout, "CONOUT$", "w"},
                 {STD_ERROR_HANDLE, stderr, "CONOUT$", "w"}};
  for (const Stream& s : streams) {
    if (HasHandle(s.which) && _fileno(s.file) >= 0 && _get_osfhandle(_fileno(s.file)) != -1)
      continue;
    if (std::freopen(s.device, s.mode, s.file))
      ::SetStdHandle(s.which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(s.file))));
  }
}

// A console that no other process shares was made for this program alone
// (it was started from the desktop): it goes before the dialogs show.
void LeaveOwnConsole() {
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) <= 1) ::FreeConsole();
}

}  // namespace

void RunWindowsProgram(HINSTANCE instance, bool consoleBuild) {
  SetPlatform(CreateNativePlatform());
  std::vector<std::string> arguments = Arguments();
  if (arguments.size() > 1) {
    if (!consoleBuild) UseParentConsole();
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    Os().ExitProcess(RunCommandLine(static_cast<int>(arguments.size()), argv.data()));
  }
  if (consoleBuild) LeaveOwnConsole();
  // They live as long as the process: the worker ends it.
  static PlatformPrompts prompts;
  static DesktopJob job;
  static Win32Shell shell(instance, prompts);
  Os().ExitProcess(RunDesktop(shell, prompts, job));
#if defined(__GNUC__)
  __builtin_unreachable();
#endif
}

}  // namespace bv
