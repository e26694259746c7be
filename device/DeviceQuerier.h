// The geometry and partition queries of a job. Both put their device path
// into the job's one path buffer (so the last path asked stays readable
// there), open the device for the request alone and close it again.
#pragma once

#include <cstddef>

#include "device/DeviceAccess.h"

namespace bv {

class DeviceQuerier {
 public:
  // `pathBuffer` (at least kDevicePathTextSize bytes) outlives the querier.
  DeviceQuerier(char* pathBuffer, std::size_t size) : path_(pathBuffer), size_(size) {}

  // The geometry query ("\\\\.\\PhysicalDriveN" or "\\\\.\\X:") and the
  // partition query ("\\\\.\\X:" or "\\\\.\\HarddiskN"), each on a device
  // opened for the request alone (kGeometryQuery, kPartitionQuery) and
  // closed again. Geometry answers kUnsupported where the system keeps no
  // geometry record (Linux).
  Result<DiskGeometry> Geometry(DeviceSelector selector);
  Result<PartitionInformation> Partition(DeviceSelector selector);

 private:
  char* path_;
  std::size_t size_;
};

}  // namespace bv
