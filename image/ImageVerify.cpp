#include "image/ImageVerify.h"

#include "core/CloneState.h"
#include "device/DeviceAccess.h"
#include "image/ImageFormat.h"
#include "image/ImageReader.h"

namespace bv {

namespace {

// Where the image or device cannot be read back: `path` and, where the
// storage said why, its error.
Comparison Unreadable(const char* path, const SystemError& error = SystemError()) {
  Comparison c;
  c.readFailed = true;
  c.failure = error.About(path);
  c.failedPath = path;
  return c;
}

// The raw layout: the file's bytes after the header are the device's.
Comparison CompareRaw(ImageFile& image, const char* imagePath, BlockDevice& device,
                      const char* devicePath, std::uint8_t* buffer) {
  Comparison c;
  AlignedBuffer file(kBlockDataSize);
  for (std::uint64_t at = 0;;) {
    if (State().abortRequested.load()) {
      c.aborted = true;
      return c;
    }
    if (!file.data()) return Unreadable(imagePath);
    const Transfer read = image.Read(file.data(), kBlockDataSize);
    if (!read.ok()) return Unreadable(imagePath);
    const std::uint32_t n = static_cast<std::uint32_t>(read.done);
    if (n == 0) break;
    if (!CompareAt(device, devicePath, buffer, file.data(), n, at, &c)) return c;
    at += n;
    ReportProgressBytes(at, State().progressBytesTotal.load());
  }
  c.equal = true;
  return c;
}

// The block layout: each block decoded and compared in turn. A damaged
// block counts as a difference at its first byte.
Comparison CompareBlocks(const Codec& codec, ImageFile& image, BlockDevice& device,
                         const char* devicePath, std::uint8_t* buffer, unsigned threads) {
  Comparison c;
  std::uint64_t at = 0;
  bool sound = true;
  const bool ran = ReadImageBlocks(codec, image, kImageHeaderSize, threads, [&](const ImageBlock& b) {
    if (b.met == ImageMet::kEnd) return false;
    if (b.met == ImageMet::kAborted) {
      sound = false;
      c.aborted = true;
      return false;
    }
    if (b.met != ImageMet::kBlock || b.code != kBzOk ||
        b.available < static_cast<std::uint32_t>(b.record.storedSize)) {
      sound = false;
      c.equal = false;
      c.firstDifference = at;
      return false;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(b.record.uncompressedSize);
    if (n && !CompareAt(device, devicePath, buffer, b.bytes, n, at, &c)) {
      sound = false;
      return false;
    }
    at += n;
    ReportProgressBytes(at, State().progressBytesTotal.load());
    return true;
  });
  c.equal = ran && sound;
  if (!ran) c.readFailed = true;
  return c;
}

// Reads the header from the image's start; false when it is no image.
bool ReadHeader(ImageFile& image, bool* blocks) {
  std::uint8_t header[kImageHeaderSize] = {};
  const Transfer read = image.Read(header, kImageHeaderSize);
  return read.ok() && read.done >= kImageHeaderSize && CheckImageHeader(header, blocks);
}

}  // namespace

// The device is read unbuffered, so that the medium itself is read and not
// a cache.
Comparison CompareImageWithDevice(const Codec& codec, ImageFile& image, const char* imagePath,
                                  const char* devicePath, unsigned threads) {
  Result<BlockDevice> device = Os().Storage().OpenDevice(devicePath, DevicePurpose::kCopySource);
  if (!device.ok()) return Unreadable(devicePath, device.error);
  AlignedBuffer buffer(kBlockDataSize);
  const SystemError rewound = image.Seek(0);
  if (rewound.failed() || !buffer.data()) return Unreadable(imagePath, rewound);
  bool blocks = true;
  if (!ReadHeader(image, &blocks)) return Unreadable(imagePath);
  if (!blocks) return CompareRaw(image, imagePath, device.value, devicePath, buffer.data());
  return CompareBlocks(codec, image, device.value, devicePath, buffer.data(), threads);
}

Comparison CompareImageWithDevice(const Codec& codec, const char* imagePath,
                                  const char* devicePath, unsigned threads) {
  Result<ImageFile> image = Os().Storage().OpenImage(imagePath);
  if (!image.ok()) return Unreadable(imagePath, image.error);
  return CompareImageWithDevice(codec, image.value, imagePath, devicePath, threads);
}

}  // namespace bv
