// The job's progress on a terminal: one line redrawn in place, sized to the
// terminal's width, or, where standard error is no terminal, a plain line
// now and then. Both show the same figures as the desktop's progress window
// (the shared progress model) and more: percent, bytes, rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/CloneState.h"
#include "frontend/JobThread.h"
#include "frontend/ProgressModel.h"

namespace bv {

// One look at the job.
struct ProgressFigures {
  ProgressTick tick;            // status, bar position, elapsed and remaining texts
  double percent = 0.0;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;  // 0 while unknown
  double bytesPerSecond = 0.0;   // 0 while unknown
  // False for a job whose total shows only at its end (a stream): then
  // neither the percentage, the bar nor the remaining time is shown.
  bool totalKnown = true;
};

// The columns `text` takes on a terminal: its UTF-8 characters, each one
// column.
std::size_t DisplayColumns(const std::string& text);

// "1.5 GiB", "12.0 MiB", "512 B": binary units, one decimal from KiB on.
std::string FormatBytes(std::uint64_t bytes);

// The line for a terminal `width` columns wide (at least 1 column is left
// free, so that the cursor never wraps): the status, a bar, the percentage,
// the bytes, the rate and the two times, the less important figures left
// out first when the line would not fit. Counts UTF-8 characters as one
// column each. Never longer than width - 1 characters.
std::string FormatProgressLine(const ProgressFigures& figures, UiLanguage language,
                               std::size_t width);

// The plain line for logs (no carriage return, ends with a line break):
// "brevilon: STATUS: 42% (1.2 GiB of 3.0 GiB, 85.0 MiB/s), Elapsed time ...,
// Remaining time ...".
std::string FormatPlainProgress(const ProgressFigures& figures, UiLanguage language);

// The terminal's words for what a job is doing ("Saving", "Verifying"), or
// null for JobStage::kNone.
const char* StageText(JobStage stage, UiLanguage language);

// Reads the job's state and works out its figures at `now` with `model`;
// the status is the stage's words once the job has entered one, and the
// percentage that of the bytes done of all where the job counts them.
ProgressFigures TakeProgressFigures(ProgressModel& model, std::int64_t now, UiLanguage language);

// The terminal's progress line, run by a thread of the front end beside the
// job: once cloneRequested is set, redraws the line on standard error every
// 750 ms when it is a terminal, else prints a plain line every 5 s (always
// a line of its own, never the end of a trace line in the same file); it
// stays quiet while a question waits. Returns once `stop` is raised.
void RunProgressLine(StopSignal& stop);

}  // namespace bv
