/*
 * Plays the platform's part in a test: answers come from queues and maps the test has filled, and
 * what the code asked for goes into records the test can read. A dialog takes the next answer from
 * its queue, while library calls go from path to handle to entry address through a table of open
 * handles. The hooks for message boxes and sleeps run after the method has given up its own hold
 * on the lock, so that other threads can call in meanwhile.
 */
#include "platform/scripted/ScriptedPlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace bv {

ScriptedPlatform::ScriptedPlatform() = default;
ScriptedPlatform::~ScriptedPlatform() = default;

void ScriptedPlatform::Note(const std::string& line) { calls.push_back(line); }

std::FILE* ScriptedPlatform::OpenLogStream(const char* path, const std::vector<std::string>& avoid,
                                           char* why, std::size_t whySize) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  logAvoided = avoid;
  if (!logRefusal.empty()) {
    if (why && whySize) std::snprintf(why, whySize, "%s", logRefusal.c_str());
    return nullptr;
  }
  std::FILE* stream = std::fopen(path, "w");
  // An empty reason marks a failed fopen, as against a scripted refusal, which brings its text.
  if (!stream && why && whySize) why[0] = '\0';
  return stream;
}

namespace {
// Cuts the text to fit and always ends it: "abcdef" into 4 bytes gives "abc". The check for size 0
// must come first, since size - 1 would wrap round to a huge count.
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
  // A box with only an OK button takes nothing from the queue, so a test queues answers just for
  // boxes that offer a choice.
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
    // A copy, because once the lock is released another thread's box may grow the vector and move
    // its elements.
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
  // The answer is used up even when it is a cancel; request is then left untouched.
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
  // The routine is only recorded and its parameter dropped, yet the caller is told that the thread
  // started.
  threads.push_back({routine, stackCommit});
  return true;
}

void ScriptedPlatform::Sleep(std::uint32_t milliseconds) {
  std::unique_lock<std::recursive_mutex> hold(lock_);
  sleeps.push_back(milliseconds);
  hold.unlock();
  if (onSleep) onSleep(milliseconds);
}

LibraryHandle ScriptedPlatform::OpenLibrary(const char* path) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  Note(std::string("LoadLibrary ") + (path ? path : ""));
  auto it = libraries.find(path ? path : "");
  if (it == libraries.end()) return nullptr;
  loadedLibraries++;
  // The count only goes up, so handles are never null and not reused after a close: the first is
  // 0x1001, the next 0x1002, even for the same path.
  LibraryHandle h = reinterpret_cast<LibraryHandle>(static_cast<std::uintptr_t>(0x1000 + loadedLibraries));
  loaded_[h] = it->first;
  return h;
}

void* ScriptedPlatform::LibraryEntry(LibraryHandle library, const char* name) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = loaded_.find(library);
  if (it == loaded_.end()) return nullptr;
  // Looked up by path on each call, so entries a test adds after the library was opened are found
  // too.
  auto& entries = libraries[it->second];
  auto e = entries.find(name ? name : "");
  return e == entries.end() ? nullptr : e->second;
}

void ScriptedPlatform::CloseLibrary(LibraryHandle library) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Only a handle still open counts as freed; closing it twice counts once.
  if (loaded_.erase(library)) freedLibraries++;
}

// The caller gets a pointer into the stored string, not a copy, so it holds only while that
// resource entry stays unchanged.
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
  // A refused write still shows in calls but leaves no bytes behind. A successful one does not
  // make the path loadable, as OpenLibrary looks only in libraries.
  if (!writeLibraryOk) return false;
  writtenLibraries[path ? path : ""] = std::string(static_cast<const char*>(data), size);
  return true;
}

std::uint32_t ScriptedPlatform::GetCurrentDirectory(std::uint32_t size, char* buffer) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The two results differ by the ending zero: "C:\work" needs size 8 and then returns 7, while
  // size 7 returns 8 and leaves the buffer alone.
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
  // A variable set to an empty text gives "", not null. The pointer is into the map and lasts
  // until that entry is changed or removed.
  return it == environment.end() ? nullptr : it->second.c_str();
}

}  // namespace bv
