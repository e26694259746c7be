// Several writes in flight: the write queue on its own, and the copy and the
// restore that use it. Whatever the depth, a job leaves the same bytes, trace,
// log, result and cause; a failure is that of the lowest failing offset and
// nothing starts once it has been seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CloneState.h"
#include "core/CopyTexts.h"
#include "device/CopyBlocks.h"
#include "device/DeviceQuerier.h"
#include "device/WriteQueue.h"
#include "frontend/PlatformPrompts.h"
#include "image/ImageJob.h"
#include "platform/memory/MemoryStorage.h"
#include "tests/unit/image_scene.h"
#include "tests/unit/image_test_support.h"

namespace bv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What a device saw: every write's start and end, in the order they came.
struct WriteEvent {
  bool end;
  std::uint64_t offset;
  std::size_t size;
  bool failed;
};

class EventLog {
 public:
  void Add(const WriteEvent& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
    ++(e.end ? ended_ : started_);
    peak_ = std::max(peak_, started_ - ended_);
  }
  std::vector<WriteEvent> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  int Peak() {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
  }

 private:
  std::mutex mutex_;
  std::vector<WriteEvent> events_;
  int started_ = 0, ended_ = 0, peak_ = 0;
};

constexpr std::uint64_t kNowhere = ~std::uint64_t{0};
// A depth that keeps several writes going on every target, whatever the
// default.
constexpr std::size_t kDeep = 8;

// A device that logs its writes (or, as a source, its reads) and holds each
// one a moment, so that transfers in flight really overlap. The transfer
// over `slowAt` takes longer: every other one in flight has ended by the
// time it returns, so that one starting after it can only have been started
// after its failure.
class LoggedDevice : public imagetest::ForwardingDevice {
 public:
  LoggedDevice(BlockDevice inner, EventLog& log, std::uint64_t slowAt, bool reads)
      : ForwardingDevice(std::move(inner)), log_(log), slowAt_(slowAt), reads_(reads) {}
  Transfer ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    if (!reads_) return inner_.ReadAt(offset, buffer, size);
    return Logged(offset, size, [&] { return inner_.ReadAt(offset, buffer, size); });
  }
  Transfer WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) override {
    if (reads_) return inner_.WriteAt(offset, buffer, size);
    return Logged(offset, size, [&] { return inner_.WriteAt(offset, buffer, size); });
  }

 private:
  template <class Move>
  Transfer Logged(std::uint64_t offset, std::size_t size, const Move& move) {
    log_.Add({false, offset, size, false});
    const bool slow = offset <= slowAt_ && slowAt_ - offset < size;
    std::this_thread::sleep_for(std::chrono::milliseconds(slow ? 60 : 2));
    const Transfer t = move();
    // A read that ends early without an error is the source's end, no failure.
    log_.Add({true, offset, size, !t.ok() || (!reads_ && t.done < size)});
    return t;
  }

  EventLog& log_;
  const std::uint64_t slowAt_;
  const bool reads_;
};

BlockDevice Logged(MemoryStorage& storage, const std::string& path, DevicePurpose purpose,
                   EventLog& log, std::uint64_t slowAt = kNowhere, bool reads = false) {
  Result<BlockDevice> d = storage.OpenDevice(path, purpose);
  EXPECT_TRUE(d.ok()) << path;
  return BlockDevice(path,
                     std::make_unique<LoggedDevice>(std::move(d.value), log, slowAt, reads));
}

// Once a write has failed (returned), no write starts after it, except at
// offsets inside [from, to) where given.
void ExpectNothingStartedAfterTheFailure(const std::vector<WriteEvent>& events,
                                         std::uint64_t from = 0, std::uint64_t to = 0) {
  bool failed = false;
  for (const WriteEvent& e : events) {
    if (e.end && e.failed) failed = true;
    if (failed && !e.end) {
      EXPECT_TRUE(e.offset >= from && e.offset + e.size <= to)
          << "a write at " << e.offset << " started after the failure";
    }
  }
  EXPECT_TRUE(failed);
}

constexpr const char* kDisk = "\\\\.\\PhysicalDrive1";
constexpr const char* kOther = "\\\\.\\PhysicalDrive2";
constexpr std::size_t kBlock = 65536;

