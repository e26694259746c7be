// The words of the Win32 calls the Windows platform makes and its tests
// check: handles, CreateFile's access, share, creation and flag words, the
// device-control codes and the error codes (values as on Windows).
#pragma once

#include <cstdint>

namespace bv {

// Handles. A file or device handle is an opaque pointer-sized value. An open
// has failed when it yields kNullHandle or kInvalidHandle; callers treat both
// alike (IsValidHandle).
using Handle = std::intptr_t;
constexpr Handle kNullHandle = 0;
constexpr Handle kInvalidHandle = -1;
inline bool IsValidHandle(Handle h) { return h != kNullHandle && h != kInvalidHandle; }

// CreateFile words (values as on Windows).
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kGenericWrite = 0x40000000u;
constexpr std::uint32_t kFileShareRead = 0x1u;
constexpr std::uint32_t kFileShareWrite = 0x2u;
constexpr std::uint32_t kFileShareDelete = 0x4u;
constexpr std::uint32_t kCreateAlways = 2u;
constexpr std::uint32_t kCreateNew = 1u;
constexpr std::uint32_t kOpenExisting = 3u;
constexpr std::uint32_t kOpenAlways = 4u;
constexpr std::uint32_t kFileAttributeNormal = 0x80u;
constexpr std::uint32_t kFileFlagWriteThrough = 0x80000000u;
constexpr std::uint32_t kFileFlagNoBuffering = 0x20000000u;
constexpr std::uint32_t kFileFlagSequentialScan = 0x08000000u;
constexpr std::uint32_t kFileFlagBackupSemantics = 0x02000000u;
constexpr std::uint32_t kFileFlagOverlapped = 0x40000000u;
// The four flags of a transfer handle together.
constexpr std::uint32_t kTransferFlags = kFileFlagWriteThrough | kFileFlagNoBuffering |
                                         kFileFlagSequentialScan | kFileFlagBackupSemantics;

// Device-control codes.
constexpr std::uint32_t kIoctlDiskGetDriveGeometry = 0x00070000u;  // out: DiskGeometry (24)
constexpr std::uint32_t kIoctlDiskGetPartitionInfo = 0x00074004u;  // out: PartitionInformation (32)
constexpr std::uint32_t kIoctlDiskGetLengthInfo = 0x0007405Cu;     // out: int64 length (8)
constexpr std::uint32_t kFsctlLockVolume = 0x00090018u;            // no in, no out
constexpr std::uint32_t kIoctlDiskUpdateProperties = 0x00070140u;  // no in, no out
constexpr std::uint32_t kIoctlStorageGetDeviceNumber = 0x002D1080u;  // out: 3 words (12)
constexpr std::uint32_t kIoctlStorageQueryProperty = 0x002D1400u;  // in: query (12), out: descriptor

// Win32 error codes that the platform sets and its tests check.
constexpr std::uint32_t kErrorSuccess = 0;
constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorWriteProtect = 19;
constexpr std::uint32_t kErrorNotReady = 21;
constexpr std::uint32_t kErrorCrc = 23;  // data error (I/O error on the medium)
constexpr std::uint32_t kErrorSectorNotFound = 27;
constexpr std::uint32_t kErrorWriteFault = 29;
constexpr std::uint32_t kErrorReadFault = 30;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorLockViolation = 33;
constexpr std::uint32_t kErrorHandleEof = 38;
constexpr std::uint32_t kErrorNotSupported = 50;
constexpr std::uint32_t kErrorBrokenPipe = 109;  // the other end of a pipe has gone
constexpr std::uint32_t kErrorFileExists = 80;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorDiskFull = 112;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kErrorBusy = 170;
constexpr std::uint32_t kErrorMoreData = 234;
constexpr std::uint32_t kErrorNoToken = 1008;
constexpr std::uint32_t kErrorIoDevice = 1117;

}  // namespace bv
