// The handles of MemoryStorage and the transfers they move: the entry's
// bytes, cut by the first fault a transfer meets.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/memory/MemoryState.h"

namespace bv {
namespace memory {
namespace {

using State = MemoryStorage::State;

// Compares by subtraction because offset + length could wrap. A length running past kToTheEnd is
// clamped to it, so an open-ended fault at offset 512 ends at kToTheEnd and not at some small
// wrapped number.
std::uint64_t RangeEnd(const MemoryFault& f) {
  return f.length > MemoryFault::kToTheEnd - f.offset ? MemoryFault::kToTheEnd
                                                      : f.offset + f.length;
}

// Both ranges are half-open: a fault over [100, 200) meets [0, 101) but not [0, 100). An empty
// range strictly inside a fault still meets it, so a transfer that moves no bytes can report one.
bool Meets(const MemoryFault& f, std::uint64_t begin, std::uint64_t end) {
  return f.Active() && f.length > 0 && f.offset < end && RangeEnd(f) > begin;
}

// The fault among `a` and `b` that a transfer over [begin, end) meets
// first, and where.
struct Cut {
  // Null when no fault of the two kinds is met. Otherwise it points into the entry's fault vector,
  // so it must not be kept once the lock is released or a fault is added.
  MemoryFault* fault = nullptr;
  std::uint64_t at = 0;
};
// Only finds the fault. The caller counts the strike, because a write that runs out of memory must
// leave the fault unstruck.
Cut FirstCut(MemoryEntry& e, FaultKind a, FaultKind b, std::uint64_t begin, std::uint64_t end) {
  Cut cut;
  for (MemoryFault& f : e.faults) {
    if ((f.kind != a && f.kind != b) || !Meets(f, begin, end)) continue;
    // A fault that began earlier cuts at the transfer's first byte, so `at` is never below `begin`
    // and the callers' subtraction cannot wrap.
    const std::uint64_t at = std::max(f.offset, begin);
    // The strict comparison lets the fault added first win a tie.
    if (!cut.fault || at < cut.at) cut = {&f, at};
  }
  return cut;
}

// Clips the request to the data, then to the first fault. With 1000 bytes of data, reading 512 at
// 768 gives 232 bytes; a read error at 900 cuts that to 132 bytes together with the error. The
// bytes ahead of the fault are delivered either way, and a short read carries no error.
Transfer ReadBytes(MemoryEntry& e, std::uint64_t offset, void* buffer, std::size_t size,
                   const std::string& path) {
  const std::uint64_t have = e.data.size();
  // Testing the offset first keeps `have - offset` from wrapping; a read at or past the end moves
  // nothing and is no error.
  std::uint64_t n = offset < have ? std::min<std::uint64_t>(size, have - offset) : 0;
  Transfer t;
  const Cut cut = FirstCut(e, FaultKind::kReadError, FaultKind::kShortRead, offset, offset + n);
  if (cut.fault) {
    cut.fault->struck++;
    n = cut.at - offset;
    if (cut.fault->kind == FaultKind::kReadError)
      t.error = Said(cut.fault->error, "read", path, &e);
  }
  if (n) std::memcpy(buffer, e.data.data() + offset, static_cast<std::size_t>(n));
  t.done = static_cast<std::size_t>(n);
  return t;
}

// Stores [offset, offset + n) of `source` but the bytes the entry's lost
// ranges swallow.
void Store(MemoryEntry& e, std::uint64_t offset, const std::uint8_t* source, std::uint64_t n) {
  // Absolute half-open ranges, already clipped to this write.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> lost;
  for (MemoryFault& f : e.faults)
    if (f.kind == FaultKind::kLostWrite && Meets(f, offset, offset + n)) {
      // One strike for each write that meets the range, however many bytes it swallows.
      f.struck++;
      lost.push_back({std::max(f.offset, offset), std::min(RangeEnd(f), offset + n)});
    }
  // The pass below only moves forward, so the ranges must come in order of their start.
  std::sort(lost.begin(), lost.end());
  std::uint64_t at = offset;
  // Copies from `at` up to `end` and does nothing when a lost range already reaches past `end`.
  auto keep = [&](std::uint64_t end) {
    if (end > at)
      std::memcpy(e.data.data() + at, source + (at - offset), static_cast<std::size_t>(end - at));
  };
  for (const auto& range : lost) {
    keep(range.first);
    // The maximum handles overlapping and nested ranges. Writing [0, 100) with [20, 40) and [30,
    // 50) lost stores [0, 20) and [50, 100). Lost bytes keep their old value, or zero where the
    // entry has just grown.
    at = std::max(at, range.second);
  }
  keep(offset + n);
}

// Clips the request to the room, then to the first fault, and stores what is left. Swallowed bytes
// count as written in both `done` and bytesWritten, so the caller sees an ordinary success.
Transfer WriteBytes(MemoryEntry& e, std::uint64_t offset, const void* buffer, std::size_t size,
                    const std::string& path) {
  std::uint64_t limit = e.data.size();
  // A file may grow to its capacity, while other entries keep their size. The max_size bound keeps
  // resize from throwing length_error, which the handler below does not catch.
  if (e.isFile) limit = std::min<std::uint64_t>(e.capacity, e.data.max_size());
  const std::uint64_t room = offset < limit ? std::min<std::uint64_t>(size, limit - offset) : 0;
  const Cut cut =
      FirstCut(e, FaultKind::kWriteError, FaultKind::kShortWrite, offset, offset + room);
  const std::uint64_t n = cut.fault ? cut.at - offset : room;
  Transfer t;
  if (n) {
    if (offset + n > e.data.size()) {
      try {
        // A write starting behind the end fills the gap with zeros.
        e.data.resize(static_cast<std::size_t>(offset + n));
      } catch (const std::bad_alloc&) {
        t.error = Failure(ErrorKind::kNoMemory, "write", path, &e);
        // Nothing has been stored or counted yet, and the fault that cut the transfer is not
        // struck.
        return t;
      }
    }
    Store(e, offset, static_cast<const std::uint8_t*>(buffer), n);
  }
  e.bytesWritten += n;
  t.done = static_cast<std::size_t>(n);
  if (cut.fault) {
    cut.fault->struck++;
    if (cut.fault->kind == FaultKind::kWriteError)
      t.error = Said(cut.fault->error, "write", path, &e);
  } else if (room < size) {
    // Reached only when no fault cut the transfer, so a fault's answer wins over a full medium.
    // With a capacity of 1000, writing 512 at 900 stores 100 bytes and reports this.
    t.error = Failure(ErrorKind::kNoSpace, "write", path, &e);
  }
  return t;
}

// Shows a transfer to the storage's hook before it runs, without the lock.
void Announce(State& state, const std::string& path, std::uint64_t offset, std::size_t size,
              bool write) {
  std::function<void(const MemoryTransfer&)> hook;
  {
    // The hook is copied under the lock and called after its release, so it may wait for another
    // thread that uses the storage, or be replaced meanwhile.
    Hold hold(state.lock);
    hook = state.onTransfer;
  }
  // Since the transfer takes the lock only afterwards, a fault the hook adds already applies to
  // this transfer.
  if (hook) hook(MemoryTransfer{path, offset, size, write});
}

bool Unbuffered(DevicePurpose p) {
  return p == DevicePurpose::kCopySource || p == DevicePurpose::kCopyTarget ||
         p == DevicePurpose::kSaveSource || p == DevicePurpose::kRestoreTarget;
}

// Must name the same purposes as the write check in MemoryStorage::OpenDevice, which refuses
// read-only entries by it.
bool Writes(DevicePurpose p) {
  return p == DevicePurpose::kCopyTarget || p == DevicePurpose::kRestoreTarget;
}

// The stream flag goes before the kind; a directory also ends up as kOther.
HandleKind KindOfHandle(const MemoryEntry& e) {
  if (e.stream) return HandleKind::kOther;
  switch (e.kind) {
    case PathKind::kDevice: return HandleKind::kDevice;
    case PathKind::kRegularFile: return HandleKind::kRegularFile;
    default: return HandleKind::kOther;
  }
}

class MemoryDeviceHandle final : public DeviceImpl {
 public:
  MemoryDeviceHandle(std::shared_ptr<State> state, std::shared_ptr<MemoryEntry> entry,
                     std::string path, DevicePurpose purpose)
      : state_(std::move(state)), e_(std::move(entry)), path_(std::move(path)),
        purpose_(purpose) {
    // Counted without taking the lock, which the opening caller already holds.
    e_->openHandles++;
  }
  ~MemoryDeviceHandle() override {
    Hold hold(state_->lock);
    e_->openHandles--;
    // Frees the volume only if this handle locked it; another handle's lock stays.
    if (locked_) e_->locked = false;
  }

