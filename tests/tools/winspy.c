/*
 * winspy: a test-only Win32 console program that looks at the windows of the
 * other programs in the same Wine prefix (the same wineserver) and, where a
 * test asks, sends them a command. The end-to-end tests of the desktop
 * program drive it mainly with real mouse and keyboard input (xdotool); this
 * program tells them where the windows and controls are and what they show,
 * as one line per object that a shell script can grep.
 *
 *   winspy list [--all] [FILTER...]        top-level windows
 *   winspy controls [FILTER...]            the first matching window and its
 *                                          child controls (combo box items too)
 *   winspy wait [--timeout S] [FILTER...]  until a window matches; prints it
 *   winspy gone [--timeout S] [FILTER...]  until no window matches
 *   winspy click [FILTER...] ID            BM_CLICK on control ID
 *   winspy select [FILTER...] ID INDEX     CB_SETCURSEL, then CBN_SELCHANGE
 *   winspy settext [FILTER...] ID TEXT     WM_SETTEXT into control ID
 *   winspy close [FILTER...]               WM_CLOSE to the window
 *   winspy front [FILTER...]               make the window the foreground one
 *   winspy foreground                      the foreground window (the one
 *                                          that takes the keys)
 *   winspy limited PROGRAM [ARGS...]       runs PROGRAM with a token in which
 *                                          the Administrators group only denies
 *                                          (as for a user who did not elevate);
 *                                          exits with PROGRAM's exit code
 *
 * FILTER: --title T (exact; "T*" matches every title that starts with T),
 * --class C, --has ID (has a child control ID), --lacks ID, --hwnd 0xH.
 * Only visible windows match unless --all is given.
 *
 * Output lines (text always last, to the end of the line; a line break in a
 * text shows as \n, a tab as \t, a carriage return as \r):
 *   window hwnd=0x... pid=N visible=1 rect=L,T,R,B center=X,Y
 *          client=L,T,R,B class=C title=T                    (one line)
 *   control hwnd=0x... id=N visible=1 enabled=1 rect=L,T,R,B center=X,Y
 *           class=C text=T                                    (one line)
 *   combo id=N width=W dropped=D widest=X                     (combo boxes: the
 *           field's and the dropped list's widths, and the widest row as
 *           the dialogs' font draws it, in pixels)
 *   item id=N index=I selected=0|1 text=T                     (combo boxes)
 *   progress id=N position=P range=LOW,HIGH                   (progress bars)
 *
 * Exit code: 0 done, 1 no window matched (or the wait timed out), 2 usage;
 * limited: the program's own, or 3 when it cannot be started.
 * Texts are written as UTF-8, read through the wide-character interfaces so
 * that umlauts survive whatever the program's code page is.
 */
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* Replies from a window that hangs must not hang the tests. */
#define SEND_TIMEOUT_MS 1000

typedef struct {
  const wchar_t *title;
  int titlePrefix;
  const wchar_t *className;
  int has[8], hasCount;
  int lacks[8], lacksCount;
  HWND hwnd;
  int all;
} Filter;

static void Out(const char *text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)strlen(text), &written, NULL);
}

/* Appends `wide` to `out` as UTF-8 with control characters spelled out. */
static void AppendText(char *out, size_t size, const wchar_t *wide) {
  size_t used = strlen(out);
  for (; *wide && used + 8 < size; ++wide) {
    wchar_t c = *wide;
    if (c == L'\n' || c == L'\r' || c == L'\t') {
      out[used++] = '\\';
      out[used++] = c == L'\n' ? 'n' : c == L'\r' ? 'r' : 't';
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      used += (size_t)snprintf(out + used, size - used, "\\x%02X", (unsigned)c);
    } else if (c == 0xFFFF) {
      /* A picture control answers with its resource ordinal: \uFFFF, then the id. */
      used += (size_t)snprintf(out + used, size - used, "\\uFFFF");
    } else {
      wchar_t one[3] = {c, 0, 0};
      /* A surrogate pair travels as one character. */
      if (c >= 0xD800 && c < 0xDC00 && wide[1]) one[1] = *++wide;
      used += (size_t)WideCharToMultiByte(CP_UTF8, 0, one, -1, out + used,
                                          (int)(size - used), NULL, NULL) - 1;
    }
  }
  out[used] = '\0';
}

