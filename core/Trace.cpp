#include "core/Trace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/Platform.h"

namespace bv {

void Trace(const char* text) { Os().WriteStdout(text); }

void TraceF(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Os().WriteStdout(text);
}

}  // namespace bv
