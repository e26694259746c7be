#include "frontend/terminal/JobStart.h"

#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "frontend/ResourceFile.h"
#include "inventory/FieldSplit.h"
#include "platform/NativePlatform.h"
#include "core/Trace.h"
#include "frontend/terminal/ProgressLine.h"
#include "frontend/terminal/TerminalPrompts.h"

namespace bv {

namespace {
constexpr std::uint32_t kThreadStackCommit = 65535;
}  // namespace

LinkedCodec TerminalCodec() {
  return LinkedCodecEntry("BZ2_bzBuffToBuffCompress") ? &LinkedCodecEntry : nullptr;
}

bool PrepareTerminalJob(Prompts& prompts, ExitCodes exitCodes, WorkerSetup* setup) {
  const LinkedCodec codec = TerminalCodec();
  if (setup) setup->linkedCodec = codec;
  // Only a library file of the program's own is written out; the system's
  // linked library needs nothing in the working directory.
  if (!codec) ExtractCompressionLibrary(prompts, exitCodes);
  DebugLog("Init Program");
  for (const std::string& note : NativeDeviceNotes()) DebugLogF("Devices: %s", note.c_str());
  if (AllocateFieldBuffers()) return true;
  Os().WriteStderr("brevilon: out of memory\n");
  return false;
}

int StartJobAndWait(WorkerSetup& setup, bool trace, bool imageToStdout) {
  if (imageToStdout) SetTraceToStandardError(true);
  // On a terminal the progress line tells what the trace would, and the
  // two would write over each other; a file or pipe keeps the trace.
  if (StreamIsTerminal(imageToStdout ? 2 : 1) && !trace) SetTraceShown(false);
  State().cloneRequested.store(1, std::memory_order_release);
  if (!Os().CreateThread(WorkerRoutine, &setup, kThreadStackCommit)) {
    Os().WriteStderr("brevilon: cannot start the worker thread\n");
    return 1;
  }
  // Without its progress line the job still runs.
  Os().CreateThread(ProgressLineRoutine, nullptr, kThreadStackCommit);
  for (;;) Os().Sleep(1000);
}

}  // namespace bv
