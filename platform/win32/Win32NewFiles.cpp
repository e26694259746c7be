// Files the program makes by name on Windows: temporary images, what crashed
// runs left of them, and the debug log. Each is made new (CREATE_NEW) under
// a name nobody can guess, for the running user alone, and never through a
// link.
#define _CRT_RAND_S
#include <stdlib.h>

#include "platform/win32/Win32Api.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/Win32Platform.h"
#include "platform/win32/Win32Reasons.h"
#include "platform/win32/Win32Text.h"

namespace bv {

namespace {

// RemoveStaleFiles accepts only a last part of exactly this length, so after a change of this
// number it would pass over files made under the former one.
constexpr std::size_t kUniquePartLength = 10;
constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The array's size counts its closing NUL, so one is taken off: 63 elements give 62 characters.
// Without that, a draw could put a NUL into the name.
constexpr unsigned kAlphabetSize = sizeof kAlphabet / sizeof kAlphabet[0] - 1;

// Each draw is reduced to an index, so a value of 64 gives 64 % 62 = 2, the letter C. On false,
// `out` may hold a part already begun and must not be used.
bool RandomPart(std::wstring* out) {
  out->clear();
  for (std::size_t i = 0; i < kUniquePartLength; ++i) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) return false;
    out->push_back(kAlphabet[value % kAlphabetSize]);
  }
  return true;
}

// A dot is outside the alphabet, so for the prefix "disk" the file "disk.img.AbCdEfGhIj", which
// belongs to the prefix "disk.img", is turned down. Empty text fails on its length.
bool IsRandomPart(const wchar_t* text) {
  std::size_t n = 0;
  for (; text[n]; ++n)
    if (!std::wcschr(kAlphabet, text[n])) return false;
  return n == kUniquePartLength;
}

// A security descriptor whose protected DACL lets the running user alone
// in. Null members when the token cannot be read; the file then takes its
// folder's rights, as every file did before.
class OwnerOnly {
 public:
  OwnerOnly() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    // The first call has no buffer and serves only to learn the size; where that stays 0, the
    // second call is skipped.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool ok = size && ::GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    ::CloseHandle(token);
    if (!ok) return;
    // The SID lies inside user_, so that buffer must stay as it is until AddAccessAllowedAce has
    // copied the SID into the ACL.
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    // ACCESS_ALLOWED_ACE already counts the first four bytes of the SID, so the sum is four more
    // than needed: a 28-byte SID gets 8 + 12 + 28 = 48 bytes.
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
    ACL* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE))
      return;
    ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    // Set last, so that a return at any step above makes Attributes() give null instead of a
    // half-built descriptor.
    ready_ = true;
  }
  // The result points into this object, through descriptor_ to the ACL, so the object has to
  // outlive the call that creates the file.
  SECURITY_ATTRIBUTES* Attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

// The slash stays with `dir`, so that `dir` + name is a full path again: "C:\tmp\disk" gives
// "C:\tmp\" and "disk". Without a slash `dir` is empty and the search runs in the current
// directory.
void SplitPath(const std::wstring& path, std::wstring* dir, std::wstring* base) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) {
    dir->clear();
    *base = path;
  } else {
    *dir = path.substr(0, slash + 1);
    *base = path.substr(slash + 1);
  }
}

void Say(char* why, std::size_t size, const char* text) {
  if (why && size) std::snprintf(why, size, "%s", text);
}

// Compares volume serial and file index, not paths, so another spelling, a hard link or a link to
// the same file is recognised. The second open asks for no data access and therefore works while
// others hold the file. A path that cannot be opened counts as a different file.
bool SameFile(HANDLE h, const std::string& other) {
  BY_HANDLE_FILE_INFORMATION mine, theirs;
  if (!::GetFileInformationByHandle(h, &mine)) return false;
  HANDLE o = ::CreateFileW(WideFromUtf8(other.c_str()).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (o == INVALID_HANDLE_VALUE) return false;
  const bool got = ::GetFileInformationByHandle(o, &theirs) != FALSE;
  ::CloseHandle(o);
  return got && mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
         mine.nFileIndexHigh == theirs.nFileIndexHigh && mine.nFileIndexLow == theirs.nFileIndexLow;
}

}  // namespace

