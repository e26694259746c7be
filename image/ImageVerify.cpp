#include "image/ImageVerify.h"

#include <algorithm>

#include "core/CloneState.h"
#include "device/DeviceAccess.h"
#include "image/ImageFormat.h"
#include "image/ImageReader.h"

namespace bv {

namespace {

// Where the image cannot be read back: `path` and, where given, the code.
Comparison Unreadable(const char* path, std::uint32_t error = 0) {
  Comparison c;
  c.readFailed = true;
  c.error = error;
  c.failedPath = path;
  return c;
}

// The raw layout: the file's bytes after the header are the device's.
Comparison CompareRaw(Handle image, const char* imagePath, Handle device,
                      const char* devicePath, std::uint8_t* buffer) {
  Comparison c;
  AlignedBuffer file(kBlockDataSize);
  for (std::uint64_t at = 0;;) {
    if (State().abortRequested.load()) {
      c.aborted = true;
      return c;
    }
    std::uint32_t n = 0;
    if (!file.data() || !Os().ReadFile(image, file.data(), kBlockDataSize, &n))
      return Unreadable(imagePath);
    if (n == 0) break;
    if (!CompareNext(device, devicePath, buffer, file.data(), n, at, &c)) return c;
    at += n;
  }
  c.equal = true;
  return c;
}

// The block layout: each block decoded and compared in turn. A damaged
// block counts as a difference at its first byte.
Comparison CompareBlocks(const Codec& codec, Handle image, Handle device,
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
    if (n && !CompareNext(device, devicePath, buffer, b.bytes, n, at, &c)) {
      sound = false;
      return false;
    }
    at += n;
    return true;
  });
  c.equal = ran && sound;
  if (!ran) c.readFailed = true;
  return c;
}

// Reads the header from the image's start; false when it is no image.
bool ReadHeader(Handle image, bool* blocks) {
  std::uint8_t header[kImageHeaderSize] = {};
  std::uint32_t got = 0;
  return Os().ReadFile(image, header, kImageHeaderSize, &got) && got >= kImageHeaderSize &&
         CheckImageHeader(header, blocks);
}

}  // namespace

Comparison CompareImageWithDevice(const Codec& codec, std::intptr_t image,
                                  const char* imagePath, const char* devicePath,
                                  unsigned threads) {
  Handle device = OpenForVerify(devicePath);
  AlignedBuffer buffer(kBlockDataSize);
  Comparison c;
  if (!Os().SetFilePointerEx(image, 0, nullptr, kFileBegin) || device == kInvalidHandle ||
      !buffer.data()) {
    c = Unreadable(device == kInvalidHandle ? devicePath : imagePath, Os().GetLastError());
  } else {
    bool blocks = true;
    if (!ReadHeader(image, &blocks))
      c = Unreadable(imagePath);
    else if (!blocks)
      c = CompareRaw(image, imagePath, device, devicePath, buffer.data());
    else
      c = CompareBlocks(codec, image, device, devicePath, buffer.data(), threads);
  }
  if (device != kInvalidHandle) Os().CloseHandle(device);
  return c;
}

Comparison CompareImageWithDevice(const Codec& codec, const char* imagePath,
                                  const char* devicePath, unsigned threads) {
  Handle image = Os().CreateFile(imagePath, kGenericRead, kFileShareRead | kFileShareWrite,
                                 kOpenExisting, kFileAttributeNormal);
  if (!IsValidHandle(image)) return Unreadable(imagePath, Os().GetLastError());
  Comparison c = CompareImageWithDevice(codec, image, imagePath, devicePath, threads);
  Os().CloseHandle(image);
  return c;
}

}  // namespace bv
