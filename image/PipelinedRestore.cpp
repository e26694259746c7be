// The restore's passes on the block pipeline: a reader takes records and
// their data from the image, workers decode them (a block that is exactly
// the known stream of zero bytes becomes zeros without decoding), and the
// writer writes the device in order, with every trace line, progress value,
// log line and cause exactly as a loop over one block at a time makes them.
// With one thread the pipeline runs that very loop.
#include <cstring>
#include <new>

#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "device/BlockPipeline.h"
#include "image/ImageJobState.h"
#include "image/ZeroBlocks.h"

namespace bv {
namespace imagejob {

namespace {

constexpr std::uint32_t kMaxBlocksPerSlot = 10;
constexpr std::size_t kTableBytes = 4096;
// A slot takes blocks while their largest possible data and output still fit.
constexpr std::size_t kInputData = 2 * kCompressionBufferSize;
constexpr std::size_t kOutputData = 2 * kBlockDataSize;

// What the reader met at one place of the image.
enum class Met : std::uint8_t {
  kBlock,         // a record and its data (maybe cut short by the file's end)
  kEnd,           // the file ends where a record would begin
  kCutRecord,     // the file ends inside a record
  kRecordError,   // the record could not be read
  kOversize,      // a record beyond the buffers
  kDataError,     // the block's data could not be read
  kAborted,       // the user's abort was seen before this block
};

struct RestoreBlock {
  Met met;
  std::uint32_t error;         // the failed read's code
  std::uint32_t recordGot;     // record bytes delivered
  std::uint32_t available;     // data bytes delivered
  ImageBlockRecord record;
  std::uint32_t dataOffset;    // in the slot's data area
  std::uint32_t outOffset;     // in the slot's output
  int code;                    // the decoder's result (worker)
};

struct RestoreTable {
  std::uint32_t count;
  RestoreBlock blocks[kMaxBlocksPerSlot];
};
static_assert(sizeof(RestoreTable) <= kTableBytes, "the table fits before the data");

std::uint32_t AlignUp(std::uint32_t n) {
  const std::uint32_t unit = static_cast<std::uint32_t>(kPipelineAlignment);
  return (n + unit - 1) / unit * unit;
}

RestoreTable& TableOf(BlockPipeline::Slot& slot) {
  return *reinterpret_cast<RestoreTable*>(slot.input);
}
std::uint8_t* DataOf(BlockPipeline::Slot& slot) { return slot.input + kTableBytes; }

struct Reader {
  ImageJob& job;
  std::uint32_t maxBlocks;

