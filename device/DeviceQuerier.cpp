/*
 * Answers geometry and partition queries by writing the device path into the caller's buffer,
 * opening the device from there and passing on either the answer or the open's error.
 */
#include "device/DeviceQuerier.h"

#include <cstdio>

namespace bv {

Result<DiskGeometry> DeviceQuerier::Geometry(DeviceSelector selector) {
  std::snprintf(path_, size_, "%s", DevicePath(selector).c_str());
  Result<BlockDevice> device = OpenDevice(path_, DevicePurpose::kGeometryQuery);
  if (!device.ok()) return Result<DiskGeometry>::Failed(device.error);
  return device.value.Geometry();
}

Result<PartitionInformation> DeviceQuerier::Partition(DeviceSelector selector) {
  // Replaces the path an earlier query left, so calls sharing the buffer must not overlap.
  std::snprintf(path_, size_, "%s", PartitionQueryPath(selector).c_str());
  Result<BlockDevice> device = OpenDevice(path_, DevicePurpose::kPartitionQuery);
  if (!device.ok()) return Result<PartitionInformation>::Failed(device.error);
  return device.value.Partition();
}

}  // namespace bv
