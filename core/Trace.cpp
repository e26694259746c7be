#include "core/Trace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/Platform.h"

namespace bv {

namespace {
void Write(const TraceOutput& out, const char* text) {
  if (out.toError)
    Os().WriteStderr(text);
  else
    Os().WriteStdout(text);
}
}  // namespace

void Trace(const TraceOutput& out, const char* text) {
  if (out.shown) Write(out, text);
}

void TraceF(const TraceOutput& out, const char* format, ...) {
  if (!out.shown) return;
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Write(out, text);
}

}  // namespace bv
