#include "platform/linux/LinuxNewFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/linux/DeviceTable.h"
#include "platform/linux/LinuxDevices.h"
#include "platform/linux/LinuxHandles.h"
#include "platform/linux/LinuxInUse.h"
#include "platform/linux/LinuxSysfs.h"

namespace bv {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kAlphabetSize = sizeof kAlphabet - 1;
constexpr std::uint32_t kErrorNameTooLong = 206;  // ERROR_FILENAME_EXCED_RANGE

// A random part of kUniquePartLength letters and digits, from the kernel's
// generator: a name another user cannot guess and plant beforehand.
bool RandomPart(std::string* out) {
  unsigned char bytes[kUniquePartLength];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t r = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  out->clear();
  for (unsigned char b : bytes) out->push_back(kAlphabet[b % kAlphabetSize]);
  return true;
}

bool IsRandomPart(const char* text) {
  std::size_t n = 0;
  for (; text[n]; ++n)
    if (!std::strchr(kAlphabet, text[n])) return false;
  return n == kUniquePartLength;
}

void SplitPath(const std::string& path, std::string* dir, std::string* base) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *base = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *base = path.substr(slash + 1);
  }
}

bool FlockRetrying(int fd, int operation) {
  int r;
  do {
    r = ::flock(fd, operation);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

void Say(char* why, std::size_t size, const std::string& text) {
  if (why && size) std::snprintf(why, size, "%s", text.c_str());
}

// Whether the open file `st` is one of `avoid`, or the file behind a loop
// device named there.
bool IsOneOf(const struct stat& st, const std::vector<std::string>& avoid) {
  for (const std::string& name : avoid) {
    struct stat other;
    if (name.empty() || ::stat(name.c_str(), &other) != 0) continue;
    if (S_ISREG(other.st_mode) && other.st_dev == st.st_dev && other.st_ino == st.st_ino)
      return true;
    if (S_ISBLK(other.st_mode)) {
      const std::string backing = LoopBackingPath(other.st_rdev);
      struct stat file;
      if (!backing.empty() && ::stat(backing.c_str(), &file) == 0 && file.st_dev == st.st_dev &&
          file.st_ino == st.st_ino)
        return true;
    }
  }
  return false;
}

}  // namespace

int CreateUniqueDescriptor(const std::string& prefix, std::string* name, LinuxFailure* why) {
  if (prefix.empty()) {
    *why = LinuxFailure::Of(LinuxCause::kNoPath);
    return -1;
  }
  for (int attempt = 0; attempt < 32; ++attempt) {
    std::string part;
    if (!RandomPart(&part)) {
      *why = LinuxFailure::Errno(errno);
      return -1;
    }
    const std::string candidate = prefix + "." + part;
    // The umask may narrow 0600 further, never widen it.
    const int fd =
        OpenRetrying(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      *why = LinuxFailure::Errno(errno);
      return -1;
    }
    // Held as an exclusive open holds a file here: a second job that meets
    // it while this one writes leaves it alone.
    if (!FlockRetrying(fd, LOCK_EX | LOCK_NB)) {
      *why = LinuxFailure::Errno(errno);
      ::close(fd);
      ::unlink(candidate.c_str());
      return -1;
    }
    *name = candidate;
    *why = LinuxFailure();
    return fd;
  }
  *why = LinuxFailure::Errno(EEXIST);
  return -1;
}

bool RemoveStaleUniqueFiles(const std::string& prefix,
                            const std::function<bool(const std::string&)>& spare) {
  if (prefix.empty()) return true;
  std::string dir, base;
  SplitPath(prefix, &dir, &base);
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return true;  // nothing there to be stale
  const int dirFd = ::dirfd(listing);
  bool held = false;
  while (struct dirent* entry = ::readdir(listing)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, base.c_str(), base.size()) != 0 || name[base.size()] != '.' ||
        !IsRandomPart(name + base.size() + 1))
      continue;
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const std::string full = dir + "/" + name;
    if (spare && spare(full)) continue;
    int fd;
    do {
      fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) continue;
    struct stat now;
    if (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      ::close(fd);
      continue;
    }
    if (!FlockRetrying(fd, LOCK_EX | LOCK_NB)) {
      held = held || errno == EWOULDBLOCK;
      ::close(fd);
      continue;
    }
    // Still the file just looked at: a name swapped meanwhile is left alone.
    struct stat again;
    if (::fstatat(dirFd, name, &again, AT_SYMLINK_NOFOLLOW) == 0 && again.st_dev == now.st_dev &&
        again.st_ino == now.st_ino)
      ::unlinkat(dirFd, name, 0);
    ::close(fd);
  }
  ::closedir(listing);
  return !held;
}

std::FILE* LinuxOpenLogStream(const char* path, const std::vector<std::string>& avoid, char* why,
                              std::size_t whySize) {
  if (!path || !*path) {
    Say(why, whySize, "no path");
    return nullptr;
  }
  struct stat st;
  if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    Say(why, whySize,
        S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is no plain file (a device, a pipe or a directory)");
    return nullptr;
  }
  // Non-blocking, so that a pipe slipped in after the look cannot hold the
  // program up; links are not followed.
  const int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A missing folder or a refused open may pass; only a link is refused.
    Say(why, whySize, errno == ELOOP ? "it is a symbolic link" : "");
    return nullptr;
  }
  auto refuse = [&](const char* reason) -> std::FILE* {
    ::close(fd);
    Say(why, whySize, reason);
    return nullptr;
  };
  if (::fstat(fd, &st) != 0) return refuse(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refuse("it is no plain file (a device, a pipe or a directory)");
  if (st.st_uid != ::geteuid()) return refuse("it belongs to another user");
  // A second name of a file (a hard link planted beside it) would truncate
  // whatever that file is.
  if (st.st_nlink != 1) return refuse("it has more than one name (a hard link)");
  if (IsOneOf(st, avoid) || DeviceTable::Instance().FindByFile(st.st_dev, st.st_ino) ||
      !LoopDevicesOverFile(st.st_dev, st.st_ino).empty())
    return refuse("it is a file the job reads or writes");
  if (::ftruncate(fd, 0) != 0) return refuse(std::strerror(errno));
  ::fchmod(fd, st.st_mode & 0600);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* stream = ::fdopen(fd, "w");
  if (!stream) return refuse(std::strerror(errno));
  return stream;
}

}  // namespace bv
