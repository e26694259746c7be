// The Win32 platform: every call of the platform layer as a thin pass-through
// to the Windows API call of the same shape, and the file and device calls
// (CreateFileW, DeviceIoControl, ReadFile, ...) that its storage port is made
// of, as members of its own. Results and last-error values are the system's
// own. Texts and paths are UTF-8 on the platform's side and UTF-16 on the
// system's: every call that takes or gives a name or a text uses the
// wide-character API (see Win32Text.h). Device handles are recorded, so that
// a disk or volume that is written is locked and dismounted as Windows needs
// it (see Win32DeviceHandles.h). windows.h stays out of this header (see
// Win32Api.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/win32/Win32Catalog.h"
#include "platform/win32/Win32DeviceHandles.h"
#include "platform/win32/Win32Storage.h"
#include "platform/win32/Win32Words.h"

struct _PARTITION_INFORMATION_EX;

namespace bv {

// SetFilePointerEx origins.
constexpr std::uint32_t kFileBegin = 0;
constexpr std::uint32_t kFileCurrent = 1;
constexpr std::uint32_t kFileEnd = 2;

class Win32Platform final : public Platform {
 public:
  Win32Platform();
  // With the given volume services instead of the system's (tests).
  explicit Win32Platform(Win32VolumeSystem& system);
  // Closes the handle that still pins a library file, if any.
  ~Win32Platform() override;
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  // The block devices and image files (Win32Storage*.cpp), opened and moved
  // through the calls below, so that a handle of either kind is recorded,
  // locked and refused as one opened by CreateFile is.
  StoragePort& Storage() override;

