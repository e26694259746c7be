// The restore's passes: the image reader's blocks written onto the device in
// file order, with every trace line, progress value, log line and cause
// exactly as a loop over one block at a time makes them.
#include <memory>
#include <vector>

#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "device/WriteQueue.h"
#include "image/ImageReader.h"
#include "image/RestoreSteps.h"

namespace bv {
namespace imagejob {

namespace {

// Takes the reader's blocks, in file order, onto the device.
//
// With threads the reader runs ahead; the writer looks at the abort too,
// before each block, so that the job stops at its next block written. (One
// thread looks before each read only, as a loop over the blocks does before
// each pass.)
//
// The writes of blocks that are plainly to be written go to the write queue,
// several in flight; every block is accounted for (counted, logged, traced,
// its progress shown) only when its write completed, in file order, so the
// trace is the same at every depth. Whatever else a place holds (the end, a
// failure, the abort, a block that will not fit) waits until every write
// before it completed, and is then taken as one block at a time takes it.
class RestoreWriter {
 public:
  RestoreWriter(ImageJob& job, unsigned threads, WriteQueue& queue)
      : job_(job), threaded_(threads > 1), queue_(queue) {}

  // One batch of the reader: its plain blocks are queued (a run of them
  // that follow one another in memory as one request), the rest is taken
  // in turn once the queue is empty.
  bool Batch(const ImageBlock* blocks, std::size_t count, BatchKeeper& keeper) {
    std::size_t j = 0;
    while (j < count && !ended_) {
      std::uint64_t run = 0;
      const std::size_t end = RunEnd(blocks, j, count, &run);
      const bool abort = threaded_ && State().abortRequested.load();
      if (!abort && end - j >= 2 && !StreamOverflows(placed_ - job_.bytesDone + run)) {
        Queue(blocks + j, end - j, run, keeper);
        j = end;
      } else if (!abort && Plain(blocks[j])) {
        Queue(blocks + j, 1, blocks[j].record.uncompressedSize, keeper);
        ++j;
      } else {
        queue_.Drain();
        if (ended_) break;
        if (!Place(blocks[j], false)) ended_ = true;
        placed_ = job_.bytesDone;
        ++j;
      }
    }
    return !ended_;
  }

  // Every write still going completed and is accounted for.
  void Finish() { queue_.Drain(); }

  // One batch at a time, each write returning before the next: how a
  // failed request is taken apart again, block by block.
  bool SyncBatch(const ImageBlock* blocks, std::size_t count) {
    std::size_t j = 0;
    while (j < count) {
      std::uint64_t run = 0;
      const std::size_t end = RunEnd(blocks, j, count, &run);
      if (end - j < 2 || (threaded_ && State().abortRequested.load()) ||
          StreamOverflows(run)) {
        if (!Place(blocks[j], false)) return false;
        ++j;
      } else if (!WriteRun(blocks, &j, end, run)) {
        return false;
      }
    }
    return true;
  }

  CloneResult result() const { return result_; }
  // The image ended early: what it held is written, and the restore fails.
  bool incomplete() const { return incomplete_; }

 private:
  bool Stop(CloneResult result) {
    result_ = result;
    return false;
  }

  // A block whose place only writes it (no end, failure or refusal), and
  // that fits.
  bool Plain(const ImageBlock& b) const {
    if (b.met != ImageMet::kBlock || b.record.uncompressedSize == 0) return false;
    if (job_.stream && b.available < static_cast<std::uint32_t>(b.record.storedSize))
      return false;
    return !StreamOverflows(placed_ - job_.bytesDone + b.record.uncompressedSize);
  }

  // The write of blocks [0, count), `bytes` long, joins those in flight;
  // the batch's memory is kept until it completed.
  void Queue(const ImageBlock* blocks, std::size_t count, std::uint64_t bytes,
             BatchKeeper& keeper) {
    queue_.MakeRoom();
    if (ended_) return;
    const std::uintptr_t ticket = keeper.Keep();
    auto held = std::make_shared<std::vector<ImageBlock>>(blocks, blocks + count);
    const std::uint64_t at = placed_;
    BatchKeeper* k = &keeper;
    auto done = [this, held, ticket, k](const WriteDone& d) {
      // A write that completes after the restore ended (it was already
      // going past a failure) counts for nothing.
      if (!ended_ && !Complete(held->data(), held->size(), d.transfer)) {
        ended_ = true;
        queue_.Stop();
      }
      k->Release(ticket);
    };
    while (!queue_.Submit(at, blocks[0].bytes, static_cast<std::size_t>(bytes), done)) {
      // A failed write is still to be accounted for: it comes first.
      queue_.Drain();
      if (ended_) {
        k->Release(ticket);
        return;
      }
    }
    placed_ = at + bytes;
  }

