// The platform layer: the one way the program's logic reaches the operating
// system. The calls keep the shapes of the Win32 services they stand for
// (CreateFileA, DeviceIoControl, ReadFile, ...), so that the logic reads like
// its description and the Windows implementation is a thin pass-through.
//
// Three implementations exist: Win32 (the real API), Linux (real block
// devices, sysfs, a terminal front end) and Scripted (tests: in-memory
// devices, recorded calls, played-back answers and faults).
//
// Nothing here throws. Results follow the Win32 conventions: a bool or a
// handle, with the reason in the calling thread's last-error value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bv {

// ---------------------------------------------------------------------------
// Handles. A file or device handle is an opaque pointer-sized value. An open
// has failed when it yields kNullHandle or kInvalidHandle; callers treat both
// alike (IsValidHandle).
using Handle = std::intptr_t;
constexpr Handle kNullHandle = 0;
constexpr Handle kInvalidHandle = -1;
inline bool IsValidHandle(Handle h) { return h != kNullHandle && h != kInvalidHandle; }

using WindowHandle = void*;   // null = no owner window
using LibraryHandle = void*;  // null = not loaded

// ---------------------------------------------------------------------------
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
// The four flags of a transfer handle together.
constexpr std::uint32_t kTransferFlags = kFileFlagWriteThrough | kFileFlagNoBuffering |
                                         kFileFlagSequentialScan | kFileFlagBackupSemantics;

// Device-control codes.
constexpr std::uint32_t kIoctlDiskGetDriveGeometry = 0x00070000u;  // out: DiskGeometry (24)
constexpr std::uint32_t kIoctlDiskGetPartitionInfo = 0x00074004u;  // out: PartitionInformation (32)
constexpr std::uint32_t kIoctlDiskGetLengthInfo = 0x0007405Cu;     // out: int64 length (8)
constexpr std::uint32_t kFsctlLockVolume = 0x00090018u;            // no in, no out

// Win32 error codes that callers print or test.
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

// ---------------------------------------------------------------------------
// Records filled by device-control requests. Layouts are those of Windows;
// the Win32 implementation passes them straight to DeviceIoControl.
#pragma pack(push, 8)
struct DiskGeometry {              // DISK_GEOMETRY, 24 bytes
  std::int64_t Cylinders;
  std::uint32_t MediaType;
  std::uint32_t TracksPerCylinder;
  std::uint32_t SectorsPerTrack;
  std::uint32_t BytesPerSector;
};
struct PartitionInformation {      // PARTITION_INFORMATION, 32 bytes
  std::int64_t StartingOffset;
  std::int64_t PartitionLength;
  std::uint32_t HiddenSectors;
  std::uint32_t PartitionNumber;
  std::uint8_t PartitionType;
  std::uint8_t BootIndicator;
  std::uint8_t RecognizedPartition;
  std::uint8_t RewritePartition;
};
#pragma pack(pop)
static_assert(sizeof(DiskGeometry) == 24, "DISK_GEOMETRY is 24 bytes");
static_assert(sizeof(PartitionInformation) == 32, "PARTITION_INFORMATION is 32 bytes");

// Where a file lies: the lettered volume and the disk that hold it, as far as
// the platform can tell.
struct PathLocation {
  char letter;  // 'A'..'Z' of the volume holding the file, 0 when none or unknown
  int disk;     // number of the physical disk holding the file, -1 when unknown
};

// ---------------------------------------------------------------------------
// Drive types (GetDriveTypeA), as CatalogVolume::driveType gives them.
constexpr std::uint32_t kDriveUnknown = 0;
constexpr std::uint32_t kDriveNoRootDir = 1;
constexpr std::uint32_t kDriveRemovable = 2;
constexpr std::uint32_t kDriveFixed = 3;
constexpr std::uint32_t kDriveRemote = 4;
constexpr std::uint32_t kDriveCdrom = 5;
constexpr std::uint32_t kDriveRamdisk = 6;

// ---------------------------------------------------------------------------
// Message boxes.
constexpr std::uint32_t kMbOk = 0x0u;
constexpr std::uint32_t kMbOkCancel = 0x1u;
constexpr std::uint32_t kMbYesNo = 0x4u;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

// The common save-file dialog, reduced to what the program sets and reads.
struct SaveFileRequest {
  WindowHandle owner;
  const char* filter;           // pairs of NUL-terminated texts, ended by an extra NUL
  std::uint32_t filterIndex;    // in: initial index (1-based); out: the index chosen
  char* file;                   // in: preset name; out: the chosen full path
  std::uint32_t fileSize;       // size of `file` in bytes
  const char* title;
  std::uint32_t flags;          // OFN_* flags
  std::uint16_t fileExtension;  // out: offset of the extension in `file`, 0 when none
};
constexpr std::uint32_t kOfnFileMustExist = 0x1000u;
constexpr std::uint32_t kOfnHideReadOnly = 0x4u;

