/*
 * Holds the selection dialog's wording as one constant record per language and hands out the
 * matching one by reference.
 */
#include "frontend/DialogTexts.h"

namespace bv {

namespace {

// Filled by position: the order must follow SelectionTexts, and since every field is a plain
// string, a swapped pair would still compile.
const SelectionTexts kGermanTexts = {
    "Datenträger klonen",
    "Kopiert einen kompletten Datenträger auf einen anderen.\nSie haben die Wahl zwischen "
    "einzelnen Partitionen oder \neines vollständigen Laufwerks.",
    "ACHTUNG: Die Daten auf dem Zieldatenträger werden vollständig und unwiderruflich zerstört. ",
    "Quelllaufwerk",
    "Ziellaufwerk",
    "Klonen",
    "Abbrechen",
    "Informationen",
};

const SelectionTexts kEnglishTexts = {
    "Clone a Disk",
    "Kopies an full disk onto an other.\nYou can choose between a single partition or a whole "
    "disk",
    "WARNING: All data on the target-device get totaly lost. No recovery is possible.",
    "Source-Device",
    "Target-Device",
    "Clone",
    "Abort",
    "Informations",
};

}  // namespace

// The record is static, so the reference and its strings stay valid throughout the run.
const SelectionTexts& SelectionDialogTexts(UiLanguage language) {
  return language == kGerman ? kGermanTexts : kEnglishTexts;
}

}  // namespace bv
