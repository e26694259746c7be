// The disk copy's texts in both languages: its two questions, its status
// lines, the language-dependent parts of its trace and the one-line
// descriptions of why a block failed.
#pragma once

#include "core/CloneState.h"

namespace bv {

struct CopyTexts {
  // The mismatch question, lines 0..7 run together. Line 1 takes the two
  // device names (%s, %s) from CopyDeviceName (device/DeviceCopy.h); lines 2..5 take the source's
  // and the target's value (line 3 as two 64-bit figures, PRIu64).
  const char* mismatchLines[8];
  // The warning question is part 1 followed directly by part 2.
  const char* warningPart1;
  const char* warningPart2;

  const char* statusPreparing;
  const char* statusLocking;
  const char* statusStarting;
  const char* statusCopying;

  const char* traceHeadline;
  const char* traceDevices;     // %s source path, %s target path
  const char* traceSourceSize;  // PRIu64 sectors
  const char* traceTargetSize;  // PRIu64 sectors
  const char* traceDone;

  // Why a block failed, in the order the causes are tested.
  const char* causeReadError;     // %x read error code
  const char* causeWriteError;    // %x write error code
  const char* causeNothingRead;
  const char* causeNothingWritten;
  const char* causeSizesDiffer;
  // The block buffer could not be taken from the heap.
  const char* causeNoBuffer;
  // A device that tells neither its length nor a usable geometry.
  const char* causeSourceSizeUnknown;
  const char* causeTargetSizeUnknown;
  // PRIu64 bytes read, PRIu64 bytes expected: the source ended early.
  const char* causeSourceEndedEarly;
  // PRIu64 source bytes, PRIu64 target bytes: the target is too small.
  const char* causeTargetTooSmall;
};

// German for language 0, English for every other value.
const CopyTexts& CopyTextsFor(UiLanguage language);

// The traces that read alike in both languages.
extern const char kTraceShortRead[];    // %u read size
extern const char kTraceFailedWrite[];  // %u last-error value
extern const char kTraceBlockLine[];    // PRIu64 read total, %u, PRIu64 write total, %u,
                                        // PRIu64 total bytes
extern const char kTraceErrorCodes[];   // %u read error code, %u write error code


}  // namespace bv
