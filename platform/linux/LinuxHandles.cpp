#include "platform/linux/LinuxHandles.h"

#include <unistd.h>

#include <map>
#include <mutex>

namespace bv {

namespace {
std::mutex gHandlesLock;
std::map<Handle, std::shared_ptr<OpenFile>> gHandles;
Handle gNextHandle = 0x1000;
}  // namespace

OpenFile::~OpenFile() {
  if (backingLockFd >= 0) ::close(backingLockFd);
  if (lockFd >= 0) ::close(lockFd);
  if (fd >= 0) ::close(fd);
}

Handle RegisterOpenFile(std::shared_ptr<OpenFile> file) {
  std::lock_guard<std::mutex> guard(gHandlesLock);
  Handle h = gNextHandle;
  gNextHandle += 4;
  gHandles[h] = std::move(file);
  return h;
}

std::shared_ptr<OpenFile> LookupOpenFile(Handle h) {
  std::lock_guard<std::mutex> guard(gHandlesLock);
  auto it = gHandles.find(h);
  return it == gHandles.end() ? nullptr : it->second;
}

std::shared_ptr<OpenFile> ReleaseOpenFile(Handle h) {
  std::lock_guard<std::mutex> guard(gHandlesLock);
  auto it = gHandles.find(h);
  if (it == gHandles.end()) return nullptr;
  std::shared_ptr<OpenFile> file = std::move(it->second);
  gHandles.erase(it);
  return file;
}

}  // namespace bv
