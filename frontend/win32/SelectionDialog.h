// The clone selection dialog (template 188): the two device lists, Clone,
// Abort and the About box, over the shared selection logic.
#pragma once

#include "frontend/DesktopStartup.h"
#include "core/Prompts.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace bv {

// Shows the dialog modally over `owner`. On a confirmed Clone it writes the
// job into `job.request`, raises cloneRequested and ends with 1; Abort
// (the button, Escape) ends it with 2. Questions and notices go through
// `prompts`.
INT_PTR RunSelectionDialog(HINSTANCE instance, HWND owner, Prompts& prompts, DesktopJob& job);

}  // namespace bv