/* A top-level window's title as the system keeps it. Read from another
 * process this sends the window no message, so a window whose thread is
 * busy (sleeping, in a long job) answers at once. */
static void WindowTitle(HWND hwnd, wchar_t *text, int size) {
  text[0] = 0;
  if (GetWindowTextW(hwnd, text, size) <= 0) text[0] = 0;
  text[size - 1] = 0;
}

static void ClassName(HWND hwnd, wchar_t *text, int size) {
  if (GetClassNameW(hwnd, text, size) <= 0) text[0] = 0;
  text[size - 1] = 0;
}

/* A control's text as its own window procedure answers it: an edit field
 * keeps its text apart from the window's name. */
static void WindowText(HWND hwnd, wchar_t *text, int size) {
  DWORD_PTR result = 0;
  text[0] = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, (WPARAM)size, (LPARAM)text, SMTO_ABORTIFHUNG,
                           SEND_TIMEOUT_MS, &result)) {
    GetWindowTextW(hwnd, text, size);
  }
  text[size - 1] = 0;
}

static void RectText(char *out, size_t size, HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  snprintf(out, size, "rect=%ld,%ld,%ld,%ld center=%ld,%ld", r.left, r.top, r.right, r.bottom,
           (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

/* The client area in screen coordinates: where a pointer is on the window
 * itself, whatever frame the window manager (or none) draws. */
static void ClientText(char *out, size_t size, HWND hwnd) {
  RECT r;
  POINT topLeft = {0, 0}, bottomRight;
  GetClientRect(hwnd, &r);
  bottomRight.x = r.right;
  bottomRight.y = r.bottom;
  ClientToScreen(hwnd, &topLeft);
  ClientToScreen(hwnd, &bottomRight);
  snprintf(out, size, "client=%ld,%ld,%ld,%ld", topLeft.x, topLeft.y, bottomRight.x,
           bottomRight.y);
}

static int HasControl(HWND window, int id) { return GetDlgItem(window, id) != NULL; }

static int Matches(HWND hwnd, const Filter *f) {
  wchar_t text[1024];
  int i;
  if (f->hwnd && hwnd != f->hwnd) return 0;
  /* A window being destroyed has no thread any more. */
  if (!IsWindow(hwnd) || GetWindowThreadProcessId(hwnd, NULL) == 0) return 0;
  if (!f->all && !IsWindowVisible(hwnd)) return 0;
  if (f->className) {
    ClassName(hwnd, text, 1024);
    if (_wcsicmp(text, f->className) != 0) return 0;
  }
  if (f->title) {
    WindowTitle(hwnd, text, 1024);
    if (f->titlePrefix ? wcsncmp(text, f->title, wcslen(f->title)) != 0
                       : wcscmp(text, f->title) != 0) {
      return 0;
    }
  }
  for (i = 0; i < f->hasCount; ++i) {
    if (!HasControl(hwnd, f->has[i])) return 0;
  }
  for (i = 0; i < f->lacksCount; ++i) {
    if (HasControl(hwnd, f->lacks[i])) return 0;
  }
  return 1;
}

typedef struct {
  const Filter *filter;
  HWND found[512];
  int count;
} Search;

static BOOL CALLBACK CollectTop(HWND hwnd, LPARAM param) {
  Search *s = (Search *)param;
  if (s->count < 512 && Matches(hwnd, s->filter)) s->found[s->count++] = hwnd;
  return TRUE;
}

static int FindWindows(const Filter *f, Search *s) {
  s->filter = f;
  s->count = 0;
  EnumWindows(CollectTop, (LPARAM)s);
  return s->count;
}

static void ShowWindowLine(HWND hwnd) {
  char line[4096];
  wchar_t text[1024];
  char rect[128], client[128];
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  RectText(rect, sizeof rect, hwnd);
  ClientText(client, sizeof client, hwnd);
  snprintf(line, sizeof line, "window hwnd=0x%08lx pid=%lu visible=%d %s %s class=",
           (unsigned long)(ULONG_PTR)hwnd, (unsigned long)pid, IsWindowVisible(hwnd) ? 1 : 0,
           rect, client);
  ClassName(hwnd, text, 1024);
  AppendText(line, sizeof line, text);
  strcat(line, " title=");
  WindowTitle(hwnd, text, 1024);
  AppendText(line, sizeof line, text);
  strcat(line, "\n");
  Out(line);
}

/* The widest of the combo box's rows, in pixels, as its dialog's font
 * ("MS Sans Serif", 8 points) draws them; -1 when it cannot be measured. */
static long WidestRow(HWND combo, int count) {
  HDC dc = GetDC(combo);
  HFONT font, previous;
  long widest = -1;
  int i;
  if (!dc) return -1;
  font = CreateFontW(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE,
                     FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     DEFAULT_QUALITY, DEFAULT_PITCH, L"MS Sans Serif");
  previous = font ? (HFONT)SelectObject(dc, font) : NULL;
  for (i = 0; i < count && i < 256; ++i) {
    wchar_t text[1100];
    DWORD_PTR length = 0;
    SIZE extent;
    if (!SendMessageTimeoutW(combo, CB_GETLBTEXTLEN, (WPARAM)i, 0, SMTO_ABORTIFHUNG,
                             SEND_TIMEOUT_MS, &length) ||
        (LONG_PTR)length < 0 || length >= 1100) {
      continue;
    }
    text[0] = 0;
    SendMessageTimeoutW(combo, CB_GETLBTEXT, (WPARAM)i, (LPARAM)text, SMTO_ABORTIFHUNG,
                        SEND_TIMEOUT_MS, &length);
    text[1099] = 0;
    if (GetTextExtentPoint32W(dc, text, (int)wcslen(text), &extent) && extent.cx > widest)
      widest = extent.cx;
  }
  if (previous) SelectObject(dc, previous);
  if (font) DeleteObject(font);
  ReleaseDC(combo, dc);
  return widest;
}

static void PrintComboItems(HWND combo, int id) {
  DWORD_PTR count = 0, selected = 0, length = 0, dropped = 0;
  char head[160];
  RECT field;
  int i;
  if (!SendMessageTimeoutW(combo, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &count))
    return;
  SendMessageTimeoutW(combo, CB_GETDROPPEDWIDTH, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS,
                      &dropped);
  GetWindowRect(combo, &field);
  snprintf(head, sizeof head, "combo id=%d width=%ld dropped=%ld widest=%ld\n", id,
           (long)(field.right - field.left), (long)(LONG_PTR)dropped,
           WidestRow(combo, (int)count));
  Out(head);
  SendMessageTimeoutW(combo, CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &selected);
  for (i = 0; i < (int)count && i < 256; ++i) {
    wchar_t text[1100];
    char line[4096];
    text[0] = 0;
    if (!SendMessageTimeoutW(combo, CB_GETLBTEXTLEN, (WPARAM)i, 0, SMTO_ABORTIFHUNG,
                             SEND_TIMEOUT_MS, &length) ||
        (LONG_PTR)length < 0 || length >= 1100) {
      continue;
    }
    SendMessageTimeoutW(combo, CB_GETLBTEXT, (WPARAM)i, (LPARAM)text, SMTO_ABORTIFHUNG,
                        SEND_TIMEOUT_MS, &length);
    text[1099] = 0;
    snprintf(line, sizeof line, "item id=%d index=%d selected=%d text=", id, i,
             (LONG_PTR)selected == i ? 1 : 0);
    AppendText(line, sizeof line, text);
    strcat(line, "\n");
    Out(line);
  }
}

static void PrintProgress(HWND bar, int id) {
  DWORD_PTR position = 0, low = 0, high = 0;
  char line[128];
  if (!SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &position) ||
      !SendMessageTimeoutW(bar, PBM_GETRANGE, TRUE, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &low) ||
      !SendMessageTimeoutW(bar, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &high)) {
    return;
  }
  snprintf(line, sizeof line, "progress id=%d position=%ld range=%ld,%ld\n", id,
           (long)position, (long)low, (long)high);
  Out(line);
}

static BOOL CALLBACK PrintChild(HWND hwnd, LPARAM param) {
  char line[4096], rect[128];
  wchar_t className[256], text[1024];
  int id = GetDlgCtrlID(hwnd);
  (void)param;
  ClassName(hwnd, className, 256);
  RectText(rect, sizeof rect, hwnd);
  snprintf(line, sizeof line, "control hwnd=0x%08lx id=%d visible=%d enabled=%d %s class=",
           (unsigned long)(ULONG_PTR)hwnd, id, IsWindowVisible(hwnd) ? 1 : 0,
           IsWindowEnabled(hwnd) ? 1 : 0, rect);
  AppendText(line, sizeof line, className);
  strcat(line, " text=");
  /* Edit fields and combo boxes keep their text apart from the window's
   * name and are asked; any other control's text is its name, read without
   * a message, so that the controls of a busy window list at once. */
  if (_wcsicmp(className, L"Edit") == 0 || _wcsicmp(className, L"ComboBox") == 0 ||
      _wcsicmp(className, L"ComboBoxEx32") == 0) {
    WindowText(hwnd, text, 1024);
  } else {
    WindowTitle(hwnd, text, 1024);
  }
  AppendText(line, sizeof line, text);
  strcat(line, "\n");
  Out(line);
  if (_wcsicmp(className, L"ComboBox") == 0) PrintComboItems(hwnd, id);
  if (_wcsicmp(className, L"msctls_progress32") == 0) PrintProgress(hwnd, id);
  return TRUE;
}

static void Usage(void) {
  fprintf(stderr,
          "usage: winspy list|controls|wait|gone|click|select|settext|close|front|limited "
          "[--all] [--timeout S] [--title T] [--class C] [--has ID] [--lacks ID] "
          "[--hwnd 0xH] [ARGS...]\n");
}

/* The first window that matches, or null (with a line on stderr). */
static HWND FirstWindow(const Filter *f) {
  Search s;
  if (FindWindows(f, &s) == 0) {
    fprintf(stderr, "winspy: no window matches\n");
    return NULL;
  }
  return s.found[0];
}

static HWND Control(HWND window, const wchar_t *idText) {
  HWND control = GetDlgItem(window, _wtoi(idText));
  if (!control) fprintf(stderr, "winspy: the window has no control %ls\n", idText);
  return control;
}

/* Under Wine the prefix's user always holds the Administrators group; a
 * token that keeps the group for denying access only is how a test shows the
 * program a user without administrator rights. */
static int RunLimited(int argc, wchar_t **argv) {
  SID_IDENTIFIER_AUTHORITY nt = {SECURITY_NT_AUTHORITY};
  SID_AND_ATTRIBUTES deny;
  PSID admins = NULL;
  HANDLE token = NULL, limited = NULL;
  STARTUPINFOW startup;
  PROCESS_INFORMATION process;
  DWORD code = 3;
  wchar_t commandLine[8192];
  int i;
  commandLine[0] = 0;
  for (i = 2; i < argc; ++i) {
    if (wcslen(commandLine) + wcslen(argv[i]) + 4 >= 8192) return 2;
    if (i > 2) wcscat(commandLine, L" ");
    wcscat(commandLine, L"\"");
    wcscat(commandLine, argv[i]);
    wcscat(commandLine, L"\"");
  }
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token) ||
      !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                0, 0, 0, 0, 0, &admins)) {
    fprintf(stderr, "winspy: no token (%lu)\n", GetLastError());
    return 3;
  }
  deny.Sid = admins;
  deny.Attributes = 0;
  if (!CreateRestrictedToken(token, 0, 1, &deny, 0, NULL, 0, NULL, &limited)) {
    fprintf(stderr, "winspy: CreateRestrictedToken failed (%lu)\n", GetLastError());
    return 3;
  }
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (!CreateProcessAsUserW(limited, NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL,
                            &startup, &process)) {
    fprintf(stderr, "winspy: cannot start %ls (%lu)\n", commandLine, GetLastError());
    return 3;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &code);
  return (int)code;
}