  // --- Files and devices (Win32Files.cpp) ---------------------------------
  // The platform's own, for its storage port (Win32Storage*.cpp) and tests.
  // CreateFileW. A handle opened from a volume path ("\\.\X:") with data
  // access is granted extended DASD I/O, so that the sectors past its file
  // system's end are read and written too.
  Handle CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                    std::uint32_t creation, std::uint32_t flagsAndAttributes);
  // FSCTL_LOCK_VOLUME on a handle opened from "\\.\PhysicalDriveN" with write
  // access locks and dismounts every volume on disk N first (lettered or
  // not) and holds them until the handle closes; one that cannot be locked makes the
  // request fail with 33 (lock violation) and the disk handle refuse every
  // write with 33 from then on (until a later lock request gets them all),
  // DescribeError naming the volume. On a volume handle with write access a
  // granted lock is followed by the volume's dismount.
  // IOCTL_DISK_GET_PARTITION_INFO, where the system refuses it (a partition
  // of a GPT disk), is answered from IOCTL_DISK_GET_PARTITION_INFO_EX (see
  // PartitionInformationFromEx); where that fails too, the first request's
  // error stands.
  bool DeviceIoControl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize,
                       void* out, std::uint32_t outSize, std::uint32_t* bytesReturned);
  bool ReadFile(Handle h, void* buffer, std::uint32_t size, std::uint32_t* done);
  bool WriteFile(Handle h, const void* buffer, std::uint32_t size, std::uint32_t* done);
  // ReadFile and WriteFile at `offset` (an OVERLAPPED with the offset and
  // an event of its own, waited for, on a synchronous or an overlapped
  // handle), for transfers from several threads at once. A read
  // at or past a file's end succeeds with 0 bytes; a write is refused as
  // WriteFile refuses it.
  bool ReadFileAt(Handle h, std::uint64_t offset, void* buffer, std::uint32_t size,
                  std::uint32_t* done);
  bool WriteFileAt(Handle h, std::uint64_t offset, const void* buffer, std::uint32_t size,
                   std::uint32_t* done);
  // Releases the volumes the handle held locked once the handle is closed.
  bool CloseHandle(Handle h);
  bool GetFileSizeEx(Handle h, std::int64_t* size);
  bool DeleteFile(const char* path);
  // GetFullPathNameW and GetVolumePathNameW give the volume; its letter when
  // it is mounted as "X:\", and the disk from IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS
  // (the first extent's disk for a volume that spans several).
  bool QueryPathLocation(const char* path, PathLocation* where);
  int QueryDiskOfVolume(char letter);
  // Device paths ("\\.\...", "\\?\GLOBALROOT...", "\\?\" and a device
  // name with no path after it) and the reserved DOS device names (CON, NUL,
  // COM1, ... as the last component, with any extension) are kDevice without
  // asking the system; anything else is what GetFileAttributesW says, a
  // reparse point being opened to see what it leads to.
  PathKind QueryPathKind(const char* path);
  // GetFileType first: only a disk-type handle can be a file or a device. A
  // handle that CreateFile opened from a device path is a device; so is one
  // that answers IOCTL_DISK_GET_LENGTH_INFO, or IOCTL_STORAGE_GET_DEVICE_NUMBER
  // where the system answers that for storage only (Windows; not Wine).
  // The rest is a file when GetFileInformationByHandle says it is not a
  // directory. The last-error value is left as it was.
  HandleKind QueryHandleKind(Handle h);
  // GetStdHandle, with the C runtime's stream put in binary mode first so
  // that nothing of its own (a text-mode translation) touches the bytes.
  Handle StandardStream(int which);
  bool SetFilePointerEx(Handle h, std::int64_t distance, std::int64_t* newPosition,
                        std::uint32_t method);
  bool MoveFileReplace(const char* from, const char* to);
  // CREATE_NEW with a random part from rand_s and a security descriptor
  // whose protected DACL grants the running user alone.
  Handle CreateUniqueFile(const char* prefix, char* path, std::size_t size);
  // FindFirstFileW beside `prefix`; a file is removed through an open with
  // FILE_FLAG_DELETE_ON_CLOSE and no sharing, which a job's open refuses.
  // Links (reparse points) are left alone.
  bool RemoveStaleFiles(const char* prefix, bool (*spare)(const char* path, void* context),
                        void* context);
  std::FILE* OpenLogStream(const char* path, const std::vector<std::string>& avoid, char* why,
                           std::size_t whySize) override;
  // IOCTL_STORAGE_GET_DEVICE_NUMBER on the device opened without data access:
  // the device type, disk number and partition number packed into `object`,
  // the same with partition 0 into `container`. A device that cannot be
  // partitioned (partition number -1) is its own container. Where the
  // system gives every handle the same number (Wine, which serves a drive
  // letter from a file or a host device), a path that opens a plain file is
  // that file (volume serial and file index, object == container) and any
  // other is refused.
  bool QueryDeviceIdentity(const char* devicePath, DeviceIdentity* id);
  // Windows knows a device by its path alone: always false (`out` empty).
  bool DescribeDevice(const char* devicePath, char* out, std::size_t size);
  // Windows has no way to ask whether a volume is mounted or held without
  // asking for its lock, and a granted lock on a volume that is to be
  // written dismounts it: so this answers false (cannot tell), with the last
  // error 0, and the job's own lock step, right before its first write,
  // finds what holds the device.
  bool QueryDeviceInUse(const char* devicePath);
  // The reason of the platform's own where the calling thread's last error
  // came with one (a disk whose volume could not be locked); else the
  // system's message (Win32SystemErrorText). The last-error value is left as
  // it was.
  void DescribeError(std::uint32_t code, char* out, std::size_t size);
  std::uint32_t GetLastError();
  void SetLastError(std::uint32_t code);

  // --- Volumes and disks (Win32Catalog.h) -------------------------------
  DeviceCatalog& Catalog() override { return catalog_; }

  // --- User interface (Win32Ui.cpp) ---------------------------------------
  // A real message box (the command line asks through prompts of its own).
  int MessageBox(WindowHandle owner, const char* text, const char* caption,
                 std::uint32_t type) override;
  // GetSaveFileNameW with an OPENFILENAMEW of the version-4 size (76 bytes):
  // filter, title and preset name converted from UTF-8, the chosen name
  // back to UTF-8 (fails with 122 where it does not fit `file`), and its
  // extension offset counted in UTF-8 bytes, 0 when there is none (see
  // Utf8ExtensionOffset).
  bool GetSaveFileName(SaveFileRequest* request) override;
  void CloseWindow(WindowHandle window) override;

  // --- Kernel services (Win32Kernel.cpp, Win32LibraryFile.cpp) ------------
  // CreateThread with `stackCommit` as the initial commit; the reserve is the
  // program's default (16 MiB, set at link time). The thread is not joined.
  bool CreateThread(ThreadRoutine routine, void* parameter, std::uint32_t stackCommit) override;
  void Sleep(std::uint32_t milliseconds) override;
  // LoadLibraryW. A path that names the pinned library file loads that file
  // by its full path, and the pin is released once the load has returned.
  LibraryHandle OpenLibrary(const char* path) override;
  void* LibraryEntry(LibraryHandle library, const char* name) override;
  void CloseLibrary(LibraryHandle library) override;
  // FindResourceW / LoadResource / SizeofResource / LockResource on the
  // program's own module.
  bool FindResourceBytes(int id, const char* type, const void** data,
                         std::size_t* size) override;
  // The existing entry at `path` is deleted (a link itself, never its
  // target); the file is created anew (CREATE_NEW, not following a reparse
  // point) with a security descriptor that grants access to the process's
  // user alone, and every byte is written. It is then reopened as the same
  // file, read back and compared, and that handle stays open, sharing read
  // access only, until LoadLibrary of this path has returned: no one can
  // change, delete or rename the file in between. One file is pinned at a
  // time; a new call releases the previous pin. False, with the last error,
  // when any step fails (nothing stays pinned then).
  // Where `path` lies in the system's folder (an elevated console starts in
  // System32), or its folder cannot be written and nothing is in the way,
  // the file goes into a folder of the run's own under %TEMP%
  // ("brevilon-" and a random part, created anew with the same owner-only
  // descriptor) instead; OpenLibrary of `path` then loads that file, and
  // ExitProcess removes it with its folder (RemoveLibraryFolder).
  bool WriteLibraryFile(const char* path, const void* data, std::size_t size) override;
  // The run's own library folder and the file in it removed (a library still
  // loaded is unloaded first; what cannot go is removed at the next start
  // of the system). Nothing happens where there is none.
  void RemoveLibraryFolder();
  // GetCurrentDirectoryW, in UTF-8: the length in bytes, 0 (and 122) when
  // `buffer` cannot hold it and its NUL.
  std::uint32_t GetCurrentDirectory(std::uint32_t size, char* buffer) override;
  // SetConsoleCtrlHandler: Ctrl-C, Ctrl-Break and the console's close call
  // `routine`. While a question waits for its answer (Win32QuestionPending)
  // they end the process with exit code 1 instead.
  void WatchInterrupts(InterruptRoutine routine) override;
  // fflush of every stream, _fcloseall, the console's output code page back
  // to what it was before the program set it (RestoreWin32ConsoleCodePage),
  // then ExitProcess.
  [[noreturn]] void ExitProcess(int code) override;

  // --- Standard streams and settings --------------------------------------
  // To a console as wide characters (WriteWin32Console), whatever its code
  // page; elsewhere (a pipe, a file) the UTF-8 bytes through stdio. Flushed
  // either way, so the trace is seen as it happens and in order with other
  // output of the stream.
  void WriteStdout(const char* text) override;
  void WriteStderr(const char* text) override;
  const char* DefaultLogPath() override;  // "c:\brevilon.debug.log"
  const char* GetEnvironment(const char* name) override;

  // The full path of the pinned library file (UTF-8); empty when none is
  // pinned.
  std::string PinnedLibraryPath();
  // The volumes the disk handle `h` holds locked, as shown (tests).
  std::string HeldVolumes(Handle h);

 private:
  // ReadFile and WriteFile at the handle's position (`offset` null) or at
  // `offset`.
  bool Read(Handle h, void* buffer, std::uint32_t size, std::uint32_t* done,
            const std::uint64_t* offset);
  bool Write(Handle h, const void* buffer, std::uint32_t size, std::uint32_t* done,
             const std::uint64_t* offset);

  // Writes and pins the library file at the full path `full`.
  bool WriteLibraryAt(const wchar_t* full, const void* data, std::size_t size);
  static bool IsInSystemFolder(const wchar_t* full);
  // Creates the run's own folder under %TEMP%, for this user alone.
  bool MakeLibraryFolder(std::wstring* folder);
  // The file written for the full path `full` (the same path, unless it went
  // into the run's own folder).
  std::wstring LibraryFileFor(const wchar_t* full);

  // WriteLibraryFile's way out when the file cannot be made anew because
  // another run has it loaded: pins it if it holds exactly `bytes`.
  bool PinExistingCopy(const wchar_t* fullPath, const unsigned char* bytes, std::size_t size);
  // One go at writing the library file anew at `fullPath` with the
  // owner-only SECURITY_ATTRIBUTES `security` and pinning it; false with the
  // last error.
  bool WriteAndPinOnce(const wchar_t* fullPath, void* security, const void* data,
                       std::size_t size);

  // Closes the pin when `fullPath` is the pinned file (any pin when null).
  void ReleasePin(const wchar_t* fullPath);

  std::mutex pinLock_;
  Handle pinned_ = kInvalidHandle;
  std::wstring pinnedPath_;
  // The run's own library folder, the path the library was asked for and
  // the file written for it there; empty while the library lies where it
  // was asked for.
  std::wstring libraryFolder_;
  std::wstring libraryAsked_;
  std::wstring libraryWritten_;

  // Handles that CreateFile opened from a device path, until CloseHandle.
  // Wine serves "\\.\X:" from whatever the letter is mapped to, a plain file
  // included, and so answers no disk request for it; the path is the one
  // sure sign there.
  Win32DeviceHandles devices_;

  Win32Storage storage_{*this};
  Win32Catalog catalog_;
};

