#include "inventory/FieldSplit.h"

#include <cstring>
#include <new>

#include "core/CloneState.h"

namespace bv {

bool AllocateFieldBuffers() {
  CloneState& s = State();
  if (!s.fieldBuffers) {
    s.fieldBuffers = new (std::nothrow) char[kFieldBufferCount][kFieldBufferSize];
    if (!s.fieldBuffers) return false;
  }
  for (int i = 0; i < kFieldBufferCount; ++i) s.fieldBuffers[i][0] = '\0';
  return true;
}

int SplitFields(const char* text, const char* separators, char (*buffers)[1024]) {
  if (!text || !*text || !buffers) return 0;
  const char* seps = separators ? separators : "";
  // The text is only read; each field is copied straight out of it, which
  // leaves the caller's text as it was.
  int n = 0;
  const char* p = text;
  while (n < kFieldBufferCount) {
    p += std::strspn(p, seps);
    if (!*p) break;
    std::size_t len = std::strcspn(p, seps);
    std::size_t keep = len < kFieldBufferSize - 1 ? len : kFieldBufferSize - 1;
    std::memcpy(buffers[n], p, keep);
    buffers[n][keep] = '\0';
    ++n;
    p += len;
  }
  return n;
}

}  // namespace bv
