// Threads, libraries, resources, the working directory, interrupts, the
// process end and the standard streams of the Win32 platform.
#include "platform/win32/Win32Api.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/win32/Win32Platform.h"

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

}  // namespace

bool Win32ConsoleControl(std::uint32_t event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return false;  // log-off and shut-down keep the system's handling
  }
  if (Win32QuestionPending()) {
    // Nothing has been started while a question waits. The asking thread
    // holds the console input (and the stream lock of its prompt), which an
    // orderly exit could wait for forever; the process ends here instead.
    ::TerminateProcess(::GetCurrentProcess(), 1);
  }
  InterruptRoutine routine = gInterruptRoutine.load();
  if (!routine) return false;
  // A routine that asks for the end at once (its own question waits for an
  // answer) gets it, as when a box of the platform's own waits.
  if (!routine()) ::TerminateProcess(::GetCurrentProcess(), 1);
  if (event == CTRL_CLOSE_EVENT) ::Sleep(kCloseGraceMilliseconds);
  return true;
}

Win32Platform::~Win32Platform() { ReleasePin(nullptr); }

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

LibraryHandle Win32Platform::LoadLibrary(const char* path) {
  char full[MAX_PATH * 4];
  DWORD length = ::GetFullPathNameA(path, sizeof full, full, nullptr);
  bool pinned = false;
  if (length > 0 && length < sizeof full) {
    std::lock_guard<std::mutex> hold(pinLock_);
    pinned = IsValidHandle(pinned_) && ::lstrcmpiA(pinnedPath_.c_str(), full) == 0;
  }
  HMODULE module = ::LoadLibraryA(pinned ? full : path);
  DWORD error = ::GetLastError();
  if (pinned) ReleasePin(full);
  ::SetLastError(error);
  return module;
}

void* Win32Platform::GetProcAddress(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void Win32Platform::FreeLibrary(LibraryHandle library) {
  if (library) ::FreeLibrary(static_cast<HMODULE>(library));
}

bool Win32Platform::FindResourceBytes(int id, const char* type, const void** data,
                                      std::size_t* size) {
  HRSRC found = ::FindResourceA(nullptr, MAKEINTRESOURCEA(id), type);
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
  DWORD length = ::GetCurrentDirectoryA(size, buffer);
  // A buffer that is too small yields the size it would need.
  if (length >= size) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return length;
}

void Win32Platform::WatchInterrupts(InterruptRoutine routine) {
  gInterruptRoutine.store(routine);
  // One handler for the process; a later call only changes the routine.
  if (!gHandlerInstalled.exchange(true)) ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void Win32Platform::ExitProcess(int code) {
  std::fflush(nullptr);
  _fcloseall();
  ::ExitProcess(static_cast<UINT>(code));
}

void Win32Platform::WriteStdout(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void Win32Platform::WriteStderr(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

const char* Win32Platform::DefaultLogPath() { return "c:\\brevilon.debug.log"; }

const char* Win32Platform::GetEnvironment(const char* name) { return std::getenv(name); }

}  // namespace bv
