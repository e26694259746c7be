// Stand-ins for the volume and registry queries while their real
// implementation (LinuxVolumes.cpp, LinuxRegistry.cpp) is not in the build:
// weak definitions that fail with ERROR_INVALID_FUNCTION, so the program and
// the tests link. The real, strong definitions take precedence.
#include "platform/linux/LinuxErrors.h"
#include "platform/linux/LinuxVolumes.h"

#define BV_WEAK __attribute__((weak))

namespace bv {

BV_WEAK std::uint32_t LinuxGetLogicalDriveStrings(std::uint32_t, char*) {
  SetLinuxLastError(kErrorInvalidFunction);
  return 0;
}
BV_WEAK std::uint32_t LinuxGetDriveType(const char*) { return kDriveUnknown; }
BV_WEAK bool LinuxGetVolumeInformation(const char*, char*, std::uint32_t, std::uint32_t*,
                                       std::uint32_t*, std::uint32_t*, char*, std::uint32_t) {
  SetLinuxLastError(kErrorInvalidFunction);
  return false;
}
BV_WEAK bool LinuxGetDiskFreeSpace(const char*, std::uint32_t*, std::uint32_t*, std::uint32_t*,
                                   std::uint32_t*) {
  SetLinuxLastError(kErrorInvalidFunction);
  return false;
}
BV_WEAK bool LinuxGetDiskFreeSpaceEx(const char*, std::uint64_t*, std::uint64_t*,
                                     std::uint64_t*) {
  SetLinuxLastError(kErrorInvalidFunction);
  return false;
}
BV_WEAK long LinuxRegOpenKeyEx(RegistryKey, const char*, std::uint32_t, RegistryKey*) {
  return static_cast<long>(kErrorInvalidFunction);
}
BV_WEAK long LinuxRegQueryValueEx(RegistryKey, const char*, std::uint32_t*, void*,
                                  std::uint32_t*) {
  return static_cast<long>(kErrorInvalidFunction);
}
BV_WEAK long LinuxRegCloseKey(RegistryKey) { return static_cast<long>(kErrorInvalidFunction); }

}  // namespace bv
