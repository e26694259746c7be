/*
 * Wraps POSIX and dynamic loader calls behind the port's kernel-style functions, most of which
 * report failure through their return value. Writing and loading a library are tied together by a
 * mutex-guarded map from path to open descriptor: the writer leaves an entry once the bytes are
 * synced, and the loader looks the path up there first, so a write has to come before the load
 * that relies on it. The other functions keep no state between calls.
 */
#include "platform/linux/LinuxKernel.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "resources/EmbeddedResources.h"

namespace bv {

namespace {

constexpr std::size_t kThreadStack = 16u * 1024u * 1024u;

// Heap-allocated because the creating call may return before the new thread reads it; the thread
// owns it once pthread_create succeeds.
struct ThreadStart {
  ThreadRoutine routine;
  void* parameter;
};

void* ThreadMain(void* p) {
  ThreadStart start = *static_cast<ThreadStart*>(p);
  // Freed before the routine runs, so nothing leaks if the routine ends the thread or the process
  // itself.
  delete static_cast<ThreadStart*>(p);
  start.routine(start.parameter);
  return nullptr;
}

// Library files written by LinuxWriteLibraryFile: path -> the descriptor
// that pins the bytes written.
std::mutex gLibrariesLock;
// Keyed by the path exactly as spelled: another spelling of the same file finds no entry.
std::map<std::string, int> gWrittenLibraries;

}  // namespace

bool LinuxCreateThread(ThreadRoutine routine, void* parameter) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kThreadStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* start = new ThreadStart{routine, parameter};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, ThreadMain, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread started, so ownership never passed on.
    delete start;
    return false;
  }
  return true;
}

void LinuxSleep(std::uint32_t milliseconds) {
  // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps tv_nsec below the one billion
  // nanosleep accepts.
  timespec want{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  timespec left{};
  while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

bool LinuxWriteLibraryFile(const char* path, const void* data, std::size_t size) {
  if (!path || !*path || (size && !data)) return false;
  // unlink never follows a link: a planted symlink goes, its target stays.
  // Another run starting in the same directory may make its own file
  // between the unlink and the create; each run keeps the bytes it wrote
  // (see below), so the newest entry may stand and this run tries again.
  int fd = -1;
  for (int attempt = 0; attempt < 50 && fd < 0; ++attempt) {
    if (unlink(path) != 0 && errno != ENOENT) return false;
    fd = ::open(path, O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0700);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return false;
  // Exactly owner-only, whatever the umask.
  fchmod(fd, 0700);
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t written = 0;
  while (written < size) {
    ssize_t r = ::write(fd, p + written, size - written);
    if (r > 0) {
      written += static_cast<std::size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      // A write that returns 0 sets no errno, so one is supplied here.
      if (r == 0) errno = ENOSPC;
      break;
    }
  }
  if (written < size || fsync(fd) != 0) {
    ::close(fd);
    unlink(path);
    return false;
  }
  std::lock_guard<std::mutex> guard(gLibrariesLock);
  auto it = gWrittenLibraries.find(path);
  if (it != gWrittenLibraries.end()) {
    ::close(it->second);
    // A second write to the same path replaces the pinned descriptor; the old one is closed first,
    // or it would leak.
    it->second = fd;
  } else {
    gWrittenLibraries.emplace(path, fd);
  }
  return true;
}

LibraryHandle LinuxLoadLibrary(const char* path) {
  if (!path || !*path) return nullptr;
  std::string target = path;
  {
    std::lock_guard<std::mutex> guard(gLibrariesLock);
    auto it = gWrittenLibraries.find(path);
    // Opening this link reaches the pinned inode itself, even after its name was unlinked.
    if (it != gWrittenLibraries.end()) target = "/proc/self/fd/" + std::to_string(it->second);
  }
  return dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* LinuxGetProcAddress(LibraryHandle library, const char* name) {
  if (!library || !name) return nullptr;
  // Clears any older error, so a later dlerror() speaks of this lookup.
  dlerror();
  return dlsym(library, name);
}

void LinuxFreeLibrary(LibraryHandle library) {
  if (library) dlclose(library);
}

bool LinuxFindResourceBytes(int id, const char* type, const void** data, std::size_t* size) {
  for (std::size_t i = 0; i < kEmbeddedResourceCount; ++i) {
    const EmbeddedResource& r = kEmbeddedResources[i];
    // A null type matches nothing, and on a miss the outputs stay untouched.
    if (r.id == id && type && std::strcmp(r.type, type) == 0) {
      *data = r.data;
      *size = r.size;
      return true;
    }
  }
  return false;
}

std::uint32_t LinuxGetCurrentDirectory(std::uint32_t size, char* buffer) {
  std::string cwd;
  char stackBuffer[4096];
  if (!getcwd(stackBuffer, sizeof stackBuffer)) return 0;
  cwd = stackBuffer;
  // For "/tmp", a size of 4 copies nothing and returns 5; a size of 5 copies all five bytes and
  // returns 4.
  if (!buffer || size < cwd.size() + 1) return static_cast<std::uint32_t>(cwd.size() + 1);
  std::memcpy(buffer, cwd.c_str(), cwd.size() + 1);
  return static_cast<std::uint32_t>(cwd.size());
}

void LinuxExitProcess(int code) {
  // _exit skips stdio's own flushing, so buffered output would be lost without this.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace bv
