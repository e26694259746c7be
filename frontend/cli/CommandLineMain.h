// The command-line program as one call, for every entry point that runs it:
// the Linux main, and the Windows entries when they are given a job word.
#pragma once

namespace bv {

// Parses `argv` (UTF-8), maps the --device names, and runs the command.
// Without any argument, with standard input and error on a terminal (Linux),
// runs the interactive flow instead.
// Returns the exit code (2 for bad usage); the caller ends the process
// with it.
// The platform must be set.
int RunCommandLine(int argc, char** argv);

}  // namespace bv