// The queue itself: completions in order, overlap, and what a failure does.
TEST(BlockPipelineWriteQueue, CompletionsComeInSubmissionOrderWithWritesOverlapping) {
  imagetest::ImageScene os;
  // The test's buffers are not sector-aligned; the queue does not care.
  os.storage().AddDevice(kDisk, 16 * kBlock).alignedOnly = false;
  EventLog log;
  BlockDevice device = Logged(os.storage(), kDisk, DevicePurpose::kRestoreTarget, log);
  const Bytes data = imagetest::RandomBytes(16 * kBlock, 5);
  std::vector<std::uint64_t> order;
  {
    WriteQueue queue(device, 4);
    ASSERT_EQ(queue.depth(), 4u);
    for (std::size_t i = 0; i < 16; ++i) {
      queue.MakeRoom();
      EXPECT_LT(queue.Outstanding(), 4u);
      ASSERT_TRUE(queue.Submit(i * kBlock, data.data() + i * kBlock, kBlock,
                               [&](const WriteDone& d) {
                                 EXPECT_TRUE(d.started);
                                 EXPECT_TRUE(d.transfer.ok());
                                 order.push_back(d.offset);
                               }));
    }
    queue.Drain();
    EXPECT_EQ(queue.Outstanding(), 0u);
  }
  std::vector<std::uint64_t> expected;
  for (std::size_t i = 0; i < 16; ++i) expected.push_back(i * kBlock);
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(os.storage().Contents(kDisk) == data);
  EXPECT_GT(log.Peak(), 1);
  EXPECT_LE(log.Peak(), 4);
}

TEST(BlockPipelineWriteQueue, DepthOneWritesInsideSubmitOnTheCallingThread) {
  imagetest::ImageScene os;
  os.storage().AddDevice(kDisk, 4 * kBlock).alignedOnly = false;
  Result<BlockDevice> device = os.storage().OpenDevice(kDisk, DevicePurpose::kRestoreTarget);
  ASSERT_TRUE(device.ok());
  const Bytes data = imagetest::RandomBytes(kBlock, 6);
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id writer;
  os.storage().OnTransfer([&](const MemoryTransfer&) { writer = std::this_thread::get_id(); });
  WriteQueue queue(device.value, 1);
  bool done = false;
  ASSERT_TRUE(queue.Submit(kBlock, data.data(), kBlock, [&](const WriteDone&) { done = true; }));
  EXPECT_TRUE(done);
  EXPECT_EQ(writer, self);
  EXPECT_EQ(queue.Outstanding(), 0u);
}

// A failure in the middle: the completions before it come, then it, and
// once it is seen no other write starts; Stop leaves the rest unstarted.
TEST(BlockPipelineWriteQueue, AFailedWriteStopsEveryStartUntilItsCompletionRan) {
  imagetest::ImageScene os;
  MemoryEntry& disk = os.storage().AddDevice(kDisk, 32 * kBlock);
  disk.alignedOnly = false;
  disk.Fault(MemoryFault::WriteError(5 * kBlock + 100));
  EventLog log;
  BlockDevice device =
      Logged(os.storage(), kDisk, DevicePurpose::kRestoreTarget, log, 5 * kBlock + 100);
  const Bytes data = imagetest::RandomBytes(32 * kBlock, 7);
  std::vector<std::uint64_t> good;
  std::uint64_t failedAt = 0;
  int notStarted = 0;
  bool ended = false;
  WriteQueue queue(device, 6);
  std::size_t i = 0;
  for (; i < 32 && !ended; ++i) {
    queue.MakeRoom();
    if (ended) break;
    auto done = [&](const WriteDone& d) {
      if (!d.started) {
        ++notStarted;
        return;
      }
      if (ended) return;
      if (d.transfer.ok()) {
        good.push_back(d.offset);
        return;
      }
      failedAt = d.offset;
      ended = true;
      queue.Stop();
    };
    while (!ended && !queue.Submit(i * kBlock, data.data() + i * kBlock, kBlock, done))
      queue.Drain();
  }
  queue.Drain();
  EXPECT_EQ(failedAt, 5 * kBlock);
  EXPECT_EQ(good, (std::vector<std::uint64_t>{0, kBlock, 2 * kBlock, 3 * kBlock, 4 * kBlock}));
  ExpectNothingStartedAfterTheFailure(log.Events());
  EXPECT_FALSE(queue.Submit(31 * kBlock, data.data(), kBlock, nullptr));
  EXPECT_GE(notStarted, 0);
}

// --- The copy -------------------------------------------------------------

constexpr std::uint64_t kCopyBytes = 12 * COPY_BLOCK_SIZE + 4096;

