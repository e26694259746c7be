// The scripted platform for tests: in-memory storage (MemoryStorage), a
// catalog of volumes and disks, message-box and file-dialog answers played
// back in order, and a record of the calls.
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
  // Called on every MessageBox once it is recorded, while it is "on screen".
  std::function<void(const BoxRecord&)> onMessageBox;

  // --- Record -------------------------------------------------------------
  std::vector<BoxRecord> boxes;
  std::vector<std::uint32_t> sleeps;
  std::vector<WindowHandle> minimised;
  std::string out;                  // standard output
  std::string err;                  // standard error
  std::vector<std::string> calls;   // one line per call, in order
  InterruptRoutine interruptRoutine = nullptr;  // set by WatchInterrupts
  int threadsStarted = 0;
  std::vector<std::pair<ThreadRoutine, std::uint32_t>> threads;  // not run
  int loadedLibraries = 0;
  int freedLibraries = 0;

  // --- Platform -----------------------------------------------------------
  // The storage port is an in-memory one of its own (set it up through
  // memory()).
  StoragePort& Storage() override { return memory_; }
  MemoryStorage& memory() { return memory_; }

  // fopen(path, "w"), or null with logRefusal as the reason when that is
  // set; records `avoid`.
  std::FILE* OpenLogStream(const char* path, const std::vector<std::string>& avoid, char* why,
                           std::size_t whySize) override;

  DeviceCatalog& Catalog() override { return catalog; }

  int MessageBox(WindowHandle owner, const char* text, const char* caption,
                 std::uint32_t type) override;
  bool GetSaveFileName(SaveFileRequest* request) override;
  void CloseWindow(WindowHandle window) override;

  bool CreateThread(ThreadRoutine routine, void* parameter, std::uint32_t stackCommit) override;
  void Sleep(std::uint32_t milliseconds) override;
  LibraryHandle OpenLibrary(const char* path) override;
  void* LibraryEntry(LibraryHandle library, const char* name) override;
  void CloseLibrary(LibraryHandle library) override;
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
  void Note(const std::string& line);

  // Every call holds it, so that the pipeline's threads may call at once;
  // recursive because a call's hooks (onMessageBox, ...) may call again.
  mutable std::recursive_mutex lock_;
  std::map<LibraryHandle, std::string> loaded_;
  std::string resourceBuffer_;
  MemoryStorage memory_;
};

}  // namespace bv
