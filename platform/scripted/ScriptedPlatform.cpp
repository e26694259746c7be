#include "platform/scripted/ScriptedPlatform.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>


namespace bv {

namespace {
thread_local std::uint32_t tLastError = 0;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Whether a fault strikes call number `n`.
bool Strikes(const ScriptedFault& f, int n) {
  if (f.atCall <= 0) return false;
  return f.repeat ? n >= f.atCall : n == f.atCall;
}
}  // namespace

ScriptedPlatform::ScriptedPlatform() = default;
ScriptedPlatform::~ScriptedPlatform() = default;

void ScriptedPlatform::Note(const std::string& line) { calls.push_back(line); }

DiskGeometry ScriptedPlatform::GeometryFor(std::uint64_t bytes, std::uint32_t bytesPerSector) {
  DiskGeometry g{};
  g.MediaType = 12;  // fixed media
  g.TracksPerCylinder = 255;
  g.SectorsPerTrack = 63;
  g.BytesPerSector = bytesPerSector;
  g.Cylinders = static_cast<std::int64_t>(bytes / (255ull * 63ull * bytesPerSector));
  return g;
}

ScriptedDevice& ScriptedPlatform::AddDevice(const std::string& path, std::uint64_t size,
                                            std::uint32_t bytesPerSector) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto dev = std::make_unique<ScriptedDevice>();
  dev->data.assign(static_cast<std::size_t>(size), 0);
  dev->geometry = GeometryFor(size, bytesPerSector);
  dev->partition.StartingOffset = 0;
  dev->partition.PartitionLength = static_cast<std::int64_t>(size);
  ScriptedDevice& ref = *dev;
  devices_[Upper(path)] = std::move(dev);
  return ref;
}

ScriptedDevice& ScriptedPlatform::AddFile(const std::string& path,
                                          const std::vector<std::uint8_t>& bytes) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  ScriptedDevice& dev = AddDevice(path, 0);
  dev.isFile = true;
  dev.data = bytes;
  dev.geometryOk = false;
  dev.partitionOk = false;
  dev.lengthOk = false;
  return dev;
}

ScriptedDevice* ScriptedPlatform::Find(const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = devices_.find(Upper(path));
  return it == devices_.end() ? nullptr : it->second.get();
}

int ScriptedPlatform::handlesOpen() const { return static_cast<int>(handles_.size()); }

ScriptedPlatform::OpenHandle* ScriptedPlatform::Lookup(Handle h) {
  auto it = handles_.find(h);
  return it == handles_.end() ? nullptr : &it->second;
}

// --- Files and devices -----------------------------------------------------

Handle ScriptedPlatform::CreateFile(const char* path, std::uint32_t access, std::uint32_t share,
                                    std::uint32_t creation, std::uint32_t flagsAndAttributes) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::string p = path ? path : "";
  Note("CreateFile " + p);
  ScriptedDevice* dev = Find(p);
  bool ok = true;
  std::uint32_t error = 0;
  // Share mode 0 on a file: no other handle on it, before or after.
  bool shareClash = false;
  if (dev && dev->isFile && dev->exists)
    for (const auto& open : handles_)
      if (open.second.path == Upper(p) &&
          ((share & (kFileShareRead | kFileShareWrite)) == 0 ||
           (open.second.share & (kFileShareRead | kFileShareWrite)) == 0))
        shareClash = true;
  if (shareClash) {
    ok = false;
    error = kErrorSharingViolation;
  } else if (creation == kCreateAlways) {
    if (dev && dev->openError) {
      ok = false;
      error = dev->openError;
    } else if (dev && dev->readOnly) {
      ok = false;
      error = kErrorAccessDenied;
    } else {
      if (!dev || !dev->exists) {
        dev = &AddDevice(p, 0);
        dev->isFile = true;
        dev->geometryOk = false;
        dev->partitionOk = false;
        dev->lengthOk = false;
      }
      dev->exists = true;
      dev->data.clear();
    }
  } else if (!dev || !dev->exists) {
    ok = false;
    error = kErrorFileNotFound;
  } else if (dev->openError) {
    ok = false;
    error = dev->openError;
  } else if (dev->readOnly && (access & kGenericWrite)) {
    ok = false;
    error = kErrorAccessDenied;
  }
  opens.push_back({p, access, share, creation, flagsAndAttributes, ok});
  if (!ok) {
    tLastError = error;
    return kInvalidHandle;
  }
  dev->opens++;
  dev->openHandles++;
  Handle h = nextHandle_++;
  OpenHandle oh;
  oh.path = Upper(p);
  oh.canRead = (access & kGenericRead) != 0;
  oh.canWrite = (access & kGenericWrite) != 0;
  oh.share = share;
  handles_[h] = oh;
  return h;
}

