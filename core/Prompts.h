// The port through which the logic asks the user: questions, notices and the
// image file's name. The front end supplies it: message boxes and the file
// dialog on the desktop, lines on a terminal, played-back answers in tests.
// The logic never shows anything itself and never ends the process over an
// answer: a declined question comes back to its caller as a result.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace bv {

class Prompts {
 public:
  virtual ~Prompts() = default;
  // Asks `text` with the buttons kMbYesNo or kMbOkCancel; true for Yes or
  // OK, false for anything else (No, Cancel, a closed box, no answer).
  virtual bool Confirm(WindowHandle owner, const char* text, const char* caption,
                       std::uint32_t buttons) = 0;
  // Tells `text` (an OK box); returns once it has been acknowledged.
  virtual void Tell(WindowHandle owner, const char* text, const char* caption) = 0;
  // The save-file dialog as described by `request`; true with the chosen
  // path, filter index and extension offset written back when the user
  // chose a name.
  virtual bool ChooseImageFile(SaveFileRequest* request) = 0;
};

}  // namespace bv
