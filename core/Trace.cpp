/*
 * Sends trace text to the chosen stream through the platform and remembers, in state shared by the
 * whole process, whether the last non-empty text left its line open and where it went.
 */
#include "core/Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/Platform.h"

namespace bv {

namespace {
// Whether the last trace text ended inside a line.
std::atomic<bool> gLineOpen{false};
// Whether that text went to standard error.
std::atomic<bool> gOnStderr{false};

void Write(const TraceOutput& out, const char* text) {
  const std::size_t n = std::strlen(text);
  // Empty text keeps both flags as they were; text[n - 1] needs one character at least.
  if (n) {
    gOnStderr.store(out.toError);
    gLineOpen.store(text[n - 1] != '\n');
  }
  if (out.toError)
    Os().WriteStderr(text);
  else
    Os().WriteStdout(text);
}
}  // namespace

bool TraceLineOpen() { return gLineOpen.load(); }

bool TraceLineOpenOnStderr() { return gOnStderr.load() && gLineOpen.load(); }

void Trace(const TraceOutput& out, const char* text) {
  if (out.shown) Write(out, text);
}

void TraceF(const TraceOutput& out, const char* format, ...) {
  if (!out.shown) return;
  char text[4096];
  va_list args;
  va_start(args, format);
  // A cut text loses its final line break, so its line then counts as open.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Write(out, text);
}

}  // namespace bv
