// The texts of the image save and restore, in German and English, chosen once
// at the start of a call by the job's language.
#pragma once

#include "core/CloneState.h"

namespace bv {

struct ImageMessages {
  // Trace on standard output. The banner takes source path, target path, the
  // source and the target sector count (PRIu64); the summary takes the bytes
  // read and the bytes written (PRIu64).
  const char* banner;
  const char* summary;
  // Status lines of the progress window.
  const char* statusPrepare;
  const char* statusLocking;
  const char* statusStarting;
  // The restore's confirmation: warning and question, shown joined.
  const char* questionWarning;
  const char* questionProceed;

  // One-line causes of a failed save or restore (result 1). Codes are shown
  // in hexadecimal, as the disk copy shows them.
  const char* deviceReadError;       // %x: the save's device read failed
  const char* deviceWriteError;      // %x: the restore's device write failed
  const char* deviceNothingWritten;  // the device took none of the bytes
  const char* deviceShortWrite;      // the device took only part of the bytes
  const char* imageWriteError;       // %x: a write to the image file failed
  const char* imageShortWrite;       // the image file took only part of a write
  const char* imageReadError;        // %x: a read of the image file failed
  const char* imageSizeUnknown;      // the image file's size cannot be asked
  const char* damagedBlocks;         // %u: blocks written as zeros
  const char* oversizeRecord;        // %u: number of the block whose sizes exceed the buffers
  const char* outOfMemory;           // the working buffers cannot be had

  // Causes of refused or cut-short jobs, shown below the result's own text.
  const char* imageNotAFile;         // %s: the image path names a device, directory, ...
  const char* sourceSizeUnknown;     // the device to save tells no size
  const char* targetSizeUnknown;     // the device to restore onto tells no size
  const char* imageTooLarge;         // %PRIu64 image bytes, %PRIu64 device bytes
  const char* imageNotPutInPlace;    // %s: the image's name; the new image was not renamed
  const char* incompleteKept;        // %s: where the blocks saved before an abort are
  const char* unverifiedKept;        // %s: where a whole image stopped while read back is
  const char* sourceEndedEarly;      // PRIu64 bytes read, PRIu64 bytes expected
  const char* noImage;               // %s: the file does not begin with an image header
  // Images in a stream (standard input or output).
  const char* streamIncomplete;      // PRIu64: device bytes saved before the save stopped
  const char* streamCut;             // %u: the block inside which the stream ended
  const char* streamNoVerify;        // a stream cannot be read back
  const char* standardOutput;        // the name of standard output in causes
  const char* standardInput;         // the name of standard input in causes
  // Images that end early, and what a save leaves out.
  const char* imageIncomplete;       // PRIu64: bytes written before the incomplete image ended
  const char* emptyRecord;           // %u: number of the block whose record stands for 0 bytes
  const char* tailLeftOut;           // %u: bytes past the device's last whole sector, not saved
  // The check's findings, each after "Block N at byte X: ".
  const char* checkEmptyRecord;      // a record of 0 bytes
  const char* checkStoppedSave;      // the mark of a save that stopped early
  const char* checkEndsEarly;        // the image ends after a full block of 102,400 bytes
  // A stream that would not fit: what has come of it so far, the least the
  // image holds (PRIu64), and the device bytes (PRIu64).
  const char* streamTooLarge;
};

// German for 0, English for every other value.
const ImageMessages& ImageMessagesFor(UiLanguage language);

}  // namespace bv
