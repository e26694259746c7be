// The save's passes on the block pipeline: a reader takes the device in
// requests of up to ten blocks, workers compress the blocks, and the writer
// writes them to the image in order, with every trace line, progress value
// and cause exactly as a loop over one block at a time makes them. With one
// thread the pipeline runs that very loop: read, compress, write, block
// after block.
#include <cstring>
#include <new>

#include "core/CloneState.h"
#include "device/BlockPipeline.h"
#include "image/ImageJobState.h"
#include "image/ZeroBlocks.h"

namespace bv {
namespace imagejob {

namespace {

constexpr std::uint32_t kMaxBlocksPerSlot = kBlockDataSize / kImageReadSize;  // 10
// The slot's input starts with its table of blocks; the device bytes follow
// at an offset that keeps them aligned for unbuffered reads.
constexpr std::size_t kTableBytes = 4096;
// Where a block's data are once compressed.
enum class DataAt : std::uint8_t { kInput, kOutput, kZeroStream };

struct SaveBlock {
  bool aborted;         // the user's abort was seen before this block's read
  std::uint32_t size;   // bytes asked of the device
  std::uint32_t got;    // bytes it delivered
  std::uint32_t error;  // the read's error code (0 after a successful read)
  bool ok;              // the read succeeded
  // Filled by the worker:
  DataAt dataAt;
  std::uint32_t dataOffset;
  const std::uint8_t* zeroStream;  // kZeroStream: the shared stream
  std::uint32_t dataSize;
  ImageBlockRecord fields;
  std::uint8_t record[kBlockRecordSize];
};

struct SaveTable {
  std::uint32_t count;
  SaveBlock blocks[kMaxBlocksPerSlot];
};
static_assert(sizeof(SaveTable) <= kTableBytes, "the table fits before the data");

SaveTable& TableOf(UntypedBlockPipeline::Slot& slot) {
  return *reinterpret_cast<SaveTable*>(slot.input);
}
std::uint8_t* DataOf(UntypedBlockPipeline::Slot& slot) { return slot.input + kTableBytes; }

// Where block j of a full slot compresses to: ten equal parts of the output
// buffer, each beyond the worst case of a 102,400-byte block; a slot's only
// block has all of it.
std::uint32_t OutputPart(const SaveTable& table) {
  return table.count == 1 ? kCompressionBufferSize : kCompressionBufferSize / kMaxBlocksPerSlot;
}
static_assert(kCompressionBufferSize / kMaxBlocksPerSlot >= CompressionBound(kImageReadSize),
              "a block's part of the output holds its worst case");
static_assert(kCompressionBufferSize >= CompressionBound(kBlockDataSize),
              "a slot's only block fits its worst case");

struct Reader {
  ImageJob& job;
  std::uint32_t maxBlocks;
  std::uint64_t done = 0;  // device bytes delivered so far
  bool ended = false;

  void Record(SaveBlock& b, std::uint32_t size, bool ok, std::uint32_t got, std::uint32_t error) {
    b = SaveBlock{};
    b.size = size;
    b.ok = ok;
    b.got = got;
    b.error = error;
  }

