// What the progress display shows at each tick, worked out apart from any
// window: the elapsed and remaining times, the animated title, the status
// line and the bar's position. The desktop's progress window and the
// terminal's progress line show the same figures from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/CloneState.h"

namespace bv {

// The longest animated title: the waiting text grows by one dot per tick up
// to this many characters, then starts again from the bare text.
constexpr std::size_t kProgressTitleLimit = 24;

// "%02i h %02i m %02i s" of `seconds` taken as a UTC time of day: for 0 or
// more, hours (seconds / 3600) mod 24, minutes (seconds / 60) mod 60,
// seconds mod 60; a negative value counts back from midnight (-10 gives
// 23 h 59 m 50 s). False (and `out` untouched) for a value below -43200,
// which cannot be broken down so.
bool FormatDuration(std::int64_t seconds, char* out, std::size_t size);

// The estimate of the time still to go: rate = percent / elapsed (percent
// per second), taken as 1 when it is zero or negative; remaining =
// (100 - percent) / rate truncated toward zero. False when the figure has no
// value (0 % after 0 s) or does not fit in whole seconds.
bool RemainingSeconds(double percent, std::int64_t elapsedSeconds, std::int64_t* remaining);

// The waiting text of the title: "Bitte warten" / "Please wait".
const char* WaitingText(UiLanguage language);

// The title after `current` at the next tick: one more dot while it is
// shorter than kProgressTitleLimit, else the bare waiting text. A new window
// starts from the bare waiting text.
std::string NextProgressTitle(const std::string& current, UiLanguage language);

// One tick's figures.
struct ProgressTick {
  std::string elapsed;          // empty when it cannot be shown
  std::string remaining;        // empty when it cannot be shown (keep the old text)
  std::string title;            // the animated title
  std::string status;           // the engine's status line
  int barPosition = 0;          // percent truncated toward zero, 0..100
};

// A progress display's state: its start time and its animated title.
class ProgressModel {
 public:
  // Starts the clock at `now` (whole seconds since 1970) with the bare
  // waiting text as title.
  void Start(std::int64_t now, UiLanguage language);
  // The figures at `now` for `percent` and `status`; advances the title.
  ProgressTick Tick(std::int64_t now, double percent, const char* status, UiLanguage language);
  std::int64_t startTime() const { return start_; }

 private:
  std::int64_t start_ = 0;
  std::string title_;
};

// The labels beside the two times: "Vergangene Zeit" / "Elapsed time",
// "Verbleibende Zeit" / "Remaining time".
const char* ElapsedLabel(UiLanguage language);
const char* RemainingLabel(UiLanguage language);

// The question asked before a running job is cancelled.
const char* CancelQuestion(UiLanguage language);

}  // namespace bv
