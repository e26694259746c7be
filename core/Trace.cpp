#include "core/Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/Platform.h"

namespace bv {

namespace {
std::atomic<bool> gTraceShown{true};
}  // namespace

void SetTraceShown(bool shown) { gTraceShown.store(shown); }

void Trace(const char* text) {
  if (gTraceShown.load()) Os().WriteStdout(text);
}

void TraceF(const char* format, ...) {
  if (!gTraceShown.load()) return;
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Os().WriteStdout(text);
}

}  // namespace bv