// What a path names, links followed.
enum class PathKind {
  kMissing,      // nothing there (or the path cannot be looked at)
  kRegularFile,  // a plain disk file
  kDirectory,
  kDevice,       // a disk, volume, block or character device, or a device name
  kOther,        // a pipe, socket or anything else that is no plain file
};

// What an open handle reads and writes.
enum class HandleKind {
  kRegularFile,  // a plain disk file
  kDevice,       // a disk, a volume or a block device
  kOther,        // a character device, pipe, console or anything else
};

// What a device name opens, for telling two names of one device apart.
// `object` is the storage the name opens; `container` is the whole disk that
// holds it (equal to `object` for a whole disk or a plain file). Two names
// overlap when their objects are equal or one's object is the other's
// container. Values are opaque and only compared; 0 is never used.
struct DeviceIdentity {
  std::uint64_t object;
  std::uint64_t container;
};

// Why an interrupt routine is called.
enum class InterruptCause : std::uint8_t {
  kUser,          // Ctrl-C or Ctrl-Break (SIGINT)
  kTerminate,     // a request to end the program (SIGTERM)
  kHangup,        // its terminal, session or console was closed (SIGHUP)
  kOutputClosed,  // standard output's reader went away: a write to it fails
  kErrorClosed,   // standard error's reader went away: a write to it fails
};

// Called when the program is interrupted (see InterruptCause). May run in a
// signal handler or on a thread of the system's: it may only read and store
// lock-free atomics. True: the interrupt is taken care of (the program goes
// on and stops in its own time; a write that met a closed reader fails and
// returns); false: end the process at once with exit code 1 (for example
// while a question waits, when nothing has been started).
using InterruptRoutine = bool (*)(InterruptCause cause);

// The standard streams that StandardStream hands out.
constexpr int kStdInput = 0;
constexpr int kStdOutput = 1;

// Thread entry point. Runs on the new thread; the value is ignored.
using ThreadRoutine = unsigned long (*)(void* parameter);

// ---------------------------------------------------------------------------
class StoragePort;
class DeviceCatalog;

class Platform {
 public:
  virtual ~Platform() = default;

  // The block devices and image files (platform/Storage.h). A platform
  // without its own answers kUnsupported to every request.
  virtual StoragePort& Storage();

  // The volumes and disks the system has (platform/Catalog.h). A platform
  // without its own has none.
  virtual DeviceCatalog& Catalog();

