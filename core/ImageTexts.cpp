/*
 * Holds the messages for cloning to and from image files as two constant tables, and picks one of
 * them by language. The caller takes a member and formats it itself where it carries conversions;
 * nothing here fills in a value. That makes the conversions part of the contract: %u and %x take
 * an unsigned int, PRIu64 a 64-bit unsigned value and %s a terminated string. A changed conversion
 * therefore has to be changed in both tables and wherever the text is formatted.
 */
#include "core/ImageTexts.h"

#include <cinttypes>

namespace bv {

namespace {
// Each text belongs to the member of ImageMessages at the same position, so the order here must
// follow the declaration. The commas matter as well: neighbouring literals without one join into a
// single string, which is how "%" PRIu64 " Bytes" becomes one conversion with its unit. A comma
// lost between two messages would join them too and move the later texts one place up. The 102400
// near the end is plain text and follows no constant, so a different block size means editing it
// in both languages.
const ImageMessages kGermanTexts = {
    "Starte Klonvorgang:\n"
    "Klone %s zu %s"
    "%" PRIu64 " Sektoren im Quell-Laufwerk \n"
    "%" PRIu64 " Sektoren im Ziel -Laufwerk \n",
    "Der Klonvorgang ist erfolgreich abgeschlossen worden!\n"
    "Gelesene Bytes    : %" PRIu64 "\n"
    "Geschriebene Bytes: %" PRIu64 "\n",
    "Bereite Klonvorgang vor",
    "Sperre Laufwerke",
    "Starte Klonvorgang",
    "ACHTUNG: Alle Daten auf dem Ziel - Laufwerk / der Ziel - Partition werden "
    "unwiderbringlich zerstört!\n",
    "Sind Sie sicher, dass der Klonvorgang fortgesetzt werden soll?",
    "Fehler beim auslesen des Quell - Laufwerks! (%x)",
    "Fehler beim beschreiben des Ziel - Laufwerks! (%x)",
    "Das Ziellaufwerk konnte nicht beschrieben werden!",
    "Die Auslesegröße stimmt nicht mit der Schreibgröße überein!",
    "Fehler beim Schreiben der Abbilddatei! (%x)",
    "Die Abbilddatei konnte nicht vollständig geschrieben werden!",
    "Fehler beim Lesen der Abbilddatei! (%x)",
    "Die Größe der Abbilddatei konnte nicht ermittelt werden!",
    "%u Blöcke des Abbilds waren beschädigt und wurden mit Nullen geschrieben!",
    "Block %u des Abbilds ist ungültig (Größe über der Grenze)!",
    "Nicht genügend Arbeitsspeicher für den Klonvorgang!",
    "%s: Ein Abbild kann nur eine gewöhnliche Datei sein, kein Gerät und kein Verzeichnis!",
    "Die Größe des Quell-Laufwerks ist nicht bekannt!",
    "Die Größe des Ziel-Laufwerks ist nicht bekannt!",
    "Das Abbild enthält %" PRIu64 " Bytes, das Ziellaufwerk fasst nur %" PRIu64 " Bytes!",
    "Das neue Abbild konnte nicht unter dem Namen %s abgelegt werden!",
    "Die bis zum Abbruch gesicherten Blöcke liegen unvollständig in %s",
    "Das Abbild ist vollständig, wurde aber nicht mehr geprüft; es liegt in %s",
    "Das Quell-Laufwerk endete nach %" PRIu64 " von %" PRIu64 " Bytes!",
    "%s: Die Datei ist kein Abbild (sie beginnt nicht mit dem Kopf eines Abbilds)!",
    "Die Sicherung wurde nach %" PRIu64 " Bytes des Laufwerks angehalten: das Abbild auf der "
    "Standardausgabe ist unvollständig!",
    "Das Abbild auf der Standardeingabe endet in Block %u: der Datenstrom wurde vorzeitig "
    "geschlossen!",
    "Ein Abbild in einem Datenstrom kann nicht zurückgelesen werden (--verify)!",
    "(Standardausgabe)",
    "(Standardeingabe)",
    "Das Abbild ist unvollständig: seine Sicherung wurde vorzeitig beendet. %" PRIu64
    " Bytes daraus wurden auf das Ziel-Laufwerk geschrieben!",
    "Block %u des Abbilds ist ungültig (er steht für 0 Bytes)!",
    "Die letzten %u Bytes des Quell-Laufwerks ergeben keinen ganzen Sektor und wurden nicht "
    "gesichert!",
    "kein Block: sein Kopf steht für 0 Bytes",
    "die Marke einer vorzeitig beendeten Sicherung: das Abbild ist unvollständig",
    "fehlt: das Abbild endet nach einem vollen Block von 102400 Bytes, seine Sicherung wurde "
    "vorzeitig beendet",
    "Das Abbild enthält mindestens %" PRIu64 " Bytes, das Ziellaufwerk fasst nur %" PRIu64
    " Bytes!",
};

// Must match the German table entry for entry, with the same conversions in the same order, so
// that one argument list can serve either language. For 4096 and 8192 the text on an early end
// reads "ended after 4096 of 8192 bytes". If a new wording put the total first, the figures would
// change places without an error, since both have the same type.
const ImageMessages kEnglishTexts = {
    "Starting Cloneprocess:\n"
    "Clone %s to %s"
    "%" PRIu64 " Sectors at Source-Drive \n"
    "%" PRIu64 " Sectors at Target-Drive \n",
    "The Cloneprocess was successful!\n"
    "Readed Bytes      : %" PRIu64 "\n"
    "Written Bytes     : %" PRIu64 "\n",
    "Prepare Clone",
    "Locking Device",
    "Starting Cloneprocess",
    "WARNING: All Data on the Target-Drive get totaly destroyed!\n",
    "Are you sure, to proceed with the cloneprocess?",
    "Error while reading the source-device! (%x)",
    "Error while writing at the target-device! (%x)",
    "Error could not write to the target-device!",
    "Warning: Reading size not equal writing size!",
    "Error while writing the image file! (%x)",
    "The image file could not be written completely!",
    "Error while reading the image file! (%x)",
    "Could not determine the size of the image file!",
    "%u blocks of the image were damaged and were written as zeros!",
    "Block %u of the image is invalid (sizes beyond the limits)!",
    "Not enough memory for the cloneprocess!",
    "%s: an image can only be a plain file, not a device or a directory!",
    "The size of the source-device cannot be told!",
    "The size of the target-device cannot be told!",
    "The image holds %" PRIu64 " bytes, the target-device only %" PRIu64 " bytes!",
    "The new image could not be put in place under the name %s!",
    "The blocks saved before the abort are kept, incomplete, in %s",
    "The image is whole but was not read back; it is kept in %s",
    "The source-device ended after %" PRIu64 " of %" PRIu64 " bytes!",
    "%s: the file is no image (it does not begin with an image header)!",
    "The save was stopped after %" PRIu64 " bytes of the device: the image on standard output "
    "is incomplete!",
    "The image on standard input ends inside block %u: the stream was closed early!",
    "An image in a stream cannot be read back (--verify)!",
    "(standard output)",
    "(standard input)",
    "The image is incomplete: the save that made it stopped early. %" PRIu64
    " bytes of it were written to the target-device!",
    "Block %u of the image is invalid (it stands for 0 bytes)!",
    "The last %u bytes of the source-device are no whole sector and were not saved!",
    "no block: its record stands for 0 bytes",
    "the mark of a save that stopped early: the image is incomplete",
    "missing: the image ends after a full block of 102400 bytes, so its save stopped early",
    "The image holds at least %" PRIu64 " bytes, the target-device only %" PRIu64 " bytes!",
};
}  // namespace

// Returns a reference to a constant table that lasts as long as the program, so nothing is copied
// and any thread may call it. A reference taken earlier does not follow a later change of
// language; it has to be fetched again.
const ImageMessages& ImageMessagesFor(UiLanguage language) {
  // No value is out of range: 0 gives German, while 1, 7 or -1 give English.
  return language == kGerman ? kGermanTexts : kEnglishTexts;
}

}  // namespace bv
