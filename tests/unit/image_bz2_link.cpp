// The one test file that includes bzip2's header: on Windows it pulls in the
// system headers, whose macros would rename the platform layer's calls.
#include <bzlib.h>

namespace bv {
namespace imagetest {

void* RealBz2Compress() { return reinterpret_cast<void*>(&BZ2_bzBuffToBuffCompress); }
void* RealBz2Decompress() { return reinterpret_cast<void*>(&BZ2_bzBuffToBuffDecompress); }

}  // namespace imagetest
}  // namespace bv