  // --- Files and devices --------------------------------------------------
  // CreateFileA with no security attributes and no template handle.
  // Returns kInvalidHandle (and sets the last error) on failure. A plain
  // file opened without FILE_SHARE_READ and FILE_SHARE_WRITE (share 0, or
  // FILE_SHARE_DELETE alone, which still lets MoveFileReplace rename it) is
  // held exclusively: while that handle is open, every other open of the
  // file, from this process or another, fails with 32 (sharing violation),
  // and an open that fails so never truncates.
  virtual Handle CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                            std::uint32_t creation, std::uint32_t flagsAndAttributes) = 0;
  // DeviceIoControl, synchronous. True when the request succeeded; then
  // *bytesReturned (if given) holds the output length.
  virtual bool DeviceIoControl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize,
                               void* out, std::uint32_t outSize, std::uint32_t* bytesReturned) = 0;
  // ReadFile, synchronous, at the handle's current position. A successful
  // read of 0 bytes means the end. *done is always written.
  virtual bool ReadFile(Handle h, void* buffer, std::uint32_t size, std::uint32_t* done) = 0;
  virtual bool CloseHandle(Handle h) = 0;
  // GetFileSizeEx: the length of a file (or, where supported, a device).
  virtual bool GetFileSizeEx(Handle h, std::int64_t* size) = 0;
  // Which volume and disk hold the file `path` (an existing file, or the
  // directory a new file would be created in). False when nothing is known.
  virtual bool QueryPathLocation(const char* path, PathLocation* where) = 0;
  // The number of the physical disk that holds the volume with this letter;
  // -1 when it cannot be told.
  virtual int QueryDiskOfVolume(char letter) = 0;
  // What `path` names, following links. Device paths ("\\.\X:") and the
  // system's reserved device names (CON, NUL, ...) are kDevice.
  virtual PathKind QueryPathKind(const char* path) = 0;
  // What the open handle `h` is. kOther for an unknown handle.
  virtual HandleKind QueryHandleKind(Handle h) = 0;
  // What the user knows the device path as (Linux: "/dev/loop7p1"), into
  // `out`. False when there is nothing more to say than the path itself.
  virtual bool DescribeDevice(const char* devicePath, char* out, std::size_t size) = 0;
  // The reason for the Win32 error `code` in words ("device is mounted",
  // "access is denied"), into `out`, without the number and without a final
  // full stop. Where the calling thread's last failure set `code` with a
  // more precise reason of the platform's own, that reason is given.
  virtual void DescribeError(std::uint32_t code, char* out, std::size_t size) = 0;

  // The calling thread's last-error value.
  virtual std::uint32_t GetLastError() = 0;
  virtual void SetLastError(std::uint32_t code) = 0;

  // --- User interface -----------------------------------------------------
  // MessageBoxA; returns the button pressed (kIdOk, kIdCancel, kIdYes, kIdNo).
  virtual int MessageBox(WindowHandle owner, const char* text, const char* caption,
                         std::uint32_t type) = 0;
  // GetSaveFileNameA: true when the user confirmed a name.
  virtual bool GetSaveFileName(SaveFileRequest* request) = 0;
  // CloseWindow: minimises (does not destroy) a window. Null is ignored.
  virtual void CloseWindow(WindowHandle window) = 0;

  // --- Kernel services ----------------------------------------------------
  // Starts `routine` on a new thread with the given initial stack commit
  // (the reserve is the program's, 16 MiB). False when it cannot start.
  virtual bool CreateThread(ThreadRoutine routine, void* parameter,
                            std::uint32_t stackCommit) = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  virtual LibraryHandle LoadLibrary(const char* path) = 0;
  virtual void* GetProcAddress(LibraryHandle library, const char* name) = 0;
  virtual void FreeLibrary(LibraryHandle library) = 0;
  // Reads the program's own resource `id` of type `type` ("DataBin").
  // True with *data/*size set when found; the bytes live as long as the process.
  virtual bool FindResourceBytes(int id, const char* type, const void** data,
                                 std::size_t* size) = 0;
  // Writes `size` bytes as a new library file at `path` in the safe way: an
  // existing entry there (a link included) is replaced, never followed; the
  // file is created for its owner only; and the platform keeps it pinned so
  // that a later LoadLibrary(path) loads exactly these bytes. True on success.
  virtual bool WriteLibraryFile(const char* path, const void* data, std::size_t size) = 0;
  // GetCurrentDirectoryA: length copied, 0 on failure.
  virtual std::uint32_t GetCurrentDirectory(std::uint32_t size, char* buffer) = 0;
  // From now on interrupts call `routine` instead of ending the process;
  // when it returns false the process ends at once with code 1. Where the
  // system would end the process for a write to a pipe whose reader went
  // away, that write fails instead (and the routine hears of it when the
  // pipe is standard output's or standard error's).
  virtual void WatchInterrupts(InterruptRoutine routine) = 0;
  // The orderly process end: flushes and closes every stdio stream, then ends
  // the process with `code`. Never returns.
  [[noreturn]] virtual void ExitProcess(int code) = 0;

  // --- Standard streams ---------------------------------------------------
  // The engine's trace (standard output) and the error text (standard error).
  virtual void WriteStdout(const char* text) = 0;
  virtual void WriteStderr(const char* text) = 0;

  // Opens the debug log at `path` for writing from its start, in the safe
  // way: a link there is not followed, anything but a plain file (a device,
  // a pipe, a directory) is never opened, a file another user owns is left
  // alone, a new file is for its owner alone, and a file that is one of
  // `avoid` (or the file behind a device there) is never touched. Null when
  // it is not opened: with the reason in words in `why` (`whySize` bytes)
  // when it must not be, with `why` empty when it merely cannot be now (a
  // folder that is missing).
  virtual std::FILE* OpenLogStream(const char* path, const std::vector<std::string>& avoid,
                                   char* why, std::size_t whySize) = 0;

  // --- Settings -----------------------------------------------------------
  // The debug log's file path when BREVILON_LOG is not set.
  virtual const char* DefaultLogPath() = 0;
  // The value of an environment variable, or null.
  virtual const char* GetEnvironment(const char* name) = 0;
};

// The platform the program runs on. Set once at start (or by a test) before
// any other thread exists; read from every thread afterwards.
Platform& Os();
Platform* CurrentPlatform();  // null before SetPlatform
void SetPlatform(Platform* platform);

}  // namespace bv
