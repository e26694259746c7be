// The save's passes on the block pipeline: a reader takes the device in
// requests of up to ten blocks (with threads several requests in flight at
// once), workers compress the blocks (each block of a request on a worker
// of its own), and the writer writes them to the image in order, with every trace line, progress value and cause exactly as a
// loop over one block at a time makes them. With one thread the reader still
// runs beside the one compressor, one block per request, so that the device
// is read while the previous block is compressed.
#include <algorithm>
#include <cstring>

#include "core/CloneState.h"
#include "device/BlockPipeline.h"
#include "image/SaveSteps.h"
#include "image/ZeroBlocks.h"

namespace bv {
namespace imagejob {

namespace {

constexpr std::uint32_t kMaxBlocksPerSlot = kBlockDataSize / kImageReadSize;  // 10
// Where a block's data are once compressed.
enum class DataAt : std::uint8_t { kInput, kOutput, kUniformStream };

struct SaveBlock {
  bool aborted = false;   // the user's abort was seen before this block's read
  std::uint32_t size = 0;   // bytes asked of the device
  std::uint32_t got = 0;    // bytes it delivered
  std::uint32_t at = 0;     // where they are in the slot's input
  SystemError error;        // the read's error
  bool ok = false;          // the read succeeded
  // Filled by the worker:
  DataAt dataAt = DataAt::kInput;
  const std::uint8_t* uniformStream = nullptr;  // kUniformStream: the shared stream
  std::uint32_t dataSize = 0;
  ImageBlockRecord fields;
  std::uint8_t record[kBlockRecordSize] = {};
};

// What one slot carries beside its buffers: the blocks of one device read
// (their bytes one after the other in the input buffer).
struct SaveTable {
  std::uint32_t count = 0;
  SaveBlock blocks[kMaxBlocksPerSlot];
  // The request as planned: where it begins and its blocks' sizes.
  std::uint64_t offset = 0;
  std::uint32_t planned = 0;
  std::uint32_t sizes[kMaxBlocksPerSlot] = {};
  // With reads in flight: the request delivered less than it asked without
  // an error (the source's end). The requests planned past it are dropped;
  // the rest is read by one reader from where the source ended.
  bool shortRead = false;
};

using Pipeline = BlockPipeline<SaveTable>;
using Slot = Pipeline::Slot;
using Verdict = Pipeline::ReadVerdict;

// Where block j of a slot compresses to: ten equal parts of the output
// buffer, each the worst case of a 102,400-byte block; a slot's only block
// (the remainder, up to 1,024,000 bytes) has all of it.
constexpr std::uint32_t kOutputPart = CompressionBound(kImageReadSize);
constexpr std::uint32_t kSlotOutput =
    std::max(kMaxBlocksPerSlot * kOutputPart, CompressionBound(kBlockDataSize));
std::uint32_t OutputAt(const SaveTable& table, std::uint32_t j) {
  return table.count == 1 ? 0 : j * kOutputPart;
}
std::uint32_t OutputCapacity(const SaveTable& table) {
  return table.count == 1 ? kSlotOutput : kOutputPart;
}

// The pipeline of a save on `threads` threads: a worker each; as many slots
// as keep every worker fed while the writer waits for the oldest one (the
// blocks of a slot go to different workers, so about workers / 10 slots are
// under way at once), and one to read into and one to write from. With one
// thread a slot holds one block, and the reader runs up to seven blocks
// ahead of the one worker, as a kernel's read-ahead would, so that a slow
// read now and then does not leave it idle; each such slot uses only the
// memory of its block.
struct SaveShape {
  std::size_t slots, workers;
};
SaveShape ShapeOfSave(unsigned threads, std::size_t readDepth) {
  // Every thread of the 32-bit build reserves 16 MiB of stack.
  const std::size_t workerLimit = sizeof(void*) == 4 ? 22 : 94;
  const std::size_t workers = std::min<std::size_t>(std::max(threads, 1u), workerLimit);
  const std::size_t underWay = (workers + kMaxBlocksPerSlot - 1) / kMaxBlocksPerSlot;
  // Each read in flight past the first holds a slot of its own.
  const std::size_t reading = readDepth > 1 ? readDepth - 1 : 0;
  return SaveShape{2 * underWay + 2 + (workers > 1 ? 2 : 4) + reading, workers};
}

void Record(SaveBlock& b, std::uint32_t at, std::uint32_t size, const Transfer& read) {
  b = SaveBlock{};
  b.at = at;
  b.size = size;
  b.ok = read.ok();
  b.got = static_cast<std::uint32_t>(read.done);
  b.error = read.error;
}

// The reader: one request of the device per slot. Alone, it plans and reads
// each request in turn; with reads in flight it plans them in turn (each as
// if the one before delivered in full) and the pipeline's fetchers read them.
class SaveReader {
 public:
  SaveReader(ImageJob& job, std::uint32_t maxBlocks) : job_(job), maxBlocks_(maxBlocks) {}

