/*
 * Turns device texts and raw descriptor bytes into a disk's identity, and keeps identities by disk
 * number for later comparison. Parsing first bounds the descriptor, then reads four text offsets
 * from its head and hands over a result only when all four texts are sound. The kept identities
 * sit in one process-wide map, reached only under its mutex.
 */
#include "platform/win32/Win32DiskInstance.h"

#include <map>
#include <mutex>
#include <utility>

namespace bv {

void CutDeviceInstance(const std::string& text, std::string* model, std::string* revision) {
  model->clear();
  revision->clear();
  const std::size_t b = text.rfind('\\');
  // With B below 16 the unsigned B - 16 would wrap and the model would swallow the rest of the
  // text. At exactly 16 the model is empty and the revision is T[8, 16).
  if (b == std::string::npos || b < 16) return;
  *model = text.substr(8, b - 16);
  *revision = text.substr(b - 8, 8);
}

namespace {

// Little-endian, byte by byte, so `bytes` needs no alignment. The caller makes sure that at + 4
// bytes are there.
std::uint32_t Word(const unsigned char* bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// "  WD-123 " gives b = 2 and a last position of 7, so 6 characters stay; a text of spaces alone
// becomes empty.
std::string Trimmed(const std::string& text) {
  const std::size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

// The text at `offset`, which must end inside `end` bytes.
bool TextAt(const unsigned char* bytes, std::size_t end, std::uint32_t offset, std::string* out) {
  out->clear();
  if (offset == 0) return true;
  if (offset >= end) return false;
  std::size_t stop = offset;
  while (stop < end && bytes[stop] != 0) ++stop;
  // No NUL before `end`: the text is refused rather than cut.
  if (stop == end) return false;
  *out = Trimmed(std::string(reinterpret_cast<const char*>(bytes) + offset, stop - offset));
  return true;
}

// The layout of the descriptor's head: Version, Size, four bytes of device
// type and flags, then the offsets of vendor, product, revision and serial.
constexpr std::size_t kDescriptorSizeField = 4;
constexpr std::size_t kVendorOffsetField = 12;
constexpr std::size_t kProductOffsetField = 16;
constexpr std::size_t kRevisionOffsetField = 20;
constexpr std::size_t kSerialOffsetField = 24;
// The serial's offset, the last field read, ends here: 24 + 4.
constexpr std::size_t kDescriptorHead = 28;

std::mutex gListedLock;
std::map<int, Win32DiskIdentity>& Listed() {
  // Never deleted, so the map stays usable while other statics are destroyed at exit.
  static std::map<int, Win32DiskIdentity>* listed = new std::map<int, Win32DiskIdentity>();
  return *listed;
}

}  // namespace

bool ParseStorageDeviceDescriptor(const unsigned char* bytes, std::size_t size,
                                  Win32DiskIdentity* id) {
  if (!bytes || size < kDescriptorHead) return false;
  const std::size_t told = Word(bytes, kDescriptorSizeField);
  // The smaller size bounds every text: 1024 bytes given and 200 told leaves 200.
  const std::size_t end = told < size ? told : size;
  if (end < kDescriptorHead) return false;
  Win32DiskIdentity parsed;
  // The descriptor holds no disk number, so the caller's is carried over; on failure `*id` stays
  // as it was.
  parsed.number = id->number;
  if (!TextAt(bytes, end, Word(bytes, kVendorOffsetField), &parsed.vendor) ||
      !TextAt(bytes, end, Word(bytes, kProductOffsetField), &parsed.product) ||
      !TextAt(bytes, end, Word(bytes, kRevisionOffsetField), &parsed.revision) ||
      !TextAt(bytes, end, Word(bytes, kSerialOffsetField), &parsed.serial))
    return false;
  *id = std::move(parsed);
  return true;
}

std::string Win32DiskModel(const Win32DiskIdentity& id) {
  if (id.vendor.empty()) return id.product;
  if (id.product.empty()) return id.vendor;
  return id.vendor + " " + id.product;
}

bool SameWin32Disk(const Win32DiskIdentity& a, const Win32DiskIdentity& b) {
  // Texts must match exactly, and two empty serials count as equal.
  return a.number == b.number && a.vendor == b.vendor && a.product == b.product &&
         a.serial == b.serial;
}

std::string DescribeWin32Disk(const Win32DiskIdentity& id) {
  std::string text = "disk " + std::to_string(id.number);
  const std::string model = Win32DiskModel(id);
  if (!model.empty()) text += ", " + model;
  if (!id.serial.empty()) text += " (serial " + id.serial + ")";
  return text;
}

void RememberListedWin32Disk(int number, const Win32DiskIdentity* id) {
  std::lock_guard<std::mutex> hold(gListedLock);
  // Indexing inserts a blank entry before the copy; if the copy throws, the erase keeps a
  // half-filled identity from being found.
  try {
    if (id)
      Listed()[number] = *id;
    else
      Listed().erase(number);
  } catch (...) {
    // Without room the number is not checked; the system's own refusals
    // still stand.
    Listed().erase(number);
  }
}

bool ListedWin32Disk(int number, Win32DiskIdentity* id) {
  std::lock_guard<std::mutex> hold(gListedLock);
  const auto found = Listed().find(number);
  if (found == Listed().end()) return false;
  *id = found->second;
  return true;
}

}  // namespace bv
