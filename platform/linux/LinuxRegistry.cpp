// The one registry key the program reads, answered from the device table:
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Disk\Enum with
// "Count" (REG_DWORD) and "0" .. Count-1 (REG_SZ), the device-instance text
// of each disk. The text is laid out as Windows lays out an IDE disk's,
// "IDE\Disk" + model + revision (8 characters) + "\" + instance id, so that
// cutting the model from position 8 to B-8 and the revision from B-8 to B
// (B = the last backslash) gives back the disk's own model and revision.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/DeviceTable.h"
#include "platform/linux/LinuxErrors.h"
#include "platform/linux/LinuxSysfs.h"
#include "platform/linux/LinuxVolumes.h"

namespace bv {

namespace {

constexpr const char* kDiskEnumKey = "SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum";
constexpr RegistryKey kDiskEnumHandle = 0x4449534B;  // the one key that opens

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Attribute(const std::string& path) {
  std::string text;
  return ReadSysfsLine(path, &text) ? Trim(text) : std::string();
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Model and revision of a disk as sysfs tells them. Vendor and model are
// joined ("ATA", libata's stand-in, and PCI-style ids like "0x1af4" are no
// vendor names); a disk without a model is named by what it is.
void DescribeDisk(const DeviceEntry& d, std::string* model, std::string* revision) {
  if (d.isFile) {
    *model = "File " + BaseName(d.path);
    return;
  }
  std::string dir = SysfsDirOfDevice(d.device);
  std::string vendor = Attribute(dir + "/device/vendor");
  std::string name = Attribute(dir + "/device/model");
  if (vendor == "ATA" || vendor.compare(0, 2, "0x") == 0) vendor.clear();
  *model = vendor.empty() ? name : name.empty() ? vendor : vendor + " " + name;
  *revision = Attribute(dir + "/device/rev");
  if (revision->empty()) *revision = Attribute(dir + "/device/firmware_rev");
  if (model->empty()) {
    std::string backing = Attribute(dir + "/loop/backing_file");
    *model = !backing.empty() ? "Loop " + BaseName(backing) : d.sysfsName;
  }
}

std::string InstanceText(const DeviceEntry& d) {
  std::string model, revision;
  DescribeDisk(d, &model, &revision);
  revision.resize(8, ' ');
  // Backslashes would move the cut; the instance id after the last one names
  // the kernel device.
  std::string id = "0&" + (d.sysfsName.empty() ? std::string("file") : d.sysfsName);
  for (char& c : id)
    if (c == '\\') c = '_';
  return "IDE\\Disk" + model + revision + "\\" + id;
}

// The disk count as the registry gives it: one past the highest disk
// number, so that value i always names PhysicalDrive i.
std::uint32_t DiskCount() {
  int highest = -1;
  for (const DeviceEntry* d : DeviceTable::Instance().Disks())
    if (d->diskNumber > highest) highest = d->diskNumber;
  return static_cast<std::uint32_t>(highest + 1);
}

// Value names "0", "1", ... without leading zeros or signs.
bool DiskNumberOf(const char* name, int* number) {
  if (!name || !*name || std::strlen(name) > 9) return false;
  if (name[0] == '0' && name[1]) return false;
  for (const char* p = name; *p; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  *number = std::atoi(name);
  return true;
}

long Answer(std::uint32_t kind, const void* bytes, std::uint32_t length, std::uint32_t* type,
            void* data, std::uint32_t* size) {
  if (type) *type = kind;
  if (!size) return data ? static_cast<long>(kErrorInvalidParameter) : kRegOk;
  if (data && *size < length) {
    *size = length;
    return static_cast<long>(kErrorMoreData);
  }
  if (data) std::memcpy(data, bytes, length);
  *size = length;
  return kRegOk;
}

}  // namespace

long LinuxRegOpenKeyEx(RegistryKey root, const char* subKey, std::uint32_t, RegistryKey* key) {
  if (root != kHkeyLocalMachine || !subKey || strcasecmp(subKey, kDiskEnumKey) != 0 || !key)
    return static_cast<long>(kErrorFileNotFound);
  *key = kDiskEnumHandle;
  return kRegOk;
}

long LinuxRegQueryValueEx(RegistryKey key, const char* name, std::uint32_t* type, void* data,
                          std::uint32_t* size) {
  if (key != kDiskEnumHandle) return static_cast<long>(kErrorInvalidHandle);
  if (name && strcasecmp(name, "Count") == 0) {
    std::uint32_t count = DiskCount();
    return Answer(kRegDword, &count, sizeof count, type, data, size);
  }
  int number = -1;
  if (!DiskNumberOf(name, &number)) return static_cast<long>(kErrorFileNotFound);
  for (const DeviceEntry* d : DeviceTable::Instance().Disks()) {
    if (d->diskNumber != number) continue;
    std::string text = InstanceText(*d);
    return Answer(kRegSz, text.c_str(), static_cast<std::uint32_t>(text.size() + 1), type, data,
                  size);
  }
  return static_cast<long>(kErrorFileNotFound);
}

long LinuxRegCloseKey(RegistryKey key) {
  return key == kDiskEnumHandle ? kRegOk : static_cast<long>(kErrorInvalidHandle);
}

}  // namespace bv
