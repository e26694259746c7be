/*
 * Turns reads that may come back short into whole ones: each loop asks again for the missing rest,
 * right behind what has arrived, until the size is reached, a read brings nothing or one fails. A
 * short total without an error therefore means the end of the data.
 */
#include "image/WholeReads.h"

namespace bv {

Transfer ReadFully(ImageFile& file, void* buffer, std::size_t size) {
  Transfer all;
  auto* at = static_cast<std::uint8_t*>(buffer);
  while (all.done < size) {
    const Transfer t = file.Read(at + all.done, size - all.done);
    // Added before the error check, so that bytes delivered by a failing read still count.
    all.done += t.done;
    if (!t.ok()) {
      all.error = t.error;
      break;
    }
    if (t.done == 0) break;
  }
  return all;
}

namespace {

// Devices and image files both read at an offset, with the same contract.
template <typename Positional>
Transfer ReadWholeAt(Positional& from, std::uint64_t offset, void* buffer, std::size_t size) {
  Transfer all;
  auto* at = static_cast<std::uint8_t*>(buffer);
  while (all.done < size) {
    const Transfer t = from.ReadAt(offset + all.done, at + all.done, size - all.done);
    all.done += t.done;
    if (!t.ok()) {
      all.error = t.error;
      break;
    }
    if (t.done == 0) break;
  }
  return all;
}

}  // namespace

Transfer ReadFullyAt(BlockDevice& device, std::uint64_t offset, void* buffer, std::size_t size) {
  return ReadWholeAt(device, offset, buffer, size);
}

Transfer ReadFullyAt(ImageFile& file, std::uint64_t offset, void* buffer, std::size_t size) {
  return ReadWholeAt(file, offset, buffer, size);
}

}  // namespace bv
