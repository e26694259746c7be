#include "image/ImageReader.h"

#include <cstring>
#include <new>

#include "core/CloneState.h"
#include "device/BlockPipeline.h"
#include "device/DeviceAccess.h"
#include "image/ZeroBlocks.h"

namespace bv {

namespace {

constexpr std::uint32_t kMaxBlocksPerSlot = 10;
constexpr std::size_t kTableBytes = 4096;
// A slot takes blocks while their largest possible data and output still fit.
constexpr std::size_t kInputData = 2 * kCompressionBufferSize;
constexpr std::size_t kOutputData = 2 * kBlockDataSize;

struct SlotBlock {
  ImageBlock block;
  std::uint32_t dataOffset = 0;  // in the slot's data area
  std::uint32_t outOffset = 0;   // in the slot's output
};

struct Table {
  std::uint32_t count = 0;
  SlotBlock blocks[kMaxBlocksPerSlot];
};
static_assert(sizeof(Table) <= kTableBytes, "the table fits before the data");

std::uint32_t AlignUp(std::uint32_t n) {
  const std::uint32_t unit = static_cast<std::uint32_t>(kPipelineAlignment);
  return (n + unit - 1) / unit * unit;
}

Table& TableOf(UntypedBlockPipeline::Slot& slot) { return *reinterpret_cast<Table*>(slot.input); }
std::uint8_t* DataOf(UntypedBlockPipeline::Slot& slot) { return slot.input + kTableBytes; }

struct Reader {
  Handle image;
  std::uint64_t offset;
  std::uint32_t maxBlocks;

  UntypedBlockPipeline::ReadVerdict operator()(UntypedBlockPipeline::Slot& slot) {
    Table& table = *new (slot.input) Table();
    std::uint8_t* data = DataOf(slot);
    std::uint32_t dataUsed = 0, outUsed = 0;
    for (;;) {
      SlotBlock& s = table.blocks[table.count++];
      ImageBlock& b = s.block;
      b.fileOffset = offset;
      if (State().abortRequested.load()) {
        b.met = ImageMet::kAborted;
        return UntypedBlockPipeline::ReadVerdict::kLast;
      }
      std::uint8_t recordBytes[kBlockRecordSize] = {};
      std::uint32_t got = 0, error = 0;
      if (!ReadFully(image, recordBytes, kBlockRecordSize, &got, &error)) {
        b.met = ImageMet::kRecordError;
        b.error = error;
        return UntypedBlockPipeline::ReadVerdict::kLast;
      }
      b.recordGot = got;
      offset += got;
      if (got == 0) {
        b.met = ImageMet::kEnd;
        return UntypedBlockPipeline::ReadVerdict::kLast;
      }
      if (got < kBlockRecordSize) {
        b.met = IsStoppedSaveMark(recordBytes, got) ? ImageMet::kStoppedSave
                                                    : ImageMet::kCutRecord;
        return UntypedBlockPipeline::ReadVerdict::kLast;
      }
      b.record = ReadBlockRecord(recordBytes);
      // Only the low 32 bits of the two sizes are significant; whatever a
      // file holds in the high halves must never size a copy or a fill.
      b.record.uncompressedSize &= 0xFFFFFFFFu;
      b.record.storedSize &= 0xFFFFFFFFu;
      if (!BlockRecordFits(b.record)) {
        b.met = ImageMet::kOversize;
        return UntypedBlockPipeline::ReadVerdict::kLast;
      }
      // A record of 0 device bytes stands for nothing a device could hold;
      // no writer makes one, and a body of zeros would be millions of them.
      if (b.record.uncompressedSize == 0) {
        b.met = ImageMet::kEmptyRecord;
        return UntypedBlockPipeline::ReadVerdict::kLast;
      }
      const std::uint32_t storedSize = static_cast<std::uint32_t>(b.record.storedSize);
      s.dataOffset = dataUsed;
      s.outOffset = outUsed;
      if (storedSize && !ReadFully(image, data + dataUsed, storedSize, &b.available, &error)) {
        b.met = ImageMet::kDataError;
        b.error = error;
        return UntypedBlockPipeline::ReadVerdict::kLast;
      }
      offset += b.available;
      b.met = ImageMet::kBlock;
      dataUsed += storedSize;
      // Every block's bytes start aligned: a device is written unbuffered.
      outUsed = AlignUp(outUsed + static_cast<std::uint32_t>(b.record.uncompressedSize));
      // A block cut short by the file's end is the file's last.
      if (b.available < storedSize) return UntypedBlockPipeline::ReadVerdict::kFilled;
      if (table.count >= maxBlocks || kInputData - dataUsed < kCompressionBufferSize ||
          outUsed > kOutputData || kOutputData - outUsed < kBlockDataSize)
        return UntypedBlockPipeline::ReadVerdict::kFilled;
    }
  }
};

void Decode(UntypedBlockPipeline::Slot& slot, ZeroBlockStreams& zeros) {
  Table& table = TableOf(slot);
  std::uint8_t* data = DataOf(slot);
  for (std::uint32_t j = 0; j < table.count; ++j) {
    SlotBlock& s = table.blocks[j];
    ImageBlock& b = s.block;
    if (b.met != ImageMet::kBlock) break;
    std::uint8_t* out = slot.output + s.outOffset;
    b.bytes = out;
    if (zeros.IsZeroBlock(b.record, data + s.dataOffset, b.available)) {
      std::memset(out, 0, static_cast<std::size_t>(b.record.uncompressedSize));
      b.code = kBzOk;
    } else {
      b.code = DecodeBlock(b.record, data + s.dataOffset, b.available, out);
    }
  }
}

}  // namespace

bool ReadImageBlocks(Handle image, std::uint64_t offset, unsigned threads,
                     const std::function<bool(const ImageBlock&)>& sink) {
  return ReadImageBatches(image, offset, threads,
                          [&](const ImageBlock* blocks, std::size_t count) {
                            for (std::size_t j = 0; j < count; ++j)
                              if (!sink(blocks[j])) return false;
                            return true;
                          });
}

bool ReadImageBatches(Handle image, std::uint64_t offset, unsigned threads,
                      const std::function<bool(const ImageBlock* blocks, std::size_t count)>& sink) {
  const bool sequential = threads <= 1;
  UntypedBlockPipeline pipe = UntypedBlockPipeline::ForThreads(threads, kTableBytes + kInputData, kOutputData);
  if (!pipe.ok()) return false;
  ZeroBlockStreams zeros;
  Reader reader{image, offset, sequential ? 1u : kMaxBlocksPerSlot};
  auto write = [&](UntypedBlockPipeline::Slot& slot) {
    Table& table = TableOf(slot);
    ImageBlock blocks[kMaxBlocksPerSlot];
    for (std::uint32_t j = 0; j < table.count; ++j) blocks[j] = table.blocks[j].block;
    return sink(blocks, table.count);
  };
  return pipe.Run([&](UntypedBlockPipeline::Slot& slot) { return reader(slot); },
                  [&](UntypedBlockPipeline::Slot& slot) { Decode(slot, zeros); },
                  write) != UntypedBlockPipeline::End::kNotReady;
}

}  // namespace bv
