// The terminal front end: runs one parsed command line the way the desktop
// program runs its dialogs, through the same selection logic and worker.
#pragma once

#include <string>

#include "inventory/DriveList.h"
#include "inventory/Selection.h"
#include "frontend/cli/CommandLine.h"

namespace bv {

// The list row (0 = the file row, k = DriveList entry k-1) that a device
// argument names: a disk number the whole-disk entry with that number, a
// letter the volume entry with that letter, "#k" row k itself (k >= 1).
// -1 with a reason in `error` when the list holds no such device.
int RowOfDevice(const DriveList& list, const DeviceArgument& device, std::string* error);

// Prints the source list's rows, one per line: "#<row>\t<text>", followed for
// device rows by "\t<path behind it>" where the platform can tell. Labels,
// models and paths show their control characters escaped (EscapeControls):
// every row is one line of three columns at most.
void PrintSourceList();

// The device rows for scripts: one JSON document, an array with one object
// per device row (the file row #0 is no device), with the fields row,
// kind ("disk" or "volume"), selector ("1", "E:"), path (the device behind
// it, or null), model, size (bytes, as the block layer tells it; null when
// unknown), label, filesystem (its type, "ext4"), mountpoints (an array;
// null where the platform cannot tell), disk (a volume's disk number, or
// null) and text (the row as the list shows it). Values the device does
// not have are null, never a word of the list's own; the texts are the
// entries' own, in JSON's escapes (JsonString).
void PrintSourceListJson();

// `text` as a JSON string, quotes included, always valid JSON: control
// characters and DEL escaped, well-formed UTF-8 kept as it is, and every
// byte that is not part of well-formed UTF-8 written as \u00NN, the
// character of its Latin-1 value (0xFF gives \u00ff).
std::string JsonString(const std::string& text);

// Runs copy, save or restore: writes the library file, builds the drive
// list, resolves the devices to rows and hands them to the selection logic;
// runs the job it confirms on a thread of its own and tells its end.
// Returns the exit code to end with: 1 when the job could not be requested,
// otherwise the job's (ExitCodeOf, by the command line's codes).
int RunJobCommand(const CommandLine& command);

// Runs check: writes the library file, loads it, reads and decodes the
// whole image (the name read as a restore reads it) and prints the report on
// standard output. Never opens a device and never asks. Returns the exit
// code: 0 when every block is sound and the report could be written,
// kLibraryErrorExitCode when the library is unusable, else 1.
int RunCheckCommand(const CommandLine& command);

}  // namespace bv
