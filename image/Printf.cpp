#include "image/Printf.h"

#include <cstdio>

namespace bv {

std::string VPrintf(const char* format, va_list args) {
  std::string text(256, '\0');
  for (;;) {
    va_list attempt;
    va_copy(attempt, args);
    const int n = std::vsnprintf(&text[0], text.size(), format, attempt);
    va_end(attempt);
    // A runtime that says only that it did not fit (-1) gets more room.
    if (n >= 0 && static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(n >= 0 ? static_cast<std::size_t>(n) + 1 : 2 * text.size());
  }
}

std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VPrintf(format, args);
  va_end(args);
  return text;
}

}  // namespace bv
