// The progress window: a modal dialog on a thread of its own that shows the
// job's status, bar and times every 750 ms, offers the cancel question, and
// closes when the worker raises cloneFinished.
#pragma once

namespace bv {

// The progress thread (a ThreadRoutine): for the life of the process, opens
// the window whenever cloneRequested is set and waits until it closes, then
// sleeps 1000 ms. Never returns.
unsigned long ProgressThreadRoutine(void* unused);

// The worker calls this before it tells the job's end: from then on the
// window no longer comes forward, ignores its cancel command, and answers
// a cancel question still up with No at its next tick, so that the result
// box keeps the keyboard.
void MarkDesktopJobEnded();

}  // namespace bv