  BlockPipeline::ReadVerdict operator()(BlockPipeline::Slot& slot) {
    RestoreTable& table = *new (slot.input) RestoreTable();
    std::uint8_t* data = DataOf(slot);
    table.count = 0;
    std::uint32_t dataUsed = 0, outUsed = 0;
    for (;;) {
      RestoreBlock& b = table.blocks[table.count++];
      b = RestoreBlock{};
      if (State().abortRequested.load()) {
        b.met = Met::kAborted;
        return BlockPipeline::ReadVerdict::kLast;
      }
      std::uint8_t recordBytes[kBlockRecordSize] = {};
      std::uint32_t got = 0, error = 0;
      if (!ReadChecked(job.image, recordBytes, kBlockRecordSize, &got, &error)) {
        b.met = Met::kRecordError;
        b.error = error;
        return BlockPipeline::ReadVerdict::kLast;
      }
      b.recordGot = got;
      if (got == 0) {
        b.met = Met::kEnd;
        return BlockPipeline::ReadVerdict::kLast;
      }
      if (got < kBlockRecordSize) {
        b.met = Met::kCutRecord;
        return BlockPipeline::ReadVerdict::kLast;
      }
      b.record = ReadBlockRecord(recordBytes);
      if (!BlockRecordFits(b.record)) {
        b.met = Met::kOversize;
        return BlockPipeline::ReadVerdict::kLast;
      }
      const std::uint32_t storedSize = static_cast<std::uint32_t>(b.record.storedSize);
      b.dataOffset = dataUsed;
      b.outOffset = outUsed;
      if (storedSize && !ReadChecked(job.image, data + dataUsed, storedSize, &b.available,
                                     &error)) {
        b.met = Met::kDataError;
        b.error = error;
        return BlockPipeline::ReadVerdict::kLast;
      }
      b.met = Met::kBlock;
      dataUsed += storedSize;
      // Every block's bytes start aligned: the device is written unbuffered.
      outUsed = AlignUp(outUsed + static_cast<std::uint32_t>(b.record.uncompressedSize));
      // A block cut short by the file's end is the file's last.
      if (b.available < storedSize) return BlockPipeline::ReadVerdict::kFilled;
      if (table.count >= maxBlocks || kInputData - dataUsed < kCompressionBufferSize ||
          outUsed > kOutputData || kOutputData - outUsed < kBlockDataSize)
        return BlockPipeline::ReadVerdict::kFilled;
    }
  }
};

void Decode(BlockPipeline::Slot& slot, ZeroBlockStreams& zeros) {
  RestoreTable& table = TableOf(slot);
  std::uint8_t* data = DataOf(slot);
  for (std::uint32_t j = 0; j < table.count; ++j) {
    RestoreBlock& b = table.blocks[j];
    if (b.met != Met::kBlock) break;
    std::uint8_t* out = slot.output + b.outOffset;
    if (zeros.IsZeroBlock(b.record, data + b.dataOffset, b.available)) {
      std::memset(out, 0, static_cast<std::size_t>(b.record.uncompressedSize));
      b.code = kBzOk;
    } else {
      b.code = DecodeBlock(b.record, data + b.dataOffset, b.available, out);
    }
  }
}

}  // namespace

CloneResult PipelinedRestore(ImageJob& job, unsigned threads) {
  const bool sequential = threads <= 1;
  const std::size_t workers = sequential ? 1 : threads;
  const std::size_t slots = sequential ? 1 : 2 * workers + 2;
  BlockPipeline pipe(slots, workers, kTableBytes + kInputData, kOutputData,
                     sequential ? BlockPipeline::Mode::kSequential
                                : BlockPipeline::Mode::kThreaded);
  if (!pipe.ok()) {
    FormatCause(job, "%s", job.text->outOfMemory);
    return CLONE_FAILED;
  }
  ZeroBlockStreams zeros;
  Reader reader{job, sequential ? 1u : kMaxBlocksPerSlot};
  CloneResult result = CLONE_OK;
  std::uint32_t blockNumber = 0;
  // With threads the reader runs ahead; the writer looks at the abort too,
  // before each block, so that the job stops at its next block written.
  // (One thread looks before each read only, as a loop over the blocks
  // does before each pass.)
  auto write = [&](BlockPipeline::Slot& slot) {
    RestoreTable& table = TableOf(slot);
    for (std::uint32_t j = 0; j < table.count; ++j) {
      const RestoreBlock& b = table.blocks[j];
      if (!sequential && State().abortRequested.load()) {
        result = CLONE_ERROR_ABORTED_BY_USER;
        return false;
      }
      switch (b.met) {
        case Met::kAborted:
          result = CLONE_ERROR_ABORTED_BY_USER;
          return false;
        case Met::kRecordError:
          ReadCause(job, b.error);
          result = CLONE_FAILED;
          return false;
        case Met::kEnd:
          return false;
        default:
          break;
      }
      ++blockNumber;
      job.imageBytesRead += b.recordGot;
      if (b.met == Met::kCutRecord) {
        // The file ends inside a record: a block whose size is not even known.
        DebugLogF("Decompression Error (%i)", kBzUnexpectedEof);
        ++job.damagedBlocks;
        ReportPass(job, job.imageBytesRead);
        return false;
      }
      if (b.met == Met::kOversize) {
        FormatCause(job, job.text->oversizeRecord, blockNumber);
        result = CLONE_FAILED;
        return false;
      }
      if (b.met == Met::kDataError) {
        ReadCause(job, b.error);
        result = CLONE_FAILED;
        return false;
      }
      job.imageBytesRead += b.available;
      if (b.code != kBzOk) {
        DebugLogF("Decompression Error (%i)", b.code);
        ++job.damagedBlocks;
      }
      const std::uint32_t n = static_cast<std::uint32_t>(b.record.uncompressedSize);
      job.bytesDone += n;
      if (n) {
        std::uint32_t written = 0;
        const bool whole = ExaminedWrite(job, job.device, slot.output + b.outOffset, n, &written);
        job.bytesWritten += written;
        if (!whole) {
          ReportPass(job, job.imageBytesRead);
          WriteCause(job, written);
          result = CLONE_FAILED;
          return false;
        }
      }
      ReportPass(job, job.imageBytesRead);
    }
    return true;
  };
  const BlockPipeline::End end = pipe.Run(
      [&](BlockPipeline::Slot& slot) { return reader(slot); },
      [&](BlockPipeline::Slot& slot) { Decode(slot, zeros); }, write);
  if (end == BlockPipeline::End::kNotReady) {
    FormatCause(job, "%s", job.text->outOfMemory);
    return CLONE_FAILED;
  }
  return result;
}

}  // namespace imagejob
}  // namespace bv
