// Reading the two kinds of registry value the inventory needs. Keys are
// opened for reading (KEY_READ) and closed again before returning.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"

namespace bv {

constexpr std::size_t kRegistryTextSize = 1024;

// Copies the text of value `name` under `root`\`subKey` into `destination`
// (at most `size`-1 characters and at most 1023, always terminated). An
// empty text when the key or the value cannot be read; nothing is reported.
void ReadRegistryString(RegistryKey root, const char* subKey, const char* name,
                        char* destination, std::size_t size);

// The 4-byte value `name`, sign-extended to 64 bits; -1 when the key cannot
// be opened, -10 when the value cannot be read as 4 bytes.
std::int64_t ReadRegistryDword(RegistryKey root, const char* subKey, const char* name);

}  // namespace bv
