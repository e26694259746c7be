#include "frontend/win32/ProgressWindow.h"

#include <ctime>

#include "core/CloneState.h"
#include "frontend/ProgressModel.h"
#include "frontend/win32/ResourceIds.h"
#include "frontend/win32/WideText.h"

#include <commctrl.h>
#undef MessageBox

namespace bv {

namespace {

// Only the progress thread touches the window and its model.
ProgressModel gModel;

std::int64_t Now() { return static_cast<std::int64_t>(_time64(nullptr)); }

void CALLBACK OnTimer(HWND window, UINT, UINT_PTR, DWORD) {
  CloneState& s = State();
  const UiLanguage language = s.language.load();
  char status[kStatusTextSize];
  s.statusText.Get(status, sizeof status);
  const ProgressTick tick = gModel.Tick(Now(), s.progressPercent.load(), status, language);
  if (!tick.elapsed.empty()) SetItemText(window, kElapsedField, tick.elapsed.c_str());
  if (!tick.remaining.empty()) SetItemText(window, kRemainingField, tick.remaining.c_str());
  ::SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetForegroundWindow(window);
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
      ::ShowWindow(window, SW_SHOW);
      s.progressTimer.store(::SetTimer(window, kProgressTimerId, kProgressTimerPeriod, OnTimer));
      SetItemText(window, kElapsedLabel, ElapsedLabel(language));
      SetItemText(window, kRemainingLabel, RemainingLabel(language));
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL) {
        if (Os().MessageBox(window, CancelQuestion(s.language.load()), "Brevilon", kMbYesNo) ==
            kIdYes) {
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

}  // namespace

unsigned long ProgressThreadRoutine(void*) {
  for (;;) {
    CloneState& s = State();
    if (s.cloneRequested.load(std::memory_order_acquire))
      ::DialogBoxParamW(static_cast<HINSTANCE>(s.instance), MAKEINTRESOURCEW(kProgressDialog),
                        static_cast<HWND>(s.mainWindow.load()), ProgressProc, 0);
    Os().Sleep(1000);
  }
}

}  // namespace bv
