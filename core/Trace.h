// The running trace of the engine operations on standard output.
//
// 64-bit figures are printed with PRIu64 so that both targets print the same
// plain decimal text.
#pragma once

#include <cinttypes>

namespace bv {

// Writes `text` unchanged to standard output (through the platform), unless
// the trace is switched off.
void Trace(const char* text);
// Switches the trace on (the default) or off, for the whole process: a
// terminal that shows the progress line has no use for it.
void SetTraceShown(bool shown);
// Sends the trace to standard error instead (standard output carries an
// image then).
void SetTraceToStandardError(bool toError);
// printf-style; the formatted text is cut at 4095 characters.
void TraceF(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace bv
