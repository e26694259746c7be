// The console build's entry: the same program, started in a console.
#include "frontend/win32/WindowsEntry.h"

int wmain(int, wchar_t**) { bv::RunWindowsProgram(::GetModuleHandleW(nullptr), true); }
