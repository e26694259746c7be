// The running trace of the engine operations: standard output by default.
// Where it goes is the front end's choice for the job, carried to the
// operations as a value (there is no process-wide switch).
//
// 64-bit figures are printed with PRIu64 so that both targets print the same
// plain decimal text.
#pragma once

#include <cinttypes>

namespace bv {

struct TraceOutput {
  // False: no trace at all (a terminal that shows the progress line instead).
  bool shown = true;
  // True: standard error instead of standard output (which carries an image).
  bool toError = false;
};

// Writes `text` unchanged to the stream `out` names (through the platform),
// unless the trace is off there.
void Trace(const TraceOutput& out, const char* text);
// printf-style; the formatted text is cut at 4095 characters.
void TraceF(const TraceOutput& out, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Whether the trace's last text shown ended inside a line (its pass lines
// end with a carriage return, not a line break).
bool TraceLineOpen();
// The same, for a trace shown on standard error, where the progress lines
// go as well.
bool TraceLineOpenOnStderr();

}  // namespace bv
