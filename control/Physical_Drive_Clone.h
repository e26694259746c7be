// The engine object: one per job, built by the worker. It owns the device-path
// buffer and the loaded compression library; its operations are the disk copy,
// the image save and restore, and the device queries they use.
//
// The object has no base class and no virtual operations. Its operations are
// defined beside the subsystem they belong to (device/, image/).
#pragma once

#include <cstdint>

#include "control/CloneResult.h"
#include "platform/Platform.h"

namespace bv {

constexpr int kDevicePathSize = 260;
constexpr int kFailureTextSize = 512;

class Physical_Drive_Clone {
 public:
  // Logs "Worker-Thread: Init Physical_Drive_Class", takes the device-path
  // buffer and loads the library at State().libraryPath, storing its two
  // entry points. A library that does not load, or lacks an entry point, ends
  // the process with code 2424 (log line, German text on standard error).
  Physical_Drive_Clone();
  // Releases devicePath, then unloads the library.
  ~Physical_Drive_Clone();
  Physical_Drive_Clone(const Physical_Drive_Clone&) = delete;
  Physical_Drive_Clone& operator=(const Physical_Drive_Clone&) = delete;

  // Copies one device onto another (device/CloneDevice.cpp).
  CloneResult CloneDevice(std::uint8_t sourceDevice, std::uint8_t targetDevice);
  // Saves `device` into `imagePath` (fromFile false) or writes the image back
  // onto `device` (fromFile true) (image/CloneImage.cpp).
  CloneResult CloneImage(std::int8_t device, const char* imagePath, bool fromFile, int mode);

  // Device queries on devicePath (device/DeviceQueries.cpp). True when the
  // request succeeded; the record is left as it was otherwise.
  bool QueryGeometry(std::uint8_t selector, DiskGeometry* geometry);
  bool QueryPartitionInfo(std::uint8_t selector, PartitionInformation* partition);

  // The description, in the job's language, of why the last operation
  // failed or what it left behind (an aborted save's incomplete image): a
  // cause and, on a line below, the file or device concerned with the
  // system's reason. Empty when it formed none.
  const char* FailureText() const { return failureText_; }

 private:
  void SetFailureText(const char* text);
  // `first`, then below it the device path as DescribeDevicePath names it.
  void SetFailureLines(const char* first, const char* devicePath);

  char* devicePath_ = nullptr;
  LibraryHandle libraryModule_ = nullptr;
  char failureText_[kFailureTextSize] = {};

  friend class EngineAccess;  // tests
};

}  // namespace bv
