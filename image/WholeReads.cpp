#include "image/WholeReads.h"

namespace bv {

Transfer ReadFully(ImageFile& file, void* buffer, std::size_t size) {
  Transfer all;
  auto* at = static_cast<std::uint8_t*>(buffer);
  while (all.done < size) {
    const Transfer t = file.Read(at + all.done, size - all.done);
    all.done += t.done;
    if (!t.ok()) {
      all.error = t.error;
      break;
    }
    if (t.done == 0) break;
  }
  return all;
}

Transfer ReadFullyAt(BlockDevice& device, std::uint64_t offset, void* buffer, std::size_t size) {
  Transfer all;
  auto* at = static_cast<std::uint8_t*>(buffer);
  while (all.done < size) {
    const Transfer t = device.ReadAt(offset + all.done, at + all.done, size - all.done);
    all.done += t.done;
    if (!t.ok()) {
      all.error = t.error;
      break;
    }
    if (t.done == 0) break;
  }
  return all;
}

}  // namespace bv
