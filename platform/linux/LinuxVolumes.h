// Volume and registry queries of the Linux platform, answered from the device
// table, sysfs, libblkid and statvfs. Each has the contract of the Win32 call
// it stands for (GetLogicalDriveStringsA, GetDriveTypeA, ...), setting the
// last error through SetLinuxLastError.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace bv {

std::uint32_t LinuxGetLogicalDriveStrings(std::uint32_t bufferSize, char* buffer);
std::uint32_t LinuxGetDriveType(const char* root);
bool LinuxGetVolumeInformation(const char* root, char* label, std::uint32_t labelSize,
                               std::uint32_t* serial, std::uint32_t* maxComponent,
                               std::uint32_t* flags, char* fsName, std::uint32_t fsNameSize);
bool LinuxGetDiskFreeSpace(const char* root, std::uint32_t* sectorsPerCluster,
                           std::uint32_t* bytesPerSector, std::uint32_t* freeClusters,
                           std::uint32_t* totalClusters);
bool LinuxGetDiskFreeSpaceEx(const char* root, std::uint64_t* freeAvailable,
                             std::uint64_t* totalBytes, std::uint64_t* totalFree);

// The registry holds one key here, the disk enumeration
// "SYSTEM\CurrentControlSet\Services\Disk\Enum" of the local machine, with
// "Count" and the device-instance texts "0" .. Count-1 made from sysfs.
long LinuxRegOpenKeyEx(RegistryKey root, const char* subKey, std::uint32_t sam,
                       RegistryKey* key);
long LinuxRegQueryValueEx(RegistryKey key, const char* name, std::uint32_t* type, void* data,
                          std::uint32_t* size);
long LinuxRegCloseKey(RegistryKey key);

}  // namespace bv
