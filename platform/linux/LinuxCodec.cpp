// The system's libbz2, linked into the program: its entry points by name, as
// the engine would look them up in a library file it loaded.
#include <bzlib.h>

#include <cstring>

#include "platform/NativePlatform.h"

namespace bv {

void* LinkedCodecEntry(const char* name) {
  struct Entry {
    const char* name;
    void* address;
  };
  static const Entry entries[] = {
      {"BZ2_bzBuffToBuffCompress", reinterpret_cast<void*>(&BZ2_bzBuffToBuffCompress)},
      {"BZ2_bzBuffToBuffDecompress", reinterpret_cast<void*>(&BZ2_bzBuffToBuffDecompress)},
      {"BZ2_bzDecompressInit", reinterpret_cast<void*>(&BZ2_bzDecompressInit)},
      {"BZ2_bzDecompress", reinterpret_cast<void*>(&BZ2_bzDecompress)},
      {"BZ2_bzDecompressEnd", reinterpret_cast<void*>(&BZ2_bzDecompressEnd)},
  };
  if (!name) return nullptr;
  for (const Entry& e : entries)
    if (std::strcmp(e.name, name) == 0) return e.address;
  return nullptr;
}

}  // namespace bv