  // A queued request completed: its blocks are accounted for in order.
  // Where a run was not taken whole, the blocks it wrote count and the
  // rest are written again one by one, as SyncBatch does.
  bool Complete(const ImageBlock* blocks, std::size_t count, const Transfer& write) {
    if (count == 1) return Place(blocks[0], false, &write);
    const std::uint64_t done = write.ok() ? write.done : 0;
    std::uint64_t through = 0;
    std::size_t j = 0;
    for (; j < count; ++j) {
      const std::uint64_t n = blocks[j].record.uncompressedSize;
      if (through + n > done) break;
      through += n;
      if (!Place(blocks[j], true)) return false;
    }
    if (j == count) return true;
    // The same bytes at the same places: the writes queued after this one
    // stay where they are.
    if (!Place(blocks[j], false)) return false;
    ++j;
    return SyncBatch(blocks + j, count - j);
  }

  // Whether `bytes` more would run past the device a stream is restored onto.
  bool StreamOverflows(std::uint64_t bytes) const {
    return job_.stream && job_.deviceBytes >= 0 &&
           job_.bytesDone + bytes > static_cast<std::uint64_t>(job_.deviceBytes);
  }

  // The end of the run of blocks from `j` on whose device bytes lie one
  // after the other in memory; *run is their length.
  static std::size_t RunEnd(const ImageBlock* blocks, std::size_t j, std::size_t count,
                            std::uint64_t* run) {
    std::size_t end = j;
    for (; end < count; ++end) {
      const ImageBlock& b = blocks[end];
      if (b.met != ImageMet::kBlock || b.record.uncompressedSize == 0) break;
      if (end > j && b.bytes != blocks[end - 1].bytes + blocks[end - 1].record.uncompressedSize)
        break;
      *run += b.record.uncompressedSize;
    }
    return end;
  }

  // One request for the run [*j, end). When it is not taken whole, the
  // blocks it wrote are accounted for and the first one it did not is
  // written again by itself, so that its error, trace and cause are those
  // of a write of that block alone.
  bool WriteRun(const ImageBlock* blocks, std::size_t* j, std::size_t end, std::uint64_t run) {
    const Transfer write = job_.device.WriteAt(job_.bytesDone, blocks[*j].bytes,
                                               static_cast<std::size_t>(run));
    const std::uint64_t done = write.ok() ? write.done : 0;
    std::uint64_t through = 0;
    for (; *j < end; ++*j) {
      const std::uint64_t n = blocks[*j].record.uncompressedSize;
      if (through + n > done) break;
      through += n;
      if (!Place(blocks[*j], true)) return false;
    }
    if (*j == end) return true;
    // Where the request stopped: that block alone, from its first byte.
    if (!Place(blocks[*j], false)) return false;
    ++*j;
    return true;
  }

  // One place of the image: a block onto the device (unless the run's
  // request already wrote it, or `wrote` is what its own queued write
  // did), or what ends the restore.
  bool Place(const ImageBlock& b, bool alreadyWritten, const Transfer* wrote = nullptr) {
    // Bytes already on the device are accounted for whatever comes.
    if (!alreadyWritten && !wrote && threaded_ && State().abortRequested.load())
      return Stop(CLONE_ERROR_ABORTED_BY_USER);
    if (EndsBeforeBlock(b)) return false;
    ++blockNumber_;
    job_.imageBytesRead += b.recordGot;
    if (RefusedBlock(b)) return false;
    job_.imageBytesRead += b.available;
    if (b.code != kBzOk) {
      DebugLogF("Decompression Error (%i)", b.code);
      ++job_.damagedBlocks;
    }
    return PutOnDevice(b, alreadyWritten, wrote);
  }

  // What the reader met where a block would begin and that is no block:
  // the user's abort, a failed record read, the image's end.
  bool EndsBeforeBlock(const ImageBlock& b) {
    switch (b.met) {
      case ImageMet::kAborted:
        return !Stop(CLONE_ERROR_ABORTED_BY_USER);
      case ImageMet::kRecordError:
        RestoreReadCause(job_, b.error);
        return !Stop(CLONE_FAILED);
      case ImageMet::kEnd:
        // More than one block ending in a full 102,400-byte one: the writer
        // ends every such image with a remainder of at least 921,600 bytes,
        // so this one was cut at a block boundary.
        incomplete_ = blockNumber_ > 1 && lastSize_ == kImageReadSize;
        return true;
      case ImageMet::kStoppedSave:
        incomplete_ = true;
        return true;
      default:
        return false;
    }
  }