  Verdict operator()(Slot& slot) {
    SaveTable& table = slot.payload();
    if (!PlanNext(table)) return Verdict::kLast;
    const Verdict verdict = Fetch(slot, false);
    done_ = table.offset + Delivered(table);
    return verdict;
  }

  // The next request planned; the end (a request of nothing) is the last.
  Verdict PlanAhead(Slot& slot) {
    SaveTable& table = slot.payload();
    if (!PlanNext(table)) return Verdict::kLast;
    std::uint32_t sum = 0;
    for (std::uint32_t j = 0; j < table.planned; ++j) sum += table.sizes[j];
    done_ += sum;
    return sum == 0 ? Verdict::kLast : Verdict::kFilled;
  }

  // The planned request read into the slot.
  Verdict Fetch(Slot& slot, bool inFlight) {
    SaveTable& table = slot.payload();
    if (table.count == 1 && table.blocks[0].aborted) return Verdict::kLast;
    Verdict verdict = Verdict::kFilled;
    if (table.planned == 1)
      verdict = ReadOnly(table, slot.input, table.sizes[0]);
    else if (!ReadWhole(table, slot.input, table.sizes, table.planned))
      verdict = ReadOneByOne(table, slot.input, table.sizes, table.planned);
    if (inFlight && verdict == Verdict::kFilled) {
      const SaveBlock& last = table.blocks[table.count - 1];
      if (last.got < last.size) {
        table.shortRead = true;
        return Verdict::kLast;
      }
    }
    return verdict;
  }

  // Where the next request begins (after a short read: where it ended).
  void RestartAt(std::uint64_t offset) { done_ = offset; }

 private:
  // The abort, or the request at done_ planned into the table. The abort
  // is looked at before each read, as a loop over the blocks does before
  // each pass; the blocks read before it are still written.
  bool PlanNext(SaveTable& table) {
    if (State().abortRequested.load()) {
      table.blocks[0] = SaveBlock{};
      table.blocks[0].aborted = true;
      table.count = 1;
      return false;
    }
    table.offset = done_;
    table.planned = Plan(table.sizes);
    return true;
  }

  static std::uint64_t Delivered(const SaveTable& table) {
    std::uint64_t sum = 0;
    for (std::uint32_t j = 0; j < table.count; ++j) sum += table.blocks[j].got;
    return sum;
  }

  // The blocks of the next request: whole 102,400-byte ones while at least
  // 1,024,000 bytes remain, or the one remainder block.
  std::uint32_t Plan(std::uint32_t* sizes) const {
    const std::uint64_t total = static_cast<std::uint64_t>(job_.totalBytes);
    std::uint32_t count = 0, sum = 0;
    do {
      sizes[count] = ReadSizeAt(done_ + sum, total);
      sum += sizes[count++];
    } while (count < maxBlocks_ && sizes[count - 1] == kImageReadSize &&
             ReadSizeAt(done_ + sum, total) == kImageReadSize);
    return count;
  }

  // A request of one block: what it met is that block's.
  Verdict ReadOnly(SaveTable& table, std::uint8_t* data, std::uint32_t size) {
    const Transfer read = job_.device.ReadAt(table.offset, data, size);
    Record(table.blocks[0], 0, size, read);
    table.count = 1;
    return !read.ok() || read.done == 0 ? Verdict::kLast : Verdict::kFilled;
  }

