// The prompts as the platform's own message boxes and save-file dialog: the
// desktop's answer to the logic's questions (and the tests', whose scripted
// platform records every box).
#pragma once

#include "core/Prompts.h"

namespace bv {

class PlatformPrompts : public Prompts {
 public:
  bool Confirm(WindowHandle owner, const char* text, const char* caption,
               std::uint32_t buttons) override;
  void Tell(WindowHandle owner, const char* text, const char* caption) override;
  bool ChooseImageFile(SaveFileRequest* request) override;
};

}  // namespace bv