// True when `path` is a Win32 device path: "\\.\..." (either slash),
// "\\?\GLOBALROOT..." or "\\?\" and one component ("\\?\C:",
// "\\?\PhysicalDrive0", "\\?\Volume{...}").
bool IsWin32DevicePath(const char* path);
// True when the last component of `path` is a reserved DOS device name (CON,
// PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, CONIN$, CONOUT$), in any case, with or
// without an extension. A "\\?\" path names files literally and never is.
bool IsWin32ReservedName(const char* path);

// A message box or console prompt is waiting for the user's answer to a
// question: the user interface marks the wait (Begin before it, End after
// it; several may overlap), the console control handler reads the mark.
void BeginWin32Question();
void EndWin32Question();
bool Win32QuestionPending();
// A message box of the program (a question or a notice, on any thread) is
// up: a window that takes the foreground then would take its keyboard.
bool Win32MessageBoxUp();

// The console control handler that WatchInterrupts installs: true when the
// event (CTRL_C_EVENT, ...) was taken, false to leave it to the system.
bool Win32ConsoleControl(std::uint32_t event);

// The numbers of the disks that hold the volume opened by `volumePath`
// ("\\.\X:", "\\?\Volume{...}" without the final backslash), in extent
// order, from IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS. False, with the last
// error, when the volume does not tell.
bool Win32DisksOfVolume(const wchar_t* volumePath, std::vector<std::uint32_t>* disks);

