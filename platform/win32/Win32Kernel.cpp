// Threads, libraries, resources, the working directory, interrupts, the
// process end and the standard streams of the Win32 platform.
#include "platform/win32/Win32Api.h"

#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/win32/Win32Platform.h"
#include "platform/win32/Win32Text.h"

namespace bv {

namespace {

// The platform's thread routine has the C calling convention; CreateThread
// wants a WINAPI one. The start record travels to the new thread, which owns
// it from then on.
struct ThreadStart {
  ThreadRoutine routine;
  void* parameter;
};

DWORD WINAPI RunThread(LPVOID start) {
  ThreadStart copy = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  return static_cast<DWORD>(copy.routine(copy.parameter));
}

// The routine of WatchInterrupts. The console control handler runs on a
// thread of the system's, so the routine travels through an atomic.
std::atomic<InterruptRoutine> gInterruptRoutine{nullptr};
std::atomic<bool> gHandlerInstalled{false};

// How long the handler holds back the end after the console's close: the
// system ends the process as soon as the handler returns, and the program's
// orderly end (its own ExitProcess) needs a moment. The system's own limit
// for a close (about five seconds) ends the process in any case.
constexpr DWORD kCloseGraceMilliseconds = 10000;

BOOL WINAPI OnConsoleControl(DWORD event) { return Win32ConsoleControl(event) ? TRUE : FALSE; }

// The console's output code page before the program set it; 0 while it has
// not set it (or there is no console).
std::atomic<UINT> gSavedOutputCodePage{0};

// True when `h` is a console: only a console has a console mode.
bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != FALSE;
}

// One stream's output: to a console as wide characters, so that what it
// shows does not hang on its code page (nor on how the C runtime splits
// UTF-8 bytes for it); elsewhere the bytes as they are.
void WriteStream(FILE* stream, DWORD standardHandle, const char* text) {
  if (!text) return;
  std::fflush(stream);
  HANDLE h = ::GetStdHandle(standardHandle);
  if (IsConsole(h) && WriteWin32Console(h, text)) return;
  std::fputs(text, stream);
  std::fflush(stream);
}

}  // namespace

namespace {

bool WriteConsoleText(HANDLE h, const wchar_t* at, std::size_t left) {
  while (left > 0) {
    // The console takes a bounded amount per call.
    const DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteConsoleW(h, at, chunk, &written, nullptr) || written == 0) return false;
    at += written;
    left -= written;
  }
  return true;
}

// What "ESC [ K" does where the console does not read sequences: the rest
// of the cursor's line becomes blank, the cursor stays.
bool ClearToLineEnd(HANDLE h) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(h, &info)) return false;
  const SHORT width = info.dwSize.X;
  if (info.dwCursorPosition.X >= width) return true;
  DWORD written = 0;
  return ::FillConsoleOutputCharacterW(h, L' ',
                                       static_cast<DWORD>(width - info.dwCursorPosition.X),
                                       info.dwCursorPosition, &written) != FALSE;
}

constexpr wchar_t kClearLine[] = L"\x1b[K";
constexpr std::size_t kClearLineLength = 3;

}  // namespace

bool WriteWin32Console(void* console, const char* text) {
  HANDLE h = static_cast<HANDLE>(console);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) return false;
  const std::wstring wide = WideFromUtf8(text);
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
    return WriteConsoleText(h, wide.c_str(), wide.size());
  // A console that shows sequences as text (one that cannot take them, or
  // whose mode was not set) gets the line clear done by hand.
  std::size_t from = 0;
  for (;;) {
    const std::size_t clear = wide.find(kClearLine, from);
    const std::size_t end = clear == std::wstring::npos ? wide.size() : clear;
    if (!WriteConsoleText(h, wide.c_str() + from, end - from)) return false;
    if (clear == std::wstring::npos) return true;
    if (!ClearToLineEnd(h)) return false;
    from = clear + kClearLineLength;
  }
}

void EnableWin32ConsoleSequences() {
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = ::GetStdHandle(which);
    DWORD mode = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) continue;
    // Refused by consoles older than Windows 10; WriteWin32Console then
    // clears lines itself.
    if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING))
      ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

bool Win32StreamIsConsole(int fd) {
  const intptr_t os = _get_osfhandle(fd);
  if (os == -1) return false;
  return IsConsole(reinterpret_cast<HANDLE>(os));
}

void SetWin32ConsoleCodePageUtf8() {
  const UINT before = ::GetConsoleOutputCP();
  if (before == 0 || before == CP_UTF8) return;  // no console, or already so
  UINT expected = 0;
  if (!gSavedOutputCodePage.compare_exchange_strong(expected, before)) return;
  if (!::SetConsoleOutputCP(CP_UTF8)) {
    gSavedOutputCodePage.store(0);
    return;
  }
  // A return from main ends the process without the platform's exit.
  static const bool registered = std::atexit(RestoreWin32ConsoleCodePage) == 0;
  (void)registered;
}

