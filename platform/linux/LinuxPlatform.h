// The Linux platform: each call forwards to the part that implements it
// (LinuxDevices.h, LinuxCatalog.h, LinuxKernel.h, ...) and keeps
// the contract of Platform.h.
#pragma once

#include "platform/Platform.h"
#include "platform/linux/LinuxCatalog.h"

namespace bv {

class LinuxPlatform : public Platform {
 public:
  // The Linux storage port (LinuxStorage.h), one for the process.
  StoragePort& Storage() override;

  std::FILE* OpenLogStream(const char* path, const std::vector<std::string>& avoid, char* why,
                           std::size_t whySize) override;

  // The device table's volumes and disks (LinuxCatalog.h).
  DeviceCatalog& Catalog() override { return catalog_; }

  // The text on standard error; questions are declined (No, Cancel): the
  // command line asks through prompts of its own.
  int MessageBox(WindowHandle owner, const char* text, const char* caption,
                 std::uint32_t type) override;
  // No dialog on the terminal: always false (paths come on the command line).
  bool GetSaveFileName(SaveFileRequest* request) override;
  // No windows: nothing to minimise.
  void CloseWindow(WindowHandle window) override;

  bool CreateThread(ThreadRoutine routine, void* parameter, std::uint32_t stackCommit) override;
  void Sleep(std::uint32_t milliseconds) override;
  LibraryHandle OpenLibrary(const char* path) override;
  void* LibraryEntry(LibraryHandle library, const char* name) override;
  void CloseLibrary(LibraryHandle library) override;
  bool FindResourceBytes(int id, const char* type, const void** data,
                         std::size_t* size) override;
  bool WriteLibraryFile(const char* path, const void* data, std::size_t size) override;
  std::uint32_t GetCurrentDirectory(std::uint32_t size, char* buffer) override;
  void WatchInterrupts(InterruptRoutine routine) override;
  [[noreturn]] void ExitProcess(int code) override;

  // fputs and fflush on stdout / stderr.
  void WriteStdout(const char* text) override;
  void WriteStderr(const char* text) override;
  // "/var/log/brevilon.debug.log".
  const char* DefaultLogPath() override;
  // getenv.
  const char* GetEnvironment(const char* name) override;

 private:
  LinuxCatalog catalog_;
};

}  // namespace bv