  // All blocks of the request in one read; false when it was not all there.
  bool ReadWhole(SaveTable& table, std::uint8_t* data, const std::uint32_t* sizes,
                 std::uint32_t count) {
    std::uint32_t sum = 0;
    for (std::uint32_t j = 0; j < count; ++j) sum += sizes[j];
    const Transfer read = job_.device.ReadAt(table.offset, data, sum);
    if (!read.ok() || read.done != sum) return false;
    std::uint32_t at = 0;
    for (std::uint32_t j = 0; j < count; ++j) {
      Transfer whole;
      whole.done = sizes[j];
      Record(table.blocks[j], at, sizes[j], whole);
      at += sizes[j];
    }
    table.count = count;
    return true;
  }

  // The request met the device's end or an error somewhere inside: read it
  // again block by block from its start, so that the blocks before the place, the place
  // itself and its error are exactly those a block-by-block save meets.
  Verdict ReadOneByOne(SaveTable& table, std::uint8_t* data, const std::uint32_t* sizes,
                       std::uint32_t count) {
    std::uint32_t at = 0;
    std::uint64_t offset = table.offset;
    for (std::uint32_t j = 0; j < count; ++j) {
      const Transfer read = job_.device.ReadAt(offset, data + at, sizes[j]);
      Record(table.blocks[j], at, sizes[j], read);
      offset += read.done;
      at += static_cast<std::uint32_t>(read.done);
      if (read.ok() && read.done == sizes[j]) continue;
      table.count = j + 1;
      // A short block is a block; the next request starts after it.
      return !read.ok() || read.done == 0 ? Verdict::kLast : Verdict::kFilled;
    }
    table.count = count;
    return Verdict::kFilled;
  }

  ImageJob& job_;
  const std::uint32_t maxBlocks_;
  // Where the next request begins: the device bytes delivered so far, or
  // with reads in flight those planned.
  std::uint64_t done_ = 0;
};

// The work of one part of a slot: block j compressed into its part of the
// output, a block of one byte value taken from the shared streams.
void Compress(const Codec& codec, Slot& slot, std::uint32_t j, UniformBlockStreams& uniform) {
  SaveTable& table = slot.payload();
  SaveBlock& b = table.blocks[j];
  if (b.aborted || !b.ok || b.got == 0) return;
  const std::uint8_t* data = slot.input + b.at;
  const EncodedBlock* shared = uniform.For(data, b.got);
  EncodedBlock encoded;
  if (shared) {
    encoded = *shared;
    b.dataAt = DataAt::kUniformStream;
    b.uniformStream = shared->data;
  } else {
    encoded = EncodeBlock(codec, data, b.got, slot.output + OutputAt(table, j),
                          OutputCapacity(table));
    b.dataAt = encoded.data == data ? DataAt::kInput : DataAt::kOutput;
  }
  b.dataSize = encoded.dataSize;
  b.fields = encoded.fields;
  std::memcpy(b.record, encoded.record, kBlockRecordSize);
}

// The writer: the slot's blocks into the image file, in order, each pass
// with its trace and progress.
class SaveWriter {
 public:
  SaveWriter(ImageJob& job, bool seesAbort) : job_(job), seesAbort_(seesAbort) {}

  bool operator()(Slot& slot) {
    const SaveTable& table = slot.payload();
    for (std::uint32_t j = 0; j < table.count; ++j)
      if (!WriteOne(table.blocks[j], BlockData(table, slot, j))) return false;
    if (table.shortRead) {
      sourceEnded_ = true;
      endedAt_ = table.offset;
      for (std::uint32_t j = 0; j < table.count; ++j) endedAt_ += table.blocks[j].got;
    }
    return true;
  }

  CloneResult result() const { return result_; }
  // The last slot written was a short read in flight: the rest of the
  // source is still to be read, from the bytes done on.
  bool sourceEnded() const { return sourceEnded_; }
  std::uint64_t endedAt() const { return endedAt_; }

