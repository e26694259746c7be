/*
 * Answers the platform interface on Linux and lets the front end set up and question the device
 * table. CreateNativePlatform hands out the one platform object after tuning the allocator and
 * building the table, so it belongs before the start of other threads. The device functions after
 * it share that table: they add a device under a name, look one up, or find a name for a path and
 * add the device when the table has none. Those that can fail return false, some with the reason
 * as text in the caller's buffer.
 */
#include "platform/linux/LinuxPlatform.h"

#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/NativePlatform.h"
#include "platform/linux/DeviceTable.h"
#include "platform/linux/LinuxDevices.h"
#include "platform/linux/LinuxFiles.h"
#include "platform/linux/LinuxNewFiles.h"
#include "platform/linux/LinuxInUse.h"
#include "platform/linux/LinuxInterrupts.h"
#include "platform/linux/LinuxKernel.h"
#include "platform/linux/LinuxStorage.h"
#include "platform/linux/LinuxSysfs.h"
#include "platform/linux/LinuxVolumes.h"

namespace bv {

StoragePort& LinuxPlatform::Storage() {
  // Built at the first call and kept until the process ends, so callers share one port and must
  // not delete it.
  static LinuxStorage storage;
  return storage;
}

std::FILE* LinuxPlatform::OpenLogStream(const char* path, const std::vector<std::string>& avoid,
                                        char* why, std::size_t whySize) {
  return LinuxOpenLogStream(path, avoid, why, whySize);
}

int LinuxPlatform::MessageBox(WindowHandle, const char* text, const char*, std::uint32_t type) {
  // Questions reach the user through the front end's prompts; a box asked
  // of the platform itself is shown on standard error and declined.
  std::fputs(text ? text : "", stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  // Only the low four bits choose the answer; whatever else is set in `type` has no effect on it.
  // Declining is the safe reply here, since nobody was actually asked.
  switch (type & 0xFu) {
    case kMbYesNo: return kIdNo;
    case kMbOkCancel: return kIdCancel;
    default: return kIdOk;
  }
}
bool LinuxPlatform::GetSaveFileName(SaveFileRequest*) { return false; }
void LinuxPlatform::CloseWindow(WindowHandle) {}

// The stack size asked for is dropped; LinuxCreateThread gets just the routine and its parameter.
bool LinuxPlatform::CreateThread(ThreadRoutine routine, void* parameter, std::uint32_t) {
  return LinuxCreateThread(routine, parameter);
}
void LinuxPlatform::Sleep(std::uint32_t milliseconds) { LinuxSleep(milliseconds); }
LibraryHandle LinuxPlatform::OpenLibrary(const char* path) { return LinuxLoadLibrary(path); }
void* LinuxPlatform::LibraryEntry(LibraryHandle library, const char* name) {
  return LinuxGetProcAddress(library, name);
}
void LinuxPlatform::CloseLibrary(LibraryHandle library) { LinuxFreeLibrary(library); }
bool LinuxPlatform::FindResourceBytes(int id, const char* type, const void** data,
                                      std::size_t* size) {
  return LinuxFindResourceBytes(id, type, data, size);
}
bool LinuxPlatform::WriteLibraryFile(const char* path, const void* data, std::size_t size) {
  return LinuxWriteLibraryFile(path, data, size);
}
std::uint32_t LinuxPlatform::GetCurrentDirectory(std::uint32_t size, char* buffer) {
  return LinuxGetCurrentDirectory(size, buffer);
}
void LinuxPlatform::WatchInterrupts(InterruptRoutine routine) { LinuxWatchInterrupts(routine); }
void LinuxPlatform::ExitProcess(int code) { LinuxExitProcess(code); }

void LinuxPlatform::WriteStdout(const char* text) {
  // A null text writes nothing. The flush makes a line without a newline, such as a progress line,
  // appear at once.
  std::fputs(text ? text : "", stdout);
  std::fflush(stdout);
}
void LinuxPlatform::WriteStderr(const char* text) {
  std::fputs(text ? text : "", stderr);
  std::fflush(stderr);
}
const char* LinuxPlatform::DefaultLogPath() { return "/var/log/brevilon.debug.log"; }
const char* LinuxPlatform::GetEnvironment(const char* name) {
  return name ? std::getenv(name) : nullptr;
}

// --- The front end's view of the native platform ---------------------------

Platform* CreateNativePlatform() {
  static LinuxPlatform platform;
  // bzip2 takes about a megabyte of work memory for every block it codes;
  // above glibc's default threshold each of those would be a fresh mmap and
  // munmap, whose page faults cost several per cent of the job. Keeping them
  // on the heap lets the memory be reused block after block.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  // Memory freed at the top of the heap goes back to the kernel only beyond 64 MiB. With a low
  // limit the blocks kept on the heap by the line above could be returned after each free and
  // faulted in again.
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  DeviceTable::Instance();  // built now, before any other thread asks
  return &platform;
}


bool MapNativeDevice(const char* name, const char* path, char* error, std::size_t errorSize) {
  std::string reason;
  // Map runs only when both strings are there. A null one leaves `reason` empty, which is how the
  // fallback text below gets chosen.
  bool ok = name && path && DeviceTable::Instance().Map(name, path, &reason);
  if (!ok && error && errorSize) {
    if (reason.empty()) reason = "no device name or path given";
    std::snprintf(error, errorSize, "%s", reason.c_str());
  }
  return ok;
}

bool DescribeNativeDevice(const char* name, char* out, std::size_t size) {
  if (!name) return false;
  const DeviceEntry* e = DeviceTable::Instance().FindByName(name);
  if (!e) return false;
  // With no buffer the call just tells whether the name exists. A path longer than the buffer is
  // cut to fit, and the answer is still true.
  if (out && size) std::snprintf(out, size, "%s", e->path.c_str());
  return true;
}

bool DescribeNativeDeviceFacts(const char* name, NativeDeviceFacts* facts) {
  if (!name) return false;
  const DeviceEntry* e = DeviceTable::Instance().FindByName(name);
  if (!e) return false;
  // Filled in a local and copied at the end, so `facts` stays untouched when the name is unknown.
  // It must not be null.
  NativeDeviceFacts f;
  f.mountsKnown = true;
  f.mountPoints = MountPointsOf(*e);
  f.size = BlockLayerBytes(*e);
  // A length of 0 counts as unknown, not as an empty device.
  f.sizeKnown = f.size > 0;
  // -1 marks a whole disk; any other entry gives the number of the disk it belongs to.
  f.disk = e->isDisk ? -1 : e->diskNumber;
  *facts = f;
  return true;
}

std::vector<std::string> NativeDeviceNotes() { return DeviceTable::Instance().LeftOut(); }

bool NameNativeDevicePath(const char* path, char* name, std::size_t nameSize, char* error,
                          std::size_t errorSize) {
  auto fail = [&](const std::string& reason) {
    if (error && errorSize) std::snprintf(error, errorSize, "%s", reason.c_str());
    return false;
  };
  if (!path || !*path) return fail("no path given");
  struct stat st;
  // stat follows links, so a link under /dev/disk/by-id is judged by the node it leads to.
  if (::stat(path, &st) != 0) return fail(std::string(path) + ": " + std::strerror(errno));
  DeviceTable& table = DeviceTable::Instance();
  const DeviceEntry* known = nullptr;
  // The lookup goes by device number, or by file system and inode for a plain file, not by the
  // path's spelling. A device already in the table therefore keeps its name when it is given by
  // another path.
  if (S_ISBLK(st.st_mode))
    known = table.FindByDevice(st.st_rdev);
  else if (S_ISREG(st.st_mode))
    known = table.FindByFile(st.st_dev, st.st_ino);
  else
    return fail(std::string(path) + " is neither a block device nor a regular file");
  std::string chosen;
  if (known) {
    chosen = known->name;
  } else {
    dev_t disk = 0;
    const bool partition = S_ISBLK(st.st_mode) && DiskOfPartition(st.st_rdev, &disk);
    // Letters are tried from Z down to C: with Z: taken, a partition becomes Y:. If none is free,
    // `chosen` stays empty and the loop below gives it a disk name instead.
    if (partition)
      for (char letter = 'Z'; letter >= 'C' && chosen.empty(); --letter)
        if (!table.FindByName(std::string(1, letter) + ":")) chosen = std::string(1, letter) + ":";
    // Whole disks and plain files start here, from PhysicalDrive29 downwards. A letter found above
    // ends this loop before its first step.
    for (int number = 29; number >= 0 && chosen.empty(); --number)
      if (!table.FindByName("PhysicalDrive" + std::to_string(number)))
        chosen = "PhysicalDrive" + std::to_string(number);
    if (chosen.empty()) return fail(std::string(path) + ": no free device name is left for it");
    std::string reason;
    if (!table.Map(chosen, path, &reason)) return fail(reason);
  }
  // The terminating null needs room too: PhysicalDrive29 has 15 characters and takes a buffer of
  // 16. A shorter one is refused, because a cut name could mean another device.
  if (chosen.size() >= nameSize) return fail("device name too long");
  std::snprintf(name, nameSize, "%s", chosen.c_str());
  return true;
}

}  // namespace bv