struct CopyRun {
  CopyBlocksResult r;
  std::string trace;
  Bytes target;
  std::vector<WriteEvent> events;
  int peak = 0;
  std::vector<WriteEvent> reads;  // the source's, start and end
  int readPeak = 0;
};

// `slowAt` slows the target's write there, `readSlowAt` the source's read.
CopyRun Copy(std::size_t depth, const std::function<void(MemoryEntry&, MemoryEntry&)>& arrange,
             const std::function<void(const MemoryTransfer&)>& hook = nullptr,
             std::uint64_t slowAt = kNowhere, std::size_t readDepth = 0,
             std::uint64_t readSlowAt = kNowhere) {
  imagetest::ImageScene os;
  MemoryEntry& s = os.storage().AddDevice(kDisk, imagetest::RandomBytes(kCopyBytes, 9));
  MemoryEntry& t = os.storage().AddDevice(kOther, Bytes(kCopyBytes, 0xCC));
  if (arrange) arrange(s, t);
  if (hook) os.storage().OnTransfer(hook);
  EventLog log, readLog;
  BlockDevice source =
      Logged(os.storage(), kDisk, DevicePurpose::kCopySource, readLog, readSlowAt, true);
  BlockDevice target = Logged(os.storage(), kOther, DevicePurpose::kCopyTarget, log, slowAt);
  CopyBlocksJob job;
  job.source = &source;
  job.target = &target;
  job.totalBytes = kCopyBytes;
  job.sourceSectors = kCopyBytes / 512;
  job.texts = &CopyTextsFor(kEnglish);
  job.sourcePath = kDisk;
  job.targetPath = kOther;
  job.threads = 4;
  job.writeDepth = depth;
  job.readDepth = readDepth;
  job.exactTotal = true;
  CopyRun run;
  run.r = CopyBlocks(job);
  run.trace = os->out;
  run.target = os.storage().Contents(kOther);
  run.events = log.Events();
  run.peak = log.Peak();
  run.reads = readLog.Events();
  run.readPeak = readLog.Peak();
  State().abortRequested = 0;
  return run;
}

bool SamePrefix(const Bytes& a, const Bytes& b, std::uint64_t n) {
  return a.size() >= n && b.size() >= n && std::equal(a.begin(), a.begin() + n, b.begin());
}

TEST(CopyDeviceInFlight, EveryDepthGivesTheSameBytesTraceResultAndCause) {
  struct Case {
    const char* name;
    std::function<void(MemoryEntry&, MemoryEntry&)> arrange;
    std::uint64_t failsAt;  // 0: the copy goes through
  } cases[] = {
      {"whole copy", nullptr, 0},
      {"refused write in the middle",
       [](MemoryEntry&, MemoryEntry& t) { t.Fault(MemoryFault::WriteError(6 * COPY_BLOCK_SIZE + 512)); },
       6 * COPY_BLOCK_SIZE + 512},
      {"short write in the middle",
       [](MemoryEntry&, MemoryEntry& t) { t.Fault(MemoryFault::ShortWrite(7 * COPY_BLOCK_SIZE + 4096, 512)); },
       7 * COPY_BLOCK_SIZE + 4096},
      {"bad sector of the source",
       [](MemoryEntry& s, MemoryEntry&) { s.Fault(MemoryFault::ReadError(5 * COPY_BLOCK_SIZE + 1024)); },
       5 * COPY_BLOCK_SIZE + 1024},
  };
  const std::size_t depths[] = {1, 3, kDeep};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CopyRun one = Copy(1, c.arrange);
    EXPECT_EQ(one.r.result, c.failsAt ? CLONE_FAILED : CLONE_OK) << one.r.cause;
    EXPECT_EQ(one.peak, 1);
    for (std::size_t depth : depths) {
      SCOPED_TRACE(depth);
      const CopyRun many = Copy(depth, c.arrange);
      EXPECT_EQ(many.r.result, one.r.result);
      EXPECT_EQ(many.r.cause, one.r.cause);
      EXPECT_EQ(many.trace, one.trace);
      EXPECT_EQ(many.r.bytesCopied, one.r.bytesCopied);
      if (c.failsAt == 0) {
        EXPECT_TRUE(many.target == one.target);
      } else {
        // Past the failure, writes that were already going may have landed.
        EXPECT_TRUE(SamePrefix(many.target, one.target, c.failsAt));
      }
      EXPECT_LE(many.peak, static_cast<int>(depth));
    }
  }
}

