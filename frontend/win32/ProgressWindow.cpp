#include "frontend/win32/ProgressWindow.h"

#include <atomic>
#include <ctime>
#include <cwchar>

#include "core/CloneState.h"
#include "frontend/ProgressModel.h"
#include "frontend/win32/ResourceIds.h"
#include "frontend/win32/WideText.h"

#include <commctrl.h>
#undef MessageBox

#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Platform.h"

namespace bv {

namespace {

// Only the progress thread touches the window and its model.
ProgressModel gModel;

// The worker has the job's end in hand (its result box is up or about to
// be): nothing of the window may take the keyboard from that box any more.
std::atomic<bool> gJobEnded{false};

// The cancel question of the window, while it is up (progress thread only).
bool gCancelAsked = false;

BOOL CALLBACK AnswerNoIfOwnedBy(HWND box, LPARAM owner) {
  if (::GetWindow(box, GW_OWNER) == reinterpret_cast<HWND>(owner) && ::IsWindowVisible(box))
    ::PostMessageW(box, WM_COMMAND, IDNO, 0);
  return TRUE;
}

// The cancel question asks about a job that has ended by now: it is
// answered No on the user's behalf, so that it leaves the result box alone
// on the screen.
void CloseCancelQuestion(HWND window) {
  ::EnumThreadWindows(::GetCurrentThreadId(), AnswerNoIfOwnedBy,
                      reinterpret_cast<LPARAM>(window));
}

std::int64_t Now() { return static_cast<std::int64_t>(_time64(nullptr)); }

void CALLBACK OnTimer(HWND window, UINT, UINT_PTR, DWORD) {
  CloneState& s = State();
  const UiLanguage language = s.language.load();
  char status[kStatusTextSize];
  s.statusText.Get(status, sizeof status);
  const ProgressTick tick = gModel.Tick(Now(), s.progressPercent.load(), status, language);
  if (!tick.elapsed.empty()) SetItemText(window, kElapsedField, tick.elapsed.c_str());
  if (!tick.remaining.empty()) SetItemText(window, kRemainingField, tick.remaining.c_str());
  // The timer also runs while the cancel question is up (its box's loop
  // dispatches it).
  if (gCancelAsked && gJobEnded.load()) CloseCancelQuestion(window);
  SetCaption(window, tick.title.c_str());
  SetItemText(window, kStatusGroup, tick.status.c_str());
  ::SendDlgItemMessageW(window, kProgressBar, PBM_SETPOS, static_cast<WPARAM>(tick.barPosition),
                        0);
}

void StopTimer(HWND window) {
  const std::uintptr_t timer = State().progressTimer.exchange(0);
  if (timer) ::KillTimer(window, static_cast<UINT_PTR>(timer));
}

INT_PTR CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  CloneState& s = State();
  if (s.cloneFinished.load()) {
    // The timer stops here, and with it the tick that would answer a
    // cancel question still up.
    if (gCancelAsked) CloseCancelQuestion(window);
    StopTimer(window);
    s.cloneFinished.store(0);
    ::EndDialog(window, 0);
  }
  switch (message) {
    case WM_INITDIALOG: {
      const UiLanguage language = s.language.load();
      gModel.Start(Now(), language);
      s.progressStartTime.store(gModel.startTime());
      ::SendDlgItemMessageW(window, kProgressBar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
      SetItemText(window, kElapsedField, "");
      SetItemText(window, kRemainingField, "");
      ::UpdateWindow(window);
      // Forward once, as it opens: taken again at every tick, the
      // foreground would leave the job's questions and its result box
      // without the keyboard. A window that opens beside a box of the
      // program (a question of the job, its result) is shown without being
      // activated, for the same reason.
      const bool forward = !gJobEnded.load() && !Win32MessageBoxUp();
      if (forward) {
        ::ShowWindow(window, SW_SHOW);
        ::SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        ::SetForegroundWindow(window);
      } else {
        ::ShowWindow(window, SW_SHOWNOACTIVATE);
      }
      s.progressTimer.store(::SetTimer(window, kProgressTimerId, kProgressTimerPeriod, OnTimer));
      SetItemText(window, kElapsedLabel, ElapsedLabel(language));
      SetItemText(window, kRemainingLabel, RemainingLabel(language));
      // The focus the dialog manager would give its first control would
      // activate the window all the same.
      return forward ? TRUE : FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL) {
        // A job that has ended has nothing left to cancel.
        if (gJobEnded.load()) return TRUE;
        gCancelAsked = true;
        const int answer =
            Os().MessageBox(window, CancelQuestion(s.language.load()), "Brevilon", kMbYesNo);
        gCancelAsked = false;
        if (answer == kIdYes && !gJobEnded.load()) {
          s.abortRequested.store(1);
          // The engine sees the flag at its next block; the window answers
          // nothing meanwhile, as it has nothing more to show.
          Os().Sleep(1000);
          StopTimer(window);
          ::EndDialog(window, 2);
        }
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

struct BoxSearch {
  DWORD process;
  HWND found;
};

BOOL CALLBACK FindBox(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<BoxSearch*>(parameter);
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  wchar_t name[16] = L"";
  if (process != search->process || !::IsWindowVisible(window) || !::IsWindowEnabled(window) ||
      !::GetClassNameW(window, name, 16) || std::wcscmp(name, L"#32770") != 0)
    return TRUE;
  search->found = window;  // the topmost: windows come in Z order
  return FALSE;
}

// A dialog that ends while it is active hands the foreground to its owner,
// the hidden main window, and with it the keyboard, even from a box of the
// program that is up by then (the job's result): the box gets it back.
void GiveKeyboardBackToBox() {
  if (!Win32MessageBoxUp()) return;
  BoxSearch search{::GetCurrentProcessId(), nullptr};
  ::EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
  if (search.found) ::SetForegroundWindow(search.found);
}

}  // namespace

void MarkDesktopJobEnded() { gJobEnded.store(true); }

unsigned long ProgressThreadRoutine(void*) {
  for (;;) {
    CloneState& s = State();
    if (s.cloneRequested.load(std::memory_order_acquire))
    {
      ::DialogBoxParamW(static_cast<HINSTANCE>(s.instance), MAKEINTRESOURCEW(kProgressDialog),
                        static_cast<HWND>(s.mainWindow.load()), ProgressProc, 0);
      GiveKeyboardBackToBox();
    }
    Os().Sleep(1000);
  }
}

}  // namespace bv
