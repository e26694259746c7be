// Reading an image's blocks again and comparing them with the device they
// were saved from or restored onto.
#pragma once

#include "device/Verify.h"
#include "image/Codec.h"
#include "platform/Storage.h"

namespace bv {

// Decodes the image at `imagePath` (`threads` threads, `codec`) and compares its
// device bytes, from the first on, with the device at `devicePath`, read
// unbuffered. A damaged block counts as a difference at its first byte.
Comparison CompareImageWithDevice(const Codec& codec, const char* imagePath,
                                  const char* devicePath, unsigned threads);
// The same on an image already open for reading (its position is moved).
Comparison CompareImageWithDevice(const Codec& codec, ImageFile& image, const char* imagePath,
                                  const char* devicePath, unsigned threads);

}  // namespace bv