bool ScriptedPlatform::DeviceIoControl(Handle h, std::uint32_t code, const void*, std::uint32_t,
                                       void* outBuffer, std::uint32_t outSize,
                                       std::uint32_t* bytesReturned) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  OpenHandle* oh = Lookup(h);
  if (!oh) {
    tLastError = kErrorInvalidHandle;
    return false;
  }
  ioctls.push_back({oh->path, code, outSize});
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(code));
  Note("DeviceIoControl " + oh->path + " " + hex);
  ScriptedDevice* dev = Find(oh->path);
  if (bytesReturned) *bytesReturned = 0;
  switch (code) {
    case kIoctlDiskGetDriveGeometry:
      if (!dev->geometryOk || outSize < sizeof(DiskGeometry)) break;
      std::memcpy(outBuffer, &dev->geometry, sizeof(DiskGeometry));
      if (bytesReturned) *bytesReturned = sizeof(DiskGeometry);
      return true;
    case kIoctlDiskGetPartitionInfo:
      if (!dev->partitionOk || outSize < sizeof(PartitionInformation)) break;
      std::memcpy(outBuffer, &dev->partition, sizeof(PartitionInformation));
      if (bytesReturned) *bytesReturned = sizeof(PartitionInformation);
      return true;
    case kIoctlDiskGetLengthInfo: {
      if (!dev->lengthOk || outSize < 8) break;
      std::int64_t len = static_cast<std::int64_t>(dev->data.size());
      std::memcpy(outBuffer, &len, 8);
      if (bytesReturned) *bytesReturned = 8;
      return true;
    }
    case kFsctlLockVolume: {
      dev->lockRequests++;
      bool granted = dev->lockDefault;
      if (!dev->lockAnswers.empty()) {
        granted = dev->lockAnswers.front();
        dev->lockAnswers.pop_front();
      }
      if (granted) return true;
      tLastError = kErrorAccessDenied;
      return false;
    }
    default:
      break;
  }
  tLastError = kErrorInvalidFunction;
  return false;
}

bool ScriptedPlatform::ReadFile(Handle h, void* buffer, std::uint32_t size, std::uint32_t* done) {
  std::unique_lock<std::recursive_mutex> hold(lock_);
  if (done) *done = 0;
  OpenHandle* oh = Lookup(h);
  if (!oh || !oh->canRead) {
    tLastError = oh ? kErrorAccessDenied : kErrorInvalidHandle;
    return false;
  }
  ScriptedDevice* dev = Find(oh->path);
  int n = ++dev->reads;
  if (onRead) {
    // The hook runs unlocked: it may log, or call the platform from
    // wherever, without holding this lock against the program's own.
    const std::string path = oh->path;
    hold.unlock();
    onRead(path, n);
    hold.lock();
    oh = Lookup(h);
    if (!oh) {
      tLastError = kErrorInvalidHandle;
      return false;
    }
    dev = Find(oh->path);
  }
  std::uint64_t avail =
      oh->position < dev->data.size() ? dev->data.size() - oh->position : 0;
  std::uint64_t count = std::min<std::uint64_t>(avail, size);
  if (dev->maxReadSize) count = std::min<std::uint64_t>(count, dev->maxReadSize);
  if (dev->badReadOffset >= 0 &&
      static_cast<std::uint64_t>(dev->badReadOffset) < oh->position + count &&
      static_cast<std::uint64_t>(dev->badReadOffset) >= oh->position) {
    // A bad place on the medium: the bytes before it come, the place fails.
    const std::uint64_t before = static_cast<std::uint64_t>(dev->badReadOffset) - oh->position;
    if (before) std::memcpy(buffer, dev->data.data() + oh->position, before);
    oh->position += before;
    if (done) *done = static_cast<std::uint32_t>(before);
    tLastError = dev->badError;
    return before > 0;
  }
  if (Strikes(dev->readFault, n)) {
    const ScriptedFault& f = dev->readFault;
    std::uint64_t moved = f.transfer >= 0 ? std::min<std::uint64_t>(count, f.transfer) : 0;
    if (moved) std::memcpy(buffer, dev->data.data() + oh->position, moved);
    oh->position += moved;
    if (done) *done = static_cast<std::uint32_t>(moved);
    tLastError = f.error;
    return !f.fail;
  }
  if (count) std::memcpy(buffer, dev->data.data() + oh->position, count);
  oh->position += count;
  if (done) *done = static_cast<std::uint32_t>(count);
  return true;
}