  // The hook also sees requests that are then refused. A refused request never reaches ReadBytes
  // and so strikes no fault.
  Transfer ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    Announce(*state_, path_, offset, size, false);
    Hold hold(state_->lock);
    Transfer t;
    if (purpose_ == DevicePurpose::kGeometryQuery)
      t.error = Failure(ErrorKind::kAccessDenied, "read", path_, e_.get());
    else if (Misaligned(offset, buffer, size))
      t.error = Failure(ErrorKind::kInvalid, "read", path_, e_.get());
    else
      t = ReadBytes(*e_, offset, buffer, size, path_);
    return t;
  }

  Transfer WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) override {
    Announce(*state_, path_, offset, size, true);
    Hold hold(state_->lock);
    Transfer t;
    if (!Writes(purpose_))
      t.error = Failure(ErrorKind::kAccessDenied, "write", path_, e_.get());
    else if (Misaligned(offset, buffer, size))
      t.error = Failure(ErrorKind::kInvalid, "write", path_, e_.get());
    else
      t = WriteBytes(*e_, offset, buffer, size, path_);
    return t;
  }

  Result<std::uint64_t> Size() override {
    Hold hold(state_->lock);
    if (e_->sizeError)
      return Result<std::uint64_t>::Failed(Said(e_->sizeError, "size", path_, e_.get()));
    return Result<std::uint64_t>::Of(e_->data.size());
  }

