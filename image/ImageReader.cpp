#include "image/ImageReader.h"

#include <algorithm>
#include <cstring>

#include "core/CloneState.h"
#include "device/BlockPipeline.h"
#include "image/WholeReads.h"
#include "image/ZeroBlocks.h"

namespace bv {

namespace {

constexpr std::uint32_t kMaxBlocksPerSlot = 10;
// A slot takes blocks while their largest possible data and output still fit.
constexpr std::size_t kInputData = 2 * kCompressionBufferSize;
constexpr std::size_t kOutputData = 2 * kBlockDataSize;

struct SlotBlock {
  ImageBlock block;
  std::uint32_t dataOffset = 0;  // in the slot's input
  std::uint32_t outOffset = 0;   // in the slot's output
};

// What one slot carries beside its buffers: the blocks of one read request.
struct Table {
  std::uint32_t count = 0;
  SlotBlock blocks[kMaxBlocksPerSlot];
};

using Pipeline = BlockPipeline<Table>;
using Slot = Pipeline::Slot;
using Verdict = Pipeline::ReadVerdict;

std::uint32_t AlignUp(std::uint32_t n) {
  const std::uint32_t unit = static_cast<std::uint32_t>(kPipelineAlignment);
  return (n + unit - 1) / unit * unit;
}

// The reader: records and their data, in file order, as many blocks per
// slot as its buffers hold.
class Reader {
 public:
  Reader(ImageFile& image, std::uint64_t offset, std::uint32_t maxBlocks)
      : image_(image), offset_(offset), maxBlocks_(maxBlocks) {}

  Verdict operator()(Slot& slot) {
    Table& table = slot.payload();
    std::uint32_t dataUsed = 0, outUsed = 0;
    for (;;) {
      SlotBlock& s = table.blocks[table.count++];
      ImageBlock& b = s.block;
      b.fileOffset = offset_;
      if (State().abortRequested.load()) {
        b.met = ImageMet::kAborted;
        return Verdict::kLast;
      }
      if (!ReadRecord(b)) return Verdict::kLast;
      s.dataOffset = dataUsed;
      s.outOffset = outUsed;
      if (!ReadData(b, slot.input + dataUsed)) return Verdict::kLast;
      dataUsed += static_cast<std::uint32_t>(b.record.storedSize);
      // Every block's bytes start aligned: a device is written unbuffered.
      outUsed = AlignUp(outUsed + static_cast<std::uint32_t>(b.record.uncompressedSize));
      // A block cut short by the file's end is the file's last.
      if (b.available < static_cast<std::uint32_t>(b.record.storedSize)) return Verdict::kFilled;
      if (table.count >= maxBlocks_ || kInputData - dataUsed < kCompressionBufferSize ||
          outUsed > kOutputData || kOutputData - outUsed < kBlockDataSize)
        return Verdict::kFilled;
    }
  }

 private:
  // The block's record, checked; false (b.met says what was met) where no
  // block follows.
  bool ReadRecord(ImageBlock& b) {
    std::uint8_t recordBytes[kBlockRecordSize] = {};
    const Transfer read = ReadFully(image_, recordBytes, kBlockRecordSize);
    const std::uint32_t got = static_cast<std::uint32_t>(read.done);
    if (!read.ok()) {
      b.met = ImageMet::kRecordError;
      b.error = read.error;
      return false;
    }
    b.recordGot = got;
    offset_ += got;
    if (got == 0) {
      b.met = ImageMet::kEnd;
      return false;
    }
    if (got < kBlockRecordSize) {
      b.met = IsStoppedSaveMark(recordBytes, got) ? ImageMet::kStoppedSave : ImageMet::kCutRecord;
      return false;
    }
    b.record = ReadBlockRecord(recordBytes);
    // Only the low 32 bits of the two sizes are significant; whatever a
    // file holds in the high halves must never size a copy or a fill.
    b.record.uncompressedSize &= 0xFFFFFFFFu;
    b.record.storedSize &= 0xFFFFFFFFu;
    if (!BlockRecordFits(b.record)) {
      b.met = ImageMet::kOversize;
      return false;
    }
    // A record of 0 device bytes stands for nothing a device could hold;
    // no writer makes one, and a body of zeros would be millions of them.
    if (b.record.uncompressedSize == 0) {
      b.met = ImageMet::kEmptyRecord;
      return false;
    }
    return true;
  }

