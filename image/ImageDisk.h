// The device an image stands for, read at any offset without restoring it:
// a read decodes only the blocks it touches, through a bounded cache of
// decoded blocks, and a reader that goes on where it stopped has the next
// blocks decoded ahead of it on worker threads. A zero block is zeros
// without decoding; a raw-layout image is read as it is.
//
// Damage never turns into bytes: a read that touches a block which cannot
// be decoded (or whose data cannot be read) fails as a whole and names the
// block, so that no caller can take zeros for the device's bytes; the
// ranges of other blocks read as they are. Every damaged block decoded is
// written to the debug log with its number and file offset.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "image/Codec.h"
#include "image/ImageIndex.h"
#include "platform/Storage.h"

namespace bv {

struct DiskRead {
  std::size_t done = 0;       // bytes delivered (the device's end may cut the read)
  bool failed = false;
  bool damaged = false;       // failed: a block that does not decode (else the file's read failed)
  std::uint64_t block = 0;    // failed: the block's number, 1 for the first
  std::uint64_t fileOffset = 0;  // failed: where its record begins
  int code = 0;               // damaged: the decoder's result
  SystemError error;          // a failed read of the image
};

class ImageDisk {
 public:
  // What the cache of decoded blocks holds at least (more where the threads
  // read further ahead), in blocks of 102,400 bytes.
  static constexpr std::uint32_t kCacheBytes = 32u * 1024 * 1024;

  // One reader's place, for telling a reader that goes on where it stopped
  // (read ahead for it) from one that jumps about (decode only what it asks).
  class Stream {
   private:
    friend class ImageDisk;
    std::mutex lock;
    std::uint64_t next = 0;            // device offset after its last read
    std::uint64_t queuedUpTo = 0;      // blocks below this were asked for ahead
    std::uint64_t window = 0;          // blocks to read ahead of it now
  };

  // `image` and `index` must outlive the disk; `threads` decode ahead
  // (0 or 1: no read-ahead, every block decoded by the reader that needs it).
  ImageDisk(const Codec& codec, ImageFile& image, const ImageIndex& index, unsigned threads);
  ~ImageDisk();
  ImageDisk(const ImageDisk&) = delete;
  ImageDisk& operator=(const ImageDisk&) = delete;

  // Starts the read-ahead threads (after a fork, which keeps no thread).
  void Start();

  std::uint64_t Size() const;
  // Reads up to `size` bytes at `offset` into `out`: all of the range
  // within the device, or a failure (nothing of it to be used). `stream`
  // (may be null) is the reader's place.
  DiskRead Read(std::uint64_t offset, void* out, std::size_t size, Stream* stream);

  // The blocks decoded so far (zero blocks are not decoded), for tests.
  std::uint64_t Decodes() const { return decodes_.load(); }
  // The most blocks the cache keeps.
  std::size_t CacheSlots() const { return entries_.size(); }

 private:
  enum class Fill : std::uint8_t { kEmpty, kBusy, kReady, kDamaged };
  struct Entry {
    std::uint64_t block = 0;
    Fill state = Fill::kEmpty;
    int pins = 0;
    std::uint64_t used = 0;
    int code = 0;
    std::vector<std::uint8_t> bytes;
  };

  // The cache entry of `block` (lock_ held): pinned, ready or damaged; or a
  // free one claimed for it (*claimed), busy, pinned unless `ahead`. Ahead:
  // null when it is there or on its way, or when nothing is free.
  Entry* Claim(std::uint64_t block, bool ahead, std::unique_lock<std::mutex>& hold,
               bool* claimed);
  // Marks a claimed entry filled (or, when its read failed, free again).
  void Publish(Entry* e, bool read);
  // The entry of `block`, pinned, ready or damaged; null when the image's
  // read failed (*error says why).
  Entry* Get(std::uint64_t block, SystemError* error);
  // The stored data of a block (no lock held); false when the read failed.
  bool Load(const ImageIndex::Block& b, std::vector<std::uint8_t>& stored, SystemError* error);
  // Decodes them into `e`.
  void Expand(const ImageIndex::Block& b, Entry& e, const std::vector<std::uint8_t>& stored);
  std::unique_ptr<std::vector<std::uint8_t>> Spare();
  void Return(std::unique_ptr<std::vector<std::uint8_t>> stored);
  void Unpin(Entry* e);
  // Notes a read of `size` bytes at `offset` that ended in `lastBlock`, and
  // asks for the blocks after it where the reader goes on.
  void Ahead(std::uint64_t offset, std::size_t size, std::uint64_t lastBlock, Stream& stream);
  void Worker();

  const Codec& codec_;
  ImageFile& image_;
  const ImageIndex& index_;
  const unsigned threads_;
  const std::uint64_t depth_;  // blocks decoded ahead of a reader that goes on

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
  std::uint64_t clock_ = 0;
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> spare_;  // stored data buffers

  std::mutex readOrder_;  // the blocks ahead are read from the image in order
  std::mutex queueLock_;
  std::condition_variable queued_;
  std::deque<std::uint64_t> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;

  std::atomic<std::uint64_t> decodes_{0};
};

}  // namespace bv
