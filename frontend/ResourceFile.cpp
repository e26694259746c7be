/*
 * Copies the compression library from the program's resources into the working directory.
 * ExtractCompressionLibrary forms the target path in the shared State(), then WriteResourceFile
 * fetches the bytes and writes them through Os(); a failure in either step ends in the same
 * message and false.
 */
#include "frontend/ResourceFile.h"

#include <cstddef>
#include <cstdio>

#include "core/CloneState.h"
#include "platform/Platform.h"
#include "core/DebugLog.h"

namespace bv {

bool WriteResourceFile(int id, const char* type, const char* path) {
  const void* data = nullptr;
  std::size_t size = 0;
  if (!Os().FindResourceBytes(id, type, &data, &size) || !data) return false;
  return Os().WriteLibraryFile(path, data, size);
}

const char* StartErrorText(UiLanguage language) {
  return Pick(language, "Es wurde leider ein Fehler festgestellt. Das Programm kann nicht starten",
              "An Error was found. Sorry this program cannot start");
}

bool ExtractCompressionLibrary(Prompts& prompts) {
  CloneState& s = State();
  const std::uint32_t length = Os().GetCurrentDirectory(sizeof s.workingDirectory,
                                                        s.workingDirectory);
  // Zero or a length that does not fit means the buffer holds no usable directory, so it is
  // emptied before the path is formed from it.
  if (length == 0 || length >= sizeof s.workingDirectory) s.workingDirectory[0] = '\0';
  // snprintf returns the length the whole path needs, even when it cuts the text, so the check
  // below can tell.
  const int formed = std::snprintf(s.libraryPath, sizeof s.libraryPath, "%s%cbv.dll",
                                   s.workingDirectory, kPathSeparator);
  DebugLog("Extract Compression Lib");
  // A path cut short by the buffer would name another file than the one
  // the engine is to load: that is a failed extraction too.
  const bool fits = formed > 0 && static_cast<std::size_t>(formed) < sizeof s.libraryPath;
  if (fits && WriteResourceFile(kCompressionLibraryResource, kCompressionLibraryType,
                                s.libraryPath))
    return true;
  DebugLog("Extraction failed");
  prompts.Tell(nullptr, StartErrorText(s.language.load()), "Brevilon");
  return false;
}

}  // namespace bv