  // A block that cannot be written: cut short, beyond the buffers, of 0
  // bytes, or unreadable. True when the restore ends here.
  bool RefusedBlock(const ImageBlock& b) {
    if (job_.stream && (b.met == ImageMet::kCutRecord ||
                        (b.met == ImageMet::kBlock &&
                         b.available < static_cast<std::uint32_t>(b.record.storedSize)))) {
      // A stream that ends inside a block was closed early: nothing of the
      // block is written, and the restore fails.
      FormatCause(job_, job_.text->streamCut, blockNumber_);
      AddName(job_, job_.imagePath);
      return !Stop(CLONE_FAILED);
    }
    switch (b.met) {
      case ImageMet::kCutRecord:
        // The file ends inside a record: a block whose size is not even known.
        DebugLogF("Decompression Error (%i)", kBzUnexpectedEof);
        ++job_.damagedBlocks;
        ReportPass(job_, job_.imageBytesRead);
        return true;
      case ImageMet::kOversize:
        FormatCause(job_, job_.text->oversizeRecord, blockNumber_);
        return !Stop(CLONE_FAILED);
      case ImageMet::kEmptyRecord:
        FormatCause(job_, job_.text->emptyRecord, blockNumber_);
        AddName(job_, job_.imagePath);
        return !Stop(CLONE_FAILED);
      case ImageMet::kDataError:
        RestoreReadCause(job_, b.error);
        return !Stop(CLONE_FAILED);
      default:
        return false;
    }
  }

  // The block's device bytes onto the device, and the pass's trace.
  bool PutOnDevice(const ImageBlock& b, bool alreadyWritten, const Transfer* wrote) {
    const std::uint32_t n = static_cast<std::uint32_t>(b.record.uncompressedSize);
    lastSize_ = n;
    if (!alreadyWritten && !wrote && StreamOverflows(n)) {
      // A stream could not be measured first: the first block that would
      // not fit ends the restore, before any of it is written.
      FormatCause(job_, job_.text->streamTooLarge, job_.bytesDone + n,
                  static_cast<std::uint64_t>(job_.deviceBytes));
      AddName(job_, job_.devicePath);
      return Stop(CLONE_ERROR_SRC_NO_DST);
    }
    const std::uint64_t at = job_.bytesDone;
    job_.bytesDone += n;
    if (n && alreadyWritten) {
      job_.bytesWritten += n;
    } else if (n) {
      const Transfer write = wrote ? *wrote : job_.device.WriteAt(at, b.bytes, n);
      const bool whole = ExaminedWrite(job_, write, n);
      job_.bytesWritten += write.done;
      if (!whole) {
        ReportPass(job_, job_.imageBytesRead);
        RestoreWriteCause(job_, static_cast<std::uint32_t>(write.done));
        return Stop(CLONE_FAILED);
      }
    }
    ReportPass(job_, job_.imageBytesRead);
    return true;
  }

  ImageJob& job_;
  const bool threaded_;
  WriteQueue& queue_;
  // Where the next queued write lands: job_.bytesDone and every byte of
  // the writes still in flight.
  std::uint64_t placed_ = 0;
  bool ended_ = false;  // the restore ended: nothing more is written
  CloneResult result_ = CLONE_OK;
  std::uint32_t blockNumber_ = 0;
  std::uint32_t lastSize_ = 0;  // device bytes of the last block
  bool incomplete_ = false;
};

// What was written stays; the cause says how much, and damaged blocks
// among it are counted as well.
CloneResult ImageIncomplete(ImageJob& job) {
  FormatCause(job, job.text->imageIncomplete, job.bytesWritten);
  if (job.damagedBlocks) job.cause += "\n" + Printf(job.text->damagedBlocks, job.damagedBlocks);
  AddName(job, job.imagePath);
  DebugLog("CloneFromFile: the image is incomplete");
  return CLONE_FAILED;
}

}  // namespace

CloneResult PipelinedRestore(ImageJob& job, unsigned threads) {
  const std::size_t depth =
      threads <= 1 ? 1 : (job.writeDepth ? job.writeDepth : kDefaultWriteDepth);
  WriteQueue queue(job.device, depth);
  RestoreWriter writer(job, threads, queue);
  if (!ReadImageBatches(
          *job.codec, job.image, kImageHeaderSize, threads, queue.depth(),
          [&](const ImageBlock* blocks, std::size_t count, BatchKeeper& keeper) {
            return writer.Batch(blocks, count, keeper);
          },
          [&] { writer.Finish(); })) {
    FormatCause(job, "%s", job.text->outOfMemory);
    return CLONE_FAILED;
  }
  if (writer.result() == CLONE_OK && writer.incomplete()) return ImageIncomplete(job);
  return writer.result();
}

}  // namespace imagejob
}  // namespace bv
