// Transfers and device requests that are right on any handle, whether it was
// opened with FILE_FLAG_OVERLAPPED or not. The transfer handles of a copy, a
// save and a restore are overlapped, so that several threads' transfers on
// one handle go to the device together instead of one after another; on such
// a handle a call without an OVERLAPPED is undefined, and one whose OVERLAPPED
// has no event of its own cannot tell its completion from another thread's.
// So each call here carries its own OVERLAPPED with its own event and, where
// the system answers ERROR_IO_PENDING, waits for that request alone. On a
// handle opened without the flag the same calls complete at once, as before.
// For the Win32 platform's own sources and tests (it includes windows.h).
#pragma once

#include <cstdint>

#include "platform/win32/Win32Api.h"

namespace bv {

// DeviceIoControl, waited for. The bytes returned and the last error are
// the request's own.
BOOL Win32DeviceControl(HANDLE h, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                        DWORD* returned);

// ReadFile or WriteFile of `size` bytes at `offset`, waited for.
// `transferred` is the count the request moved (also where it failed part
// way); the last error is the request's own.
BOOL Win32TransferAt(HANDLE h, void* buffer, DWORD size, DWORD* transferred, std::uint64_t offset,
                     bool write);

}  // namespace bv
