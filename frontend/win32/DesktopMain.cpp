// The desktop build's entry (no console window of its own).
#include "frontend/win32/WindowsEntry.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  // The show command is not used: the main window stays hidden.
  bv::RunWindowsProgram(instance, false);
}
