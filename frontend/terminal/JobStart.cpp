#include "frontend/terminal/JobStart.h"

#include "control/JobAnnouncement.h"
#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "core/Trace.h"
#include "frontend/JobThread.h"
#include "frontend/ResourceFile.h"
#include "frontend/terminal/ProgressLine.h"
#include "frontend/terminal/TerminalPrompts.h"
#include "inventory/FieldSplit.h"
#include "platform/NativePlatform.h"

namespace bv {

CodecSource TerminalCodec() {
  CodecSource codec;
  if (LinkedCodecEntry("BZ2_bzBuffToBuffCompress"))
    codec.linked = &LinkedCodecEntry;
  else
    codec.libraryPath = State().libraryPath;
  return codec;
}

bool PrepareTerminalJob(Prompts& prompts, CodecSource* codec) {
  // Only a library file of the program's own is written out; the system's
  // linked library needs nothing in the working directory.
  if (!TerminalCodec().linked && !ExtractCompressionLibrary(prompts)) return false;
  // Asked again: the library file's path is known only now.
  if (codec) *codec = TerminalCodec();
  DebugLog("Init Program");
  for (const std::string& note : NativeDeviceNotes()) DebugLogF("Devices: %s", note.c_str());
  if (AllocateFieldBuffers()) return true;
  Os().WriteStderr("brevilon: out of memory\n");
  return false;
}

int RunTerminalJob(const JobRequest& request, Prompts& prompts, const CodecSource& codec,
                   ExitCodes exitCodes, bool trace, bool imageToStdout) {
  TraceOutput output;
  output.toError = imageToStdout;
  // On a terminal the progress line tells what the trace would, and the
  // two would write over each other; a file or pipe keeps the trace. Where
  // standard output carries the image, standard error is the user's (an ssh
  // session's terminal, a log of messages): the trace goes there only when
  // asked for.
  output.shown = imageToStdout ? trace : trace || !StreamIsTerminal(1);
  State().cloneRequested.store(1, std::memory_order_release);
  Job job(request, prompts, codec, output);
  StopSignal stopProgress;
  OwnedThread progress;
  // Without its progress line the job still runs.
  progress.Start([&] { RunProgressLine(stopProgress); });
  JobEnd end;
  const bool ran = RunJobOnItsThread(job, &end);
  // A cancel question still waiting now has nothing left to cancel: it is
  // closed as No, so that the result shows at once rather than behind it.
  if (TerminalQuestionPending()) InterruptTerminalRead();
  stopProgress.Stop();
  progress.Join();
  if (!ran) {
    Os().WriteStderr("brevilon: cannot start the worker thread\n");
    return 1;
  }
  TellJobEnd(prompts, end);
  return ExitCodeOf(end, exitCodes);
}

}  // namespace bv
