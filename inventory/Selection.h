// The choosing logic of the clone selection: the row texts of the source and
// target lists, and the Clone sequence that checks a choice, names the image
// file and asks for confirmation; the front end turns the choice it yields
// into the job it hands the worker. No window lives here: the Windows dialog
// and the terminal front end draw the rows, pass in the selected row
// indices and answer the questions through their prompts.
//
// Rows: row 0 is the image-file row ("From File" in the source list, "To
// File" in the target list); row k >= 1 is DriveList entry k-1 in both lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/CloneState.h"
#include "core/Prompts.h"
#include "inventory/DriveList.h"

namespace bv {

// The results of the Clone sequence: the dialog ends (a job was requested)
// or stays open.
constexpr int kSelectionEnds = 1;
constexpr int kSelectionStaysOpen = 0;

// Why the Clone sequence ended the way it did.
enum class CloneOutcome {
  kJobRequested,       // a job is to start; result kSelectionEnds
  kNoImageFile,        // file dialog cancelled or failed, or no usable path
  kImageNotAFile,      // the path names a device, directory, ...; a message said so
  kSameEntry,          // source row == target row; the same-device message was shown
  kNotConfirmed,       // the confirmation was declined
  kNoSuchRow,          // a row index outside 0..count; nothing was asked
  kRefused,            // the job's checks refused it; a message said why, nothing was asked
};

// What a Clone press chose (meaningful when it ended with a requested job).
struct SelectionChoice {
  bool restoreFromImage = false;   // the source row is the file row
  bool saveToImage = false;        // the target row is the file row
  std::uint8_t sourceDevice = 0;   // the source entry's selector (device rows)
  std::uint8_t targetDevice = 0;
  std::string imagePath;           // with the extension the filter added
  int imageMode = 0;               // 1 (first filter) or 3 (compressed filter)
  int sourceRow = -1;
  int targetRow = -1;
};

// The checks of the chosen job that need no data (the image is there and is
// an image, the target is free and large enough, source and target are not
// one device), made before the confirmation is asked. True when the job may
// go on; false with `refusal` set to what to tell the user (the result the
// job would end with, and its cause). The logic above the selection
// supplies it: the selection knows no jobs.
using JobCheck = std::function<bool(const SelectionChoice& choice, std::string* refusal)>;

extern const char* const kFromFileRow;  // "From File"
extern const char* const kToFileRow;    // "To File"

// The row text of one entry in `language` (1024-byte rule: cut to `size`):
// a whole disk "%s [%s] [%i MB]" (label, model, size in MiB truncated toward
// zero); a volume "Laufwerk %c:\  (%s [%s])" / "Drive %c:\  (%s [%s])" with
// letter, label and file-system name, or, when the file-system name begins
// with '0', an empty label and "Kein Datenträger" / "No Disk". The label,
// model and file-system name appear with their control characters escaped
// (EscapeControls), so that a row is always one line.
//
// With RowSizes::kBinary (the Linux terminal) sizes are told in binary
// units as FormatDeviceSize gives them, on the volume rows too: a disk
// "%s [%s] [250 MiB]", a volume "Drive %c:\  (%s [%s]) [250 MiB]".
// With RowSizes::kNone no row tells a size (for a line that tells it
// elsewhere).
enum class RowSizes { kDesktop, kBinary, kNone };
void FormatDriveRow(const DriveEntry& entry, UiLanguage language, char* out, std::size_t size,
                    RowSizes sizes = RowSizes::kDesktop);

// A device's length for people: "512 B", "20 KiB", "250 MiB" (whole units,
// cut toward zero, below 1 GiB), "1.5 GiB", "3.6 TiB" (one decimal, cut
// toward zero, so a disk is never shown larger than it is); a negative
// length (unknown) as "? MiB".
std::string FormatDeviceSize(std::int64_t bytes);

// The device name of an entry as the platform knows it: "PhysicalDrive1" or
// "E:".
std::string DeviceNameOfEntry(const DriveEntry& entry);

// All rows of the source list (sourceList true) or the target list for the
// first `list.count` entries: the file row, then one row per entry.
std::vector<std::string> SelectionRows(const DriveList& list, bool sourceList,
                                       UiLanguage language,
                                       RowSizes sizes = RowSizes::kDesktop);

// Runs the inventory (ScanVolumes, then BuildDriveList on `list`); returns
// what BuildDriveList returned (count, or -1 for an empty list).
int LoadDriveInventory(DriveList& list);

// Runs the inventory into `list` and returns the source list's rows in
// State().language: index i of the result is row i, the row index the Clone
// sequence takes.
std::vector<std::string> BuildSourceRows(DriveList& list);

// The Clone button with the rows selected in the two lists of `list`'s
// entries. Asks for the
// image file through prompts.ChooseImageFile (owner `dialog`) when a file row
// is chosen; asks and tells its messages through `prompts` with owner
// State().mainWindow and caption "Brevilon"; writes the list indices to
// State() and the choice to `job`. Once the choice is made (the image named,
// the rows not equal), `check` (when given) judges it before anything is
// asked: a refusal is told (OK box) and ends the press with kRefused; a
// save, which asks nothing, is judged too. Returns kSelectionEnds when a job
// is to start (the caller hands it to the worker and raises cloneRequested),
// else kSelectionStaysOpen; `outcome` (optional) says why.
int PressClone(const DriveList& list, int sourceRow, int targetRow, WindowHandle dialog,
               Prompts& prompts, SelectionChoice* job, CloneOutcome* outcome = nullptr,
               const JobCheck& check = JobCheck());

// The same sequence for the command line: the image path and filter index
// (1 plain, 2 compressed) come from the caller instead of the file dialog. A
// path whose file name has no extension gets ".bvf" (filter 1) or ".vhd"
// (filter 2), except, for a restore, a name that as typed is an existing
// file. In both sequences an image path that names anything but a plain
// file (a device, a directory), as typed or with its extension, is refused
// with a message naming it (kImageNotAFile). A null or empty path where a
// file row is chosen counts as a cancelled file dialog.
int RequestJob(const DriveList& list, int sourceRow, int targetRow, const char* imagePath,
               std::uint32_t filterIndex, Prompts& prompts, SelectionChoice* job,
               CloneOutcome* outcome = nullptr, const JobCheck& check = JobCheck());

// The image file that a name typed for reading (a restore's, a check's)
// stands for, by the rule RequestJob applies to a restore: the name itself
// when it has an extension or, as typed, is an existing plain file;
// otherwise the name with ".bvf". The stream ("-") and "" stay as they are.
std::string ImagePathToRead(const std::string& typed);

}  // namespace bv