bool ScriptedPlatform::CloseHandle(Handle h) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = handles_.find(h);
  if (it == handles_.end()) {
    tLastError = kErrorInvalidHandle;
    return false;
  }
  Note("CloseHandle " + it->second.path);
  if (ScriptedDevice* dev = Find(it->second.path)) dev->openHandles--;
  handles_.erase(it);
  return true;
}

bool ScriptedPlatform::GetFileSizeEx(Handle h, std::int64_t* size) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  OpenHandle* oh = Lookup(h);
  if (!oh) {
    tLastError = kErrorInvalidHandle;
    return false;
  }
  ScriptedDevice* dev = Find(oh->path);
  if (!dev->fileSizeOk) {
    tLastError = kErrorInvalidFunction;
    return false;
  }
  *size = static_cast<std::int64_t>(dev->data.size());
  return true;
}

bool ScriptedPlatform::QueryPathLocation(const char* path, PathLocation* where) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  ScriptedDevice* dev = Find(path ? path : "");
  if (dev && (dev->location.letter || dev->location.disk >= 0)) {
    *where = dev->location;
    return true;
  }
  // A path "X:\..." lies on volume X (its disk is what that volume says).
  if (path && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    where->letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    where->disk = QueryDiskOfVolume(where->letter);
    return true;
  }
  return false;
}

int ScriptedPlatform::QueryDiskOfVolume(char letter) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::string p = "\\\\.\\";
  p += static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  p += ":";
  ScriptedDevice* dev = Find(p);
  return dev ? dev->diskOfVolume : -1;
}

PathKind ScriptedPlatform::QueryPathKind(const char* path) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::string p = path ? path : "";
  Note("QueryPathKind " + p);
  if (p.compare(0, 4, "\\\\.\\") == 0) return PathKind::kDevice;
  for (const std::string& d : directories)
    if (Upper(d) == Upper(p)) return PathKind::kDirectory;
  ScriptedDevice* dev = Find(p);
  if (!dev || !dev->exists) return PathKind::kMissing;
  if (dev->kindSet) return dev->kind;
  return dev->isFile ? PathKind::kRegularFile : PathKind::kDevice;
}

HandleKind ScriptedPlatform::QueryHandleKind(Handle h) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  OpenHandle* oh = Lookup(h);
  if (!oh) return HandleKind::kOther;
  ScriptedDevice* dev = Find(oh->path);
  if (!dev) return HandleKind::kOther;
  PathKind kind = dev->kindSet ? dev->kind
                               : (dev->isFile ? PathKind::kRegularFile : PathKind::kDevice);
  if (kind == PathKind::kRegularFile) return HandleKind::kRegularFile;
  if (kind == PathKind::kDevice && !dev->isFile) return HandleKind::kDevice;
  return HandleKind::kOther;
}

std::FILE* ScriptedPlatform::OpenLogStream(const char* path, const std::vector<std::string>& avoid,
                                           char* why, std::size_t whySize) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  logAvoided = avoid;
  if (!logRefusal.empty()) {
    if (why && whySize) std::snprintf(why, whySize, "%s", logRefusal.c_str());
    return nullptr;
  }
  std::FILE* stream = std::fopen(path, "w");
  if (!stream && why && whySize) why[0] = '\0';
  return stream;
}

bool ScriptedPlatform::DescribeDevice(const char* devicePath, char* out, std::size_t size) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  ScriptedDevice* dev = Find(devicePath ? devicePath : "");
  if (!dev || dev->description.empty()) return false;
  if (out && size) std::snprintf(out, size, "%s", dev->description.c_str());
  return true;
}

void ScriptedPlatform::DescribeError(std::uint32_t code, char* out, std::size_t size) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (out && size) std::snprintf(out, size, "error %u", code);
}

std::uint32_t ScriptedPlatform::GetLastError() {
  std::lock_guard<std::recursive_mutex> hold(lock_); return tLastError; }
void ScriptedPlatform::SetLastError(std::uint32_t code) {
  std::lock_guard<std::recursive_mutex> hold(lock_); tLastError = code; }

namespace {
void CopyText(char* out, std::uint32_t size, const std::string& s) {
  if (!out || !size) return;
  std::size_t n = std::min<std::size_t>(s.size(), size - 1);
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}
}  // namespace

// --- User interface --------------------------------------------------------