  std::uint32_t SectorSize() override {
    Hold hold(state_->lock);
    return e_->sectorSize ? e_->sectorSize : 512;
  }

  Result<DiskGeometry> Geometry() override {
    Hold hold(state_->lock);
    Result<DiskGeometry> r;
    // A preset result wins, even for a file, and may itself be an error.
    if (e_->geometry) {
      r = *e_->geometry;
    } else if (e_->kind != PathKind::kDevice) {
      r.error = MemoryError(ErrorKind::kUnsupported);
    } else {
      const std::uint32_t sector = e_->sectorSize ? e_->sectorSize : 512;
      r.value.MediaType = 12;  // fixed media
      r.value.TracksPerCylinder = 255;
      r.value.SectorsPerTrack = 63;
      r.value.BytesPerSector = sector;
      // Rounds down: with 512-byte sectors a cylinder is 8,225,280 bytes, so 1 GiB gives 130
      // cylinders and anything smaller than one cylinder gives 0.
      r.value.Cylinders =
          static_cast<std::int64_t>(e_->data.size() / (255ull * 63ull * sector));
    }
    if (r.error) r.error = Said(r.error, "geometry", path_, e_.get());
    return r;
  }

  Result<PartitionInformation> Partition() override {
    Hold hold(state_->lock);
    Result<PartitionInformation> r;
    if (e_->partition) {
      r = *e_->partition;
    } else if (e_->kind != PathKind::kDevice) {
      r.error = MemoryError(ErrorKind::kUnsupported);
    } else {
      // Without a preset the whole device counts as one partition from its start.
      r.value.StartingOffset = 0;
      r.value.PartitionLength = static_cast<std::int64_t>(e_->data.size());
    }
    if (r.error) r.error = Said(r.error, "partition", path_, e_.get());
    return r;
  }

  SystemError Lock() override {
    Hold hold(state_->lock);
    // Comes before the queue, so locking again succeeds without using up an answer.
    if (locked_) return SystemError();
    SystemError answer = e_->lockDefault;
    // Queued answers are used one for each attempt, ahead of lockDefault. With one failure queued
    // and an empty default, the first call fails and the second locks.
    if (!e_->lockAnswers.empty()) {
      answer = e_->lockAnswers.front();
      e_->lockAnswers.pop_front();
    }
    // Another handle holding the lock keeps it, as the system's lock does.
    if (!answer && e_->locked) answer = MemoryError(ErrorKind::kInUse);
    if (answer) return Said(answer, "lock", path_, e_.get());
    locked_ = true;
    e_->locked = true;
    return SystemError();
  }

  SystemError Flush() override {
    Hold hold(state_->lock);
    // Writes go straight into the entry's data, so there is nothing to flush but the preset error
    // to report.
    if (e_->flushError) return Said(e_->flushError, "flush", path_, e_.get());
    return SystemError();
  }

  HandleKind Kind() override {
    Hold hold(state_->lock);
    return KindOfHandle(*e_);
  }

