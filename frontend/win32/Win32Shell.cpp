/*
 * Implements the windows and the message loop that desktop start-up drives. CreateMainWindow has
 * to succeed first: it keeps the handle that both dialogs take as their owner, and publishes it
 * with the instance in the shared state, where the progress thread and the worker find them. The
 * language dialog leaves its choice in that same state, while the selection dialog is delegated to
 * a free function. RunMessageLoop runs until the main window's destruction posts the quit message.
 */
#include "frontend/win32/Win32Shell.h"

#include "core/CloneState.h"
#include "frontend/win32/AdminCheck.h"
#include "frontend/win32/DesktopWorker.h"
#include "frontend/win32/ProgressWindow.h"
#include "frontend/win32/ResourceIds.h"
#include "frontend/win32/SelectionDialog.h"
#include "frontend/win32/WideText.h"

#include <commctrl.h>

namespace bv {

namespace {

// In characters, including the terminating null; LoadStringW cuts longer strings to fit.
constexpr int kStringSize = 100;
wchar_t gWindowTitle[kStringSize];
wchar_t gWindowClassName[kStringSize];

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Starts empty, so that WM_PAINT has a valid string to draw even when the resource cannot be
  // loaded.
  wchar_t text[kStringSize] = L"";
  ::LoadStringW(reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(window, GWLP_HINSTANCE)),
                kMainTextString, text, kStringSize);
  switch (message) {
    // The quit message posted here makes GetMessageW return 0, which ends RunMessageLoop; the quit
    // command gets here through DestroyWindow.
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window, &paint);
      RECT client;
      ::GetClientRect(window, &client);
      ::DrawTextW(dc, text, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      ::EndPaint(window, &paint);
      return 0;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == kCommandQuit) {
        ::DestroyWindow(window);
        return 0;
      }
      if (LOWORD(wParam) == kCommandInfo) return 0;
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

INT_PTR CALLBACK LanguageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      ::SendDlgItemMessageW(dialog, kLanguageList, CB_INSERTSTRING, static_cast<WPARAM>(-1),
                            reinterpret_cast<LPARAM>(L"Deutsch"));
      ::SendDlgItemMessageW(dialog, kLanguageList, CB_INSERTSTRING, static_cast<WPARAM>(-1),
                            reinterpret_cast<LPARAM>(L"English"));
      ::SendDlgItemMessageW(dialog, kLanguageList, CB_SETCURSEL, 0, 0);
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // OK and Cancel both store the selected language; only the id returned to the caller tells
      // them apart.
      if (id != IDOK && id != IDCANCEL) return FALSE;
      const LRESULT selected = ::SendDlgItemMessageW(dialog, kLanguageList, CB_GETCURSEL, 0, 0);
      // The rows were appended in order, Deutsch as 0 and English as 1, so the row index is
      // compared with the language value directly. Whatever does not match kEnglish becomes
      // German.
      State().language.store(selected == kEnglish ? kEnglish : kGerman);
      ::EndDialog(dialog, id);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

bool Win32Shell::CreateMainWindow() {
  ::LoadStringW(instance_, kTitleString, gWindowTitle, kStringSize);
  ::LoadStringW(instance_, kClassNameString, gWindowClassName, kStringSize);
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = instance_;
  windowClass.hIcon = ::LoadIconW(instance_, MAKEINTRESOURCEW(kLargeIcon));
  windowClass.hIconSm = ::LoadIconW(instance_, MAKEINTRESOURCEW(kSmallIcon));
  windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // A system colour index passed in place of a brush must be raised by one, which keeps index 0
  // distinct from a null brush.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszMenuName = MAKEINTRESOURCEW(kMainMenu);
  windowClass.lpszClassName = gWindowClassName;
  // A failed registration shows in the window's creation, which is checked.
  ::RegisterClassExW(&windowClass);

  State().instance = instance_;
  mainWindow_ = ::CreateWindowExW(0, gWindowClassName, gWindowTitle, WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr, nullptr, instance_,
                                  nullptr);
  if (!mainWindow_) return false;
  // The progress thread uses this handle as its dialog's owner, and the worker closes this window
  // when a job has finished.
  State().mainWindow.store(mainWindow_);
  return true;
}

// Returns IDOK or IDCANCEL as LanguageProc ended the dialog, or -1 when it could not be created.
int Win32Shell::RunLanguageDialog() {
  return static_cast<int>(::DialogBoxParamW(instance_, MAKEINTRESOURCEW(kLanguageDialog),
                                            mainWindow_, LanguageProc, 0));
}

// The bv:: qualifier selects the free function; without it the method would call itself endlessly.
bool Win32Shell::IsAdministrator() { return bv::IsAdministrator(); }

int Win32Shell::RunSelectionDialog(DesktopJob& job) {
  // The save-file dialog and the progress bar are common controls.
  ::InitCommonControls();
  return static_cast<int>(bv::RunSelectionDialog(instance_, mainWindow_, prompts_, job));
}

void Win32Shell::HideMainWindow() {
  ::ShowWindow(mainWindow_, SW_HIDE);
  ::UpdateWindow(mainWindow_);
}

ThreadRoutine Win32Shell::WorkerRoutine() { return DesktopWorkerRoutine; }

ThreadRoutine Win32Shell::ProgressRoutine() { return ProgressThreadRoutine; }

int Win32Shell::RunMessageLoop() {
  HACCEL accelerators = ::LoadAcceleratorsW(instance_, MAKEINTRESOURCEW(kAccelerators));
  CallRegisterServiceProcess();
  MSG message;
  // The test is for greater than 0 because GetMessageW returns 0 for the quit message but -1 on an
  // error, and both must end the loop.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    // A key that matches an accelerator has already been delivered as a command, so it must not be
    // dispatched a second time.
    if (!::TranslateAcceleratorW(message.hwnd, accelerators, &message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return static_cast<int>(message.wParam);
}

void CallRegisterServiceProcess() {
  using RegisterServiceProcessFn = DWORD(WINAPI*)(DWORD, DWORD);
  // The function is looked up at run time, since linking to it directly would keep the program
  // from starting on systems whose kernel32.dll does not export it.
  HMODULE kernel = ::LoadLibraryW(L"kernel32.dll");
  if (!kernel) return;
  auto call = reinterpret_cast<RegisterServiceProcessFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "RegisterServiceProcess")));
  // The first 0 stands for the calling process.
  if (call) call(0, 0);
  ::FreeLibrary(kernel);
}

}  // namespace bv