int main(void) {
  int argc = 0, i, positional = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  wchar_t *args[8];
  Filter f;
  double timeout = 10;
  const wchar_t *command;
  memset(&f, 0, sizeof f);
  if (!argv || argc < 2) {
    Usage();
    return 2;
  }
  command = argv[1];
  if (wcscmp(command, L"limited") == 0) return argc > 2 ? RunLimited(argc, argv) : 2;
  for (i = 2; i < argc; ++i) {
    const wchar_t *a = argv[i];
    int more = i + 1 < argc;
    if (wcscmp(a, L"--all") == 0) {
      f.all = 1;
    } else if (wcscmp(a, L"--timeout") == 0 && more) {
      timeout = _wtof(argv[++i]);
    } else if (wcscmp(a, L"--title") == 0 && more) {
      size_t n;
      f.title = argv[++i];
      n = wcslen(f.title);
      if (n > 0 && f.title[n - 1] == L'*') {
        argv[i][n - 1] = 0;
        f.titlePrefix = 1;
      }
    } else if (wcscmp(a, L"--class") == 0 && more) {
      f.className = argv[++i];
    } else if (wcscmp(a, L"--has") == 0 && more && f.hasCount < 8) {
      f.has[f.hasCount++] = _wtoi(argv[++i]);
    } else if (wcscmp(a, L"--lacks") == 0 && more && f.lacksCount < 8) {
      f.lacks[f.lacksCount++] = _wtoi(argv[++i]);
    } else if (wcscmp(a, L"--hwnd") == 0 && more) {
      f.hwnd = (HWND)(ULONG_PTR)wcstoul(argv[++i], NULL, 16);
    } else if (positional < 8) {
      args[positional++] = argv[i];
    } else {
      Usage();
      return 2;
    }
  }

  if (wcscmp(command, L"foreground") == 0) {
    HWND foreground = GetForegroundWindow();
    if (!foreground) return 1;
    ShowWindowLine(foreground);
    return 0;
  }
  if (wcscmp(command, L"list") == 0) {
    Search s;
    int n = FindWindows(&f, &s);
    for (i = 0; i < n; ++i) ShowWindowLine(s.found[i]);
    return n > 0 ? 0 : 1;
  }
  if (wcscmp(command, L"wait") == 0 || wcscmp(command, L"gone") == 0) {
    int wantPresent = wcscmp(command, L"wait") == 0;
    DWORD start = GetTickCount();
    for (;;) {
      Search s;
      int n = FindWindows(&f, &s);
      if (wantPresent && n > 0) {
        for (i = 0; i < n; ++i) ShowWindowLine(s.found[i]);
        return 0;
      }
      if (!wantPresent && n == 0) return 0;
      if ((double)(GetTickCount() - start) >= timeout * 1000.0) {
        fprintf(stderr, "winspy: %s timed out after %g s\n", wantPresent ? "wait" : "gone",
                timeout);
        return 1;
      }
      Sleep(100);
    }
  }

  {
    HWND window = FirstWindow(&f);
    if (!window) return 1;
    if (wcscmp(command, L"controls") == 0) {
      ShowWindowLine(window);
      EnumChildWindows(window, PrintChild, 0);
      return 0;
    }
    if (wcscmp(command, L"close") == 0) {
      PostMessageW(window, WM_CLOSE, 0, 0);
      return 0;
    }
    if (wcscmp(command, L"front") == 0) {
      return SetForegroundWindow(window) ? 0 : 1;
    }
    if (wcscmp(command, L"click") == 0 && positional == 1) {
      HWND control = Control(window, args[0]);
      if (!control) return 1;
      /* Posted: a click that opens a modal box would not return to us. */
      PostMessageW(control, BM_CLICK, 0, 0);
      return 0;
    }
    if (wcscmp(command, L"select") == 0 && positional == 2) {
      HWND control = Control(window, args[0]);
      DWORD_PTR result = 0;
      int id;
      if (!control) return 1;
      id = GetDlgCtrlID(control);
      SendMessageTimeoutW(control, CB_SETCURSEL, (WPARAM)_wtoi(args[1]), 0, SMTO_ABORTIFHUNG,
                          SEND_TIMEOUT_MS, &result);
      if ((LONG_PTR)result == CB_ERR) {
        fprintf(stderr, "winspy: control %d has no item %ls\n", id, args[1]);
        return 1;
      }
      /* A program that reacts to the choice learns of it as from the user. */
      PostMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                   (LPARAM)control);
      return 0;
    }
    if (wcscmp(command, L"settext") == 0 && positional == 2) {
      HWND control = Control(window, args[0]);
      DWORD_PTR result = 0;
      if (!control) return 1;
      return SendMessageTimeoutW(control, WM_SETTEXT, 0, (LPARAM)args[1], SMTO_ABORTIFHUNG,
                                 SEND_TIMEOUT_MS, &result) && result ? 0 : 1;
    }
  }
  Usage();
  return 2;
}
