/*
 * Copies a string byte by byte, swapping control characters for visible escapes so that the result
 * stays on one line.
 */
#include "core/ShownText.h"

#include <cstdio>

namespace bv {

namespace {

void AppendHex(std::string* out, unsigned char c) {
  // Backslash, x, two digits and the closing null fill the five bytes exactly; an unsigned c keeps
  // 0x9B at two digits.
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
  *out += escaped;
}

}  // namespace

std::string EscapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      AppendHex(&out, c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // Some terminals take these as controls as well (U+009B as the start
      // of an escape sequence).
      AppendHex(&out, c);
      // The ++i consumes the second byte, which the next pass would otherwise copy raw.
      AppendHex(&out, static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace bv
