// The library file that the program writes and then loads (Win32): written
// so that exactly its bytes are loaded, however the directory it lies in may
// be shared with others.
// rand_s, for the name of the run's own folder.
#define _CRT_RAND_S
#include "platform/win32/Win32Api.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win32/Win32Platform.h"
#include "platform/win32/Win32Text.h"

namespace bv {

namespace {

// A security descriptor whose protected DACL grants all access to the user of
// this process and to no one else (nothing is inherited from the directory).
class OwnerOnlySecurity {
 public:
  bool Build() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD needed = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    user_.assign(needed ? needed : 1, 0);
    BOOL got = ::GetTokenInformation(token, TokenUser, user_.data(), needed, &needed);
    DWORD error = ::GetLastError();
    ::CloseHandle(token);
    if (!got) {
      ::SetLastError(error);
      return false;
    }
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid);
    acl_.assign(aclSize, 0);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    if (!::InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return false;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    return true;
  }
  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;  // the byte buffer is suitably aligned for ACL
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// Closes `h`, keeping the last-error value of the step that failed.
bool FailClosing(HANDLE h) {
  DWORD error = ::GetLastError();
  ::CloseHandle(h);
  ::SetLastError(error ? error : ERROR_ACCESS_DENIED);
  return false;
}

bool WriteAll(HANDLE h, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(h, bytes, chunk, &written, nullptr)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

// True when `h` reads back exactly `size` bytes equal to `bytes`, and no more.
bool ReadsBackEqual(HANDLE h, const unsigned char* bytes, std::size_t size) {
  std::vector<unsigned char> chunk(1u << 16);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
      return false;
    }
    if (got == 0) return size == 0;
    if (got > size || std::memcmp(chunk.data(), bytes, got) != 0) return false;
    bytes += got;
    size -= got;
  }
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

bool Win32Platform::PinExistingCopy(const wchar_t* full, const unsigned char* bytes,
                                    std::size_t size) {
  // Another run of the program in the same directory has its library file
  // loaded, so it can neither be removed nor replaced. A plain file that
  // holds exactly these bytes, pinned so that no one can write it from now
  // on (a writer already there makes the pin fail), is as good as a copy of
  // our own.
  const DWORD error = ::GetLastError();
  HANDLE pin = ::CreateFileW(full, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (pin == INVALID_HANDLE_VALUE) {
    ::SetLastError(error);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(pin, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      !ReadsBackEqual(pin, bytes, size)) {
    ::SetLastError(error);
    return FailClosing(pin);
  }
  std::lock_guard<std::mutex> hold(pinLock_);
  pinned_ = reinterpret_cast<Handle>(pin);
  pinnedPath_ = full;
  return true;
}

bool Win32Platform::WriteLibraryFile(const char* path, const void* data, std::size_t size) {
  ReleasePin(nullptr);
  wchar_t full[MAX_PATH * 4];
  DWORD length = ::GetFullPathNameW(WideFromUtf8(path).c_str(), MAX_PATH * 4, full, nullptr);
  if (length == 0 || length >= MAX_PATH * 4) {
    if (length != 0) ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  // A folder of an earlier write goes with it; its library is no longer
  // the one to load.
  RemoveLibraryFolder();
  // An elevated console starts in System32: the library goes nowhere near
  // the system's own files. A working directory that cannot be written
  // (with nothing in the file's way that a user would have to look at)
  // takes a folder of the run's own instead, too.
  if (!IsInSystemFolder(full)) {
    if (WriteLibraryAt(full, data, size)) return true;
    const DWORD error = ::GetLastError();
    const bool unwritable = (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ||
                             error == ERROR_NOT_READY) &&
                            ::GetFileAttributesW(full) == INVALID_FILE_ATTRIBUTES;
    if (!unwritable) {
      ::SetLastError(error);
      return false;
    }
  }
  std::wstring own;
  if (!MakeLibraryFolder(&own)) return false;
  own += L"\\bv.dll";
  if (!WriteLibraryAt(own.c_str(), data, size)) {
    const DWORD error = ::GetLastError();
    RemoveLibraryFolder();
    ::SetLastError(error);
    return false;
  }
  std::lock_guard<std::mutex> hold(pinLock_);
  libraryAsked_ = full;
  libraryWritten_ = own;
  return true;
}

bool Win32Platform::WriteLibraryAt(const wchar_t* full, const void* data, std::size_t size) {
  OwnerOnlySecurity security;
  if (!security.Build()) return false;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // Two runs that start in one directory at once race for the file: the
  // one that finds the other's file (or loses it between its own steps)
  // takes that file when it holds the same bytes, or tries again shortly.
  for (int attempt = 0;; ++attempt) {
    if (WriteAndPinOnce(full, security.Attributes(), data, size)) return true;
    const DWORD error = ::GetLastError();
    if (PinExistingCopy(full, bytes, size)) return true;
    const bool racing = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                        error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                        error == ERROR_FILE_NOT_FOUND;
    if (!racing || attempt >= 40) {
      ::SetLastError(error);
      return false;
    }
    ::Sleep(50);
  }
}

bool Win32Platform::WriteAndPinOnce(const wchar_t* full, void* security, const void* data,
                                    std::size_t size) {
  // DeleteFileW removes a link itself, not what it points to. Whatever it
  // could not remove makes CREATE_NEW fail below.
  ::DeleteFileW(full);
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE writer = ::CreateFileW(full, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                static_cast<SECURITY_ATTRIBUTES*>(security), CREATE_NEW, flags,
                                nullptr);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (writer == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION written;
  if (!WriteAll(writer, bytes, size) || !::GetFileInformationByHandle(writer, &written)) {
    DWORD error = ::GetLastError();
    ::CloseHandle(writer);
    ::DeleteFileW(full);
    ::SetLastError(error);
    return false;
  }
  // The loader opens the file sharing read access only, which a handle with
  // write access would refuse; so the pin is a second, read-only handle that
  // shares nothing but reading (no writer, no delete, no rename). Between the
  // two opens only this user could reach the file (its security descriptor);
  // the pin proves it is still the same file with the same bytes.
  ::CloseHandle(writer);
  HANDLE pin = ::CreateFileW(full, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags,
                             nullptr);
  if (pin == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION reopened;
  if (!::GetFileInformationByHandle(pin, &reopened)) return FailClosing(pin);
  if (!SameFile(written, reopened) || !ReadsBackEqual(pin, bytes, size)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FailClosing(pin);
  }
  std::lock_guard<std::mutex> hold(pinLock_);
  pinned_ = reinterpret_cast<Handle>(pin);
  pinnedPath_ = full;
  return true;
}

void Win32Platform::ReleasePin(const wchar_t* fullPath) {
  std::lock_guard<std::mutex> hold(pinLock_);
  if (!IsValidHandle(pinned_)) return;
  if (fullPath && ::lstrcmpiW(pinnedPath_.c_str(), fullPath) != 0) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(pinned_));
  pinned_ = kInvalidHandle;
  pinnedPath_.clear();
}

bool Win32Platform::IsInSystemFolder(const wchar_t* full) {
  wchar_t windows[MAX_PATH + 1] = L"";
  const UINT length = ::GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return false;
  std::wstring folder(windows, length);
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  const std::wstring path(full);
  return path.size() >= folder.size() &&
         ::CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

bool Win32Platform::MakeLibraryFolder(std::wstring* folder) {
  wchar_t temp[MAX_PATH + 1] = L"";
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) {
    if (length != 0) ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  OwnerOnlySecurity security;
  if (!security.Build()) return false;
  // A name nobody can guess beforehand, made anew: a folder someone planted
  // under that name makes the creation fail, and another name is tried.
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned int a = 0, b = 0;
    if (rand_s(&a) != 0 || rand_s(&b) != 0) {
      ::SetLastError(ERROR_GEN_FAILURE);
      return false;
    }
    wchar_t name[32];
    std::swprintf(name, sizeof name / sizeof name[0], L"brevilon-%08x%08x", a, b);
    std::wstring candidate = std::wstring(temp) + name;
    if (::CreateDirectoryW(candidate.c_str(), security.Attributes())) {
      std::lock_guard<std::mutex> hold(pinLock_);
      libraryFolder_ = candidate;
      *folder = candidate;
      return true;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

void Win32Platform::RemoveLibraryFolder() {
  std::wstring folder, file;
  {
    std::lock_guard<std::mutex> hold(pinLock_);
    folder.swap(libraryFolder_);
    file.swap(libraryWritten_);
    libraryAsked_.clear();
  }
  if (folder.empty()) return;
  ReleasePin(nullptr);
  const std::wstring library = folder + L"\\bv.dll";
  // The program is about to end and nothing of it calls the library any
  // more; a library still loaded cannot be removed.
  if (HMODULE loaded = ::GetModuleHandleW(library.c_str())) ::FreeLibrary(loaded);
  if (!::DeleteFileW(library.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
    ::MoveFileExW(library.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  if (!::RemoveDirectoryW(folder.c_str()))
    ::MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

std::wstring Win32Platform::LibraryFileFor(const wchar_t* full) {
  std::lock_guard<std::mutex> hold(pinLock_);
  if (!libraryAsked_.empty() && ::lstrcmpiW(libraryAsked_.c_str(), full) == 0)
    return libraryWritten_;
  return full;
}

std::string Win32Platform::PinnedLibraryPath() {
  std::lock_guard<std::mutex> hold(pinLock_);
  return Utf8FromWide(pinnedPath_.c_str());
}

}  // namespace bv