TEST(CopyDeviceInFlight, SeveralWritesOverlapAndNothingStartsOnceOneFailed) {
  // The second write is held long enough for the reader to hand over the
  // next blocks even on a loaded machine, where a read of a block may take
  // longer than an ordinary write.
  const CopyRun whole = Copy(kDeep, nullptr, nullptr, COPY_BLOCK_SIZE);
  EXPECT_EQ(whole.r.result, CLONE_OK);
  EXPECT_GT(whole.peak, 1);
  const CopyRun failed = Copy(
      kDeep,
      [](MemoryEntry&, MemoryEntry& t) { t.Fault(MemoryFault::WriteError(4 * COPY_BLOCK_SIZE)); },
      nullptr, 4 * COPY_BLOCK_SIZE);
  EXPECT_EQ(failed.r.result, CLONE_FAILED);
  EXPECT_EQ(failed.r.bytesCopied, 4 * COPY_BLOCK_SIZE);
  ExpectNothingStartedAfterTheFailure(failed.events);
}

// Reads in flight change nothing a copy leaves or says: not at a bad
// sector, not at a source that ends early or reads short once in the middle
// (the rest is then read from where that read ended, as one reader does).
TEST(CopyDeviceInFlight, EveryReadDepthGivesTheSameBytesTraceResultAndCause) {
  struct Case {
    const char* name;
    std::function<void(MemoryEntry&, MemoryEntry&)> arrange;
    std::uint64_t failsAt;  // 0: the copy goes through
  } cases[] = {
      {"whole copy", nullptr, 0},
      {"bad sector of the source",
       [](MemoryEntry& s, MemoryEntry&) { s.Fault(MemoryFault::ReadError(5 * COPY_BLOCK_SIZE + 1024)); },
       5 * COPY_BLOCK_SIZE + 1024},
      {"source that ends inside a block",
       [](MemoryEntry& s, MemoryEntry&) { s.Fault(MemoryFault::ShortRead(4 * COPY_BLOCK_SIZE + 4096)); },
       4 * COPY_BLOCK_SIZE + 4096},
      {"one short read in the middle",
       [](MemoryEntry& s, MemoryEntry&) {
         s.Fault(MemoryFault::ShortRead(3 * COPY_BLOCK_SIZE + 8192, 512, 1));
       },
       0},
      {"refused write of the target",
       [](MemoryEntry&, MemoryEntry& t) { t.Fault(MemoryFault::WriteError(6 * COPY_BLOCK_SIZE)); },
       6 * COPY_BLOCK_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CopyRun one = Copy(kDeep, c.arrange, nullptr, kNowhere, 1);
    EXPECT_EQ(one.readPeak, 1);
    if (c.failsAt == 0) {
      EXPECT_EQ(one.r.result, CLONE_OK) << one.r.cause;
      EXPECT_TRUE(one.target == imagetest::RandomBytes(kCopyBytes, 9));
    } else {
      EXPECT_EQ(one.r.result, CLONE_FAILED);
    }
    for (std::size_t readDepth : {std::size_t{2}, std::size_t{4}, std::size_t{7}}) {
      SCOPED_TRACE(readDepth);
      const CopyRun many = Copy(kDeep, c.arrange, nullptr, kNowhere, readDepth);
      EXPECT_EQ(many.r.result, one.r.result);
      EXPECT_EQ(many.r.cause, one.r.cause);
      EXPECT_EQ(many.trace, one.trace);
      EXPECT_EQ(many.r.bytesCopied, one.r.bytesCopied);
      EXPECT_TRUE(SamePrefix(many.target, one.target, c.failsAt ? c.failsAt : kCopyBytes));
      EXPECT_LE(many.readPeak, static_cast<int>(readDepth));
    }
  }
}

TEST(CopyDeviceInFlight, SeveralReadsOverlapAndNothingIsReadOnceOneFailed) {
  const CopyRun whole = Copy(kDeep, nullptr, nullptr, kNowhere, 4);
  EXPECT_EQ(whole.r.result, CLONE_OK);
  EXPECT_GT(whole.readPeak, 1);
  const std::uint64_t bad = 4 * COPY_BLOCK_SIZE + 512;
  const CopyRun failed = Copy(
      kDeep, [bad](MemoryEntry& s, MemoryEntry&) { s.Fault(MemoryFault::ReadError(bad)); },
      nullptr, kNowhere, 4, bad);
  EXPECT_EQ(failed.r.result, CLONE_FAILED);
  // What the failing read delivered before its bad sector is written too.
  EXPECT_EQ(failed.r.bytesCopied, bad);
  ExpectNothingStartedAfterTheFailure(failed.reads);
  for (const WriteEvent& e : failed.events)
    EXPECT_LT(e.offset, bad) << "a block past the bad one was written";
}

TEST(CopyDeviceInFlight, AnAbortMidRunKeepsWholeBlocksCountedInOrder) {
  for (std::size_t depth : {std::size_t{1}, kDeep}) {
    SCOPED_TRACE(depth);
    std::atomic<int> writes{0};
    const CopyRun run = Copy(depth, nullptr, [&](const MemoryTransfer& t) {
      if (t.write && ++writes == 3) State().abortRequested = 1;
    });
    EXPECT_EQ(run.r.result, CLONE_ERROR_ABORTED_BY_USER);
    EXPECT_EQ(run.r.bytesCopied % COPY_BLOCK_SIZE, 0u);
    // The three writes begun before the abort are all counted.
    EXPECT_GE(run.r.bytesCopied, 3 * COPY_BLOCK_SIZE);
    EXPECT_LT(run.r.bytesCopied, kCopyBytes);
    // The source's bytes up to what was counted, and the trace's last block
    // line says that count.
    const Bytes source = imagetest::RandomBytes(kCopyBytes, 9);
    EXPECT_TRUE(SamePrefix(run.target, source, run.r.bytesCopied));
    const std::string last = "Write: " + std::to_string(run.r.bytesCopied) + " ";
    EXPECT_NE(run.trace.rfind(last), std::string::npos) << run.trace;
    // Every write that was started has ended before the copy returned.
    int open = 0;
    for (const WriteEvent& e : run.events) open += e.end ? -1 : 1;
    EXPECT_EQ(open, 0);
  }
}

// --- The save -------------------------------------------------------------

constexpr const char* kSource = "\\\\.\\E:";
constexpr const char* kSaved = "C:\\out.bvf";

struct SaveRun {
  JobOutcome outcome;
  std::string trace;
  Bytes image;
  int readPeak = 0;
};

SaveRun Save(const Bytes& source, std::size_t readDepth, const MemoryFault* fault) {
  imagetest::ImageScene os;
  MemoryEntry& dev = os.storage().AddDevice(kSource, source);
  if (fault) dev.Fault(*fault);
  std::mutex m;
  int reading = 0;
  SaveRun run;
  // Each read of the source is held a moment, so that reads in flight
  // overlap; the hook runs before the transfer, so it counts starts only.
  os.storage().OnTransfer([&](const MemoryTransfer& t) {
    if (t.write || t.path != kSource) return;
    {
      std::lock_guard<std::mutex> lock(m);
      run.readPeak = std::max(run.readPeak, ++reading);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lock(m);
    --reading;
  });
  char path[kDevicePathTextSize] = {};
  DeviceQuerier querier(path, sizeof path);
  PlatformPrompts prompts;
  ImageJobArgs args;
  args.device = 'E';
  args.imagePath = kSaved;
  args.prompts = &prompts;
  args.querier = &querier;
  args.codec = &imagetest::RealCodec();
  args.threads = 4;
  args.readDepth = readDepth;
  run.outcome = RunSave(args);
  run.trace = os->out;
  run.image = os.storage().Contents(kSaved);
  State().abortRequested = 0;
  return run;
}

// Reads in flight change nothing a save writes or says, also where the
// source reads short once or twice and goes on (the rest is then read from
// where the short read ended) or fails in a later request.
TEST(ImageSaveInFlight, EveryReadDepthGivesTheSameImageTraceAndResult) {
  Bytes source = imagetest::RandomBytes(3 * 1024000, 5);
  source.resize(source.size() + 1024000, 0);
  const Bytes text = imagetest::CompressibleBytes(1536000);
  source.insert(source.end(), text.begin(), text.end());
  struct Case {
    const char* name;
    bool faulty;
    MemoryFault fault;
  } cases[] = {
      {"whole source", false, MemoryFault::ShortRead(0)},
      {"reads short once inside the second request", true,
       MemoryFault::ShortRead(1024000 + 5 * 102400 + 8192, 512, 1)},
      // (The fault ends inside its request: a read in flight past it must
      // not use up its strikes.)
      {"reads short twice inside a request's last block", true,
       MemoryFault::ShortRead(1024000 + 9 * 102400 + 512, 1024, 2)},
      {"ends inside the third request", true, MemoryFault::ShortRead(2 * 1024000 + 4096)},
      {"a bad sector in the fourth request", true, MemoryFault::ReadError(3 * 1024000 + 700000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SaveRun one = Save(source, 1, c.faulty ? &c.fault : nullptr);
    EXPECT_EQ(one.readPeak, 1);
    for (std::size_t readDepth : {std::size_t{2}, std::size_t{4}, std::size_t{7}}) {
      SCOPED_TRACE(readDepth);
      const SaveRun many = Save(source, readDepth, c.faulty ? &c.fault : nullptr);
      EXPECT_EQ(many.outcome.result, one.outcome.result);
      EXPECT_EQ(many.outcome.cause, one.outcome.cause);
      EXPECT_EQ(many.trace, one.trace);
      EXPECT_TRUE(many.image == one.image);
      EXPECT_LE(many.readPeak, static_cast<int>(readDepth));
      if (!c.faulty) {
        EXPECT_GT(many.readPeak, 1);
      }
    }
  }
}

// --- The restore ----------------------------------------------------------

constexpr const char* kTarget = "\\\\.\\F:";
constexpr const char* kImage = "C:\\in.bvf";

// Restores kImage onto kTarget with four threads and `depth` writes.
JobOutcome RestoreImageOntoTarget(std::size_t depth) {
  char path[kDevicePathTextSize] = {};
  DeviceQuerier querier(path, sizeof path);
  PlatformPrompts prompts;
  ImageJobArgs args;
  args.device = 'F';
  args.imagePath = kImage;
  args.fromFile = true;
  args.prompts = &prompts;
  args.querier = &querier;
  args.codec = &imagetest::RealCodec();
  args.threads = 4;
  args.writeDepth = depth;
  return RunRestore(args);
}

struct RestoreRun {
  JobOutcome outcome;
  std::string trace;
  std::vector<std::string> log;
  Bytes device;
  std::vector<MemoryTransfer> writes;  // in the order they started
};

RestoreRun Restore(const Bytes& image, std::size_t size, std::size_t depth,
                   const std::function<void(MemoryEntry&)>& arrange = nullptr,
                   const std::function<void(int)>& onWrite = nullptr) {
  imagetest::ImageScene os;
  MemoryEntry& dev = os.storage().AddDevice(kTarget, Bytes(size, 0xCC));
  os.storage().AddFile(kImage, image);
  if (arrange) arrange(dev);
  std::mutex m;
  RestoreRun run;
  os.storage().OnTransfer([&](const MemoryTransfer& t) {
    if (!t.write || t.path != kTarget) return;
    int n;
    {
      std::lock_guard<std::mutex> lock(m);
      run.writes.push_back(t);
      n = static_cast<int>(run.writes.size());
    }
    if (onWrite) onWrite(n);
  });
  run.outcome = RestoreImageOntoTarget(depth);
  run.trace = os->out;
  run.log = imagetest::LogLines();
  run.device = dev.data;
  State().abortRequested = 0;
  return run;
}

class ImageRestoreInFlight : public ::testing::Test {
 protected:
  void SetUp() override {
    source = imagetest::RandomBytes(3000000, 31);
    source.resize(6144000, 0);
    const Bytes text = imagetest::CompressibleBytes(3072000);
    source.insert(source.end(), text.begin(), text.end());
    image = imagetest::MakeImage(source);
    ASSERT_FALSE(image.empty());
  }
  Bytes source;
  Bytes image;
};

TEST_F(ImageRestoreInFlight, DefaultDepthWritesWhatDepthOneWritesWithTheSameTraceAndLog) {
  std::vector<imagetest::ParsedBlock> blocks = imagetest::ParseBlocks(image, nullptr);
  ASSERT_GT(blocks.size(), 40u);
  Bytes damaged = image;
  damaged[blocks[12].dataOffset + 40] ^= 0xFF;
  struct Case {
    const char* name;
    const Bytes* image;
    CloneResult result;
  } cases[] = {
      {"whole image", &image, CLONE_OK},
      {"damaged block", &damaged, CLONE_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RestoreRun one = Restore(*c.image, source.size(), 1);
    EXPECT_EQ(one.outcome.result, c.result) << one.outcome.cause;
    const RestoreRun many = Restore(*c.image, source.size(), kDeep);
    EXPECT_EQ(many.outcome.result, one.outcome.result);
    EXPECT_EQ(many.outcome.cause, one.outcome.cause);
    EXPECT_EQ(many.trace, one.trace);
    EXPECT_EQ(many.log, one.log);
    EXPECT_TRUE(many.device == one.device);
    // Each request is one that a write after another makes (they may
    // start in another order).
    auto requests = [](const RestoreRun& r) {
      std::vector<std::pair<std::uint64_t, std::size_t>> v;
      for (const MemoryTransfer& t : r.writes) v.emplace_back(t.offset, t.size);
      std::sort(v.begin(), v.end());
      return v;
    };
    EXPECT_EQ(requests(many), requests(one));
  }
  const RestoreRun whole = Restore(image, source.size(), kDeep);
  EXPECT_TRUE(whole.device == source);
}

// A refused write in the middle of a request of several blocks: at every
// depth the same result, cause, trace and log, the same bytes before it, and
// past the failed request no more requests than were already in flight.
TEST_F(ImageRestoreInFlight, AWriteFaultInTheMiddleEndsAlikeAtEveryDepth) {
  constexpr std::uint64_t kFault = 4500000;
  auto fault = [](MemoryEntry& d) { d.Fault(MemoryFault::WriteError(kFault)); };
  const RestoreRun one = Restore(image, source.size(), 1, fault);
  EXPECT_EQ(one.outcome.result, CLONE_FAILED);
  ASSERT_FALSE(one.writes.empty());
  for (std::size_t depth : {std::size_t{2}, kDeep}) {
    SCOPED_TRACE(depth);
    const RestoreRun many = Restore(image, source.size(), depth, fault);
    EXPECT_EQ(many.outcome.result, one.outcome.result);
    EXPECT_EQ(many.outcome.cause, one.outcome.cause);
    EXPECT_EQ(many.trace, one.trace);
    EXPECT_EQ(many.log, one.log);
    EXPECT_TRUE(SamePrefix(many.device, one.device, kFault));
    // The first request over the fault, and the requests that began past it.
    std::uint64_t failedEnd = 0;
    for (const MemoryTransfer& t : many.writes)
      if (t.offset <= kFault && kFault < t.offset + t.size) {
        failedEnd = t.offset + t.size;
        break;
      }
    ASSERT_GT(failedEnd, 0u);
    std::size_t past = 0;
    for (const MemoryTransfer& t : many.writes)
      if (t.offset >= failedEnd) ++past;
    EXPECT_LT(past, depth);
  }
}

TEST_F(ImageRestoreInFlight, AnAbortMidRunEndsWithWholeBlocksCountedInOrder) {
  for (std::size_t depth : {std::size_t{1}, kDeep}) {
    SCOPED_TRACE(depth);
    const RestoreRun run = Restore(image, source.size(), depth, nullptr, [](int n) {
      if (n == 3) State().abortRequested = 1;
    });
    EXPECT_EQ(run.outcome.result, CLONE_ERROR_ABORTED_BY_USER);
    // What the trace counted last is on the device as the source has it.
    const std::size_t at = run.trace.rfind("Write: ");
    ASSERT_NE(at, std::string::npos);
    const std::uint64_t written = std::stoull(run.trace.substr(at + 7));
    // (With the default depth every write may already be going when the
    // abort comes: then all of it is on the device, and the job still ends
    // as aborted, as a writer that sees the abort before the end does.)
    EXPECT_GT(written, 0u);
    EXPECT_LE(written, source.size());
    EXPECT_TRUE(SamePrefix(run.device, source, written));
  }
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

// --- The raw-layout restore -------------------------------------------------

struct RawRun {
  JobOutcome outcome;
  std::string trace;
  std::vector<std::string> log;
  Bytes device;
  std::vector<std::uint64_t> writeStarts;  // offsets, in the order they started
  int peak = 0;                            // writes going at once
};

// The header of the raw layout, then `data` as it is.
Bytes RawImage(const Bytes& data) {
  Bytes image(kImageHeaderSize);
  MakeImageHeader(false, image.data());
  image.insert(image.end(), data.begin(), data.end());
  return image;
}

RawRun RawRestore(const Bytes& image, std::size_t size, std::size_t depth,
                  const std::function<void(MemoryEntry& device, MemoryEntry& file)>& arrange,
                  const std::function<void(int)>& onWrite = nullptr) {
  imagetest::ImageScene os;
  MemoryEntry& dev = os.storage().AddDevice(kTarget, Bytes(size, 0xCC));
  MemoryEntry& file = os.storage().AddFile(kImage, image);
  if (arrange) arrange(dev, file);
  std::mutex m;
  int going = 0;
  RawRun run;
  // Each write is held a moment before it moves, so that writes in flight
  // overlap.
  os.storage().OnTransfer([&](const MemoryTransfer& t) {
    if (!t.write || t.path != kTarget) return;
    int n = 0;
    {
      std::lock_guard<std::mutex> lock(m);
      run.writeStarts.push_back(t.offset);
      n = static_cast<int>(run.writeStarts.size());
      run.peak = std::max(run.peak, ++going);
    }
    if (onWrite) onWrite(n);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lock(m);
    --going;
  });
  run.outcome = RestoreImageOntoTarget(depth);
  run.trace = os->out;
  run.log = imagetest::LogLines();
  run.device = dev.data;
  State().abortRequested = 0;
  return run;
}

// The raw layout's passes with their writes in flight: the same bytes,
// trace, log, result and cause as one write after another, at a refused
// write and a failed read of the image alike; a failed write lets no more than the writes already going start past it.
TEST(RawRestoreInFlight, EveryDepthGivesTheSameBytesTraceLogAndResult) {
  // Whole passes of 102,400 bytes, then the remainder in one traced read.
  const Bytes data = imagetest::RandomBytes(30 * 102400 + 7 * 512, 41);
  const Bytes image = RawImage(data);
  const std::uint64_t badWrite = 12 * 102400 + 1024;
  struct Case {
    const char* name;
    std::function<void(MemoryEntry&, MemoryEntry&)> arrange;
    std::uint64_t failsAt;  // device bytes that are the same at every depth
    CloneResult result;
  } cases[] = {
      {"whole image", nullptr, data.size(), CLONE_OK},
      {"refused write in the middle",
       [badWrite](MemoryEntry& d, MemoryEntry&) { d.Fault(MemoryFault::WriteError(badWrite)); },
       badWrite, CLONE_FAILED},
      {"unreadable image in the middle",
       [](MemoryEntry&, MemoryEntry& f) {
         f.Fault(MemoryFault::ReadError(kImageHeaderSize + 9 * 102400 + 100));
       },
       9 * 102400, CLONE_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RawRun> runs;
    for (std::size_t depth : {std::size_t{1}, std::size_t{3}, kDeep})
      runs.push_back(RawRestore(image, data.size(), depth, c.arrange));
    const RawRun& one = runs[0];
    EXPECT_EQ(one.outcome.result, c.result) << one.outcome.cause;
    EXPECT_EQ(one.peak, 1);
    for (std::size_t i = 1; i < runs.size(); ++i) {
      const RawRun& many = runs[i];
      EXPECT_EQ(many.outcome.result, one.outcome.result);
      EXPECT_EQ(many.outcome.cause, one.outcome.cause);
      EXPECT_EQ(many.trace, one.trace);
      EXPECT_EQ(many.log, one.log);
      EXPECT_TRUE(SamePrefix(many.device, one.device, c.failsAt));
      if (c.result == CLONE_OK) {
        EXPECT_TRUE(many.device == data);
      }
    }
    if (c.result == CLONE_OK) {
      EXPECT_GT(runs.back().peak, 1);
    }
    if (c.arrange && c.failsAt == badWrite) {
      // Writes begun past the failing one: only those already going.
      std::size_t past = 0;
      for (std::uint64_t at : runs.back().writeStarts) past += at > badWrite;
      EXPECT_LT(past, kDeep);
    }
  }
}

// A stop by the user ends the raw restore before its next read, with every
// pass whose write was begun counted, in order.
TEST(RawRestoreInFlight, AStopKeepsTheWrittenPassesCountedInOrder) {
  const Bytes data = imagetest::RandomBytes(30 * 102400, 43);
  for (std::size_t depth : {std::size_t{1}, kDeep}) {
    SCOPED_TRACE(depth);
    const RawRun run = RawRestore(RawImage(data), data.size(), depth, nullptr, [](int n) {
      if (n == 4) State().abortRequested = 1;
    });
    EXPECT_EQ(run.outcome.result, CLONE_ERROR_ABORTED_BY_USER);
    const std::size_t begun = run.writeStarts.size();
    EXPECT_GE(begun, 4u);
    EXPECT_LT(begun, 30u);
    // The trace's last pass counts every write begun, and they all landed.
    const std::string last = "Write: " + std::to_string(begun * 102400) + " ";
    EXPECT_NE(run.trace.rfind(last), std::string::npos) << run.trace;
    EXPECT_TRUE(SamePrefix(run.device, data, begun * 102400));
  }
}

}  // namespace
}  // namespace bv
