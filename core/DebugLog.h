// The debug log: one time-stamped line per call, in a plain-text file that is
// recreated at the first line of every run.
#pragma once

#include <cstddef>
#include <ctime>

namespace bv {

// Appends "[<time stamp>]\t<text>\n". Callable from any thread. A file that
// cannot be opened drops the line; the next call tries again.
void DebugLog(const char* text);
// printf-style convenience: formats into a 2048-byte buffer, then DebugLog.
void DebugLogF(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The current local time as "Tue, 5 Mai 2009 14:03:07 0000". The storage
// stays valid on the calling thread until its next call.
const char* LogTimestamp();
// The same format for a given broken-down time, into `out`.
void FormatLogTimestamp(const std::tm& when, char* out, std::size_t size);

// The log file's path: BREVILON_LOG when set, else the platform's default.
const char* LogFilePath();

// Tests only: closes the stream and forgets it, so the next line opens the
// file anew.
void ResetDebugLogForTest();

}  // namespace bv
