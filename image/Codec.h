// The compression library's entry points that the image layout codes its
// blocks with. The caller that loaded the library (or linked it in) fills
// one and hands it to every save, restore, check and read-back; nothing in
// image/ looks the library up itself.
#pragma once

#include <functional>

#include "core/CloneState.h"

namespace bv {

struct Codec {
  Bz2CompressFn compress = nullptr;      // one block into one bzip2 stream
  Bz2DecompressFn decompress = nullptr;  // one stream back, in one call
  // The stream decoder, which tells where a stream ended: a block is sound
  // only when its stream ends at its last stored byte.
  Bz2DecompressInitFn decompressInit = nullptr;
  Bz2DecompressStepFn decompressStep = nullptr;
  Bz2DecompressEndFn decompressEnd = nullptr;

  // Whether every entry point is there: a job would call through a null
  // pointer otherwise.
  bool Complete() const {
    return compress && decompress && decompressInit && decompressStep && decompressEnd;
  }

  // The entry points that `entry` finds under the library's own names
  // (BZ2_bzBuffToBuffCompress, ...); null where it finds none.
  static Codec Find(const std::function<void*(const char* name)>& entry) {
    Codec c;
    c.compress = reinterpret_cast<Bz2CompressFn>(entry("BZ2_bzBuffToBuffCompress"));
    c.decompress = reinterpret_cast<Bz2DecompressFn>(entry("BZ2_bzBuffToBuffDecompress"));
    c.decompressInit = reinterpret_cast<Bz2DecompressInitFn>(entry("BZ2_bzDecompressInit"));
    c.decompressStep = reinterpret_cast<Bz2DecompressStepFn>(entry("BZ2_bzDecompress"));
    c.decompressEnd = reinterpret_cast<Bz2DecompressEndFn>(entry("BZ2_bzDecompressEnd"));
    return c;
  }
};

}  // namespace bv
