// The scripted platform for tests: in-memory devices and files, a catalog of
// volumes and disks, message-box and file-dialog answers played back in order,
// injected faults, and a record of every call.
//
// ExitProcess does not end the test process: it throws ScriptedExit, which
// a front-end test catches around the code that ends the process (only the
// front end ends it). This is the one place where anything is thrown, and
// only in tests.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/memory/MemoryStorage.h"
#include "platform/scripted/ScriptedCatalog.h"

namespace bv {

struct ScriptedExit {
  int code;
};

// A fault that strikes the n-th call (counting from 1) of a kind on a device.
struct ScriptedFault {
  int atCall = 0;                  // 0 = never
  std::uint32_t error = 0;         // last-error value the call leaves
  bool fail = true;                // true: the call returns false
  std::int64_t transfer = -1;      // bytes the call reports (-1: none for a failure)
  bool repeat = false;             // strike every call from atCall on
};

struct ScriptedDevice {
  std::vector<std::uint8_t> data;  // the bytes; a file grows on write
  bool isFile = false;             // files grow; devices end at their size
  std::uint32_t maxReadSize = 0;   // a read delivers at most this much (a pipe); 0: no limit
  bool exists = true;
  std::int64_t capacity = -1;      // a file's limit (a full disk under it); -1: none

  // Device-control answers.
  bool geometryOk = true;
  DiskGeometry geometry{};
  bool partitionOk = true;
  PartitionInformation partition{};
  bool lengthOk = true;            // IOCTL_DISK_GET_LENGTH_INFO answered
  bool fileSizeOk = true;          // GetFileSizeEx answered
  std::deque<bool> lockAnswers;    // played in order; when empty: lockDefault
  bool lockDefault = true;

  // Open behaviour.
  std::uint32_t openError = 0;     // non-zero: every open fails with it
  bool readOnly = false;           // opens asking GENERIC_WRITE fail with 5

  // Faults.
  ScriptedFault readFault;
  ScriptedFault writeFault;
  // A bad place on the medium (-1: none): a read or write that reaches it
  // moves the bytes before it and succeeds with them, and one that starts
  // there fails, with badError, as a real device does. The same place for
  // every size of request.
  std::int64_t badReadOffset = -1;
  std::int64_t badWriteOffset = -1;
  std::uint32_t badError = kErrorCrc;
  // A medium that loses what is written at and after this offset while it
  // reports every write as done (-1: none): only reading back shows it.
  std::int64_t loseWritesFrom = -1;

  // Where it lies (QueryPathLocation answers for files; QueryDiskOfVolume
  // for devices "\\.\X:").
  PathLocation location{0, -1};
  int diskOfVolume = -1;

  // What it is: kRegularFile for files, kDevice for devices unless set.
  bool kindSet = false;
  PathKind kind = PathKind::kRegularFile;
  // DescribeDevice's answer; empty: nothing to say.
  std::string description;

  // Counters.
  int reads = 0;
  int writes = 0;
  int opens = 0;
  int lockRequests = 0;
  int openHandles = 0;
};

struct OpenRecord {
  std::string path;
  std::uint32_t access, share, creation, flags;
  bool ok;
};

struct IoctlRecord {
  std::string path;
  std::uint32_t code;
  std::uint32_t outSize;
};

struct BoxRecord {
  WindowHandle owner;
  std::string text;
  std::string caption;
  std::uint32_t type;
  int answer;
};

struct SaveFileAnswer {
  bool ok = true;
  std::string path;                 // the chosen full path
  std::uint32_t filterIndex = 1;
  std::uint16_t extensionOffset = 0;  // 0 = typed without extension
};

class ScriptedPlatform : public Platform {
 public:
  ScriptedPlatform();
  ~ScriptedPlatform() override;

  // --- Set-up -------------------------------------------------------------
  // Adds (or replaces) a device or file under `path`. The returned reference
  // stays valid until the platform is destroyed.
  ScriptedDevice& AddDevice(const std::string& path, std::uint64_t size,
                            std::uint32_t bytesPerSector = 512);
  ScriptedDevice& AddFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
  // The device or file at `path`, or null.
  ScriptedDevice* Find(const std::string& path);
  // A disk-like geometry for `bytes` (255 heads, 63 sectors, whole cylinders
  // rounded down).
  static DiskGeometry GeometryFor(std::uint64_t bytes, std::uint32_t bytesPerSector = 512);

  void QueueAnswer(int button) { boxAnswers.push_back(button); }
  int defaultAnswer = kIdYes;       // when the queue is empty
  std::deque<int> boxAnswers;
  std::deque<SaveFileAnswer> saveAnswers;

  // The volumes and disks the platform's catalog gives.
  ScriptedCatalog catalog;

  // Libraries: path -> (entry name -> address). A path not listed fails to load.
  std::map<std::string, std::map<std::string, void*>> libraries;
  // Resources: (id, type) -> bytes.
  std::map<std::pair<int, std::string>, std::string> resources;
  bool writeLibraryOk = true;
  std::map<std::string, std::string> writtenLibraries;  // path -> bytes

