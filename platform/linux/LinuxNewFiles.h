// Files the program makes by name on Linux: temporary images, what crashed
// runs left of them, and the debug log. Every one is made new and
// exclusively, for its owner alone, and never through a link, so that no
// other local user can have a file of theirs written or read by a job.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/LinuxStorageErrors.h"

namespace bv {

// The length of the random part of a unique file's name.
constexpr std::size_t kUniquePartLength = 10;

// A new plain file `prefix`.RANDOM: open(2) with O_CREAT|O_EXCL|O_NOFOLLOW
// and mode 0600, a name drawn from getrandom(2), an exclusive flock(2). The
// descriptor (read and write, flocked), its name in *name; -1 with the
// cause in *why (EEXIST when no free name came up).
int CreateUniqueDescriptor(const std::string& prefix, std::string* name, LinuxFailure* why);
// Removes what earlier runs left of CreateUniqueDescriptor(`prefix`): names
// of exactly that shape, plain files (lstat: no link) whose owner is the
// effective user, on which no other open holds a flock(2), and that `spare`
// does not keep. False when one of them was held by another open (and
// left), true otherwise.
bool RemoveStaleUniqueFiles(const std::string& prefix,
                            const std::function<bool(const std::string&)>& spare);
// Platform::OpenLogStream. Besides `avoid` (and the files behind loop
// devices there), a file that stands in for a device of the table, or that a
// loop device shows, is never opened as the log.
std::FILE* LinuxOpenLogStream(const char* path, const std::vector<std::string>& avoid, char* why,
                              std::size_t whySize);

}  // namespace bv
