#include "image/ImageDisk.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "core/DebugLog.h"
#include "image/ImageFormat.h"
#include "image/WholeReads.h"

namespace bv {

namespace {

// A reader that starts within this of where it stopped goes on (the
// kernel's read-ahead requests may arrive a little out of order).
constexpr std::uint64_t kNearby = 256u * 1024;
// A reader also goes on within this many of its own reads of where it
// stopped, before or after: with a read-ahead larger than one request the
// kernel has several requests out at once, on several threads, and they
// end in any order. Without it a larger read-ahead would take the decoding
// ahead back to its start at nearly every request.
constexpr std::uint64_t kRequestsOut = 4;
// The blocks read ahead of a reader that has just begun to go on; doubled
// with every read that goes on, up to the disk's depth, so that a reader of
// small files close together does not push out what the others need.
constexpr std::uint64_t kFirstWindow = 2;
// The most blocks decoded ahead of a reader, whatever the threads: about
// 13 MB, which keeps every worker busy before the reader needs the block.
constexpr std::uint64_t kMostAhead = 128;

}  // namespace

ImageDisk::ImageDisk(const Codec& codec, ImageFile& image, const ImageIndex& index,
                     unsigned threads)
    : codec_(codec),
      image_(image),
      index_(index),
      threads_(threads > 1 ? threads : 0),
      depth_(threads > 1 ? std::min<std::uint64_t>(8u * threads, kMostAhead) : 0) {
  // Room for the blocks ahead and one for each thread reading, and at least
  // kCacheBytes of blocks in all: a file system read through a loop device
  // comes back to the block it read a moment ago for the next small file
  // in it, and the kernel keeps only the pages it asked for.
  const std::size_t least = static_cast<std::size_t>(depth_) + (threads > 1 ? threads : 1) + 8;
  entries_.resize(std::max(least, static_cast<std::size_t>(kCacheBytes / kImageReadSize)));
}

ImageDisk::~ImageDisk() {
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void ImageDisk::Start() {
  if (!index_.blockLayout() || !workers_.empty()) return;
  for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { Worker(); });
}

std::uint64_t ImageDisk::Size() const { return index_.deviceSize(); }

void ImageDisk::Unpin(Entry* e) {
  std::lock_guard<std::mutex> hold(lock_);
  --e->pins;
  changed_.notify_all();
}

ImageDisk::Entry* ImageDisk::Claim(std::uint64_t block, bool ahead,
                                   std::unique_lock<std::mutex>& hold, bool* claimed) {
  *claimed = false;
  for (;;) {
    Entry* found = nullptr;
    Entry* victim = nullptr;
    for (Entry& e : entries_) {
      if (e.state != Fill::kEmpty && e.block == block) {
        found = &e;
        break;
      }
      if (e.state == Fill::kBusy || e.pins) continue;
      if (!victim || e.state == Fill::kEmpty ||
          (victim->state != Fill::kEmpty && e.used < victim->used))
        victim = &e;
    }
    if (found) {
      if (ahead) return nullptr;  // there, or already on its way
      if (found->state == Fill::kBusy) {
        changed_.wait(hold);
        continue;
      }
      ++found->pins;
      found->used = ++clock_;
      return found;
    }
    if (!victim) {
      if (ahead) return nullptr;
      changed_.wait(hold);
      continue;
    }
    victim->block = block;
    victim->state = Fill::kBusy;
    victim->pins = ahead ? 0 : 1;
    *claimed = true;
    return victim;
  }
}

void ImageDisk::Publish(Entry* e, bool read) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!read) {
    // A failed read of the file is not kept: the next reader tries again.
    e->state = Fill::kEmpty;
    e->pins = 0;
  } else {
    e->state = e->code == kBzOk ? Fill::kReady : Fill::kDamaged;
    e->used = ++clock_;
  }
  changed_.notify_all();
}

ImageDisk::Entry* ImageDisk::Get(std::uint64_t block, SystemError* error) {
  Entry* e = nullptr;
  bool claimed = false;
  {
    std::unique_lock<std::mutex> hold(lock_);
    e = Claim(block, false, hold, &claimed);
  }
  if (!claimed) return e;
  const ImageIndex::Block b = index_.At(block);
  std::unique_ptr<std::vector<std::uint8_t>> stored = Spare();
  const bool read = Load(b, *stored, error);
  if (read) Expand(b, *e, *stored);
  Return(std::move(stored));
  Publish(e, read);
  return read ? e : nullptr;
}

std::unique_ptr<std::vector<std::uint8_t>> ImageDisk::Spare() {
  std::lock_guard<std::mutex> hold(lock_);
  if (spare_.empty()) return std::unique_ptr<std::vector<std::uint8_t>>(new std::vector<std::uint8_t>());
  std::unique_ptr<std::vector<std::uint8_t>> s = std::move(spare_.back());
  spare_.pop_back();
  return s;
}

void ImageDisk::Return(std::unique_ptr<std::vector<std::uint8_t>> stored) {
  std::lock_guard<std::mutex> hold(lock_);
  spare_.push_back(std::move(stored));
}