 private:
  // Where the worker left block j's data.
  static const std::uint8_t* BlockData(const SaveTable& table, Slot& slot,
                                       std::uint32_t j) {
    const SaveBlock& b = table.blocks[j];
    if (b.dataAt == DataAt::kUniformStream) return b.uniformStream;
    if (b.dataAt == DataAt::kInput) return slot.input + b.at;
    return slot.output + OutputAt(table, j);
  }

  bool Stop(CloneResult result) {
    result_ = result;
    return false;
  }

  // With threads the reader runs ahead by many blocks; the writer looks at
  // the abort too, before each block, so that the job stops at its next
  // block written. (One thread looks before each read only, as a loop over
  // the blocks does before each pass: its reader is a few blocks ahead.)
  bool WriteOne(const SaveBlock& b, const std::uint8_t* data) {
    if (b.aborted || (seesAbort_ && State().abortRequested.load()))
      return Stop(CLONE_ERROR_ABORTED_BY_USER);
    NextReadSize(job_);  // the pass's trace
    if (b.ok && b.got == 0) return Stop(SourceEnded(job_));
    job_.readError = b.error.code;
    if (!b.ok) {
      // A failing read is never repeated: the save ends with what it has
      // read so far, which is no image of the device.
      ReportPass(job_, job_.bytesDone);
      SaveReadCause(job_, b.error);
      return Stop(CLONE_FAILED);
    }
    job_.bytesDone += b.got;
    EncodedBlock encoded;
    std::memcpy(encoded.record, b.record, kBlockRecordSize);
    encoded.fields = b.fields;
    encoded.dataSize = b.dataSize;
    encoded.data = data;
    if (!WriteBlock(job_, encoded)) {
      ReportPass(job_, job_.bytesDone);
      return Stop(CLONE_FAILED);
    }
    job_.bytesWritten += b.got;
    ReportPass(job_, job_.bytesDone);
    return true;
  }

  ImageJob& job_;
  const bool seesAbort_;
  CloneResult result_ = CLONE_OK;
  bool sourceEnded_ = false;
  std::uint64_t endedAt_ = 0;  // where the short read ended
};

}  // namespace

CloneResult PipelinedSave(ImageJob& job, unsigned threads) {
  // One thread reads ahead without reads in flight: its compressor, not
  // the device, is what it waits for.
  const std::size_t readDepth =
      threads <= 1 ? 1 : (job.readDepth ? job.readDepth : kDefaultReadDepth);
  const SaveShape shape = ShapeOfSave(threads, readDepth);
  Pipeline pipe(shape.slots, shape.workers, kBlockDataSize, kSlotOutput);
  if (!pipe.ok()) {
    FormatCause(job, "%s", job.text->outOfMemory);
    return CLONE_FAILED;
  }
  UniformBlockStreams uniform(*job.codec);
  const bool oneWorker = shape.workers == 1;
  SaveReader reader(job, oneWorker ? 1u : kMaxBlocksPerSlot);
  SaveWriter writer(job, !oneWorker);
  auto parts = [](const Slot& slot) { return static_cast<std::size_t>(slot.payload().count); };
  auto work = [&](Slot& slot, std::size_t part) {
    Compress(*job.codec, slot, static_cast<std::uint32_t>(part), uniform);
  };
  auto write = [&](Slot& slot) { return writer(slot); };
  Pipeline::End end = Pipeline::End::kNotReady;
  if (readDepth > 1) {
    end = pipe.Run([&](Slot& slot) { return reader.PlanAhead(slot); },
                   [&](Slot& slot) { return reader.Fetch(slot, true); }, readDepth, parts,
                   work, write);
    if (end == Pipeline::End::kAllWritten && writer.sourceEnded()) {
      // The source ended before the requests planned: from there on one
      // reader reads each request from where the one before it ended.
      reader.RestartAt(writer.endedAt());
      end = pipe.Run([&](Slot& slot) { return reader(slot); }, parts, work, write);
    }
  } else {
    end = pipe.Run([&](Slot& slot) { return reader(slot); }, parts, work, write);
  }
  if (end == Pipeline::End::kNotReady) {
    FormatCause(job, "%s", job.text->outOfMemory);
    return CLONE_FAILED;
  }
  return writer.result();
}

}  // namespace imagejob
}  // namespace bv
