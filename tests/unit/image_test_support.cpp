/*
 * Supplies the image tests with a working bzip2, reproducible data, whole save or restore runs and
 * ways to take their results apart. MakeImage builds a scene of its own, runs a save through
 * RunCloneImage and hands back the bytes, which ParseBlocks can then split into records and data.
 * Runs depend on the shared state and the installed platform, so a scene must exist and the
 * library be installed before an engine is built.
 */
#include "tests/unit/image_test_support.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/CloneState.h"
#include "control/Physical_Drive_Clone.h"
#include "frontend/PlatformPrompts.h"
#include "core/DebugLog.h"
#include "tests/unit/log_test_support.h"
#include "tests/unit/image_scene.h"
#include "tests/unit/scoped_scripted_platform.h"

namespace bv {
namespace imagetest {

// The export table is keyed by the very text put in libraryPath; the two must stay equal for a
// lookup by that path to find it.
void InstallRealBzip2(ScriptedPlatform& os) {
  std::snprintf(State().libraryPath, sizeof State().libraryPath, "C:\\work\\bv.dll");
  os.libraries[State().libraryPath] = {{"BZ2_bzBuffToBuffCompress", RealBz2Compress()},
                                       {"BZ2_bzBuffToBuffDecompress", RealBz2Decompress()},
                                       {"BZ2_bzDecompressInit", RealBz2DecompressInit()},
                                       {"BZ2_bzDecompress", RealBz2DecompressStep()},
                                       {"BZ2_bzDecompressEnd", RealBz2DecompressEnd()}};
}

Result<PartitionInformation> PartitionOf(std::int64_t length) {
  PartitionInformation p{};
  p.PartitionLength = length;
  return Result<PartitionInformation>::Of(p);
}

// Built on the first call and shared by later ones. A name outside the five resolves to null.
const Codec& RealCodec() {
  static const Codec codec = Codec::Find([](const char* name) -> void* {
    const std::string n = name;
    if (n == "BZ2_bzBuffToBuffCompress") return RealBz2Compress();
    if (n == "BZ2_bzBuffToBuffDecompress") return RealBz2Decompress();
    if (n == "BZ2_bzDecompressInit") return RealBz2DecompressInit();
    if (n == "BZ2_bzDecompress") return RealBz2DecompressStep();
    if (n == "BZ2_bzDecompressEnd") return RealBz2DecompressEnd();
    return nullptr;
  });
  return codec;
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  // The multiplication wraps modulo 2^32. Adding 1 keeps seed 0 from starting at state 0, which
  // the shifts below could never leave: seed 0 starts at 1 and steps to 270369, whose top byte
  // gives a first value of 0.
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v[i] = static_cast<std::uint8_t>(x >> 24);
  }
  return v;
}

std::vector<std::uint8_t> CompressibleBytes(std::size_t n) {
  static const char kText[] =
      "Brevilon copies disks sector by sector. Line %06zu of a text file.\n";
  std::vector<std::uint8_t> v;
  // The last line starts below n and adds fewer than 128 bytes, so the vector does not reallocate.
  // Each line has 68 bytes up to a million lines: for n = 100 two lines make 136, cut back to 100.
  v.reserve(n + 128);
  char line[128];
  for (std::size_t i = 0; v.size() < n; ++i) {
    int len = std::snprintf(line, sizeof line, kText, i);
    v.insert(v.end(), line, line + len);
  }
  v.resize(n);
  return v;
}

// An image shorter than the header gives no blocks and is incomplete; a header alone gives no
// blocks and is complete.
std::vector<ParsedBlock> ParseBlocks(const std::vector<std::uint8_t>& image, bool* complete) {
  std::vector<ParsedBlock> blocks;
  std::size_t at = kImageHeaderSize;
  bool whole = image.size() >= kImageHeaderSize;
  while (whole && at < image.size()) {
    if (image.size() - at < kBlockRecordSize) {
      whole = false;
      break;
    }
    ParsedBlock b{ReadBlockRecord(image.data() + at), at + kBlockRecordSize};
    at = b.dataOffset + static_cast<std::size_t>(b.record.storedSize);
    // The cut block is still listed, so callers must look at *complete before using its data. With
    // data at 500 and a storedSize of 300 the next record is due at 800; an image of 700 bytes
    // ends the walk here.
    if (at > image.size()) whole = false;
    blocks.push_back(b);
  }
  if (complete) *complete = whole;
  return blocks;
}

bool EndsWithStoppedSaveMark(const std::vector<std::uint8_t>& image,
                             std::vector<std::uint8_t>* blocks) {
  // Room for the header is required too, so header bytes are not taken for the mark. On false,
  // *blocks is left as it was.
  if (image.size() < kImageHeaderSize + kStoppedSaveMarkSize) return false;
  const std::size_t at = image.size() - kStoppedSaveMarkSize;
  if (!IsStoppedSaveMark(image.data() + at, kStoppedSaveMarkSize)) return false;
  if (blocks) blocks->assign(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

std::vector<std::string> LogLines() { return LoggedTexts(); }

int CountLines(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& l : lines) n += l == text;
  return n;
}

int CountLinesStarting(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  // A line shorter than the prefix compares unequal, and an empty prefix matches every line.
  for (const std::string& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
  return n;
}

ImageRun RunCloneImage(int device, const std::string& imagePath, bool fromFile, int mode) {
  PlatformPrompts prompts;
  Physical_Drive_Clone engine(prompts);
  const JobOutcome outcome =
      engine.CloneImage(static_cast<std::int8_t>(device), imagePath.c_str(), fromFile,
                        (mode & 3) != 0 ? ImageLayout::kBlocks : ImageLayout::kRaw);
  ImageRun run;
  run.result = outcome.result;
  run.failure = outcome.cause;
  run.declined = outcome.declined;
  return run;
}

// Returns an empty vector when the save does not end in CLONE_OK, so callers should check for
// that.
std::vector<std::uint8_t> MakeImage(const std::vector<std::uint8_t>& data, int mode) {
  // The nested platform resets the shared state; keep the caller's.
  const UiLanguage language = State().language.load();
  std::string libraryPath = State().libraryPath;
  std::vector<std::uint8_t> image;
  {
    ImageScene scene;
    scene.storage().AddDevice("\\\\.\\E:", data);
    if (RunCloneImage('E', "C:\\make.bvf", false, mode).result == CLONE_OK)
      image = scene.storage().Contents("C:\\make.bvf");
  }
  // Must come after the inner block, since the scene's destructor resets the state once more. Only
  // the language and the library path are brought back.
  State().language = language;
  std::snprintf(State().libraryPath, sizeof State().libraryPath, "%s", libraryPath.c_str());
  return image;
}

std::vector<std::uint32_t> TracedReadSizes(const std::string& out) {
  // The leading newline ties the match to the start of a line, so the text at the very beginning
  // of the trace is not counted. Parsing stops at the first character after the digits.
  static const std::string kLine = "\nsetting new clone readsize ";
  std::vector<std::uint32_t> sizes;
  for (std::size_t at = out.find(kLine); at != std::string::npos;
       at = out.find(kLine, at + 1))
    sizes.push_back(static_cast<std::uint32_t>(std::stoul(out.substr(at + kLine.size()))));
  return sizes;
}

}  // namespace imagetest
}  // namespace bv
