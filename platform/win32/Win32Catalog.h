// The device catalog of the Win32 platform: the lettered volumes from the
// drive strings and the volume and free-space queries, the disks from the
// disk enumeration in the registry, each measured through its device path.
// windows.h stays out of this header (see Win32Api.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Catalog.h"

namespace bv {

// Where the disks are counted and named: "Count" and the values "0" ..
// Count-1 of this key.
extern const char* const kDiskEnumKey;  // SYSTEM\CurrentControlSet\Services\Disk\Enum

class Win32Catalog final : public DeviceCatalog {
 public:
  // The disk enumeration of the local machine.
  Win32Catalog();
  // The disk enumeration under another key (tests): `root` is an open HKEY
  // (HKEY_CURRENT_USER, ...), `subKey` the path below it.
  Win32Catalog(void* root, std::string subKey);

  // One volume per root of GetLogicalDriveStringsA, in its order: the type
  // (GetDriveTypeW), the volume information (GetVolumeInformationW, its
  // texts in UTF-8 of at most 259 bytes), and where that fails the serial of
  // a second query without texts; then, unless the system said the drive
  // is not ready (21), GetDiskFreeSpaceW and GetDiskFreeSpaceExW. A
  // described volume is also asked which disk holds it.
  std::vector<CatalogVolume> Volumes() override;
  // The 4-byte value "Count", sign-extended; 0 when the key or the value
  // cannot be read, or it is 0 or less.
  int DiskCount() override;
  // The model and revision as "\\.\PhysicalDrive%i" tells them
  // (IOCTL_STORAGE_QUERY_PROPERTY: vendor and product), which is also
  // remembered for the check before the disk is written (see
  // RememberListedWin32Disk); where the disk tells no model, those cut from
  // value "%i" (an empty text when it cannot be read into 1023 bytes). Then
  // the size of "\\.\PhysicalDrive%i"
  // opened for reading: its length (IOCTL_DISK_GET_LENGTH_INFO), or the
  // product of its geometry where the length is not told; not measured when
  // it cannot be opened or tells no geometry.
  CatalogDisk Disk(int number) override;

 private:
  void* root_;
  std::string subKey_;
};

// GetVolumeInformationW of `root` ("C:\"), its label and file-system name in
// UTF-8 fitted into buffers of `room` bytes: false, with the last error,
// when the query fails, and with 122 (ERROR_INSUFFICIENT_BUFFER) when a text
// does not fit with its NUL. Outputs are written only on success.
bool QueryWin32VolumeText(const std::string& root, std::size_t room, std::string* label,
                          std::uint32_t* serial, std::uint32_t* flags, std::string* fileSystem);

}  // namespace bv
