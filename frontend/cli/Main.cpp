// The program's entry on Linux: the command line.
#include "core/CloneState.h"
#include "platform/NativePlatform.h"
#include "frontend/cli/CommandLineMain.h"

int main(int argc, char** argv) {
  bv::SetPlatform(bv::CreateNativePlatform());
  // Every end goes through the orderly exit, which flushes the streams.
  bv::Os().ExitProcess(bv::RunCommandLine(argc, argv));
}