void RestoreWin32ConsoleCodePage() {
  const UINT before = gSavedOutputCodePage.exchange(0);
  if (before != 0) ::SetConsoleOutputCP(before);
}

bool Win32ConsoleControl(std::uint32_t event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return false;  // log-off and shut-down keep the system's handling
  }
  if (Win32QuestionPending()) {
    // Nothing has been started while a question waits. The asking thread
    // holds the console input (and the stream lock of its prompt), which an
    // orderly exit could wait for forever; the process ends here instead,
    // leaving the console as it found it.
    RestoreWin32ConsoleCodePage();
    ::TerminateProcess(::GetCurrentProcess(), 1);
  }
  InterruptRoutine routine = gInterruptRoutine.load();
  if (!routine) return false;
  // A routine that asks for the end at once (its own question waits for an
  // answer) gets it, as when a box of the platform's own waits.
  const InterruptCause cause =
      event == CTRL_CLOSE_EVENT ? InterruptCause::kHangup : InterruptCause::kUser;
  if (!routine(cause)) {
    RestoreWin32ConsoleCodePage();
    ::TerminateProcess(::GetCurrentProcess(), 1);
  }
  if (event == CTRL_CLOSE_EVENT) ::Sleep(kCloseGraceMilliseconds);
  return true;
}

Win32Platform::~Win32Platform() {
  ReleasePin(nullptr);
  RemoveLibraryFolder();
}

bool Win32Platform::CreateThread(ThreadRoutine routine, void* parameter,
                                 std::uint32_t stackCommit) {
  ThreadStart* start = new (std::nothrow) ThreadStart{routine, parameter};
  if (!start) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // Without STACK_SIZE_PARAM_IS_A_RESERVATION the size is the initial commit,
  // and the reserve is the executable's default.
  HANDLE thread = ::CreateThread(nullptr, stackCommit, RunThread, start, 0, nullptr);
  if (!thread) {
    DWORD error = ::GetLastError();
    delete start;
    ::SetLastError(error);
    return false;
  }
  ::CloseHandle(thread);
  return true;
}

void Win32Platform::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

LibraryHandle Win32Platform::OpenLibrary(const char* path) {
  const std::wstring wide = WideFromUtf8(path);
  wchar_t full[MAX_PATH * 4];
  DWORD length = ::GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr);
  bool pinned = false;
  std::wstring file;
  if (length > 0 && length < MAX_PATH * 4) {
    // The file written for that name, which lies in a folder of the run's
    // own where the name's folder would not take it.
    file = LibraryFileFor(full);
    std::lock_guard<std::mutex> hold(pinLock_);
    pinned = IsValidHandle(pinned_) && ::lstrcmpiW(pinnedPath_.c_str(), file.c_str()) == 0;
  }
  HMODULE module = ::LoadLibraryW(pinned ? file.c_str() : wide.c_str());
  DWORD error = ::GetLastError();
  if (pinned) ReleasePin(file.c_str());
  ::SetLastError(error);
  return module;
}

void* Win32Platform::LibraryEntry(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void Win32Platform::CloseLibrary(LibraryHandle library) {
  if (library) ::FreeLibrary(static_cast<HMODULE>(library));
}

bool Win32Platform::FindResourceBytes(int id, const char* type, const void** data,
                                      std::size_t* size) {
  const std::wstring wideType = WideFromUtf8(type);
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), wideType.c_str());
  if (!found) return false;
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  DWORD length = ::SizeofResource(nullptr, found);
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (!bytes) return false;
  *data = bytes;
  *size = length;
  return true;
}

std::uint32_t Win32Platform::GetCurrentDirectory(std::uint32_t size, char* buffer) {
  // A buffer that is too small yields the size it would need: asked once
  // for that, then for the text.
  const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return 0;
  std::wstring wide(needed, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(needed, &wide[0]);
  if (length == 0 || length >= needed) {
    if (length != 0) ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const std::string text = Utf8FromWide(wide.c_str(), static_cast<long>(length));
  if (!CopyUtf8(text, buffer, size)) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<std::uint32_t>(text.size());
}

void Win32Platform::WatchInterrupts(InterruptRoutine routine) {
  gInterruptRoutine.store(routine);
  // One handler for the process; a later call only changes the routine.
  if (!gHandlerInstalled.exchange(true)) ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void Win32Platform::ExitProcess(int code) {
  std::fflush(nullptr);
  _fcloseall();
  RemoveLibraryFolder();
  RestoreWin32ConsoleCodePage();
  ::ExitProcess(static_cast<UINT>(code));
}

void Win32Platform::WriteStdout(const char* text) {
  WriteStream(stdout, STD_OUTPUT_HANDLE, text);
}

void Win32Platform::WriteStderr(const char* text) {
  WriteStream(stderr, STD_ERROR_HANDLE, text);
}

const char* Win32Platform::DefaultLogPath() { return "c:\\brevilon.debug.log"; }

const char* Win32Platform::GetEnvironment(const char* name) { return std::getenv(name); }

}  // namespace bv
