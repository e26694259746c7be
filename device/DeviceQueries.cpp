// The engine's device queries. Both format their path into the engine's
// devicePath buffer, open the device for the request alone and close it
// again; the record passed in is written only when the request succeeded.
#include "control/Physical_Drive_Clone.h"
#include "device/DeviceAccess.h"

namespace bv {

bool Physical_Drive_Clone::QueryGeometry(std::uint8_t selector, DiskGeometry* geometry) {
  FormatDevicePath(selector, devicePath_, kDevicePathSize);
  Handle h = OpenForGeometryQuery(devicePath_);
  if (h == kInvalidHandle) return false;
  DiskGeometry answer{};
  std::uint32_t returned = 0;
  bool ok = Os().DeviceIoControl(h, kIoctlDiskGetDriveGeometry, nullptr, 0, &answer,
                                 sizeof answer, &returned);
  Os().CloseHandle(h);
  if (!ok) return false;
  if (geometry) *geometry = answer;
  return true;
}

bool Physical_Drive_Clone::QueryPartitionInfo(std::uint8_t selector,
                                              PartitionInformation* partition) {
  FormatPartitionQueryPath(selector, devicePath_, kDevicePathSize);
  Handle h = OpenForPartitionQuery(devicePath_);
  if (h == kInvalidHandle) return false;
  PartitionInformation answer{};
  std::uint32_t returned = 0;
  bool ok = Os().DeviceIoControl(h, kIoctlDiskGetPartitionInfo, nullptr, 0, &answer,
                                 sizeof answer, &returned);
  Os().CloseHandle(h);
  if (!ok) return false;
  if (partition) *partition = answer;
  return true;
}

}  // namespace bv
