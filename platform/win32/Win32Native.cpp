// The native platform of the Windows program and the settings its command
// line gives it.
#include "platform/NativePlatform.h"

#include "platform/win32/Win32Api.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/win32/Win32Platform.h"
#include "platform/win32/Win32Text.h"

namespace bv {

namespace {

}  // namespace

Platform* CreateNativePlatform() {
  // One instance for the life of the process; never destroyed, so that
  // threads still running at the process end find it intact.
  static Win32Platform* platform = new Win32Platform();
  // Every text goes to a console as wide characters; what still goes
  // through stdio as UTF-8 bytes shows right in its UTF-8 code page. The
  // code page found is put back at the end.
  SetWin32ConsoleCodePageUtf8();
  EnableWin32ConsoleSequences();
  return platform;
}


bool NameNativeDevicePath(const char*, char*, std::size_t, char* error, std::size_t errorSize) {
  if (error && errorSize > 0)
    std::snprintf(error, errorSize, "%s", "devices are named by paths on Linux only");
  return false;
}

// The program carries its library file and loads it (bv.dll).
void* LinkedCodecEntry(const char*) { return nullptr; }

bool MapNativeDevice(const char*, const char*, char* error, std::size_t errorSize) {
  if (error && errorSize > 0) {
    std::snprintf(error, errorSize, "%s", "device mapping is available on Linux only");
  }
  return false;
}

bool DescribeNativeDevice(const char* name, char* out, std::size_t size) {
  if (!name || !out || size == 0) return false;
  if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
  char path[64];
  if (StartsWithNoCase(name, "PhysicalDrive")) {
    const char* digits = name + std::strlen("PhysicalDrive");
    std::size_t count = std::strspn(digits, "0123456789");
    if (count == 0 || count > 3 || digits[count] != '\0') return false;
    std::snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%s", digits);
  } else if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
             name[2] == '\0') {
    std::snprintf(path, sizeof path, "\\\\.\\%c:",
                  std::toupper(static_cast<unsigned char>(name[0])));
  } else {
    return false;
  }
  if (std::strlen(path) >= size) return false;
  std::snprintf(out, size, "%s", path);
  return true;
}

bool DescribeNativeDeviceFacts(const char* name, NativeDeviceFacts* facts) {
  char path[64];
  if (!DescribeNativeDevice(name, path, sizeof path)) return false;
  // Windows tells neither mounts nor sizes without opening or locking.
  *facts = NativeDeviceFacts();
  return true;
}

std::vector<std::string> NativeDeviceNotes() { return {}; }

}  // namespace bv
