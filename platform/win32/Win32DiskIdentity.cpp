// What a disk tells of itself through its handle: its number and its
// storage descriptor.
#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Overlapped.h"

#include <cstdio>
#include <vector>

#include "platform/win32/Win32DiskInstance.h"
#include "platform/win32/Win32Words.h"

namespace bv {

static_assert(kIoctlStorageGetDeviceNumber == IOCTL_STORAGE_GET_DEVICE_NUMBER,
              "IOCTL_STORAGE_GET_DEVICE_NUMBER");
static_assert(kIoctlStorageQueryProperty == IOCTL_STORAGE_QUERY_PROPERTY,
              "IOCTL_STORAGE_QUERY_PROPERTY");
static_assert(kIoctlDiskUpdateProperties == IOCTL_DISK_UPDATE_PROPERTIES,
              "IOCTL_DISK_UPDATE_PROPERTIES");

namespace {

// The request of IOCTL_STORAGE_QUERY_PROPERTY: which property (the device
// descriptor, 0) and how (the standard query, 0), then one byte of
// parameters, padded to a whole word.
struct PropertyQuery {
  std::uint32_t propertyId;
  std::uint32_t queryType;
  unsigned char additional[4];
};
static_assert(sizeof(PropertyQuery) == 12, "the property query is 12 bytes");

// The answer of IOCTL_STORAGE_GET_DEVICE_NUMBER.
struct DeviceNumber {
  std::uint32_t deviceType;
  std::uint32_t deviceNumber;
  std::uint32_t partitionNumber;
};

// A descriptor with its texts fits this easily; one that does not is asked
// again at the size it tells.
constexpr DWORD kFirstDescriptorRoom = 1024;
constexpr std::size_t kDescriptorSizeAt = 4;

}  // namespace

bool QueryWin32DiskIdentity(Handle handle, Win32DiskIdentity* id) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  DeviceNumber number{};
  DWORD returned = 0;
  if (!Win32DeviceControl(h, kIoctlStorageGetDeviceNumber, nullptr, 0, &number, sizeof number,
                          &returned) ||
      returned < sizeof number)
    return false;
  PropertyQuery query{};
  std::vector<unsigned char> answer(kFirstDescriptorRoom, 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    returned = 0;
    if (!Win32DeviceControl(h, kIoctlStorageQueryProperty, &query, sizeof query, answer.data(),
                            static_cast<DWORD>(answer.size()), &returned))
      return false;
    if (returned < kDescriptorSizeAt + 4) return false;
    const std::size_t told = static_cast<std::size_t>(answer[4]) | answer[5] << 8 |
                             answer[6] << 16 | static_cast<std::size_t>(answer[7]) << 24;
    if (told <= answer.size() || told > (1u << 20)) break;
    answer.assign(told, 0);
  }
  Win32DiskIdentity told;
  told.number = number.deviceNumber;
  if (!ParseStorageDeviceDescriptor(answer.data(), returned, &told)) return false;
  *id = std::move(told);
  return true;
}

bool QueryWin32DiskIdentityOf(int number, Win32DiskIdentity* id) {
  wchar_t path[40];
  std::swprintf(path, sizeof path / sizeof path[0], L"\\\\.\\PhysicalDrive%i", number);
  // No data access: the questions need none, and a disk in use answers them.
  HANDLE h = ::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
  const bool told = QueryWin32DiskIdentity(reinterpret_cast<Handle>(h), id);
  ::CloseHandle(h);
  return told;
}

}  // namespace bv
