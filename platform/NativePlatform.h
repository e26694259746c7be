// The platform of the machine the program runs on (Win32 or Linux), and the
// few settings its command-line front end gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace bv {

// The native platform; one instance for the life of the process.
Platform* CreateNativePlatform();


// Maps a device name ("PhysicalDrive1", "E:") to a block device or an image
// file (Linux). False, with a one-line reason in `error`, when the name is
// not a device name, the path cannot be used, or the platform has no such
// mapping (Windows).
bool MapNativeDevice(const char* name, const char* path, char* error, std::size_t errorSize);

// The path behind a device name as the native platform resolves it (Linux:
// the block device or file; Windows: the name itself), into `out`. False when
// the name names no device.
bool DescribeNativeDevice(const char* name, char* out, std::size_t size);

// What the native platform tells of the device `name` for a listing meant
// for scripts and for the line that names a job's target.
struct NativeDeviceFacts {
  // Where its file systems are mounted (Linux: every mount of the block
  // device; none for a file); `mountsKnown` false where the platform
  // cannot tell without locking (Windows).
  bool mountsKnown = false;
  std::vector<std::string> mountPoints;
  // Its length as the block layer gives it, told without opening it.
  bool sizeKnown = false;
  std::uint64_t size = 0;
  // For a volume: the number of the disk that holds it, -1 when none or
  // unknown.
  int disk = -1;
};

// The facts of device `name` ("PhysicalDrive1", "E:"); false when the name
// names no device.
bool DescribeNativeDeviceFacts(const char* name, NativeDeviceFacts* facts);

// One line for each device the native platform found but does not offer, with
// the reason ("loop7: read-only loop device, not listed"), for the debug log.
// Empty on Windows, which offers every device it has.
std::vector<std::string> NativeDeviceNotes();

// The device name ("PhysicalDrive3", "K:") under which `path`, a block
// device or a plain file, is offered (Linux): the name of the table's entry
// for that very device or file where it has one, else a free name that it is
// then mapped to (a partition takes a free letter, anything else a free disk
// number). False, with a one-line reason in `error`, when the path names
// nothing usable, when no name is free, or on a platform without mappings.
bool NameNativeDevicePath(const char* path, char* name, std::size_t nameSize, char* error,
                          std::size_t errorSize);

// The address of the compression library's entry point `name`
// ("BZ2_bzBuffToBuffCompress", ...) where the program is linked with the
// system's own library (Linux: Debian's libbz2), so that nothing needs to be
// written out and loaded; null where the program carries its library as a
// file of its own instead (Windows), and for any other name.
void* LinkedCodecEntry(const char* name);

}  // namespace bv
