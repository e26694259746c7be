#include "image/ImageVerify.h"

#include <algorithm>

#include "core/CloneState.h"
#include "device/DeviceAccess.h"
#include "image/ImageFormat.h"
#include "image/ImageReader.h"

namespace bv {

Comparison CompareImageWithDevice(const Codec& codec, const char* imagePath,
                                  const char* devicePath, unsigned threads) {
  Handle image = Os().CreateFile(imagePath, kGenericRead, kFileShareRead | kFileShareWrite,
                                 kOpenExisting, kFileAttributeNormal);
  if (!IsValidHandle(image)) {
    Comparison c;
    c.readFailed = true;
    c.error = Os().GetLastError();
    c.failedPath = imagePath;
    return c;
  }
  Comparison c = CompareImageWithDevice(codec, image, imagePath, devicePath, threads);
  Os().CloseHandle(image);
  return c;
}

Comparison CompareImageWithDevice(const Codec& codec, std::intptr_t image,
                                  const char* imagePath, const char* devicePath,
                                  unsigned threads) {
  Comparison c;
  Handle device = OpenForVerify(devicePath);
  AlignedBuffer buffer(kBlockDataSize);
  auto done = [&]() {
    if (device != kInvalidHandle) Os().CloseHandle(device);
    return c;
  };
  if (!Os().SetFilePointerEx(image, 0, nullptr, kFileBegin) || device == kInvalidHandle ||
      !buffer.data()) {
    c.readFailed = true;
    c.error = Os().GetLastError();
    c.failedPath = device == kInvalidHandle ? devicePath : imagePath;
    return done();
  }
  std::uint8_t header[kImageHeaderSize] = {};
  std::uint32_t got = 0;
  bool blocks = true;
  if (!Os().ReadFile(image, header, kImageHeaderSize, &got) || got < kImageHeaderSize ||
      !CheckImageHeader(header, &blocks)) {
    c.readFailed = true;
    c.failedPath = imagePath;
    return done();
  }
  std::uint64_t at = 0;
  if (!blocks) {
    // The raw layout: the file's bytes after the header are the device's.
    AlignedBuffer file(kBlockDataSize);
    for (;;) {
      if (State().abortRequested.load()) {
        c.aborted = true;
        return done();
      }
      std::uint32_t n = 0;
      if (!file.data() || !Os().ReadFile(image, file.data(), kBlockDataSize, &n)) {
        c.readFailed = true;
        c.failedPath = imagePath;
        return done();
      }
      if (n == 0) break;
      if (!CompareNext(device, devicePath, buffer.data(), file.data(), n, at, &c)) return done();
      at += n;
    }
    c.equal = true;
    return done();
  }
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
    if (n && !CompareNext(device, devicePath, buffer.data(), b.bytes, n, at, &c)) {
      sound = false;
      return false;
    }
    at += n;
    return true;
  });
  c.equal = ran && sound;
  if (!ran) c.readFailed = true;
  return done();
}

}  // namespace bv
