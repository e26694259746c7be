// The Windows API headers, for the Win32 platform's own sources and tests
// only; portable code never includes them.
//
// windows.h maps many ANSI/wide names to macros (CreateFile -> CreateFileA,
// MessageBox -> MessageBoxA, ...). Several of them are also method names of
// the platform layer, and a macro would silently rename the method in any
// file that saw it. They are undefined here; the platform calls the ANSI
// functions by their full names (::CreateFileA, ::MessageBoxA, ...).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commdlg.h>
#include <winioctl.h>

#undef CreateFile
#undef DeleteFile
#undef MessageBox
#undef GetSaveFileName
#undef LoadLibrary
#undef GetCurrentDirectory
#undef FindResource
// rpcndr.h defines `small` as char; bzip2's decompressor has a parameter of
// that name.
#undef small