// The answer of IOCTL_DISK_GET_PARTITION_INFO_EX as IOCTL_DISK_GET_PARTITION_INFO
// gives it: offset, length and number as they are; an MBR partition's type,
// boot flag, recognition and hidden sectors as they are; a GPT partition
// with type 0xEE, recognised, not bootable, its hidden sectors counted in
// `bytesPerSector` (512 when 0); a disk without a partition table (RAW) with
// offset, length and number alone. False for a style it does not know.
bool PartitionInformationFromEx(const _PARTITION_INFORMATION_EX& ex,
                                std::uint32_t bytesPerSector, PartitionInformation* out);

// Writes UTF-8 `text` to the console `console` as wide characters
// (WriteConsoleW), all of it. False when `console` is no console or refuses.
// Where the console does not take escape sequences, "ESC [ K" (clear to the
// line's end) is done by hand, blanking the rest of the cursor's line.
bool WriteWin32Console(void* console, const char* text);
// Asks the consoles of standard output and standard error to take escape
// sequences (ENABLE_VIRTUAL_TERMINAL_PROCESSING), as the progress line
// writes them.
void EnableWin32ConsoleSequences();
// Whether the C runtime's descriptor `fd` is a console: a character device
// such as NUL is none, although the runtime's isatty says it is.
bool Win32StreamIsConsole(int fd);
// The program sets the console's output code page to UTF-8 for output that
// goes through stdio (the prompts); the code page found before is kept and
// put back at the end. Both are no-ops without a console.
void SetWin32ConsoleCodePageUtf8();
void RestoreWin32ConsoleCodePage();


}  // namespace bv
