// The platform layer: the one way the program's logic reaches the operating
// system. Storage (block devices and image files) goes through the storage
// port (platform/Storage.h) and the system's volumes and disks through the
// catalog (platform/Catalog.h); what remains here is the desktop's user
// interface, threads, libraries, the program's resources, interrupts, the
// process end, the standard streams' text, the debug log and settings.
//
// Three implementations exist: Win32 (the real API), Linux (real block
// devices, sysfs, a terminal front end) and Scripted (tests: in-memory
// storage, played-back answers and a record of the calls).
//
// Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bv {

// ---------------------------------------------------------------------------
// Windows and loaded libraries, as opaque pointers.
using WindowHandle = void*;   // null = no owner window
using LibraryHandle = void*;  // null = not loaded

// ---------------------------------------------------------------------------
// A disk's geometry and a partition's record, as BlockDevice gives them.
// Layouts are those of Windows; the Win32 implementation has them filled
// by its device-control requests.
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

// What an open device or image file reads and writes.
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

// The standard streams that the storage port's StandardStream hands out.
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
  // Loads the library file at `path` (null when it cannot), looks up its
  // entry point `name` (null when it has none) and unloads it again.
  virtual LibraryHandle OpenLibrary(const char* path) = 0;
  virtual void* LibraryEntry(LibraryHandle library, const char* name) = 0;
  virtual void CloseLibrary(LibraryHandle library) = 0;
  // Reads the program's own resource `id` of type `type` ("DataBin").
  // True with *data/*size set when found; the bytes live as long as the process.
  virtual bool FindResourceBytes(int id, const char* type, const void** data,
                                 std::size_t* size) = 0;
  // Writes `size` bytes as a new library file at `path` in the safe way: an
  // existing entry there (a link included) is replaced, never followed; the
  // file is created for its owner only; and the platform keeps it pinned so
  // that a later OpenLibrary(path) loads exactly these bytes. True on success.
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
