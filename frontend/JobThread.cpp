/*
 * Runs a callable on a thread with a stack size chosen here, on Windows or pthreads, and joins it
 * before its record is freed. RunJobOnItsThread uses this to run a job while the caller waits,
 * then passes on the job's result.
 */
#include "frontend/JobThread.h"

#include <utility>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "core/DebugLog.h"

namespace bv {

namespace {

#if defined(_WIN32)
// The initial commit; the reserve is the executable's default (16 MiB).
constexpr SIZE_T kStackCommit = 65535;
#else
constexpr std::size_t kStack = 16u * 1024u * 1024u;
#endif

}  // namespace

// The new thread gets this record's address, so it lives on the heap and must stay there until the
// join.
struct OwnedThread::Handle {
  std::function<void()> body;
#if defined(_WIN32)
  HANDLE thread = nullptr;
  static DWORD WINAPI Main(LPVOID self) {
    static_cast<Handle*>(self)->body();
    return 0;
  }
#else
  pthread_t thread{};
  static void* Main(void* self) {
    static_cast<Handle*>(self)->body();
    return nullptr;
  }
#endif
};

OwnedThread::OwnedThread() = default;

OwnedThread::~OwnedThread() { Join(); }

bool OwnedThread::Start(std::function<void()> body) {
  // Replacing handle_ without joining would free the record a running thread still uses.
  Join();
  auto handle = std::make_unique<Handle>();
  handle->body = std::move(body);
#if defined(_WIN32)
  handle->thread = ::CreateThread(nullptr, kStackCommit, &Handle::Main, handle.get(), 0, nullptr);
  if (!handle->thread) return false;
#else
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kStack);
  const int rc = pthread_create(&handle->thread, &attr, &Handle::Main, handle.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
#endif
  // Stored only once the thread exists, so Join never waits for one that failed to start. The
  // record itself does not move.
  handle_ = std::move(handle);
  return true;
}

void OwnedThread::Join() {
  if (!handle_) return;
#if defined(_WIN32)
  ::WaitForSingleObject(handle_->thread, INFINITE);
  ::CloseHandle(handle_->thread);
#else
  pthread_join(handle_->thread, nullptr);
#endif
  // Makes a later Join, such as the destructor's, return at once.
  handle_.reset();
}

bool RunJobOnItsThread(Job& job, JobEnd* end) {
  JobEnd result;
  OwnedThread thread;
  if (!thread.Start([&] {
        DebugLog("Start Worker-Thread");
        result = job.Run();
      }))
    return false;
  // The body writes `result` by reference; it is read only after this join, so no lock is needed.
  thread.Join();
  *end = std::move(result);
  return true;
}

}  // namespace bv
