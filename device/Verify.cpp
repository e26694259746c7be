#include "device/Verify.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/CloneState.h"

#include "device/CopyBlocks.h"
#include "device/DeviceAccess.h"

namespace bv {

namespace {
bool ReadWhole(Handle h, std::uint8_t* buffer, std::uint32_t size, std::uint32_t* error) {
  std::uint32_t done = 0;
  const bool ok = ReadChecked(h, buffer, size, &done, error);
  if (ok && done < size) *error = kErrorHandleEof;
  return ok && done == size;
}
}  // namespace

std::intptr_t OpenForVerify(const char* devicePath) {
  Handle h = Os().CreateFile(devicePath, kGenericRead, kFileShareRead | kFileShareWrite,
                             kOpenExisting, kTransferFlags);
  return IsValidHandle(h) ? h : kInvalidHandle;
}

bool CompareNext(std::intptr_t h, const char* path, std::uint8_t* buffer,
                 const std::uint8_t* expected, std::uint32_t size, std::uint64_t at,
                 Comparison* c) {
  std::uint32_t error = 0;
  if (!ReadWhole(h, buffer, size, &error)) {
    c->equal = false;
    c->readFailed = true;
    c->error = error;
    c->failedPath = path;
    c->firstDifference = at;
    return false;
  }
  if (std::memcmp(buffer, expected, size) == 0) return true;
  std::uint32_t i = 0;
  while (i < size && buffer[i] == expected[i]) ++i;
  c->equal = false;
  c->firstDifference = at + i;
  return false;
}

Comparison CompareDevices(const char* a, const char* b, std::uint64_t bytes) {
  Comparison c;
  Handle ha = OpenForVerify(a);
  Handle hb = OpenForVerify(b);
  AlignedBuffer bufferA(COPY_BLOCK_SIZE), bufferB(COPY_BLOCK_SIZE);
  if (ha == kInvalidHandle || hb == kInvalidHandle || !bufferA.data() || !bufferB.data()) {
    c.readFailed = true;
    c.error = Os().GetLastError();
    c.failedPath = ha == kInvalidHandle ? a : b;
    if (ha != kInvalidHandle) Os().CloseHandle(ha);
    if (hb != kInvalidHandle) Os().CloseHandle(hb);
    return c;
  }
  c.equal = true;
  for (std::uint64_t at = 0; at < bytes;) {
    if (State().abortRequested.load()) {
      c.equal = false;
      c.aborted = true;
      break;
    }
    const std::uint32_t n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(COPY_BLOCK_SIZE, bytes - at));
    std::uint32_t error = 0;
    if (!ReadWhole(ha, bufferA.data(), n, &error)) {
      c.equal = false;
      c.readFailed = true;
      c.error = error;
      c.failedPath = a;
      c.firstDifference = at;
      break;
    }
    if (!CompareNext(hb, b, bufferB.data(), bufferA.data(), n, at, &c)) break;
    at += n;
  }
  Os().CloseHandle(ha);
  Os().CloseHandle(hb);
  return c;
}

std::string DescribeComparison(const Comparison& c, std::uint64_t bytes, const char* other) {
  const UiLanguage language = State().language.load();
  char line[kCauseLineSize];
  if (c.equal) {
    std::snprintf(line, sizeof line,
                  Pick(language, "Geprüft: alle %" PRIu64 " Bytes stimmen mit der Quelle überein",
                       "Verified: all %" PRIu64 " bytes match the source"),
                  bytes);
    return line;
  }
  std::snprintf(line, sizeof line,
                Pick(language,
                     "Die Prüfung ist fehlgeschlagen: der erste Unterschied liegt bei Byte %" PRIu64,
                     "Verification failed: the first difference is at byte %" PRIu64),
                c.firstDifference);
  char detail[kCauseLineSize];
  if (c.readFailed && c.failedPath)
    DescribeProblem(c.failedPath, c.error, detail, sizeof detail);
  else
    DescribeDevicePath(other, detail, sizeof detail);
  return std::string(line) + "\n" + detail;
}

}  // namespace bv