  // The block's stored data into `data`; false when the read failed.
  bool ReadData(ImageBlock& b, std::uint8_t* data) {
    const std::uint32_t storedSize = static_cast<std::uint32_t>(b.record.storedSize);
    if (storedSize) {
      const Transfer read = ReadFully(image_, data, storedSize);
      b.available = static_cast<std::uint32_t>(read.done);
      if (!read.ok()) {
        b.met = ImageMet::kDataError;
        b.error = read.error;
        return false;
      }
    }
    offset_ += b.available;
    b.met = ImageMet::kBlock;
    return true;
  }

  ImageFile& image_;
  std::uint64_t offset_;
  const std::uint32_t maxBlocks_;
};

// The worker: each block of the slot decoded into its place in the output.
void Decode(const Codec& codec, Slot& slot, ZeroBlockStreams& zeros) {
  Table& table = slot.payload();
  for (std::uint32_t j = 0; j < table.count; ++j) {
    SlotBlock& s = table.blocks[j];
    ImageBlock& b = s.block;
    if (b.met != ImageMet::kBlock) break;
    const std::uint8_t* stored = slot.input + s.dataOffset;
    std::uint8_t* out = slot.output + s.outOffset;
    b.bytes = out;
    if (zeros.IsZeroBlock(b.record, stored, b.available)) {
      std::memset(out, 0, static_cast<std::size_t>(b.record.uncompressedSize));
      b.code = kBzOk;
    } else {
      b.code = DecodeBlock(codec, b.record, stored, b.available, out);
    }
  }
}

}  // namespace

bool ReadImageBlocks(const Codec& codec, ImageFile& image, std::uint64_t offset, unsigned threads,
                     const std::function<bool(const ImageBlock&)>& sink) {
  return ReadImageBatches(codec, image, offset, threads,
                          [&](const ImageBlock* blocks, std::size_t count) {
                            for (std::size_t j = 0; j < count; ++j)
                              if (!sink(blocks[j])) return false;
                            return true;
                          });
}

bool ReadImageBatches(const Codec& codec, ImageFile& image, std::uint64_t offset, unsigned threads,
                      const std::function<bool(const ImageBlock* blocks, std::size_t count)>& sink) {
  return ReadImageBatches(
      codec, image, offset, threads, 0,
      [&](const ImageBlock* blocks, std::size_t count, BatchKeeper&) {
        return sink(blocks, count);
      },
      nullptr);
}

namespace {

// Tickets are the slots themselves.
class SlotKeeper final : public BatchKeeper {
 public:
  explicit SlotKeeper(Pipeline& pipe) : pipe_(pipe) {}
  void Current(Slot* slot) { current_ = slot; }
  std::uintptr_t Keep() override {
    if (!current_ || !pipe_.Hold(*current_)) return kNotKept;
    return reinterpret_cast<std::uintptr_t>(current_);
  }
  void Release(std::uintptr_t ticket) override {
    if (ticket != kNotKept) pipe_.Release(*reinterpret_cast<Slot*>(ticket));
  }

 private:
  Pipeline& pipe_;
  Slot* current_ = nullptr;
};

}  // namespace

bool ReadImageBatches(
    const Codec& codec, ImageFile& image, std::uint64_t offset, unsigned threads,
    std::size_t kept,
    const std::function<bool(const ImageBlock* blocks, std::size_t count, BatchKeeper& keeper)>&
        sink,
    const std::function<void()>& finish) {
  const PipelineEngine::Shape shape = PipelineEngine::ShapeForThreads(threads);
  // Kept slots are out of the reader's reach: it still needs two more.
  const std::size_t slots =
      shape.mode == Pipeline::Mode::kSequential ? 1 : std::max(shape.slots, kept + 2);
  Pipeline pipe(slots, shape.workers, kInputData, kOutputData, shape.mode);
  if (!pipe.ok()) return false;
  ZeroBlockStreams zeros(codec);
  Reader reader(image, offset, threads <= 1 ? 1u : kMaxBlocksPerSlot);
  SlotKeeper keeper(pipe);
  auto write = [&](Slot& slot) {
    const Table& table = slot.payload();
    ImageBlock blocks[kMaxBlocksPerSlot];
    for (std::uint32_t j = 0; j < table.count; ++j) blocks[j] = table.blocks[j].block;
    keeper.Current(&slot);
    const bool goOn = sink(blocks, table.count, keeper);
    keeper.Current(nullptr);
    return goOn;
  };
  const bool ran = pipe.Run([&](Slot& slot) { return reader(slot); },
                            [&](Slot& slot) { Decode(codec, slot, zeros); },
                            write) != Pipeline::End::kNotReady;
  if (finish) finish();
  return ran;
}

}  // namespace bv
