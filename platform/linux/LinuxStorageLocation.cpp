// Where a file lies, for the storage port: the device table's lettered
// volume and disk of the filesystem that holds it (or of the loop device
// over it).
#include <string>

#include "platform/linux/LinuxDevices.h"
#include "platform/linux/LinuxStorage.h"

namespace bv {

Result<PathLocation> LinuxStorage::LocationOf(const std::string& path) {
  PathLocation where{0, -1};
  if (LinuxQueryPathLocation(path.c_str(), &where)) return Result<PathLocation>::Of(where);
  SystemError e;
  e.kind = ErrorKind::kNotFound;
  e.operation = "locate";
  e.path = path;
  e.text = "no lettered volume or disk of this system holds it";
  return Result<PathLocation>::Failed(e);
}

int LinuxStorage::DiskOfVolume(char letter) {
  const char upper = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
  return LinuxQueryDiskOfVolume(upper);
}

}  // namespace bv
