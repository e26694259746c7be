#include "platform/win32/Win32Overlapped.h"

namespace bv {

namespace {

// An OVERLAPPED at `offset` with a manual-reset event of its own, closed
// with it.
class Request {
 public:
  explicit Request(std::uint64_t offset) {
    ZeroMemory(&o_, sizeof o_);
    o_.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    o_.OffsetHigh = static_cast<DWORD>(offset >> 32);
    o_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Request() {
    if (o_.hEvent) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(o_.hEvent);
      ::SetLastError(error);
    }
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  bool ready() const { return o_.hEvent != nullptr; }
  OVERLAPPED* get() { return &o_; }

  // What a call that returned `started` moved, waiting for it where it is
  // still pending.
  BOOL Finish(HANDLE h, BOOL started, DWORD* count) {
    if (started) return TRUE;  // done at once: *count is the call's own
    if (::GetLastError() != ERROR_IO_PENDING) return FALSE;
    *count = 0;
    return ::GetOverlappedResult(h, &o_, count, TRUE);
  }

 private:
  OVERLAPPED o_;
};

}  // namespace

BOOL Win32DeviceControl(HANDLE h, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                        DWORD* returned) {
  DWORD count = 0;
  Request request(0);
  if (!request.ready()) {
    if (returned) *returned = 0;
    return FALSE;  // CreateEventW's own error
  }
  BOOL ok = ::DeviceIoControl(h, code, in, inSize, out, outSize, &count, request.get());
  ok = request.Finish(h, ok, &count);
  if (returned) *returned = count;
  return ok;
}

BOOL Win32TransferAt(HANDLE h, void* buffer, DWORD size, DWORD* transferred, std::uint64_t offset,
                     bool write) {
  DWORD count = 0;
  Request request(offset);
  if (!request.ready()) {
    *transferred = 0;
    return FALSE;
  }
  BOOL ok = write ? ::WriteFile(h, buffer, size, &count, request.get())
                  : ::ReadFile(h, buffer, size, &count, request.get());
  ok = request.Finish(h, ok, &count);
  *transferred = count;
  return ok;
}

}  // namespace bv
