#include "frontend/win32/SelectionDialog.h"

#include <string>
#include <vector>

#include "control/JobChecks.h"
#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "frontend/DesktopStartup.h"
#include "frontend/DialogTexts.h"
#include "frontend/win32/ResourceIds.h"
#include "frontend/win32/WideText.h"
#include "inventory/DriveList.h"
#include "inventory/Selection.h"

namespace bv {

namespace {

struct DialogContext {
  Prompts* prompts;
  DesktopJob* job;
  DriveList* list;  // the dialog's own, filled when it opens
};

// The dropped list as wide as its longest row (never narrower than the
// field), so that a disk row keeps its size at its end.
void FitDroppedWidth(HWND combo, const std::vector<std::wstring>& rows) {
  HDC dc = ::GetDC(combo);
  if (!dc) return;
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(::SendMessageW(combo, WM_GETFONT, 0, 0));
  HGDIOBJ previous = font ? ::SelectObject(dc, font) : nullptr;
  LONG widest = 0;
  for (const std::wstring& row : rows) {
    SIZE extent{};
    if (::GetTextExtentPoint32W(dc, row.c_str(), static_cast<int>(row.size()), &extent) &&
        extent.cx > widest)
      widest = extent.cx;
  }
  if (previous) ::SelectObject(dc, previous);
  ::ReleaseDC(combo, dc);
  // The rows' margins and the list's frame and scroll bar beside the text.
  const LONG room = widest + 2 * ::GetSystemMetrics(SM_CXEDGE) +
                    ::GetSystemMetrics(SM_CXVSCROLL) + 8;
  RECT field{};
  ::GetWindowRect(combo, &field);
  if (room > field.right - field.left)
    ::SendMessageW(combo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(room), 0);
}

void FillList(HWND dialog, int id, const std::vector<std::string>& rows) {
  std::vector<std::wstring> wide;
  for (const std::string& row : rows) wide.push_back(WideFromUtf8(row.c_str()));
  for (std::size_t row = 0; row < wide.size(); ++row)
    ::SendDlgItemMessageW(dialog, id, CB_INSERTSTRING, static_cast<WPARAM>(row),
                          reinterpret_cast<LPARAM>(wide[row].c_str()));
  ::SendDlgItemMessageW(dialog, id, CB_SETCURSEL, 0, 0);
  FitDroppedWidth(::GetDlgItem(dialog, id), wide);
}

// A box owned by the hidden main window hands the activation back to that
// window when it closes, and the dialog then takes no key until it is
// clicked: the dialog takes it back, with the focus where it was.
void TakeFocusBack(HWND dialog, HWND focus) {
  ::SetForegroundWindow(dialog);
  ::SetActiveWindow(dialog);
  if (focus && ::IsChild(dialog, focus))
    ::SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(focus), TRUE);
}

void Initialise(HWND dialog, DriveList& list) {
  const UiLanguage language = State().language.load();
  // The template carries the German texts; the caption stays German.
  if (language == kEnglish) {
    const SelectionTexts& t = SelectionDialogTexts(language);
    const struct {
      int id;
      const char* text;
    } controls[] = {{kHeadingText, t.heading}, {kDescriptionText, t.description},
                    {kWarningText, t.warning}, {kSourceLabel, t.sourceLabel},
                    {kTargetLabel, t.targetLabel}, {kCloneButton, t.clone},
                    {kAbortButton, t.abort},    {kInfoButton, t.info}};
    for (const auto& c : controls) SetItemText(dialog, c.id, c.text);
  }
  LoadDriveInventory(list);
  FillList(dialog, kSourceList, SelectionRows(list, true, language));
  FillList(dialog, kTargetList, SelectionRows(list, false, language));
}

int SelectedRow(HWND dialog, int id) {
  return static_cast<int>(::SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0));
}

void PressCloneButton(HWND dialog, DialogContext& context) {
  SelectionChoice choice;
  const HWND focus = ::GetFocus();
  // A job its checks refuse is told and leaves the dialog open, as a
  // declined confirmation does.
  if (PressClone(*context.list, SelectedRow(dialog, kSourceList),
                 SelectedRow(dialog, kTargetList), dialog, *context.prompts, &choice, nullptr,
                 MakeJobCheck(false)) != kSelectionEnds) {
    TakeFocusBack(dialog, focus);
    return;
  }
  // The job first, the flag last: the worker and the progress thread read
  // the request only once they see the flag.
  context.job->request = MakeJobRequest(choice, 0, false);
  State().cloneRequested.store(1, std::memory_order_release);
  ::EndDialog(dialog, kIdOk);
}

void PaintWhite(HWND dialog) {
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(dialog, &paint);
  HBRUSH white = ::CreateSolidBrush(RGB(255, 255, 255));
  ::FillRect(dc, &paint.rcPaint, white);
  ::DeleteObject(white);
  ::SetBkColor(dc, RGB(255, 255, 255));
  ::EndPaint(dialog, &paint);
}

INT_PTR CALLBACK SelectionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* context = reinterpret_cast<DialogContext*>(::GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      Initialise(dialog, *reinterpret_cast<DialogContext*>(lParam)->list);
      return TRUE;
    case WM_PAINT:
      PaintWhite(dialog);
      return TRUE;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      return reinterpret_cast<INT_PTR>(::GetStockObject(WHITE_BRUSH));
    case WM_COMMAND:
      if (!context) return FALSE;
      switch (LOWORD(wParam)) {
        case kCloneButton:
          PressCloneButton(dialog, *context);
          return TRUE;
        case kAbortButton:
          ::EndDialog(dialog, kIdCancel);
          return TRUE;
        case kInfoButton: {
          const HWND focus = ::GetFocus();
          context->prompts->Tell(State().mainWindow.load(), AboutText(State().language.load()),
                                 "Brevilon");
          TakeFocusBack(dialog, focus);
          return TRUE;
        }
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

}  // namespace

INT_PTR RunSelectionDialog(HINSTANCE instance, HWND owner, Prompts& prompts, DesktopJob& job) {
  const std::unique_ptr<DriveList> list = MakeDriveList();
  DialogContext context{&prompts, &job, list.get()};
  return ::DialogBoxParamW(instance, MAKEINTRESOURCEW(kSelectionDialog), owner, SelectionProc,
                           reinterpret_cast<LPARAM>(&context));
}

}  // namespace bv
