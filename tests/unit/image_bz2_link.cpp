// The one test file that includes bzip2's header: on Windows it pulls in the
// system headers, whose macros would rename the platform layer's calls.
#include <bzlib.h>

#include <cstddef>

#include "core/CloneState.h"

namespace bv {
namespace imagetest {

// The engine's copy of the stream record must be bzip2's, byte for byte.
static_assert(sizeof(Bz2Stream) == sizeof(bz_stream), "bz_stream's size");
static_assert(offsetof(Bz2Stream, avail_in) == offsetof(bz_stream, avail_in), "avail_in");
static_assert(offsetof(Bz2Stream, next_out) == offsetof(bz_stream, next_out), "next_out");
static_assert(offsetof(Bz2Stream, avail_out) == offsetof(bz_stream, avail_out), "avail_out");
static_assert(offsetof(Bz2Stream, state) == offsetof(bz_stream, state), "state");
static_assert(offsetof(Bz2Stream, bzalloc) == offsetof(bz_stream, bzalloc), "bzalloc");
static_assert(offsetof(Bz2Stream, opaque) == offsetof(bz_stream, opaque), "opaque");

void* RealBz2Compress() { return reinterpret_cast<void*>(&BZ2_bzBuffToBuffCompress); }
void* RealBz2Decompress() { return reinterpret_cast<void*>(&BZ2_bzBuffToBuffDecompress); }
void* RealBz2DecompressInit() { return reinterpret_cast<void*>(&BZ2_bzDecompressInit); }
void* RealBz2DecompressStep() { return reinterpret_cast<void*>(&BZ2_bzDecompress); }
void* RealBz2DecompressEnd() { return reinterpret_cast<void*>(&BZ2_bzDecompressEnd); }

}  // namespace imagetest
}  // namespace bv