  std::map<std::string, std::string> environment;
  std::string logPath = "brevilon.test.log";
  std::string logRefusal;              // OpenLogStream refuses with this reason
  std::vector<std::string> logAvoided;  // what the last OpenLogStream was to avoid
  std::string currentDirectory = "C:\\work";

  // Called on every Sleep with the milliseconds (to raise flags from a test).
  std::function<void(std::uint32_t)> onSleep;
  // Called on every ReadFile before it runs, with the path and the call count.
  std::function<void(const std::string&, int)> onRead;
  // Called on every MessageBox once it is recorded, while it is "on screen".
  std::function<void(const BoxRecord&)> onMessageBox;

  // --- Record -------------------------------------------------------------
  std::vector<OpenRecord> opens;
  std::vector<IoctlRecord> ioctls;
  std::vector<BoxRecord> boxes;
  std::vector<std::uint32_t> sleeps;
  std::vector<WindowHandle> minimised;
  std::string out;                  // standard output
  std::string err;                  // standard error
  std::vector<std::string> calls;   // one line per call, in order
  std::vector<std::pair<std::string, std::string>> moves;  // MoveFileReplace from, to
  std::vector<std::string> directories;   // paths QueryPathKind reports as directories
  InterruptRoutine interruptRoutine = nullptr;  // set by WatchInterrupts
  int threadsStarted = 0;
  std::vector<std::pair<ThreadRoutine, std::uint32_t>> threads;  // not run
  int loadedLibraries = 0;
  int freedLibraries = 0;
  int handlesOpen() const;          // handles not yet closed

  // --- Platform -----------------------------------------------------------
  // The storage port is an in-memory one of its own (set it up through
  // memory()); the Win32-shaped file calls above keep their own devices.
  StoragePort& Storage() override { return memory_; }
  MemoryStorage& memory() { return memory_; }

  Handle CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                    std::uint32_t creation, std::uint32_t flagsAndAttributes) override;
  bool DeviceIoControl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize,
                       void* outBuffer, std::uint32_t outSize,
                       std::uint32_t* bytesReturned) override;
  bool ReadFile(Handle h, void* buffer, std::uint32_t size, std::uint32_t* done) override;
  bool CloseHandle(Handle h) override;
  bool GetFileSizeEx(Handle h, std::int64_t* size) override;
  bool QueryPathLocation(const char* path, PathLocation* where) override;
  int QueryDiskOfVolume(char letter) override;
  // "\\.\" paths are devices; otherwise the device or file by its path.
  PathKind QueryPathKind(const char* path) override;
  HandleKind QueryHandleKind(Handle h) override;
  // fopen(path, "w"), or null with logRefusal as the reason when that is
  // set; records `avoid`.
  std::FILE* OpenLogStream(const char* path, const std::vector<std::string>& avoid, char* why,
                           std::size_t whySize) override;
  bool DescribeDevice(const char* devicePath, char* out, std::size_t size) override;
  // "error N".
  void DescribeError(std::uint32_t code, char* out, std::size_t size) override;
  std::uint32_t GetLastError() override;
  void SetLastError(std::uint32_t code) override;

  DeviceCatalog& Catalog() override { return catalog; }

  int MessageBox(WindowHandle owner, const char* text, const char* caption,
                 std::uint32_t type) override;
  bool GetSaveFileName(SaveFileRequest* request) override;
  void CloseWindow(WindowHandle window) override;

  bool CreateThread(ThreadRoutine routine, void* parameter, std::uint32_t stackCommit) override;
  void Sleep(std::uint32_t milliseconds) override;
  LibraryHandle LoadLibrary(const char* path) override;
  void* GetProcAddress(LibraryHandle library, const char* name) override;
  void FreeLibrary(LibraryHandle library) override;
  bool FindResourceBytes(int id, const char* type, const void** data,
                         std::size_t* size) override;
  bool WriteLibraryFile(const char* path, const void* data, std::size_t size) override;
  void WatchInterrupts(InterruptRoutine routine) override { interruptRoutine = routine; }
  std::uint32_t GetCurrentDirectory(std::uint32_t size, char* buffer) override;
  [[noreturn]] void ExitProcess(int code) override;

  void WriteStdout(const char* text) override;
  void WriteStderr(const char* text) override;
  const char* DefaultLogPath() override;
  const char* GetEnvironment(const char* name) override;

 private:
  struct OpenHandle {
    std::string path;
    std::uint64_t position = 0;
    bool canRead = false;
    bool canWrite = false;
    std::uint32_t share = kFileShareRead | kFileShareWrite;
  };
  void Note(const std::string& line);
  OpenHandle* Lookup(Handle h);

  // Every call holds it, so that the pipeline's threads may call at once;
  // recursive because a call's hooks (onRead, ...) may call again.
  mutable std::recursive_mutex lock_;
  std::map<std::string, std::unique_ptr<ScriptedDevice>> devices_;
  std::map<Handle, OpenHandle> handles_;
  Handle nextHandle_ = 0x100;
  std::map<LibraryHandle, std::string> loaded_;
  std::string resourceBuffer_;
  MemoryStorage memory_;
};

}  // namespace bv
