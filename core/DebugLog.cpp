#include "core/DebugLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace bv {

namespace {

const bool logEnabled = true;

std::mutex gOpenLock;   // serialises the lazy open and the reset
std::FILE* logFile = nullptr;
bool logRefused = false;          // the path must not be the log: no more tries
std::vector<std::string> gAvoid;  // files the log must never be

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "Mai", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Opens the stream once; a failed open leaves it null so that a later call
// retries. The lock keeps threads that retry at the same time from opening
// (and truncating) the file twice.
std::FILE* Stream() {
  std::lock_guard<std::mutex> hold(gOpenLock);
  if (logFile || logRefused) return logFile;
  char why[256] = "";
  const char* path = LogFilePath();
  logFile = Os().OpenLogStream(path, gAvoid, why, sizeof why);
  if (!logFile && why[0]) {
    // Said once; the job goes on without its log.
    logRefused = true;
    std::string line = std::string("brevilon: no debug log at ") + path + ": " + why + "\n";
    Os().WriteStderr(line.c_str());
  }
  return logFile;
}

bool LocalNow(std::tm* out) {
  std::time_t now = std::time(nullptr);
#if defined(_WIN32)
  _tzset();  // take the time-zone setting anew for every line
  return localtime_s(out, &now) == 0;
#else
  tzset();  // take the time-zone setting anew for every line
  return localtime_r(&now, out) != nullptr;
#endif
}

}  // namespace

void FormatLogTimestamp(const std::tm& when, char* out, std::size_t size) {
  int wday = when.tm_wday >= 0 && when.tm_wday < 7 ? when.tm_wday : 0;
  int mon = when.tm_mon >= 0 && when.tm_mon < 12 ? when.tm_mon : 0;
  std::snprintf(out, size, "%s, %i %s %i %02i:%02i:%02i 0000", kWeekdays[wday], when.tm_mday,
                kMonths[mon], when.tm_year + 1900, when.tm_hour, when.tm_min, when.tm_sec);
}

const char* LogTimestamp() {
  static thread_local char text[64];
  std::tm now{};
  if (!LocalNow(&now)) {
    text[0] = '\0';
    return text;
  }
  FormatLogTimestamp(now, text, sizeof text);
  return text;
}

const char* LogFilePath() {
  const char* configured = Os().GetEnvironment("BREVILON_LOG");
  if (configured && *configured) return configured;
  return Os().DefaultLogPath();
}

void DebugLog(const char* text) {
  if (!logEnabled) return;
  std::FILE* stream = Stream();
  if (!stream) return;
  // One formatted write per line; the stream's own lock keeps lines whole.
  std::fprintf(stream, "[%s]\t%s\n", LogTimestamp(), text ? text : "");
}

void DebugLogF(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  DebugLog(line);
}

void FlushDebugLog() {
  std::lock_guard<std::mutex> hold(gOpenLock);
  if (logFile) std::fflush(logFile);
}

void SetDebugLogAvoid(std::vector<std::string> paths) {
  std::lock_guard<std::mutex> hold(gOpenLock);
  gAvoid = std::move(paths);
}

void ResetDebugLogForTest() {
  std::lock_guard<std::mutex> hold(gOpenLock);
  if (logFile) std::fclose(logFile);
  logFile = nullptr;
  logRefused = false;
  gAvoid.clear();
}

}  // namespace bv
