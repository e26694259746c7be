// The types of the bzip2 library's entry points that image blocks are
// encoded and decoded with (image/Codec.h holds one set of them).
#pragma once

namespace bv {

// bzip2 entry points, as the library exports them. The Windows library is
// built with the stdcall convention of its Windows headers.
#if defined(_WIN32) && !defined(_WIN64)
#define BV_BZ_CALL __stdcall
#else
#define BV_BZ_CALL
#endif
using Bz2CompressFn = int(BV_BZ_CALL*)(char* dest, unsigned int* destLen, char* source,
                                       unsigned int sourceLen, int blockSize100k, int verbosity,
                                       int workFactor);
using Bz2DecompressFn = int(BV_BZ_CALL*)(char* dest, unsigned int* destLen, char* source,
                                         unsigned int sourceLen, int small, int verbosity);

// The library's stream decoder. Unlike the one-call decoder it tells where a
// stream ended, so that a block whose data go on after its stream (a second
// stream, or bytes of anything else) is found out instead of read as sound.
// The record is bzip2's bz_stream, field for field: its layout is part of
// the library's interface, the same on both platforms (a test compares it
// with bzlib.h's).
struct Bz2Stream {
  char* next_in;
  unsigned int avail_in;
  unsigned int total_in_lo32;
  unsigned int total_in_hi32;
  char* next_out;
  unsigned int avail_out;
  unsigned int total_out_lo32;
  unsigned int total_out_hi32;
  void* state;
  void* (*bzalloc)(void* opaque, int items, int size);
  void (*bzfree)(void* opaque, void* address);
  void* opaque;
};
using Bz2DecompressInitFn = int(BV_BZ_CALL*)(Bz2Stream* stream, int verbosity, int small);
using Bz2DecompressStepFn = int(BV_BZ_CALL*)(Bz2Stream* stream);
using Bz2DecompressEndFn = int(BV_BZ_CALL*)(Bz2Stream* stream);

}  // namespace bv
