/*
 * Compares two devices block by block, or one device with bytes in memory, and puts the outcome
 * into words. CompareDevices reads each block of the first device and passes it as the expected
 * data to CompareAt, which reads the second. Both reads go through ReadWholeAt, so an error and an
 * early end are recorded alike in the caller's Comparison. The loop ends at the first failure,
 * difference or abort, and DescribeComparison later turns the record into text.
 */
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
// A device that ends before the bytes a job wrote there: the system has no
// error for it, so it is said in words of our own.
SystemError EndedEarly(const char* path, std::uint64_t at) {
  SystemError e;
  e.kind = ErrorKind::kIo;
  e.operation = "read";
  e.path = path ? path : "";
  e.text = "the device ends at byte " + std::to_string(at);
  return e;
}

// `at` is where the request began, not where the data stopped: a read at 1048576 that delivers 512
// bytes records 1048576 here, while EndedEarly's text names 1049088. The path is kept as a
// pointer, so it must outlive the Comparison.
void Failed(Comparison* c, const char* path, std::uint64_t at, SystemError error) {
  c->equal = false;
  c->readFailed = true;
  c->failure = std::move(error);
  c->failedPath = path;
  c->firstDifference = at;
}

// Reads `size` bytes at `at` whole; false (with *c filled) when it fails or
// the device ends first.
bool ReadWholeAt(BlockDevice& device, const char* path, std::uint8_t* buffer,
                 std::uint32_t size, std::uint64_t at, Comparison* c) {
  const Transfer got = device.ReadAt(at, buffer, size);
  if (got.error) {
    Failed(c, path, at, got.error);
    return false;
  }
  // A short transfer carries no error of its own. Without this check the buffer's tail would be
  // compared although this read never filled it.
  if (got.done < size) {
    Failed(c, path, at, EndedEarly(path, at + got.done));
    return false;
  }
  return true;
}
}  // namespace

bool CompareAt(BlockDevice& device, const char* path, std::uint8_t* buffer,
               const std::uint8_t* expected, std::uint32_t size, std::uint64_t at,
               Comparison* c) {
  if (!ReadWholeAt(device, path, buffer, size, at, c)) return false;
  // A match leaves *c untouched, so the caller sets `equal` itself, as CompareDevices does before
  // its loop.
  if (std::memcmp(buffer, expected, size) == 0) return true;
  // memcmp tells only that the blocks differ; this scan finds where. With `at` 4096 and the first
  // mismatch at index 10, byte 4106 is reported.
  std::uint32_t i = 0;
  while (i < size && buffer[i] == expected[i]) ++i;
  c->equal = false;
  c->firstDifference = at + i;
  return false;
}

Comparison CompareDevices(const char* a, const char* b, std::uint64_t bytes) {
  Comparison c;
  Result<BlockDevice> da = OpenDevice(a, DevicePurpose::kCopySource);
  if (!da.ok()) {
    Failed(&c, a, 0, da.error);
    return c;
  }
  Result<BlockDevice> db = OpenDevice(b, DevicePurpose::kCopySource);
  if (!db.ok()) {
    Failed(&c, b, 0, db.error);
    return c;
  }
  // Two buffers, because the first device's block must stay intact while the second's is read.
  AlignedBuffer bufferA(COPY_BLOCK_SIZE), bufferB(COPY_BLOCK_SIZE);
  if (!bufferA.data() || !bufferB.data()) {
    SystemError e;
    e.kind = ErrorKind::kNoMemory;
    e.operation = "read";
    e.path = a;
    e.text = "no memory for the read-back";
    Failed(&c, a, 0, e);
    return c;
  }
  // Set before the loop, which can only clear it: with `bytes` 0 nothing is read and the devices
  // count as equal.
  c.equal = true;
  for (std::uint64_t at = 0; at < bytes;) {
    if (State().abortRequested.load()) {
      c.equal = false;
      c.aborted = true;
      break;
    }
    // The minimum is taken in 64 bits before narrowing, so a remainder above 4 GiB is not cut off.
    // The last block may be shorter, and `bytes` must be whole sectors for it to meet CompareAt's
    // condition.
    const std::uint32_t n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(COPY_BLOCK_SIZE, bytes - at));
    if (!ReadWholeAt(da.value, a, bufferA.data(), n, at, &c)) break;
    if (!CompareAt(db.value, b, bufferB.data(), bufferA.data(), n, at, &c)) break;
    at += n;
    ReportProgressBytes(at, bytes);
  }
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
  // A read that failed found no difference: saying so would send the user
  // looking for damage in data that was never compared.
  if (c.readFailed && c.failedPath) {
    std::snprintf(line, sizeof line,
                  Pick(language,
                       "Die Prüfung ist fehlgeschlagen: bei Byte %" PRIu64
                       " konnte nicht zurückgelesen werden",
                       "Verification failed: the read-back failed at byte %" PRIu64),
                  c.firstDifference);
    return std::string(line) + "\n" + DescribeDeviceError(c.failedPath, c.failure);
  }
  std::snprintf(line, sizeof line,
                Pick(language,
                     "Die Prüfung ist fehlgeschlagen: der erste Unterschied liegt bei Byte %" PRIu64,
                     "Verification failed: the first difference is at byte %" PRIu64),
                c.firstDifference);
  return std::string(line) + "\n" + DeviceName(other ? other : "");
}

}  // namespace bv