 private:
  // The caller holds the lock. Offset, size and buffer address must each be a multiple of the
  // sector: at 512, offset 1024 with size 512 passes, size 100 does not.
  bool Misaligned(std::uint64_t offset, const void* buffer, std::size_t size) const {
    if (!Unbuffered(purpose_) || !e_->alignedOnly) return false;
    const std::uint64_t sector = e_->sectorSize ? e_->sectorSize : 512;
    return offset % sector || size % sector ||
           reinterpret_cast<std::uintptr_t>(buffer) % sector;
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<MemoryEntry> e_;
  std::string path_;
  DevicePurpose purpose_;
  bool locked_ = false;
};

class MemoryFileHandle final : public FileImpl {
 public:
  MemoryFileHandle(std::shared_ptr<State> state, std::shared_ptr<MemoryEntry> entry,
                   std::string path, bool writable, bool holds)
      : state_(std::move(state)), e_(std::move(entry)), path_(std::move(path)),
        writable_(writable), holds_(holds) {
    e_->openHandles++;
    // While any holder exists, OpenDevice and OpenImage refuse the entry with kSharing.
    if (holds_) e_->holders++;
  }
  ~MemoryFileHandle() override {
    Hold hold(state_->lock);
    e_->openHandles--;
    if (holds_) e_->holders--;
  }

  Transfer Read(void* buffer, std::size_t size) override {
    // Position takes and releases the lock itself, so the hook still runs without it. The size
    // shown is the one asked for, before maxReadSize cuts it.
    Announce(*state_, path_, Position(false), size, false);
    Hold hold(state_->lock);
    if (e_->maxReadSize) size = std::min(size, e_->maxReadSize);
    // A stream's position lives in the entry, so a second handle reads on where the first stopped;
    // other files have one position per handle.
    std::uint64_t& position = e_->stream ? e_->streamPosition : position_;
    Transfer t = ReadBytes(*e_, position, buffer, size, path_);
    // Advances by what was moved even after an error, so the next read starts at the faulty byte.
    position += t.done;
    return t;
  }

  // Leaves the sequential position alone and is not cut by maxReadSize.
  Transfer ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    Announce(*state_, path_, offset, size, false);
    Hold hold(state_->lock);
    if (e_->stream) {
      Transfer t;
      t.error = Failure(ErrorKind::kUnsupported, "read", path_, e_.get());
      return t;
    }
    return ReadBytes(*e_, offset, buffer, size, path_);
  }

  Transfer Write(const void* buffer, std::size_t size) override {
    Announce(*state_, path_, Position(true), size, true);
    Hold hold(state_->lock);
    if (!writable_) {
      Transfer t;
      t.error = Failure(ErrorKind::kAccessDenied, "write", path_, e_.get());
      return t;
    }
    // A pipe takes every write behind the last.
    if (e_->stream) return WriteBytes(*e_, e_->data.size(), buffer, size, path_);
    Transfer t = WriteBytes(*e_, position_, buffer, size, path_);
    position_ += t.done;
    return t;
  }

  Result<std::uint64_t> Size() override {
    Hold hold(state_->lock);
    if (e_->stream)
      return Result<std::uint64_t>::Failed(
          Failure(ErrorKind::kUnsupported, "size", path_, e_.get()));
    if (e_->sizeError)
      return Result<std::uint64_t>::Failed(Said(e_->sizeError, "size", path_, e_.get()));
    return Result<std::uint64_t>::Of(e_->data.size());
  }

  SystemError Seek(std::uint64_t offset) override {
    Hold hold(state_->lock);
    if (e_->stream) return Failure(ErrorKind::kUnsupported, "seek", path_, e_.get());
    // Not checked against the size: reading there gives nothing, and writing fills the gap with
    // zeros.
    position_ = offset;
    return SystemError();
  }

  SystemError Flush() override {
    Hold hold(state_->lock);
    if (e_->flushError) return Said(e_->flushError, "flush", path_, e_.get());
    return SystemError();
  }

  HandleKind Kind() override {
    Hold hold(state_->lock);
    return KindOfHandle(*e_);
  }

 private:
  // Where the next sequential transfer starts (a pipe's writes: its end).
  std::uint64_t Position(bool write) {
    Hold hold(state_->lock);
    if (!e_->stream) return position_;
    return write ? e_->data.size() : e_->streamPosition;
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<MemoryEntry> e_;
  std::string path_;
  bool writable_;
  bool holds_;
  std::uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<DeviceImpl> NewDevice(std::shared_ptr<State> state,
                                      std::shared_ptr<MemoryEntry> entry, std::string path,
                                      DevicePurpose purpose) {
  return std::make_unique<MemoryDeviceHandle>(std::move(state), std::move(entry),
                                              std::move(path), purpose);
}

std::unique_ptr<FileImpl> NewFile(std::shared_ptr<State> state,
                                  std::shared_ptr<MemoryEntry> entry, std::string path,
                                  bool writable, bool holds) {
  return std::make_unique<MemoryFileHandle>(std::move(state), std::move(entry), std::move(path),
                                            writable, holds);
}

}  // namespace memory
}  // namespace bv
