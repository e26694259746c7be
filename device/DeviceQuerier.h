// The geometry and partition queries of a job. Both format their device path
// into the job's one path buffer (so the last path asked stays readable
// there), open the device for the request alone and close it again; the
// record passed in is written only when the request succeeded.
#pragma once

#include <cstddef>

#include "device/DeviceAccess.h"

namespace bv {

class DeviceQuerier {
 public:
  // `pathBuffer` (at least kDevicePathTextSize bytes) outlives the querier.
  DeviceQuerier(char* pathBuffer, std::size_t size) : path_(pathBuffer), size_(size) {}

  // "\\\\.\\PhysicalDriveN" or "\\\\.\\X:"; IOCTL_DISK_GET_DRIVE_GEOMETRY with
  // the geometry-query profile. True when the request succeeded.
  bool QueryGeometry(DeviceSelector selector, DiskGeometry* geometry);
  // "\\\\.\\X:" or "\\\\.\\HarddiskN"; IOCTL_DISK_GET_PARTITION_INFO with the
  // partition-query profile. True when the request succeeded.
  bool QueryPartitionInfo(DeviceSelector selector, PartitionInformation* partition);

  // The same two queries through the storage port: the device opened for
  // the request alone (kGeometryQuery, kPartitionQuery) and closed again.
  // Geometry answers kUnsupported where the system keeps no geometry record
  // (Linux).
  // TODO(remove): the bool forms above once image/ and control/ use these.
  Result<DiskGeometry> Geometry(DeviceSelector selector);
  Result<PartitionInformation> Partition(DeviceSelector selector);

 private:
  char* path_;
  std::size_t size_;
};

}  // namespace bv
