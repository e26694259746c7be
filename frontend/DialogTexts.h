// The texts of the selection dialog and the language dialog in both
// languages, for every front end that shows them (the Windows dialogs carry
// the German ones in their templates too).
#pragma once

#include "core/CloneState.h"

namespace bv {

struct SelectionTexts {
  const char* heading;
  const char* description;
  const char* warning;
  const char* sourceLabel;
  const char* targetLabel;
  const char* clone;
  const char* abort;
  const char* info;
};

// German for 0, English for every other value.
const SelectionTexts& SelectionDialogTexts(UiLanguage language);

// The language dialog: its caption, its group's text and its entries in the
// order of their indices (0 Deutsch, 1 English).
constexpr const char* kLanguageCaption = "Brevilon [Select Language]";
constexpr const char* kLanguageGroup = "Select Brevilon Language";
constexpr const char* kLanguageEntries[] = {"Deutsch", "English"};

// The image file dialog: its title and its two filters' names.
constexpr const char* kImageFileTitle = "Choose Filename";
constexpr const char* kImageFilterNames[] = {"Brevilon Drive (*.bvf)",
                                             "Brevilon Drive (Compressed)(*.bvf)"};

}  // namespace bv
