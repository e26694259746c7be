#include "core/Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/Platform.h"

namespace bv {

namespace {
std::atomic<bool> gTraceShown{true};
std::atomic<bool> gTraceToError{false};

void Write(const char* text) {
  if (gTraceToError.load())
    Os().WriteStderr(text);
  else
    Os().WriteStdout(text);
}
}  // namespace

void SetTraceShown(bool shown) { gTraceShown.store(shown); }
void SetTraceToStandardError(bool toError) { gTraceToError.store(toError); }

void Trace(const char* text) {
  if (gTraceShown.load()) Write(text);
}

void TraceF(const char* format, ...) {
  if (!gTraceShown.load()) return;
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Write(text);
}

}  // namespace bv