Handle Win32Platform::CreateUniqueFile(const char* prefix, char* path, std::size_t size) {
  if (!prefix || !*prefix || !path || size == 0) {
    ForgetWin32Reason();
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidHandle;
  }
  OwnerOnly rights;
  // Only a name already taken leads to another try; any other error ends the call at once.
  for (int attempt = 0; attempt < 32; ++attempt) {
    std::wstring part;
    if (!RandomPart(&part)) {
      ForgetWin32Reason();
      ::SetLastError(ERROR_GEN_FAILURE);
      return kInvalidHandle;
    }
    const std::string name = std::string(prefix) + "." + Utf8FromWide(part.c_str());
    // Checked before the file is made, so that none is left whose name the caller cannot receive.
    // The prefix "disk" gives 4 + 1 + 10 = 15 bytes and needs a buffer of 16.
    if (name.size() >= size) {
      ForgetWin32Reason();
      ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return kInvalidHandle;
    }
    // Held with the delete share alone: it can be renamed into place while
    // open, and every other open of it is refused.
    HANDLE h = ::CreateFileW(WideFromUtf8(name.c_str()).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_DELETE, rights.Attributes(), CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) continue;
    if (h == INVALID_HANDLE_VALUE) {
      ForgetWin32Reason();
      return kInvalidHandle;
    }
    devices_.Opened(reinterpret_cast<Handle>(h), name.c_str(), GENERIC_READ | GENERIC_WRITE);
    std::snprintf(path, size, "%s", name.c_str());
    ::SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<Handle>(h);
  }
  ForgetWin32Reason();
  ::SetLastError(ERROR_FILE_EXISTS);
  return kInvalidHandle;
}

// False means that at least one matching file was in use; the sweep still goes on through the
// rest. Finding nothing to remove is success.
bool Win32Platform::RemoveStaleFiles(const char* prefix,
                                     bool (*spare)(const char* path, void* context),
                                     void* context) {
  if (!prefix || !*prefix) return true;
  std::wstring dir, base;
  SplitPath(WideFromUtf8(prefix), &dir, &base);
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((dir + base + L".*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return true;
  bool held = false;
  do {
    const wchar_t* name = found.cFileName;
    // The search pattern is only a coarse filter, as Windows matches it without regard to case.
    // `continue` goes to the loop's condition, so a skipped entry still moves the search on.
    if (std::wcsncmp(name, base.c_str(), base.size()) != 0 || name[base.size()] != L'.' ||
        !IsRandomPart(name + base.size() + 1) ||
        (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      continue;
    const std::wstring full = dir + name;
    // Must come before the open, which already marks the file for deletion. The path passed is a
    // temporary, valid only during the call.
    if (spare && spare(Utf8FromWide(full.c_str()).c_str(), context)) continue;
    // No sharing: a job that still holds the file refuses this open, and
    // closing it removes the file.
    HANDLE h = ::CreateFileW(full.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      held = held || ::GetLastError() == ERROR_SHARING_VIOLATION;
      continue;
    }
    ::CloseHandle(h);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  if (held) {
    SetWin32ErrorWithReason(ERROR_SHARING_VIOLATION, "file is in use by another program");
    return false;
  }
  ::SetLastError(ERROR_SUCCESS);
  return true;
}

std::FILE* Win32Platform::OpenLogStream(const char* path, const std::vector<std::string>& avoid,
                                        char* why, std::size_t whySize) {
  if (!path || !*path) {
    Say(why, whySize, "no path");
    return nullptr;
  }
  if (QueryPathKind(path) != PathKind::kMissing && QueryPathKind(path) != PathKind::kRegularFile) {
    Say(why, whySize, "it is no plain file (a device, a pipe or a directory)");
    return nullptr;
  }
  const std::wstring wide = WideFromUtf8(path);
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would pass
  // for a link.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    Say(why, whySize, "it is a link");
    return nullptr;
  }
  OwnerOnly rights;
  // OPEN_ALWAYS keeps an existing file's content; it is cut by SetEndOfFile, at position 0, only
  // after the comparison with `avoid`. Truncating at the open would empty a job's file before it
  // is recognised. The owner-only rights apply only where the file is created here.
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, rights.Attributes(),
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Say(why, whySize, "");
    return nullptr;
  }
  bool refused = ::GetFileType(h) != FILE_TYPE_DISK;
  for (const std::string& other : avoid)
    if (!refused && !other.empty() && SameFile(h, other)) refused = true;
  if (refused) {
    ::CloseHandle(h);
    Say(why, whySize, "it is a file the job reads or writes, or no plain file");
    return nullptr;
  }
  ::SetEndOfFile(h);
  // On success the descriptor owns the handle, and later the stream owns the descriptor. So a
  // failure here closes the handle, one in _fdopen calls _close alone, and the caller's fclose
  // ends all three.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_TEXT);
  if (fd < 0) {
    ::CloseHandle(h);
    Say(why, whySize, "it cannot be opened");
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "w");
  if (!stream) {
    _close(fd);
    Say(why, whySize, "it cannot be opened");
  }
  return stream;
}

}  // namespace bv
