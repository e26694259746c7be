// Helpers of the image tests: the real bzip2 behind the scripted library, test
// data, an image parser and the debug log's lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/CloneResult.h"
#include "image/ImageFormat.h"
#include "platform/memory/MemoryStorage.h"
#include "platform/scripted/ScriptedPlatform.h"

namespace bv {
namespace imagetest {

// The addresses of the real BZ2_bzBuffToBuffCompress / ...Decompress and of
// the stream decoder's BZ2_bzDecompressInit / BZ2_bzDecompress /
// BZ2_bzDecompressEnd.
void* RealBz2Compress();
void* RealBz2Decompress();
void* RealBz2DecompressInit();
void* RealBz2DecompressStep();
void* RealBz2DecompressEnd();
// A partition record of `length` bytes, as a device's query answers it.
Result<PartitionInformation> PartitionOf(std::int64_t length);
// What a device answers that keeps no geometry or partition record.
template <class T>
Result<T> NoRecord() {
  return Result<T>::Failed(MemoryError(ErrorKind::kUnsupported));
}

// The real entry points as the codec a job is handed.
const Codec& RealCodec();

// Points State().libraryPath at a scripted library that exports the real
// bzip2 entry points, so that the engine's construction loads it.
void InstallRealBzip2(ScriptedPlatform& os);

// Reproducible incompressible bytes.
std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed);
// Text-like bytes that bzip2 shrinks a lot.
std::vector<std::uint8_t> CompressibleBytes(std::size_t n);

struct ParsedBlock {
  ImageBlockRecord record;
  std::size_t dataOffset;  // where the block's data start in the file
};
// The blocks of a block-layout image; *complete is false when the file ends
// inside a block.
std::vector<ParsedBlock> ParseBlocks(const std::vector<std::uint8_t>& image, bool* complete);

// Whether `image` ends with the mark of a stopped save; then *blocks (if
// given) is the image without it.
bool EndsWithStoppedSaveMark(const std::vector<std::uint8_t>& image,
                             std::vector<std::uint8_t>* blocks = nullptr);

// The texts of the debug log's lines so far (time stamps dropped). Closes the
// log stream, so the next line starts a new file.
std::vector<std::string> LogLines();
int CountLines(const std::vector<std::string>& lines, const std::string& text);
// Lines that start with `prefix`.
int CountLinesStarting(const std::vector<std::string>& lines, const std::string& prefix);

// One CloneImage call on a fresh engine whose questions go to the scripted
// platform's boxes; mode 0 or 4 saves the raw layout, any other the blocks.
struct ImageRun {
  CloneResult result;
  std::string failure;
  bool declined = false;
};
ImageRun RunCloneImage(int device, const std::string& imagePath, bool fromFile, int mode);

// The image that a save of `data` (a volume E: of that size in the storage)
// writes, made on a platform of its own so that the caller's record stays
// clean.
std::vector<std::uint8_t> MakeImage(const std::vector<std::uint8_t>& data, int mode = 1);

// The read sizes of the trace's "setting new clone readsize" lines, in order.
std::vector<std::uint32_t> TracedReadSizes(const std::string& out);

}  // namespace imagetest
}  // namespace bv
