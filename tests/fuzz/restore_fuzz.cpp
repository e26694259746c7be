// libFuzzer target: arbitrary bytes as an image file, restored onto a disk
// in the scripted platform's storage with the real bzip2. Whatever the file holds, the restore
// must stay inside its buffers (AddressSanitizer watches), end, and close
// every handle.
#include <bzlib.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "control/Physical_Drive_Clone.h"
#include "core/CloneState.h"
#include "frontend/PlatformPrompts.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "tests/unit/scoped_scripted_platform.h"

namespace {
const char kImage[] = "C:\\fuzz.bvf";
constexpr std::uint64_t kDiskBytes = 3u << 20;  // room for a few full blocks
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bv;
  ScopedScriptedPlatform os;
  os->logPath = "/dev/null";
  std::snprintf(State().libraryPath, sizeof State().libraryPath, "bv.dll");
  os->libraries["bv.dll"] = {
      {"BZ2_bzBuffToBuffCompress", reinterpret_cast<void*>(&BZ2_bzBuffToBuffCompress)},
      {"BZ2_bzBuffToBuffDecompress", reinterpret_cast<void*>(&BZ2_bzBuffToBuffDecompress)},
      {"BZ2_bzDecompressInit", reinterpret_cast<void*>(&BZ2_bzDecompressInit)},
      {"BZ2_bzDecompress", reinterpret_cast<void*>(&BZ2_bzDecompress)},
      {"BZ2_bzDecompressEnd", reinterpret_cast<void*>(&BZ2_bzDecompressEnd)}};
  os->defaultAnswer = kIdYes;
  MemoryEntry& disk = os->memory().AddDevice("\\\\.\\PhysicalDrive1", kDiskBytes);
  os->memory().AddFile(kImage, std::vector<std::uint8_t>(data, data + size));
  PlatformPrompts prompts;
  Physical_Drive_Clone engine(prompts);
  // Nothing below the front end ends the process; an end asked of the
  // scripted platform would escape from here and abort the run as a crash.
  const int result = engine.CloneImage(1, kImage, true).result;
  // Restored, failed, no image, or an image too large for the disk.
  const bool known = result == 0 || result == 1 || result == -4 || result == -5;
  if (!known || os->memory().OpenHandles() != 0 || disk.data.size() != kDiskBytes) __builtin_trap();
  return 0;
}
