// Volume and registry queries of the Win32 platform.
#include "platform/win32/Win32Api.h"

#include "platform/win32/Win32Platform.h"
#include "platform/win32/Win32Text.h"

namespace bv {

namespace {
// The reverse of the cast in RegOpenKeyEx: the value is the key handle itself, so there is no
// table to look it up in.
HKEY ToKey(RegistryKey key) { return reinterpret_cast<HKEY>(key); }
}  // namespace

std::uint32_t Win32Platform::GetLogicalDriveStrings(std::uint32_t bufferSize, char* buffer) {
  // Drive roots are plain ASCII, such as "C:\", so the ANSI call's bytes are already valid UTF-8.
  return ::GetLogicalDriveStringsA(bufferSize, buffer);
}

std::uint32_t Win32Platform::GetDriveType(const char* root) {
  // The temporary wide string lives until the end of the full expression, so its pointer stays
  // valid during the call. Storing that pointer in a variable first would leave it dangling.
  return ::GetDriveTypeW(root ? WideFromUtf8(root).c_str() : nullptr);
}

bool Win32Platform::GetVolumeInformation(const char* root, char* label, std::uint32_t labelSize,
                                         std::uint32_t* serial, std::uint32_t* maxComponent,
                                         std::uint32_t* flags, char* fsName,
                                         std::uint32_t fsNameSize) {
  // A label is at most 32 characters and a file system's name shorter; the
  // wide buffers hold any, and the UTF-8 texts are then fitted into the
  // caller's byte buffers.
  wchar_t wideLabel[MAX_PATH + 1] = {};
  wchar_t wideFs[MAX_PATH + 1] = {};
  DWORD s = 0, m = 0, f = 0;
  // For a text the caller does not want, Windows gets null and size 0; the zeroed wide buffer then
  // converts to an empty text below.
  if (!::GetVolumeInformationW(root ? WideFromUtf8(root).c_str() : nullptr,
                               label ? wideLabel : nullptr, label ? MAX_PATH + 1 : 0, &s, &m,
                               &f, fsName ? wideFs : nullptr, fsName ? MAX_PATH + 1 : 0)) {
    return false;
  }
  const std::string labelText = Utf8FromWide(wideLabel);
  const std::string fsText = Utf8FromWide(wideFs);
  // Both sizes are checked before anything is copied, so a failure leaves all of the caller's
  // outputs untouched. Sizes count bytes including the NUL: a label of four "ä" takes 8 bytes and
  // needs a labelSize of 9.
  if ((label && labelText.size() >= labelSize) || (fsName && fsText.size() >= fsNameSize)) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  if (label) CopyUtf8(labelText, label, labelSize);
  if (fsName) CopyUtf8(fsText, fsName, fsNameSize);
  if (serial) *serial = s;
  if (maxComponent) *maxComponent = m;
  if (flags) *flags = f;
  return true;
}

bool Win32Platform::GetDiskFreeSpace(const char* root, std::uint32_t* sectorsPerCluster,
                                     std::uint32_t* bytesPerSector, std::uint32_t* freeClusters,
                                     std::uint32_t* totalClusters) {
  // Locals take the results because DWORD is unsigned long, a different type from std::uint32_t
  // despite the equal width. They also let the caller pass null for values it does not need.
  DWORD spc = 0, bps = 0, fc = 0, tc = 0;
  if (!::GetDiskFreeSpaceW(root ? WideFromUtf8(root).c_str() : nullptr, &spc, &bps, &fc, &tc)) {
    return false;
  }
  if (sectorsPerCluster) *sectorsPerCluster = spc;
  if (bytesPerSector) *bytesPerSector = bps;
  if (freeClusters) *freeClusters = fc;
  if (totalClusters) *totalClusters = tc;
  return true;
}

bool Win32Platform::GetDiskFreeSpaceEx(const char* root, std::uint64_t* freeAvailable,
                                       std::uint64_t* totalBytes, std::uint64_t* totalFree) {
  ULARGE_INTEGER available, total, free;
  if (!::GetDiskFreeSpaceExW(root ? WideFromUtf8(root).c_str() : nullptr, &available, &total,
                             &free)) {
    return false;
  }
  // This figure respects the calling user's quota, so it can be lower than totalFree.
  if (freeAvailable) *freeAvailable = available.QuadPart;
  if (totalBytes) *totalBytes = total.QuadPart;
  if (totalFree) *totalFree = free.QuadPart;
  return true;
}

long Win32Platform::RegOpenKeyEx(RegistryKey root, const char* subKey, std::uint32_t sam,
                                 RegistryKey* key) {
  HKEY opened = nullptr;
  LONG result = ::RegOpenKeyExA(ToKey(root), subKey, 0, sam, &opened);
  // `key` is written only on success; the caller then owns the opened key and ends it with
  // RegCloseKey. Failure is told by the returned code, not by the last-error value.
  if (result == ERROR_SUCCESS) *key = reinterpret_cast<RegistryKey>(opened);
  return result;
}

long Win32Platform::RegQueryValueEx(RegistryKey key, const char* name, std::uint32_t* type,
                                    void* data, std::uint32_t* size) {
  DWORD t = type ? *type : 0;
  // `size` works both ways: the capacity of `data` in bytes goes in, the value's size comes out.
  DWORD s = size ? *size : 0;
  LONG result = ::RegQueryValueExA(ToKey(key), name, nullptr, type ? &t : nullptr,
                                   static_cast<BYTE*>(data), size ? &s : nullptr);
  if (type) *type = t;
  // Copied back whatever the result, so that after ERROR_MORE_DATA the caller can read the size it
  // needs and ask again.
  if (size) *size = s;
  return result;
}

long Win32Platform::RegCloseKey(RegistryKey key) { return ::RegCloseKey(ToKey(key)); }

}  // namespace bv
