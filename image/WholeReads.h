// Reads that take a header, record or block whole: a pipe delivers what it
// has, and a device may deliver less than was asked at its end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Storage.h"

namespace bv {

// Reads until `size` bytes are in, the end (a read of 0 bytes) or a failure;
// `done` is all that came, the error the failed read's.
Transfer ReadFully(ImageFile& file, void* buffer, std::size_t size);
// The same at `offset` of a device.
Transfer ReadFullyAt(BlockDevice& device, std::uint64_t offset, void* buffer, std::size_t size);
// The same at `offset` of an image file (a plain file: positional reads).
Transfer ReadFullyAt(ImageFile& file, std::uint64_t offset, void* buffer, std::size_t size);

}  // namespace bv
