/*
 * Turns a percentage and a clock reading into what a progress window shows: elapsed and remaining
 * time, a title with growing dots and a bar position. Start notes the start time and resets the
 * title; each Tick works from these, so Start has to come first.
 */
#include "frontend/ProgressModel.h"

#include <cmath>
#include <cstdio>

namespace bv {

namespace {
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kEarliestTimeOfDay = -43200;
}  // namespace

bool FormatDuration(std::int64_t seconds, char* out, std::size_t size) {
  if (seconds < kEarliestTimeOfDay) return false;
  // Whole days drop out: 90000 s shows as 01 h 00 m 00 s. C++ keeps the sign in a remainder, so a
  // negative one is shifted by a day: -1 becomes 86399, or 23 h 59 m 59 s.
  std::int64_t ofDay = seconds % kDay;
  if (ofDay < 0) ofDay += kDay;
  const int hours = static_cast<int>(ofDay / 3600);
  const int minutes = static_cast<int>((ofDay / 60) % 60);
  const int secs = static_cast<int>(ofDay % 60);
  std::snprintf(out, size, "%02i h %02i m %02i s", hours, minutes, secs);
  return true;
}

bool RemainingSeconds(double percent, std::int64_t elapsedSeconds, std::int64_t* remaining) {
  // Percent per second so far: 25 % after 50 s gives 0.5, hence 150 s left. At 0 % after 10 s the
  // rate is replaced by 1, giving 100 s.
  double rate = percent / static_cast<double>(elapsedSeconds);
  // A rate without a value (0 % after 0 s) stays so: the comparison is false.
  if (rate <= 0.0) rate = 1.0;
  const double left = std::trunc((100.0 - percent) / rate);
  // Beyond what whole seconds of the clock can hold there is nothing to show.
  if (!std::isfinite(left) || left > 9.0e15 || left < -9.0e15) return false;
  *remaining = static_cast<std::int64_t>(left);
  return true;
}

const char* WaitingText(UiLanguage language) {
  return Pick(language, "Bitte warten", "Please wait");
}

std::string NextProgressTitle(const std::string& current, UiLanguage language) {
  // Adds a dot per call until the limit is reached, then starts again from the bare text.
  if (current.size() < kProgressTitleLimit) return current + ".";
  return WaitingText(language);
}

void ProgressModel::Start(std::int64_t now, UiLanguage language) {
  start_ = now;
  title_ = WaitingText(language);
}

ProgressTick ProgressModel::Tick(std::int64_t now, double percent, const char* status,
                                 UiLanguage language) {
  ProgressTick tick;
  const std::int64_t elapsed = now - start_;
  char text[64];
  // A time that cannot be shown leaves its field as ProgressTick initialises it.
  if (FormatDuration(elapsed, text, sizeof text)) tick.elapsed = text;
  std::int64_t remaining = 0;
  if (RemainingSeconds(percent, elapsed, &remaining) &&
      FormatDuration(remaining, text, sizeof text))
    tick.remaining = text;
  title_ = NextProgressTitle(title_, language);
  tick.title = title_;
  tick.status = status ? status : "";
  double bar = std::trunc(percent);
  // Written as a negation so that NaN also becomes 0; converting NaN to int would be undefined.
  if (!(bar >= 0.0)) bar = 0.0;
  if (bar > 100.0) bar = 100.0;
  tick.barPosition = static_cast<int>(bar);
  return tick;
}

const char* ElapsedLabel(UiLanguage language) {
  return Pick(language, "Vergangene Zeit", "Elapsed time");
}

const char* RemainingLabel(UiLanguage language) {
  return Pick(language, "Verbleibende Zeit", "Remaining time");
}

const char* CancelQuestion(UiLanguage language) {
  return Pick(language, "Soll der Klonvorgang abgebrochen werden?",
              "Do you want to abort the cloneprocess?");
}

}  // namespace bv