  UntypedBlockPipeline::ReadVerdict operator()(UntypedBlockPipeline::Slot& slot) {
    SaveTable& table = *new (slot.input) SaveTable();
    std::uint8_t* data = DataOf(slot);
    // The abort is looked at before each read, as a loop over the blocks
    // does before each pass; the blocks read before it are still written.
    if (State().abortRequested.load()) {
      table.blocks[0] = SaveBlock{};
      table.blocks[0].aborted = true;
      table.count = 1;
      return UntypedBlockPipeline::ReadVerdict::kLast;
    }
    const std::uint64_t total = static_cast<std::uint64_t>(job.totalBytes);
    // The blocks of this request: whole 102,400-byte ones while at least
    // 1,024,000 bytes remain, or the one remainder block.
    std::uint32_t sizes[kMaxBlocksPerSlot];
    std::uint32_t count = 0, sum = 0;
    do {
      sizes[count] = ReadSizeAt(done + sum, total);
      sum += sizes[count++];
    } while (count < maxBlocks && sizes[count - 1] == kImageReadSize &&
             ReadSizeAt(done + sum, total) == kImageReadSize);
    const std::uint64_t start = done;
    std::uint32_t got = 0, error = 0;
    const bool ok = ReadChecked(job.device, data, sum, &got, &error);
    if (count == 1 || (ok && got == sum)) {
      if (count == 1) {
        Record(table.blocks[0], sum, ok, got, error);
        table.count = 1;
        done += got;
        const bool last = !ok || got == 0;
        return last ? UntypedBlockPipeline::ReadVerdict::kLast : UntypedBlockPipeline::ReadVerdict::kFilled;
      }
      for (std::uint32_t j = 0; j < count; ++j) Record(table.blocks[j], sizes[j], true, sizes[j], 0);
      table.count = count;
      done += sum;
      return UntypedBlockPipeline::ReadVerdict::kFilled;
    }
    // The request met the device's end or an error somewhere inside: read
    // it again block by block, so that the blocks before the place, the
    // place itself and its error are exactly those a block-by-block save
    // meets.
    std::uint32_t j = 0, at = 0;
    if (!Os().SetFilePointerEx(job.device, static_cast<std::int64_t>(start), nullptr,
                               kFileBegin)) {
      Record(table.blocks[0], sizes[0], false, 0, Os().GetLastError());
      table.count = 1;
      return UntypedBlockPipeline::ReadVerdict::kLast;
    }
    for (; j < count; ++j) {
      std::uint32_t g = 0, e = 0;
      const bool okj = ReadChecked(job.device, data + at, sizes[j], &g, &e);
      Record(table.blocks[j], sizes[j], okj, g, e);
      done += g;
      at += g;
      if (okj && g == sizes[j]) continue;
      table.count = j + 1;
      // A short block is a block; the next request starts after it.
      return (!okj || g == 0) ? UntypedBlockPipeline::ReadVerdict::kLast
                              : UntypedBlockPipeline::ReadVerdict::kFilled;
    }
    table.count = count;
    return UntypedBlockPipeline::ReadVerdict::kFilled;
  }
};

void Compress(UntypedBlockPipeline::Slot& slot, ZeroBlockStreams& zeros) {
  SaveTable& table = TableOf(slot);
  std::uint8_t* data = DataOf(slot);
  const std::uint32_t part = OutputPart(table);
  std::uint32_t at = 0;
  for (std::uint32_t j = 0; j < table.count; ++j) {
    SaveBlock& b = table.blocks[j];
    if (b.aborted || !b.ok || b.got == 0) break;
    EncodedBlock encoded;
    if (AllZero(data + at, b.got)) {
      encoded = zeros.For(b.got);
      b.dataAt = DataAt::kZeroStream;
      b.zeroStream = encoded.data;
    } else {
      encoded = EncodeBlock(data + at, b.got, slot.output + j * part, part);
      b.dataAt = encoded.data == data + at ? DataAt::kInput : DataAt::kOutput;
      b.dataOffset = b.dataAt == DataAt::kInput ? at : j * part;
    }
    b.dataSize = encoded.dataSize;
    b.fields = encoded.fields;
    std::memcpy(b.record, encoded.record, kBlockRecordSize);
    at += b.got;
  }
}

}  // namespace

CloneResult PipelinedSave(ImageJob& job, unsigned threads) {
  const bool sequential = threads <= 1;
  UntypedBlockPipeline pipe =
      UntypedBlockPipeline::ForThreads(threads, kTableBytes + kBlockDataSize, kCompressionBufferSize);
  if (!pipe.ok()) {
    FormatCause(job, "%s", job.text->outOfMemory);
    return CLONE_FAILED;
  }
  ZeroBlockStreams zeros;
  Reader reader{job, sequential ? 1u : kMaxBlocksPerSlot};
  CloneResult result = CLONE_OK;
  // With threads the reader runs ahead; the writer looks at the abort too,
  // before each block, so that the job stops at its next block written.
  // (One thread looks before each read only, as a loop over the blocks
  // does before each pass.)
  auto write = [&](UntypedBlockPipeline::Slot& slot) {
    SaveTable& table = TableOf(slot);
    std::uint8_t* data = DataOf(slot);
    const std::uint32_t part = OutputPart(table);
    for (std::uint32_t j = 0; j < table.count; ++j) {
      const SaveBlock& b = table.blocks[j];
      if (b.aborted || (!sequential && State().abortRequested.load())) {
        result = CLONE_ERROR_ABORTED_BY_USER;
        return false;
      }
      NextReadSize(job);  // the pass's trace
      if (b.ok && b.got == 0) {
        result = SourceEnded(job);
        return false;
      }
      job.readError = b.error;
      if (!b.ok) {
        // A failing read is never repeated: the save ends with what it has
        // read so far, which is no image of the device.
        ReportPass(job, job.bytesDone);
        ReadCause(job, b.error);
        result = CLONE_FAILED;
        return false;
      }
      job.bytesDone += b.got;
      EncodedBlock encoded;
      std::memcpy(encoded.record, b.record, kBlockRecordSize);
      encoded.fields = b.fields;
      encoded.dataSize = b.dataSize;
      encoded.data = b.dataAt == DataAt::kZeroStream ? b.zeroStream
                     : b.dataAt == DataAt::kInput    ? data + b.dataOffset
                                                     : slot.output + j * part;
      if (!WriteBlock(job, encoded)) {
        ReportPass(job, job.bytesDone);
        result = CLONE_FAILED;
        return false;
      }
      job.bytesWritten += b.got;
      ReportPass(job, job.bytesDone);
    }
    return true;
  };
  const UntypedBlockPipeline::End end = pipe.Run(
      [&](UntypedBlockPipeline::Slot& slot) { return reader(slot); },
      [&](UntypedBlockPipeline::Slot& slot) { Compress(slot, zeros); }, write);
  if (end == UntypedBlockPipeline::End::kNotReady) {
    FormatCause(job, "%s", job.text->outOfMemory);
    return CLONE_FAILED;
  }
  return result;
}

}  // namespace imagejob
}  // namespace bv
