// Kernel services of the Linux platform: threads, sleeping, library loading,
// the program's own resources, the working directory, the process end, the
// standard streams and the environment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"

namespace bv {

// Starts `routine(parameter)` on a detached thread with a 16 MiB stack (the
// commit size is not used). False when the thread cannot start.
bool LinuxCreateThread(ThreadRoutine routine, void* parameter);
// Sleeps at least `milliseconds`, resuming after signals.
void LinuxSleep(std::uint32_t milliseconds);

// Writes a library file the safe way: an existing entry at `path` is
// removed without following it (a link is removed itself), the file is
// created anew for its owner only (O_EXCL | O_NOFOLLOW, mode 0700), every
// byte is written and synced, and its descriptor stays open. False when
// any step fails; a half-written file is removed.
bool LinuxWriteLibraryFile(const char* path, const void* data, std::size_t size);
// dlopen(RTLD_NOW | RTLD_LOCAL). A path that LinuxWriteLibraryFile wrote is
// loaded through the descriptor it kept, so exactly the bytes written are
// loaded even if the name was replaced since. Null when it fails.
LibraryHandle LinuxLoadLibrary(const char* path);
// dlsym; null when missing.
void* LinuxGetProcAddress(LibraryHandle library, const char* name);
void LinuxFreeLibrary(LibraryHandle library);

// The resource `id` of `type` among the bytes built into the program.
bool LinuxFindResourceBytes(int id, const char* type, const void** data, std::size_t* size);

// GetCurrentDirectoryA: the length copied without its NUL, or, when `size`
// is too small, the size needed with the NUL; 0 on failure.
std::uint32_t LinuxGetCurrentDirectory(std::uint32_t size, char* buffer);

// Flushes every stdio stream and ends the process with `code` at once (no
// static destructors run while other threads still work).
[[noreturn]] void LinuxExitProcess(int code);

}  // namespace bv
