#include "device/DeviceQuerier.h"

namespace bv {

bool DeviceQuerier::QueryGeometry(DeviceSelector selector, DiskGeometry* geometry) {
  FormatDevicePath(selector, path_, size_);
  Handle h = OpenForGeometryQuery(path_);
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

bool DeviceQuerier::QueryPartitionInfo(DeviceSelector selector,
                                       PartitionInformation* partition) {
  FormatPartitionQueryPath(selector, path_, size_);
  Handle h = OpenForPartitionQuery(path_);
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

Result<DiskGeometry> DeviceQuerier::Geometry(DeviceSelector selector) {
  FormatDevicePath(selector, path_, size_);
  Result<BlockDevice> device = OpenDevice(path_, DevicePurpose::kGeometryQuery);
  if (!device.ok()) return Result<DiskGeometry>::Failed(device.error);
  return device.value.Geometry();
}

Result<PartitionInformation> DeviceQuerier::Partition(DeviceSelector selector) {
  FormatPartitionQueryPath(selector, path_, size_);
  Result<BlockDevice> device = OpenDevice(path_, DevicePurpose::kPartitionQuery);
  if (!device.ok()) return Result<PartitionInformation>::Failed(device.error);
  return device.value.Partition();
}

}  // namespace bv
