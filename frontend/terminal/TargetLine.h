// What the terminal shows of the devices: the list rows' sizes and the line
// that names a job's target before anything is asked, for the command line
// and the interactive flow alike.
#pragma once

#include <string>

#include "core/CloneState.h"
#include "inventory/DriveList.h"
#include "inventory/Selection.h"

namespace bv {

// How the terminal's rows tell sizes: in binary units on every row on
// Linux; as the desktop does on Windows, whose console shares the
// desktop's texts.
RowSizes TerminalRowSizes();

// The line naming the device of list row `row` (1 .. list.count) that a job
// is about to overwrite, so that the confirmation is given for the right
// one: "brevilon: target: #3 ROW = PATH, SIZE", then where it is mounted,
// and for a whole disk the volumes of the list that lie on it with their
// labels and file systems. Ends with a line break; empty for any other
// row. Labels, models and paths show their control characters escaped.
std::string TargetLine(const DriveList& list, int row, UiLanguage language);

}  // namespace bv