int ScriptedPlatform::MessageBox(WindowHandle owner, const char* text, const char* caption,
                                 std::uint32_t type) {
  std::unique_lock<std::recursive_mutex> hold(lock_);
  int answer = kIdOk;
  std::uint32_t buttons = type & 0xF;
  if (buttons != kMbOk) {
    answer = defaultAnswer;
    if (!boxAnswers.empty()) {
      answer = boxAnswers.front();
      boxAnswers.pop_front();
    }
    // An OK/Cancel box answered "Yes" means OK; "No" means Cancel.
    if (buttons == kMbOkCancel) {
      if (answer == kIdYes) answer = kIdOk;
      if (answer == kIdNo) answer = kIdCancel;
    }
  }
  Note(std::string("MessageBox ") + (text ? text : ""));
  boxes.push_back({owner, text ? text : "", caption ? caption : "", type, answer});
  if (onMessageBox) {
    const BoxRecord box = boxes.back();
    hold.unlock();
    onMessageBox(box);
  }
  return answer;
}

bool ScriptedPlatform::GetSaveFileName(SaveFileRequest* request) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Note("GetSaveFileName");
  if (saveAnswers.empty()) return false;
  SaveFileAnswer a = saveAnswers.front();
  saveAnswers.pop_front();
  if (!a.ok) return false;
  CopyText(request->file, request->fileSize, a.path);
  request->filterIndex = a.filterIndex;
  request->fileExtension = a.extensionOffset;
  return true;
}

void ScriptedPlatform::CloseWindow(WindowHandle window) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Note("CloseWindow");
  minimised.push_back(window);
}

// --- Kernel services -------------------------------------------------------

bool ScriptedPlatform::CreateThread(ThreadRoutine routine, void*, std::uint32_t stackCommit) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Note("CreateThread");
  threadsStarted++;
  threads.push_back({routine, stackCommit});
  return true;
}

void ScriptedPlatform::Sleep(std::uint32_t milliseconds) {
  std::unique_lock<std::recursive_mutex> hold(lock_);
  sleeps.push_back(milliseconds);
  hold.unlock();
  if (onSleep) onSleep(milliseconds);
}

LibraryHandle ScriptedPlatform::LoadLibrary(const char* path) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Note(std::string("LoadLibrary ") + (path ? path : ""));
  auto it = libraries.find(path ? path : "");
  if (it == libraries.end()) {
    tLastError = kErrorFileNotFound;
    return nullptr;
  }
  loadedLibraries++;
  LibraryHandle h = reinterpret_cast<LibraryHandle>(static_cast<std::uintptr_t>(0x1000 + loadedLibraries));
  loaded_[h] = it->first;
  return h;
}

void* ScriptedPlatform::GetProcAddress(LibraryHandle library, const char* name) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = loaded_.find(library);
  if (it == loaded_.end()) return nullptr;
  auto& entries = libraries[it->second];
  auto e = entries.find(name ? name : "");
  return e == entries.end() ? nullptr : e->second;
}

void ScriptedPlatform::FreeLibrary(LibraryHandle library) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (loaded_.erase(library)) freedLibraries++;
}

bool ScriptedPlatform::FindResourceBytes(int id, const char* type, const void** data,
                                         std::size_t* size) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = resources.find({id, type ? type : ""});
  if (it == resources.end()) return false;
  *data = it->second.data();
  *size = it->second.size();
  return true;
}

bool ScriptedPlatform::WriteLibraryFile(const char* path, const void* data, std::size_t size) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Note(std::string("WriteLibraryFile ") + (path ? path : ""));
  if (!writeLibraryOk) {
    tLastError = kErrorAccessDenied;
    return false;
  }
  writtenLibraries[path ? path : ""] = std::string(static_cast<const char*>(data), size);
  return true;
}

std::uint32_t ScriptedPlatform::GetCurrentDirectory(std::uint32_t size, char* buffer) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (currentDirectory.size() + 1 > size) return static_cast<std::uint32_t>(currentDirectory.size() + 1);
  CopyText(buffer, size, currentDirectory);
  return static_cast<std::uint32_t>(currentDirectory.size());
}

void ScriptedPlatform::ExitProcess(int code) {
  Note("ExitProcess " + std::to_string(code));
  throw ScriptedExit{code};
}

void ScriptedPlatform::WriteStdout(const char* text) {
  std::lock_guard<std::recursive_mutex> hold(lock_); out += text ? text : ""; }
void ScriptedPlatform::WriteStderr(const char* text) {
  std::lock_guard<std::recursive_mutex> hold(lock_); err += text ? text : ""; }
const char* ScriptedPlatform::DefaultLogPath() {
  std::lock_guard<std::recursive_mutex> hold(lock_); return logPath.c_str(); }
const char* ScriptedPlatform::GetEnvironment(const char* name) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = environment.find(name ? name : "");
  return it == environment.end() ? nullptr : it->second.c_str();
}

// --- Scope -----------------------------------------------------------------

}  // namespace bv
