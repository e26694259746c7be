/*
 * Each reader makes one open, query and close pass through Os(), closing the key only if it was
 * opened, so no handle outlives the call.
 */
#include "inventory/Registry.h"

#include <cstring>

namespace bv {

void ReadRegistryString(RegistryKey root, const char* subKey, const char* name,
                        char* destination, std::size_t size) {
  if (!destination || size == 0) return;
  char buffer[kRegistryTextSize];
  std::memset(buffer, 0, sizeof buffer);
  RegistryKey key = 0;
  if (Os().RegOpenKeyEx(root, subKey, kKeyRead, &key) == kRegOk) {
    // One byte short of the buffer, so that a text stored without its NUL
    // still ends inside the zero-filled buffer.
    std::uint32_t length = sizeof buffer - 1;
    std::uint32_t type = 0;
    // A query that fails may already have written part of a value, so the buffer is cleared again
    // and the failure reads as empty text.
    if (Os().RegQueryValueEx(key, name, &type, buffer, &length) != kRegOk)
      std::memset(buffer, 0, sizeof buffer);
    Os().RegCloseKey(key);
  }
  std::size_t n = std::strlen(buffer);
  if (n > size - 1) n = size - 1;
  std::memcpy(destination, buffer, n);
  destination[n] = '\0';
}

std::int64_t ReadRegistryDword(RegistryKey root, const char* subKey, const char* name) {
  RegistryKey key = 0;
  if (Os().RegOpenKeyEx(root, subKey, kKeyRead, &key) != kRegOk) return -1;
  std::uint32_t value = 0;
  std::uint32_t length = sizeof value;
  std::uint32_t type = 0;
  long rc = Os().RegQueryValueEx(key, name, &type, &value, &length);
  Os().RegCloseKey(key);
  // Only the length is checked, not the type: an 8-byte value gives -10.
  if (rc != kRegOk || length != sizeof value) return -10;
  // A stored 0xFFFFFFFE comes back as -2, not 4294967294.
  return static_cast<std::int64_t>(static_cast<std::int32_t>(value));
}

}  // namespace bv
