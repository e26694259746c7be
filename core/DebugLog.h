// The debug log: one time-stamped line per call, in a plain-text file that is
// recreated at the first line of every run.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace bv {

// Appends "[<time stamp>]\t<text>\n". Callable from any thread. A file that
// cannot be opened drops the line; the next call tries again. A path that
// must not be the log (a link, a device or pipe, another user's file, one
// of the files SetDebugLogAvoid named) is never opened: one line on
// standard error says so, and the run goes on without a log.
void DebugLog(const char* text);
// printf-style convenience: formats into a 2048-byte buffer, then DebugLog.
void DebugLogF(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Brings the lines so far into the file (a process that goes on for long,
// such as a mount, whose lines must be readable while it runs).
void FlushDebugLog();

// The current local time as "Tue, 5 Mai 2009 14:03:07 0000". The storage
// stays valid on the calling thread until its next call.
const char* LogTimestamp();
// The same format for a given broken-down time, into `out`.
void FormatLogTimestamp(const std::tm& when, char* out, std::size_t size);

// The log file's path: BREVILON_LOG when set, else the platform's default.
const char* LogFilePath();

// The files the log must never be (a job's image, its devices' paths):
// given before the first line, when the front end knows them.
void SetDebugLogAvoid(std::vector<std::string> paths);

// Tests only: closes the stream and forgets it, so the next line opens the
// file anew.
void ResetDebugLogForTest();

}  // namespace bv
