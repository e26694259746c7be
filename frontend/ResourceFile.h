// Writing the compression library out of the program's own resources at
// start-up, so that the engine loads exactly the bytes the program carries.
#pragma once

#include "core/CloneState.h"
#include "core/Prompts.h"

namespace bv {

// The separator between a directory and a file name in the paths the
// program forms itself: '\' on Windows, '/' elsewhere.
#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The resource that holds the compression library.
constexpr int kCompressionLibraryResource = 1113;
constexpr const char* kCompressionLibraryType = "DataBin";

// Writes resource `id` of type `type` byte for byte to `path` through the
// platform's safe library write (an existing entry is replaced, never
// followed; the file is its owner's only; the bytes stay pinned for the
// engine's LoadLibrary). False when the resource is missing or the file
// cannot be written that way.
bool WriteResourceFile(int id, const char* type, const char* path);

// The start error, in `language` (German before the language is chosen).
const char* StartErrorText(UiLanguage language);

// The start-up step: sets State().workingDirectory from the current directory
// and State().libraryPath to "<workingDirectory><separator>bv.dll", logs
// "Extract Compression Lib" and writes resource 1113 "DataBin" there. On
// failure (a path too long for the buffer included) it logs "Extraction
// failed", tells the start error (no owner, "Brevilon", German or English by
// State().language) and returns false: the run ends then, with
// JobExitCode(CLONE_FAILED) (0 on the desktop, 1 on the command line).
bool ExtractCompressionLibrary(Prompts& prompts);

}  // namespace bv