bool ImageDisk::Load(const ImageIndex::Block& b, std::vector<std::uint8_t>& stored,
                     SystemError* error) {
  stored.resize(b.storedSize);
  const Transfer read =
      ReadFullyAt(image_, b.fileOffset + kBlockRecordSize, stored.data(), b.storedSize);
  if (read.ok()) {
    stored.resize(read.done);
    return true;
  }
  if (error) *error = read.error;
  DebugLogF("Mount: block %" PRIu64 " at byte %" PRIu64 " of the image cannot be read: %s (%u)",
            b.number + 1, b.fileOffset, read.error.text.c_str(), read.error.code);
  return false;
}

void ImageDisk::Expand(const ImageIndex::Block& b, Entry& e,
                       const std::vector<std::uint8_t>& stored) {
  // A stream writes no more than the record's size (DecodeBlock stops it there).
  e.bytes.resize(b.deviceSize);
  ImageBlockRecord record;
  record.compressed = b.compressed;
  record.uncompressedSize = b.deviceSize;
  record.storedSize = b.storedSize;
  e.code = DecodeBlock(codec_, record, stored.data(), static_cast<std::uint32_t>(stored.size()),
                       e.bytes.data());
  decodes_.fetch_add(1);
  if (e.code != kBzOk)
    DebugLogF("Mount: block %" PRIu64 " at byte %" PRIu64
              " of the image is damaged (bzip2 %d): device bytes %" PRIu64 " to %" PRIu64
              " cannot be read",
              b.number + 1, b.fileOffset, e.code, b.deviceStart, b.deviceStart + b.deviceSize - 1);
}

DiskRead ImageDisk::Read(std::uint64_t offset, void* out, std::size_t size, Stream* stream) {
  DiskRead r;
  const std::uint64_t end = Size();
  if (offset >= end || size == 0) return r;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, end - offset));
  auto* to = static_cast<std::uint8_t*>(out);
  if (!index_.blockLayout()) {
    const Transfer t = ReadFullyAt(image_, offset + kImageHeaderSize, to, want);
    if (!t.ok()) {
      r.failed = true;
      r.error = t.error;
      return r;
    }
    r.done = t.done;
    return r;
  }
  const std::uint64_t first = index_.BlockAt(offset);
  std::uint64_t last = first;
  std::uint64_t at = offset;
  for (std::uint64_t k = first; at < offset + want; ++k) {
    const ImageIndex::Block b = index_.At(k);
    const std::uint64_t from = at - b.deviceStart;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(b.deviceSize - from, offset + want - at));
    last = k;
    if (b.zero) {
      std::memset(to + (at - offset), 0, n);
    } else {
      SystemError error;
      Entry* e = Get(k, &error);
      if (!e || e->state == Fill::kDamaged) {
        r.failed = true;
        r.damaged = e != nullptr;
        r.block = k + 1;
        r.fileOffset = b.fileOffset;
        if (e) {
          r.code = e->code;
          Unpin(e);
        } else {
          r.error = error;
        }
        return r;
      }
      std::memcpy(to + (at - offset), e->bytes.data() + from, n);
      Unpin(e);
    }
    at += n;
  }
  r.done = want;
  if (stream) Ahead(offset, want, last, *stream);
  return r;
}

void ImageDisk::Ahead(std::uint64_t offset, std::size_t size, std::uint64_t lastBlock,
                      Stream& stream) {
  std::uint64_t from = 0, to = 0;
  {
    std::lock_guard<std::mutex> hold(stream.lock);
    const std::uint64_t further = std::max<std::uint64_t>(kNearby, kRequestsOut * size);
    const bool goesOn = offset + further >= stream.next && offset <= stream.next + further;
    // A request that ends before one that came first does not take the
    // reader's place back.
    if (!goesOn || offset + size > stream.next) stream.next = offset + size;
    if (!goesOn) {
      stream.queuedUpTo = 0;
      stream.window = 0;
      return;
    }
    if (!depth_) return;
    stream.window = stream.window ? std::min(2 * stream.window, depth_)
                                  : std::min(kFirstWindow, depth_);
    from = std::max(lastBlock + 1, stream.queuedUpTo);
    to = std::min(lastBlock + 1 + stream.window, index_.blocks());
    if (from >= to) return;
    stream.queuedUpTo = to;
  }
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    for (std::uint64_t k = from; k < to; ++k) {
      if (index_.At(k).zero) continue;
      queue_.push_back(k);
    }
    // Blocks asked for long ago that no worker reached are of no more use
    // than the new ones.
    while (queue_.size() > 4 * depth_) queue_.pop_front();
  }
  queued_.notify_all();
}

void ImageDisk::Worker() {
  std::unique_ptr<std::vector<std::uint8_t>> stored(new std::vector<std::uint8_t>());
  for (;;) {
    // The blocks ahead are read from the image in the order they were asked
    // for, one worker after another, and decoded side by side: reads out of
    // order would keep the system from reading ahead in the image file.
    std::unique_lock<std::mutex> order(readOrder_);
    std::uint64_t block = 0;
    {
      std::unique_lock<std::mutex> hold(queueLock_);
      queued_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      block = queue_.front();
      queue_.pop_front();
    }
    Entry* e = nullptr;
    bool claimed = false;
    {
      std::unique_lock<std::mutex> hold(lock_);
      e = Claim(block, true, hold, &claimed);
    }
    if (!claimed) continue;
    const ImageIndex::Block b = index_.At(block);
    const bool read = Load(b, *stored, nullptr);
    order.unlock();
    if (read) Expand(b, *e, *stored);
    Publish(e, read);
  }
}

}  // namespace bv
