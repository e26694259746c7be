#include "control/Physical_Drive_Clone.h"

#include <cstdio>
#include <cstring>

#include "control/CloneState.h"
#include "device/DeviceAccess.h"
#include "shell/DebugLog.h"

namespace bv {

namespace {
constexpr int kLibraryErrorExitCode = 2424;
const char kLibraryErrorText[] =
    "Fehler beim initialisieren der Anwendung.[15]\nBitte installieren Sie das Produkt neu!\n";
}  // namespace

Physical_Drive_Clone::Physical_Drive_Clone() {
  DebugLog("Worker-Thread: Init Physical_Drive_Class");
  devicePath_ = new char[kDevicePathSize]();
  CloneState& s = State();
  libraryModule_ = Os().LoadLibrary(s.libraryPath);
  void* compress = nullptr;
  void* decompress = nullptr;
  if (libraryModule_) {
    compress = Os().GetProcAddress(libraryModule_, "BZ2_bzBuffToBuffCompress");
    decompress = Os().GetProcAddress(libraryModule_, "BZ2_bzBuffToBuffDecompress");
  }
  // A library without either entry point is as unusable as one that does not
  // load: the image operations would call through a null pointer.
  if (!libraryModule_ || !compress || !decompress) {
    DebugLog("Worker-Thread: Library Error in Load Physical_Drive_Class");
    Os().WriteStderr(kLibraryErrorText);
    // The process ends here; release what was taken so that nothing is left
    // behind where the end of the process is only simulated.
    delete[] devicePath_;
    devicePath_ = nullptr;
    if (libraryModule_) Os().FreeLibrary(libraryModule_);
    libraryModule_ = nullptr;
    Os().ExitProcess(kLibraryErrorExitCode);
  }
  s.bz2Compress = reinterpret_cast<Bz2CompressFn>(compress);
  s.bz2Decompress = reinterpret_cast<Bz2DecompressFn>(decompress);
}

Physical_Drive_Clone::~Physical_Drive_Clone() {
  delete[] devicePath_;
  devicePath_ = nullptr;
  if (libraryModule_) Os().FreeLibrary(libraryModule_);
  libraryModule_ = nullptr;
}

void Physical_Drive_Clone::SetFailureText(const char* text) {
  std::size_t n = text ? std::strlen(text) : 0;
  if (n > sizeof(failureText_) - 1) n = sizeof(failureText_) - 1;
  if (n) std::memcpy(failureText_, text, n);
  failureText_[n] = '\0';
}

void Physical_Drive_Clone::SetFailureLines(const char* first, const char* devicePath) {
  char name[600];
  char text[kFailureTextSize];
  DescribeDevicePath(devicePath, name, sizeof name);
  std::snprintf(text, sizeof text, "%s\n%s", first, name);
  SetFailureText(text);
}

}  // namespace bv
