/*
 * Keeps the disk copy's wording in two constant tables, one for each language, plus a few trace
 * formats that both share. CopyTextsFor picks a table, and the caller then reads members by name
 * and formats those that carry conversions. The arguments are not checked here: their number,
 * order and width must follow the notes in CopyTexts.
 */
#include "core/CopyTexts.h"

#include <cinttypes>
#include <cstdio>


namespace bv {

namespace {

// The texts fill CopyTexts by position: first the eight mismatch lines in their inner braces, then
// the members in the order of their declaration. Nearly all are plain string pointers, so two
// swapped texts still compile and would show up just as a wrong message or a wrong argument type.
// A new member needs its text at the same place in both tables.
const CopyTexts kGermanTexts = {
    {
        "Die Quell - Zielpartitionen passen nicht zueinander!   \n",
        "Quelle:%s                      Ziel:%s\t\t\t\t\n",
        "Bytes / Sektor: %u           Bytes / Sektor: %u     \n",
        "Cylinder      : %" PRIu64 "        Cylinder      : %" PRIu64 "  \n",
        "Sektor / Track: %u           Sektor / Track: %u     \n",
        "Tracks / Cylin: %u           Tracks / Cylin: %u     \n\n",
        "Dies kann fatale folgen für das System haben! Sie sollten diesen Vorgang abbrechen!\n",
        "Soll der Klonvorgang fortgesetzt werden?",
    },
    "ACHTUNG: Alle Daten auf dem Ziel - Laufwerk / der Ziel - Partition werden unwiderbringlich "
    "zerstört!\nSoll der Klonvorgang fortgesetzt werden?",
    "Sind Sie sicher, dass der Klonvorgang fortgesetzt werden soll?",
    "Bereite Klonvorgang vor",
    "Sperre Laufwerke",
    "Starte Klonvorgang",
    "Klonvorgang",
    "Starte Klonvorgang:\n",
    "Klone %s zu %s",
    "%" PRIu64 " Sektoren im Quell-Laufwerk \n",
    "%" PRIu64 " Sektoren im Ziel -Laufwerk \n",
    "Der Klonvorgang ist erfolgreich abgeschlossen worden!\n",
    "Fehler beim auslesen des Quell - Laufwerks! (%x)",
    "Fehler beim beschreiben des Ziel - Laufwerks! (%x)",
    "Das Quell-Laufwerk konnte nicht gelesen werden!",
    "Das Ziellaufwerk konnte nicht beschrieben werden!",
    "Die Auslesegröße stimmt nicht mit der Schreibgröße überein!",
    "Nicht genügend Speicher für den Kopierpuffer!",
    "Die Größe des Quell-Laufwerks ist nicht bekannt!",
    "Die Größe des Ziel-Laufwerks ist nicht bekannt!",
    "Das Quell-Laufwerk endete nach %" PRIu64 " von %" PRIu64 " Bytes!",
    "Das Quell-Laufwerk enthält %" PRIu64 " Bytes, das Ziellaufwerk fasst nur %" PRIu64
    " Bytes!",
};

// Carries the same conversions in the same order as the German table, so one argument list fits
// both. With 2048 and 1024, the last text reads "holds 2048 bytes, the target-device only 1024
// bytes!"; a translation that turned the sentence round would swap the figures.
const CopyTexts kEnglishTexts = {
    {
        "The source and target device are to different!   \n",
        "Source:%s                      Target:%s\t\t\n",
        "Bytes / Sector: %u           Bytes / Sector: %u     \n",
        "Cylinder      : %" PRIu64 "        Cylinder      : %" PRIu64 "  \n",
        "Sector / Track: %u           Sector / Track: %u     \n",
        "Tracks / Cylin: %u           Tracks / Cylin: %u     \n\n",
        "This can be fatal for your system! You should abort the progress!\n",
        "Proceed with cloneing?",
    },
    "WARNING: All Data on the Target-Drive get totaly destroyed!\nStart the clone process?",
    "Are you sure, to proceed with the cloneprocess?",
    "Prepare Clone",
    "Locking Device",
    "Starting Cloneprocess",
    "Cloneprocess",
    "Starting Cloneprocess:\n",
    "Clone %s to %s",
    "%" PRIu64 " Sectors at Source-Drive \n",
    "%" PRIu64 " Sectors at Target-Drive \n",
    "The Cloneprocess was successful!\n",
    "Error while reading the source-device! (%x)",
    "Error while writing at the target-device! (%x)",
    "Error could not read from the source-device!",
    "Error could not write to the target-device!",
    "Warning: Reading size not equal writing size!",
    "Not enough memory for the copy buffer!",
    "The size of the source-device cannot be told!",
    "The size of the target-device cannot be told!",
    "The source-device ended after %" PRIu64 " of %" PRIu64 " bytes!",
    "The source-device holds %" PRIu64 " bytes, the target-device only %" PRIu64 " bytes!",
};

}  // namespace

// Constants at namespace scope are local to their source file by default; the extern declarations
// in the included header make these four visible to others.
const char kTraceShortRead[] = "\nsetting new clone readsize %u\n";
const char kTraceFailedWrite[] = "found clone error %u\n";
// Five figures of alternating width: 64-bit totals around 32-bit values in the brackets. An
// argument of the wrong width makes the formatting undefined.
const char kTraceBlockLine[] =
    "Read: %" PRIu64 " [%u] Write: %" PRIu64 " [%u] from %" PRIu64 " total bytes";
const char kTraceErrorCodes[] = "sErr[%u] dErr[%u]\n";

const CopyTexts& CopyTextsFor(UiLanguage language) {
  return language == kGerman ? kGermanTexts : kEnglishTexts;
}


}  // namespace bv
