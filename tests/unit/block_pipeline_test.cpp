// The block pipeline engine on its own: order of writes, slots written once,
// the bound on slots in flight, the three ways a run ends (reader's end,
// refused write, stop) and the one-thread mode's exact order of calls. Delays
// are short sleeps to shuffle the workers; nothing here measures time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "device/BlockPipeline.h"

namespace bv {
namespace {

// What the engine tests hand from stage to stage.
struct Facts {
  std::uint32_t inputSize = 0;   // bytes of the block in input
  std::uint32_t outputSize = 0;  // bytes the work made in output
  std::uint64_t mark = 0;        // a value the reader sets for the writer to check
};
using Pipeline = BlockPipeline<Facts>;
using Slot = Pipeline::Slot;
using Verdict = Pipeline::ReadVerdict;
using End = Pipeline::End;
using Mode = Pipeline::Mode;

// A delay of 0..maxMicros that depends on the sequence alone, so that
// workers need no shared generator.
void ShuffleDelay(std::uint64_t sequence, unsigned maxMicros) {
  // With a zero bound the function returns without calling sleep_for, so stages run back to back.
  if (maxMicros == 0) return;
  // Unsigned arithmetic wraps modulo 2^64 by definition, so large sequences are fine. The added
  // constant keeps block 0 from starting with x = 0.
  std::uint64_t x = sequence * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
  x ^= x >> 29;
  // The modulus is maxMicros + 1 so that the bound itself can come up: with 50, x % 51 gives 0 to
  // 50.
  std::this_thread::sleep_for(std::chrono::microseconds(x % (maxMicros + 1)));
}

// Bytes that only block `sequence` has, so a writer that got another block's
// slot, or a worker's result for another block, is caught.
std::uint8_t PatternByte(std::uint64_t sequence, std::size_t i) {
  // The sum is cut to its low 8 bits. Block 0 begins 1, 8, 15 and block 1 begins 32, 39, 46. As 31
  // is odd, two blocks fewer than 256 apart differ at each index; the largest run checked with
  // this pattern has 150 blocks.
  return static_cast<std::uint8_t>(sequence * 31 + i * 7 + 1);
}
std::uint32_t PatternSize(std::uint64_t sequence) {
  // Gives 16 to 63 bytes: block 0 has 16, block 47 has 63, block 48 has 16 again. The result must
  // stay within the 64-byte buffers the patterned tests ask for, because the fill loops don't
  // check the slot's capacity. Neighbouring blocks also differ in size, so a stale inputSize shows
  // up.
  return static_cast<std::uint32_t>(16 + sequence % 48);
}

// A reader, worker and writer that move `blocks` patterned blocks and keep
// account of everything they were handed.
struct Accounting {
  // Set blocks and slotCount before Run. slotCount must equal the count given to the pipeline, or
  // the bound check in Read measures against the wrong limit.
  std::uint64_t blocks = 0;
  std::size_t slotCount = 1;
  unsigned maxDelayMicros = 0;

  // Doubles as the sequence number the next Read expects. The call that answers kNothing is
  // counted too.
  std::atomic<std::uint64_t> reads{0};
  std::atomic<std::uint64_t> works{0};
  std::atomic<std::uint64_t> written{0};  // advanced at the end of write()
  // The peak number of blocks read but not yet written, counting the one being read at that
  // moment.
  std::atomic<std::uint64_t> maxAhead{0};
  std::atomic<bool> boundBroken{false};
  std::atomic<bool> readOutOfOrder{false};
  std::vector<std::uint64_t> writeOrder;  // the writer thread's alone
  // Mismatches are collected here instead of ending the run, and the test looks at them once Run
  // has returned.
  std::vector<std::string> writeFaults;

  Verdict Read(Slot& s) {
    // fetch_add returns the count before this call, so the first call expects sequence 0, the
    // second 1 and so on. A skipped, repeated or swapped sequence sets readOutOfOrder.
    const std::uint64_t expected = reads.fetch_add(1);
    if (s.sequence != expected) readOutOfOrder = true;
    // A slot comes free only after its write returned: reading block k
    // means write(k - slotCount) is done.
    const std::uint64_t done = written.load();
    // With 4 slots and 2 blocks written, blocks 2 to 5 may be in flight, so reading 5 passes and
    // reading 6 breaks the bound.
    if (s.sequence >= done + slotCount) boundBroken = true;
    // The + 1 counts the block being read: sequence 5 with 2 written gives 4. A block is written
    // only after its read, so done can't exceed the sequence and the subtraction doesn't wrap.
    const std::uint64_t ahead = s.sequence + 1 - done;
    std::uint64_t seen = maxAhead.load();
    // Raises the maximum without a lock. A failed exchange reloads seen with the current value, so
    // the loop ends either when this value is stored or when one at least as large is already
    // there.
    while (ahead > seen && !maxAhead.compare_exchange_weak(seen, ahead)) {
    }
    // The end is tested after the checks above because the call that finds nothing has been handed
    // a slot as well, and the bound holds for it too.
    if (s.sequence >= blocks) return Verdict::kNothing;
    const std::uint32_t n = PatternSize(s.sequence);
    for (std::uint32_t i = 0; i < n; ++i) s.input[i] = PatternByte(s.sequence, i);
    s.inputSize = n;
    s.mark = s.sequence * 1000;
    return Verdict::kFilled;
  }
  // May run on several workers at once for different slots. It therefore touches only its own slot
  // and the atomic counter.
  void Work(Slot& s) {
    ++works;
    ShuffleDelay(s.sequence, maxDelayMicros);
    for (std::uint32_t i = 0; i < s.inputSize; ++i)
      s.output[i] = static_cast<std::uint8_t>(s.input[i] ^ 0x5A);
    // Set here alone, so a block that skipped its work fails the size check in Write.
    s.outputSize = s.inputSize;
  }
  // withWork is false when the pipeline has no workers. Work isn't run then, and the output bytes
  // and size are left out of the comparison.
  bool Write(Slot& s, bool withWork) {
    writeOrder.push_back(s.sequence);
    const std::uint32_t n = PatternSize(s.sequence);
    // n comes from the sequence and not from the slot, so a wrong inputSize is caught instead of
    // steering the loop. Once same is false the loop ends, and one fault is noted per block.
    bool same = s.inputSize == n && s.mark == s.sequence * 1000;
    for (std::uint32_t i = 0; same && i < n; ++i) {
      same = s.input[i] == PatternByte(s.sequence, i) &&
             (!withWork || s.output[i] == static_cast<std::uint8_t>(PatternByte(s.sequence, i) ^ 0x5A));
    }
    if (!same || (withWork && s.outputSize != n))
      writeFaults.push_back("block " + std::to_string(s.sequence));
    // Raised last, because Read takes the slot as held until this count moves. If it went up at
    // the top, a read that reused the slot during the write would pass the bound check unnoticed.
    ++written;
    // True even after a mismatch, so the run goes to its end and the test can report the order and
    // the counts as well.
    return true;
  }
};

// One pipeline layout to try. Zero workers means that blocks pass from reader to writer with no
// work stage.
struct Shape {
  std::size_t slots;
  std::size_t workers;
  unsigned maxDelayMicros;
};

// Runs each shape with 1, 7 and 150 blocks. One block leaves most slots of the larger shapes
// unused, while 150 blocks force each shape to reuse its slots many times. The random delays let
// later blocks finish their work first, which the writer must not notice.
TEST(BlockPipeline, WritesEveryBlockOnceInSequenceOrder) {
  const Shape shapes[] = {
      {4, 1, 50}, {4, 2, 50}, {16, 8, 80}, {1, 1, 0}, {2, 8, 30},
      {3, 0, 0},  // reader straight to writer, as the plain copy runs
  };
  for (const Shape& shape : shapes) {
    for (const std::uint64_t blocks : {1u, 7u, 150u}) {
      SCOPED_TRACE("slots " + std::to_string(shape.slots) + " workers " +
                   std::to_string(shape.workers) + " blocks " + std::to_string(blocks));
      Pipeline pipe(shape.slots, shape.workers, 64, 64);
      ASSERT_TRUE(pipe.ok());
      Accounting a;
      a.blocks = blocks;
      a.slotCount = shape.slots;
      a.maxDelayMicros = shape.maxDelayMicros;
      // The work callable is passed even with zero workers; the count of works further down then
      // has to stay 0.
      const bool withWork = shape.workers > 0;
      const End end = pipe.Run([&](Slot& s) { return a.Read(s); },
                               [&](Slot& s) { a.Work(s); },
                               [&](Slot& s) { return a.Write(s, withWork); });
      EXPECT_EQ(end, End::kAllWritten);
      std::vector<std::uint64_t> expected;
      for (std::uint64_t k = 0; k < blocks; ++k) expected.push_back(k);
      EXPECT_EQ(a.writeOrder, expected);
      // The streamed message is evaluated only when the check fails, so front() isn't called on an
      // empty vector.
      EXPECT_TRUE(a.writeFaults.empty()) << a.writeFaults.front();
      EXPECT_EQ(a.reads.load(), blocks + 1);  // the last read says kNothing
      EXPECT_EQ(a.works.load(), withWork ? blocks : 0);
      EXPECT_FALSE(a.readOutOfOrder.load());
      EXPECT_FALSE(a.boundBroken.load());
      // Only an upper limit can be asked for here: a quick writer may keep the reader from using
      // all the slots.
      EXPECT_LE(a.maxAhead.load(), shape.slots);
    }
  }
}

TEST(BlockPipeline, ReaderNeverGetsMoreThanSlotCountAheadOfTheWriter) {
  // A slow writer lets the reader run ahead as far as it can: it must block
  // at exactly slotCount blocks in flight, and get there.
  for (const std::size_t slots : {1u, 2u, 5u}) {
    for (const std::size_t workers : {0u, 1u, 3u}) {
      SCOPED_TRACE("slots " + std::to_string(slots) + " workers " + std::to_string(workers));
      Pipeline pipe(slots, workers, 64, 64);
      ASSERT_TRUE(pipe.ok());
      Accounting a;
      // Forty blocks are many more than the largest slot count of 5, so the reader has to wait for
      // slots to come back.
      a.blocks = 40;
      a.slotCount = slots;
      const End end = pipe.Run([&](Slot& s) { return a.Read(s); },
                               [&](Slot& s) { a.Work(s); },
                               [&](Slot& s) {
                                 // The sleep stands before a.Write, so the written count stays low
                                 // while the reader runs on. Placed after it, the pause would fall
                                 // when the count has already moved and would hide an early reuse
                                 // of the slot.
                                 std::this_thread::sleep_for(std::chrono::microseconds(200));
                                 return a.Write(s, workers > 0);
                               });
      EXPECT_EQ(end, End::kAllWritten);
      EXPECT_FALSE(a.boundBroken.load());
      EXPECT_LE(a.maxAhead.load(), slots);
      EXPECT_EQ(a.writeOrder.size(), 40u);
    }
  }
}

// A payload with every kind of member an operation's facts have: numbers,
// an array, an error text that owns memory, a member with a default of its
// own.
struct ReadFacts {
  int status = 0;
  std::uint32_t sizes[10] = {};
  std::uint64_t offset = 0;
  std::string cause;
  // A default other than zero tells a payload put back to its initial values from one that was
  // merely cleared to zero.
  std::uint32_t sectorSize = 512;
};

// Thirty blocks pass through two slots, or one in sequential mode, so nearly all reads get a slot
// that an earlier block has filled. The reader checks that nothing is left over, then sets each
// member; work and write check that the values arrive.
TEST(BlockPipeline, SlotsComeToTheReaderWithAFreshPayloadAndCarryItDownThePipe) {
  for (const Mode mode : {Mode::kThreaded, Mode::kSequential}) {
    SCOPED_TRACE(mode == Mode::kThreaded ? "threaded" : "sequential");
    BlockPipeline<ReadFacts> pipe(2, 2, 16, 16, mode);
    ASSERT_TRUE(pipe.ok());
    // These flags are set from stages that may run on other threads, so they are atomic and are
    // looked at after the run.
    std::atomic<bool> dirty{false};
    std::atomic<bool> lost{false};
    std::uint64_t writes = 0;
    using FactSlot = BlockPipeline<ReadFacts>::Slot;
    const auto end = pipe.Run(
        [&](FactSlot& s) {
          // Must come before the assignments below. It also covers the call for sequence 30, which
          // returns kNothing but still gets a reused slot.
          bool fresh = s.status == 0 && s.offset == 0 && s.cause.empty() && s.sectorSize == 512;
          for (std::uint32_t a : s.sizes) fresh = fresh && a == 0;
          if (!fresh) dirty = true;
          if (s.sequence == 30) return Verdict::kNothing;
          s.status = 7;
          // From block 1 on, the offset needs more than 32 bits (1 << 40 is 1099511627776), so a
          // value narrowed on its way would not match in the writer.
          s.offset = s.sequence << 40;
          for (std::size_t i = 0; i < 10; ++i) s.sizes[i] = static_cast<std::uint32_t>(i + 1);
          // The hundred dots make the string too long for the usual small-string buffer, so it
          // owns heap memory that the reset and the reuse of the slot have to handle.
          s.cause = "block " + std::to_string(s.sequence) + std::string(100, '.');
          s.sectorSize = 4096;
          return Verdict::kFilled;
        },
        [&](FactSlot& s) {
          if (s.status != 7 || s.sizes[9] != 10) lost = true;
          // Overwrites the reader's 1 so that the writer can tell the work ran on this same slot.
          // sizes[1] is left at 2 to show that the rest came through untouched.
          s.sizes[0] = 99;
        },
        [&](FactSlot& s) {
          EXPECT_EQ(s.offset, s.sequence << 40);
          EXPECT_EQ(s.sizes[0], 99u);
          EXPECT_EQ(s.sizes[1], 2u);
          // Cuts the text at its first dot: "block 7" followed by the dots gives "block 7".
          EXPECT_EQ(s.cause.substr(0, s.cause.find('.')), "block " + std::to_string(s.sequence));
          // Reads through payload() the member the reader set directly on the slot, so both ways
          // must reach the same object.
          EXPECT_EQ(s.payload().sectorSize, 4096u);
          ++writes;
          return true;
        });
    EXPECT_EQ(end, End::kAllWritten);
    EXPECT_EQ(writes, 30u);
    EXPECT_FALSE(dirty.load());
    EXPECT_FALSE(lost.load());
  }
}

// The source has no end of its own, so only the refusal can finish the run. The cases refuse the
// very first block, a block before all slots have been used once, and blocks met after many
// reuses. Each checks that writing stops exactly there and that no callback is running or starts
// once Run has returned.
TEST(BlockPipeline, RefusedWriteEndsTheRunAtThatBlock) {
  struct Case {
    std::size_t slots, workers;
    std::uint64_t refuseAt;
  } cases[] = {{4, 2, 0}, {4, 2, 9}, {8, 8, 3}, {1, 1, 5}, {3, 0, 4}, {6, 3, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE("slots " + std::to_string(c.slots) + " workers " + std::to_string(c.workers) +
                 " refuse at " + std::to_string(c.refuseAt));
    // One pipeline for every round: a thread left over from one round would
    // meet the next round's state (and ThreadSanitizer).
    Pipeline pipe(c.slots, c.workers, 64, 64);
    ASSERT_TRUE(pipe.ok());
    for (int round = 0; round < 25; ++round) {
      // Callbacks under way. One still running when Run returns would leave this above zero.
      std::atomic<int> active{0};
      std::atomic<bool> returned{false};
      std::atomic<bool> calledAfterReturn{false};
      std::atomic<std::uint64_t> maxRead{0};
      // Called first in each stage. It counts the callback in and notes whether Run had already
      // returned by then.
      auto enter = [&] {
        ++active;
        if (returned) calledAfterReturn = true;
      };
      std::vector<std::uint64_t> writeOrder;
      const End end = pipe.Run(
          [&](Slot& s) {
            enter();
            // A plain store is enough for the maximum, since sequences are read in rising order
            // and the last store is the highest.
            maxRead = s.sequence;
            --active;
            return Verdict::kFilled;  // an endless source: only the refusal ends it
          },
          [&](Slot& s) {
            enter();
            // Adding the round shifts the delays, so the same block sleeps for a different time in
            // each round and the threads interleave differently.
            ShuffleDelay(s.sequence + static_cast<std::uint64_t>(round), 20);
            --active;
          },
          [&](Slot& s) {
            enter();
            writeOrder.push_back(s.sequence);
            --active;
            return s.sequence != c.refuseAt;
          });
      // Set right after Run, so that a straggling callback is seen by enter in this round.
      returned = true;
      EXPECT_EQ(end, End::kWriteRefused);
      std::vector<std::uint64_t> expected;
      // The refused block belongs in the list: it was handed to the writer, which recorded it
      // before returning false.
      for (std::uint64_t k = 0; k <= c.refuseAt; ++k) expected.push_back(k);
      EXPECT_EQ(writeOrder, expected);
      EXPECT_EQ(active.load(), 0);
      // The refused block's slot isn't given back for another read. With 4 slots and a refusal at
      // 9, blocks 9 to 12 can hold the slots, so 12 is the highest read and 13 is out of reach.
      EXPECT_LT(maxRead.load(), c.refuseAt + c.slots);
      EXPECT_FALSE(calledAfterReturn.load());
      // Leaves the test at the first failing round, so that one fault isn't repeated for all the
      // rounds and cases after it.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(BlockPipeline, LastSlotOfTheReaderIsWrittenAndNothingAfterIt) {
  struct Case {
    std::size_t slots, workers;
    std::uint64_t failAt;
  } cases[] = {{4, 2, 0}, {4, 4, 12}, {1, 1, 3}, {3, 0, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE("slots " + std::to_string(c.slots) + " workers " + std::to_string(c.workers) +
                 " fail at " + std::to_string(c.failAt));
    // The reader's error travels inside the slot, so the writer meets it in its place in the
    // sequence, after all blocks that were read before it.
    struct ReadEnd {
      bool failed = false;
      std::uint32_t error = 0;
      std::uint64_t doneBefore = 0;
    };
    BlockPipeline<ReadEnd> pipe(c.slots, c.workers, 64, 64);
    ASSERT_TRUE(pipe.ok());
    using EndSlot = BlockPipeline<ReadEnd>::Slot;
    std::atomic<std::uint64_t> reads{0};
    std::vector<std::uint64_t> writeOrder;
    bool failureSeen = false;
    const End end = pipe.Run(
        [&](EndSlot& s) {
          ++reads;
          if (s.sequence == c.failAt) {
            // "read failed with code 23 after 4096 bytes"
            s.failed = true;
            s.error = 23;
            s.doneBefore = 4096;
            // kLast ends the reading but still sends this slot down the pipe, whereas kNothing
            // would drop it and the error with it.
            return Verdict::kLast;
          }
          return Verdict::kFilled;
        },
        [&](EndSlot& s) { ShuffleDelay(s.sequence, 30); },
        [&](EndSlot& s) {
          writeOrder.push_back(s.sequence);
          if (s.failed) {
            // Stays false if the failed slot isn't written, and also if it arrives under another
            // sequence or with altered values.
            failureSeen = s.sequence == c.failAt && s.error == 23u && s.doneBefore == 4096u;
          }
          return true;
        });
    EXPECT_EQ(end, End::kAllWritten);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t k = 0; k <= c.failAt; ++k) expected.push_back(k);
    EXPECT_EQ(writeOrder, expected);
    EXPECT_TRUE(failureSeen);
    // The read that says kLast is itself a block, so there is no extra call: failAt 12 gives 13
    // reads. A source ending with kNothing needs one read more than it has blocks.
    EXPECT_EQ(reads.load(), c.failAt + 1);
  }
}

TEST(BlockPipeline, NothingToReadEndsAtOnceWithoutWork) {
  struct Case {
    std::size_t slots, workers;
    Mode mode;
  } cases[] = {{4, 0, Mode::kThreaded},
               {4, 1, Mode::kThreaded},
               {4, 6, Mode::kThreaded},
               {1, 1, Mode::kSequential}};
  for (const Case& c : cases) {
    SCOPED_TRACE("workers " + std::to_string(c.workers));
    // Zero-byte buffers are a valid request, so the pipeline must still report ok.
    Pipeline pipe(c.slots, c.workers, 0, 0);
    ASSERT_TRUE(pipe.ok());
    int reads = 0;
    // Atomic because up to six workers could call the work, while reads and writes each belong to
    // a single stage.
    std::atomic<int> works{0};
    int writes = 0;
    const End end = pipe.Run(
        [&](Slot&) {
          ++reads;
          return Verdict::kNothing;
        },
        [&](Slot&) { ++works; }, [&](Slot&) { return ++writes, true; });
    // An empty source counts as a normal end, with the same result as a run that wrote blocks.
    EXPECT_EQ(end, End::kAllWritten);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(works.load(), 0);
    EXPECT_EQ(writes, 0);
  }
}

// Where the stop comes from in the stop tests.
enum class StopFrom { kRead, kWork, kWrite };

// Calls stop() from inside a callback, on the pipeline that is running it. The stage then returns
// its usual answer, so the end of the run can only come from the stop.
TEST(BlockPipeline, StopFromAStageEndsTheRunAtTheNextSlot) {
  struct Case {
    StopFrom from;
    std::size_t slots, workers;
    Mode mode;
  } cases[] = {
      {StopFrom::kWrite, 4, 2, Mode::kThreaded}, {StopFrom::kWrite, 3, 0, Mode::kThreaded},
      {StopFrom::kWrite, 1, 1, Mode::kSequential}, {StopFrom::kRead, 4, 2, Mode::kThreaded},
      {StopFrom::kRead, 1, 1, Mode::kSequential},  {StopFrom::kWork, 4, 3, Mode::kThreaded},
      {StopFrom::kWork, 1, 1, Mode::kSequential},
  };
  // Later than the largest slot count of 4, so slots have already been reused when the stop comes.
  constexpr std::uint64_t kAt = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE("from " + std::to_string(static_cast<int>(c.from)) + " workers " +
                 std::to_string(c.workers) + " sequential " +
                 std::to_string(c.mode == Mode::kSequential));
    Pipeline pipe(c.slots, c.workers, 16, 16, c.mode);
    ASSERT_TRUE(pipe.ok());
    // The same pipeline serves all rounds, so a stop left over from one would cut the next short
    // and show in the cases with an exact count.
    for (int round = 0; round < 10; ++round) {
      std::vector<std::uint64_t> writeOrder;
      const End end = pipe.Run(
          [&](Slot& s) {
            // The read still answers kFilled after the stop, yet this block must not reach the
            // writer.
            if (c.from == StopFrom::kRead && s.sequence == kAt) pipe.stop();
            return Verdict::kFilled;
          },
          [&](Slot& s) {
            if (c.from == StopFrom::kWork && s.sequence == kAt) pipe.stop();
          },
          [&](Slot& s) {
            writeOrder.push_back(s.sequence);
            if (c.from == StopFrom::kWrite && s.sequence == kAt) pipe.stop();
            return true;
          });
      EXPECT_EQ(end, End::kStopped);
      // A stop in write(k) lets k be written; one in the read or the work
      // of k keeps k back. Earlier blocks may or may not be written by then
      // (the writer may lag), but what was written is a prefix.
      if (c.from == StopFrom::kWrite || c.mode == Mode::kSequential) {
        // A stop in write(6) leaves blocks 0 to 6, seven writes. In sequential mode a stop in the
        // read or work of 6 leaves 0 to 5, six writes, because each earlier block was finished
        // first.
        EXPECT_EQ(writeOrder.size(), c.from == StopFrom::kWrite ? kAt + 1 : kAt);
      } else {
        EXPECT_LE(writeOrder.size(), kAt);
      }
      for (std::size_t i = 0; i < writeOrder.size(); ++i) EXPECT_EQ(writeOrder[i], i);
    }
  }
}

TEST(BlockPipeline, StopFromAnotherThreadEndsAnEndlessRun) {
  for (const std::size_t workers : {0u, 1u, 4u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    Pipeline pipe(4, workers, 16, 16);
    ASSERT_TRUE(pipe.ok());
    for (int round = 0; round < 10; ++round) {
      // Made anew in each round, because a promise can be fulfilled only once.
      std::promise<void> started;
      std::future<void> startedSeen = started.get_future();
      // Started before Run, which keeps the calling thread until the run ends. The thread waits
      // for the writer's signal, so the stop lands in the middle of a run and not before it.
      std::thread aborter([&] {
        startedSeen.wait();
        pipe.stop();
      });
      std::vector<std::uint64_t> writeOrder;
      const End end = pipe.Run([](Slot&) { return Verdict::kFilled; },
                               [](Slot& s) { ShuffleDelay(s.sequence, 10); },
                               [&](Slot& s) {
                                 writeOrder.push_back(s.sequence);
                                 // Block 3 is written once per run, so the promise is set once; a
                                 // second set_value would throw.
                                 if (s.sequence == 3) started.set_value();
                                 return true;
                               });
      // Joined before any check: a failing ASSERT returns from the test, and destroying a thread
      // that is still joinable ends the program. The join also makes sure stop() has finished with
      // the pipeline.
      aborter.join();
      EXPECT_EQ(end, End::kStopped);
      // Blocks 0 to 3 were written before the signal went out; how many follow depends on timing.
      ASSERT_GE(writeOrder.size(), 4u);
      for (std::size_t i = 0; i < writeOrder.size(); ++i) EXPECT_EQ(writeOrder[i], i);
    }
  }
}

TEST(BlockPipeline, StopBeforeRunEndsThatRunBeforeAnyReadAndNoLaterOne) {
  for (const Mode mode : {Mode::kThreaded, Mode::kSequential}) {
    Pipeline pipe(3, 2, 16, 16, mode);
    ASSERT_TRUE(pipe.ok());
    std::atomic<int> reads{0};
    int writes = 0;
    // Fills blocks 0 to 4 and ends at sequence 5. The second run can write five blocks only if its
    // numbering starts at 0 again.
    auto read = [&](Slot& s) {
      ++reads;
      return s.sequence < 5 ? Verdict::kFilled : Verdict::kNothing;
    };
    // The comma expression counts the write and then returns true, so no write is refused.
    auto write = [&](Slot&) { return ++writes, true; };
    pipe.stop();
    // No work function is given although the pipeline has two workers; the second run below shows
    // that blocks still get through.
    EXPECT_EQ(pipe.Run(read, nullptr, write), End::kStopped);
    EXPECT_EQ(reads.load(), 0);
    EXPECT_EQ(writes, 0);
    // The request was used up by the run it ended.
    EXPECT_EQ(pipe.Run(read, nullptr, write), End::kAllWritten);
    EXPECT_EQ(writes, 5);
  }
}

// Each call appends its stage letter and sequence to a trace, which must match the expected text
// exactly. The value 99 lies beyond any block these cases reach and so switches a condition off.
// Each case has one ending of its own, whether kNothing, kLast or a refusal.
TEST(BlockPipeline, SequentialModeKeepsTheOneBlockAtATimeOrderOnTheCallingThread) {
  struct Case {
    const char* name;
    std::size_t workers;
    std::uint64_t lastAt;     // read(lastAt) says kLast; past the end: none
    std::uint64_t nothingAt;  // read(nothingAt) says kNothing
    std::uint64_t refuseAt;   // write(refuseAt) returns false; past the end: none
    End end;
    const char* trace;
  } cases[] = {
      {"to the end", 1, 99, 3, 99, End::kAllWritten, "r0 k0 w0 r1 k1 w1 r2 k2 w2 r3 "},
      {"last slot", 1, 2, 99, 99, End::kAllWritten, "r0 k0 w0 r1 k1 w1 r2 k2 w2 "},
      {"refused write", 1, 99, 99, 1, End::kWriteRefused, "r0 k0 w0 r1 k1 w1 "},
      {"nothing at once", 1, 99, 0, 99, End::kAllWritten, "r0 "},
      {"no work", 0, 99, 2, 99, End::kAllWritten, "r0 w0 r1 w1 r2 "},
      {"many workers asked", 8, 1, 99, 99, End::kAllWritten, "r0 k0 w0 r1 k1 w1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Eight slots are asked for, but sequential mode has to reduce them to one.
    Pipeline pipe(8, c.workers, 32, 32, Mode::kSequential);
    ASSERT_TRUE(pipe.ok());
    EXPECT_EQ(pipe.slotCount(), 1u);
    std::string trace;
    bool otherThread = false;
    const std::thread::id caller = std::this_thread::get_id();
    auto note = [&](char stage, const Slot& s) {
      // The char is joined to a std::string, so this is concatenation and not arithmetic: stage r
      // with sequence 0 gives "r0 ".
      trace += stage + std::to_string(s.sequence) + " ";
      if (std::this_thread::get_id() != caller) otherThread = true;
    };
    const End end = pipe.Run(
        [&](Slot& s) {
          note('r', s);
          // The note comes before the verdict, so a read that finds nothing still leaves its mark:
          // "to the end" closes with r3 and has no k3 or w3.
          if (s.sequence == c.nothingAt) return Verdict::kNothing;
          return s.sequence == c.lastAt ? Verdict::kLast : Verdict::kFilled;
        },
        [&](Slot& s) { note('k', s); },
        [&](Slot& s) {
          note('w', s);
          return s.sequence != c.refuseAt;
        });
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(trace, c.trace);
    EXPECT_FALSE(otherThread);
  }
}

TEST(BlockPipeline, BuffersAreAlignedSizedAndSeparate) {
  // The sizes of 1 and 4097 bytes check that buffers start aligned even when their lengths are
  // odd, and the zero output size checks that no output buffer is handed out. Sequential mode asks
  // for six slots and must get one.
  struct Case {
    std::size_t slots, inputBytes, outputBytes;
    Mode mode;
    std::size_t expectedSlots;
  } cases[] = {{3, 102400, 2048000, Mode::kThreaded, 3},
               {5, 1, 4097, Mode::kThreaded, 5},
               {2, 512, 0, Mode::kThreaded, 2},
               {6, 4096, 4096, Mode::kSequential, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("input " + std::to_string(c.inputBytes) + " output " +
                 std::to_string(c.outputBytes));
    Pipeline pipe(c.slots, 2, c.inputBytes, c.outputBytes, c.mode);
    ASSERT_TRUE(pipe.ok());
    EXPECT_EQ(pipe.slotCount(), c.expectedSlots);
    // write(0) waits until every slot has been read into, so the blocks are
    // in as many different slots (none comes free before a write returns).
    std::promise<void> allRead;
    std::future<void> allReadSeen = allRead.get_future();
    // Ordered by start address, so comparing each range with the one before it is enough to find
    // an overlap.
    std::map<const std::uint8_t*, std::size_t> ranges;  // start -> length
    std::uint64_t slotsSeen = 0;
    const End end = pipe.Run(
        [&](Slot& s) {
          if (s.sequence == c.expectedSlots) return Verdict::kNothing;
          // Signals on the last block that gets a slot. With a single slot this is block 0, whose
          // read comes before its write, so the wait in write(0) ends in sequential mode too.
          if (s.sequence + 1 == c.expectedSlots) allRead.set_value();
          return Verdict::kFilled;
        },
        nullptr,
        [&](Slot& s) {
          // Without this wait an early write could free its slot for a later block, and the map
          // would then hold fewer buffers than the pipeline has.
          if (s.sequence == 0) allReadSeen.wait();
          ++slotsSeen;
          EXPECT_EQ(s.inputCapacity, c.inputBytes);
          EXPECT_EQ(s.outputCapacity, c.outputBytes);
          EXPECT_EQ(s.input == nullptr, c.inputBytes == 0);
          EXPECT_EQ(s.output == nullptr, c.outputBytes == 0);
          if (s.input) ranges[s.input] = s.inputCapacity;
          if (s.output) ranges[s.output] = s.outputCapacity;
          // The whole capacity is usable.
          if (s.input) std::memset(s.input, 0xA5, s.inputCapacity);
          if (s.output) std::memset(s.output, 0x5A, s.outputCapacity);
          return true;
        });
    // A size of zero adds no buffer: 3 slots with both sizes give 6 ranges, and 2 slots with input
    // alone give 2.
    const std::size_t buffersPerSlot = (c.inputBytes ? 1 : 0) + (c.outputBytes ? 1 : 0);
    EXPECT_EQ(ranges.size(), c.expectedSlots * buffersPerSlot);
    const std::uint8_t* endOfLast = nullptr;
    for (const auto& range : ranges) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(range.first) % kPipelineAlignment, 0u);
      // Skipped for the first range, which has none before it. Equality is allowed, so buffers may
      // touch but not overlap.
      if (endOfLast) {
        EXPECT_GE(range.first, endOfLast) << "buffers overlap";
      }
      endOfLast = range.first + range.second;
    }
    EXPECT_EQ(end, End::kAllWritten);
    EXPECT_EQ(slotsSeen, c.expectedSlots);
  }
}

TEST(BlockPipeline, UnusableSizesAreReportedNotThrown) {
  // Just 16 below the largest size_t, so adding more than 16 or multiplying by the two slots would
  // wrap.
  const std::size_t kHuge = std::numeric_limits<std::size_t>::max() - 16;
  struct Case {
    const char* name;
    std::size_t slots, inputBytes, outputBytes;
  } cases[] = {{"no slots", 0, 64, 64},
               {"input too large", 2, kHuge, 64},
               {"output too large", 2, 64, kHuge},
               {"too many slots", std::numeric_limits<std::size_t>::max(), 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipeline pipe(c.slots, 2, c.inputBytes, c.outputBytes);
    // Building the pipeline must not throw; the bad size shows only in ok().
    EXPECT_FALSE(pipe.ok());
    bool called = false;
    // The callables set the flag through a comma expression and then answer as usual, so any call
    // at all is noticed.
    const End end = pipe.Run([&](Slot&) { return called = true, Verdict::kFilled; },
                             [&](Slot&) { called = true; },
                             [&](Slot&) { return called = true, true; });
    EXPECT_EQ(end, End::kNotReady);
    EXPECT_FALSE(called);
  }
}

// A slot's work in parts: every part done once, parts of one slot on
// several workers at once, the slot written only after all of them; one
// thread does the parts in order.
TEST(BlockPipeline, PartsOfASlotRunOnSeveralWorkersAndAllEndBeforeItsWrite) {
  constexpr std::size_t kMaxParts = 10;
  struct Parted {
    std::size_t parts = 0;
    // One counter per part, so a part that was left out (0) and one that ran twice (2) can be told
    // apart. Atomic because parts of one slot run on different workers.
    std::atomic<int> done[kMaxParts];
    Parted() {
      for (auto& d : done) d = 0;
    }
    // std::atomic can't be copied, so the compiler would provide no assignment. This one copies
    // the counters value by value; the whole is not one atomic step, so it must not run while
    // parts of either object are still counting.
    Parted& operator=(const Parted& o) {
      parts = o.parts;
      for (std::size_t i = 0; i < kMaxParts; ++i) done[i] = o.done[i].load();
      return *this;
    }
  };
  using PartPipeline = BlockPipeline<Parted>;
  using PartSlot = PartPipeline::Slot;
  struct Case {
    std::size_t slots, workers;
    Mode mode;
  } cases[] = {{3, 4, Mode::kThreaded}, {2, 1, Mode::kThreaded}, {6, 8, Mode::kThreaded},
               {1, 1, Mode::kSequential}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slots << " slots, " << c.workers << " workers");
    PartPipeline pipe(c.slots, c.workers, 16, 16, c.mode);
    ASSERT_TRUE(pipe.ok());
    // Forty blocks take the part counts from 0 to 10 more than three times over; blocks 10, 21 and
    // 32 have the full ten.
    constexpr std::uint64_t kBlocks = 40;
    std::atomic<int> running{0}, mostAtOnce{0};
    // Part 0 of block 10 (ten parts) waits for part 1 to begin: only a
    // second worker on the same slot can end that wait early.
    std::promise<void> secondPart;
    std::future<void> secondPartSeen = secondPart.get_future();
    bool together = false;
    std::vector<std::uint64_t> order;
    std::vector<std::string> faults;
    std::mutex sequentialLock;
    std::string sequentialTrace;
    const End end = pipe.Run(
        [&](PartSlot& s) {
          if (s.sequence == kBlocks) return Verdict::kNothing;
          // Block 0 and block 11 ask for 0 parts, block 3 for 3 and block 10 for 10.
          s.parts = s.sequence % (kMaxParts + 1);  // 0 counts as one part
          return Verdict::kFilled;
        },
        [](const PartSlot& s) { return s.parts; },
        [&](PartSlot& s, std::size_t part) {
          const int now = ++running;
          int most = mostAtOnce.load();
          // Keeps the highest count of parts running at once, reloading most whenever another
          // worker changed it first.
          while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
          }
          // Left out for a single worker and for sequential mode, where part 1 can't begin until
          // part 0 has returned and the wait would run to its limit.
          if (s.sequence == 10 && c.workers > 1 && c.mode == Mode::kThreaded) {
            if (part == 1) secondPart.set_value();
            // The limit of 20 seconds turns a missing second worker into a failed check instead of
            // a hang.
            if (part == 0)
              together = secondPartSeen.wait_for(std::chrono::seconds(20)) ==
                         std::future_status::ready;
          }
          // Parts are below 10, so sequence * 10 + part differs for each part of each block, and
          // parts of one slot get delays of their own.
          ShuffleDelay(s.sequence * kMaxParts + part, 300);
          if (part < kMaxParts) ++s.done[part];
          if (c.mode == Mode::kSequential) {
            std::lock_guard<std::mutex> hold(sequentialLock);
            sequentialTrace += std::to_string(part);
          }
          // Counted down last, so the delay lies inside the counted time and overlapping parts are
          // seen.
          --running;
        },
        [&](PartSlot& s) {
          order.push_back(s.sequence);
          const std::size_t parts = s.parts ? s.parts : 1;
          // Goes over all ten counters, not just those in use: the slot's parts must stand at 1
          // and the others at 0. A part still running when the write begins shows up as 0.
          for (std::size_t i = 0; i < kMaxParts; ++i)
            if (s.done[i].load() != (i < parts ? 1 : 0))
              faults.push_back("block " + std::to_string(s.sequence) + " part " +
                               std::to_string(i));
          return true;
        });
    EXPECT_EQ(end, End::kAllWritten);
    // Stops here on a wrong count, since the loop below indexes order up to kBlocks.
    ASSERT_EQ(order.size(), kBlocks);
    for (std::uint64_t k = 0; k < kBlocks; ++k) EXPECT_EQ(order[k], k);
    EXPECT_TRUE(faults.empty()) << faults.front();
    if (c.mode == Mode::kSequential) {
      EXPECT_EQ(mostAtOnce.load(), 1);
      // Blocks 0 to 3 have 0, 1, 2 and 3 parts and so run 1, 1, 2 and 3 of them, seven digits in
      // all: "0001012". Part numbers stay below 10, so each takes one character.
      EXPECT_EQ(sequentialTrace.substr(0, 1 + 1 + 2 + 3), "0" "0" "01" "012");
    } else if (c.workers > 1) {
      EXPECT_TRUE(together) << "two parts of one slot at once";
    }
  }
}

TEST(BlockPipeline, StressManySmallRunsOnReusedPipelines) {
  // The fixed seed makes all runs repeat exactly, so a failing run number names the same shape
  // again. Adding or reordering draws below changes the runs that follow.
  std::mt19937 random(20240611);
  for (int run = 0; run < 200; ++run) {
    const std::size_t slots = 1 + random() % 3;
    const std::size_t workers = random() % 5;
    const std::uint64_t blocks = random() % 24;
    const bool refuse = random() % 3 == 0;
    // With no blocks there is nothing to refuse, and random() % 0 would be undefined.
    const std::uint64_t refuseAt = blocks ? random() % blocks : 0;
    SCOPED_TRACE("run " + std::to_string(run));
    Pipeline pipe(slots, workers, 64, 64);
    ASSERT_TRUE(pipe.ok());
    // The second pass uses the same pipeline with new accounting, so it must number its blocks
    // from 0 again, even after a refused write.
    for (int again = 0; again < 2; ++again) {
      Accounting a;
      a.blocks = blocks;
      a.slotCount = slots;
      const End end = pipe.Run([&](Slot& s) { return a.Read(s); },
                               [&](Slot& s) { a.Work(s); },
                               [&](Slot& s) {
                                 // Recorded first and refused afterwards, so the refused block is
                                 // in writeOrder. The result of Write is dropped because the line
                                 // below decides.
                                 a.Write(s, workers > 0);
                                 return !(refuse && s.sequence == refuseAt);
                               });
      // A refusal drawn for a run without blocks has no effect, as no write takes place.
      const bool refused = refuse && blocks > 0;
      EXPECT_EQ(end, refused ? End::kWriteRefused : End::kAllWritten);
      // Refusing block 4 gives five writes, 0 to 4.
      const std::uint64_t expectedWrites = refused ? refuseAt + 1 : blocks;
      ASSERT_EQ(a.writeOrder.size(), expectedWrites);
      for (std::uint64_t k = 0; k < expectedWrites; ++k) ASSERT_EQ(a.writeOrder[k], k);
      EXPECT_TRUE(a.writeFaults.empty());
      EXPECT_FALSE(a.boundBroken.load());
      EXPECT_FALSE(a.readOutOfOrder.load());
    }
  }
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

// Reads in two stages: read() plans a slot in order, fetch() fills it on
// one of several threads. The slots still come to work and write in order,
// with the bytes their own fetch put there, and fetches really overlap.
TEST(BlockPipelineFetch, SeveralFetchesAtOnceAndTheirSlotsWrittenInOrder) {
  struct Case {
    std::size_t slots, workers, fetchers;
    Mode mode;
  } cases[] = {{8, 0, 4, Mode::kThreaded},
               {8, 3, 3, Mode::kThreaded},
               {12, 4, 2, Mode::kThreaded},
               {1, 1, 3, Mode::kSequential}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slots << " slots, " << c.workers << " workers, "
                                    << c.fetchers << " fetchers");
    Pipeline pipe(c.slots, c.workers, 64, 64, c.mode);
    ASSERT_TRUE(pipe.ok());
    constexpr std::uint64_t kBlocks = 60;
    const bool threaded = c.mode == Mode::kThreaded;
    // The fetch of block 2 waits for that of block 3 to begin: only a
    // second fetch under way at once ends the wait early.
    std::promise<void> thirdBegun;
    std::future<void> thirdSeen = thirdBegun.get_future();
    std::atomic<bool> together{false};
    std::atomic<std::uint64_t> planned{0};
    std::atomic<bool> outOfOrder{false}, unplanned{false};
    std::mutex orderLock;
    std::string calls;  // sequential mode: the order of the stages
    // Keeps only blocks 0 and 1 in sequential mode; two full rounds are enough to show the order
    // of the stages.
    auto note = [&](char stage, std::uint64_t sequence) {
      if (threaded || sequence > 1) return;
      std::lock_guard<std::mutex> hold(orderLock);
      calls += stage + std::to_string(sequence);
    };
    std::vector<std::uint64_t> order;
    std::vector<std::string> faults;
    const End end = pipe.Run(
        [&](Slot& s) {
          // Planning must still be in order and one at a time, however many fetches overlap.
          if (s.sequence != planned.fetch_add(1)) outOfOrder = true;
          note('r', s.sequence);
          if (s.sequence == kBlocks) return Verdict::kNothing;
          // Left for the fetch to check: finding another value there means that it got a slot
          // before its read was done.
          s.mark = s.sequence * 1000;
          return Verdict::kFilled;
        },
        [&](Slot& s) {
          note('f', s.sequence);
          if (s.mark != s.sequence * 1000) unplanned = true;
          // Blocks 2 and 3 can be under way together because the threaded cases have at least two
          // fetchers and eight slots.
          if (threaded && s.sequence == 3) thirdBegun.set_value();
          if (threaded && s.sequence == 2)
            together = thirdSeen.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
          // Uneven delays let fetches finish out of turn, so the pipeline has to put the slots
          // back in order for the writer.
          ShuffleDelay(s.sequence, 200);
          const std::uint32_t n = PatternSize(s.sequence);
          for (std::uint32_t i = 0; i < n; ++i) s.input[i] = PatternByte(s.sequence, i);
          s.inputSize = n;
          return Verdict::kFilled;
        },
        c.fetchers, nullptr,
        [&](Slot& s, std::size_t) {
          // No function for the number of parts is given, so the work runs once per slot, as the
          // single k for each block in the expected trace shows.
          note('k', s.sequence);
          for (std::uint32_t i = 0; i < s.inputSize; ++i)
            s.output[i] = static_cast<std::uint8_t>(s.input[i] ^ 0x5A);
          s.outputSize = s.inputSize;
        },
        [&](Slot& s) {
          note('w', s.sequence);
          order.push_back(s.sequence);
          bool same = s.inputSize == PatternSize(s.sequence);
          // Output is compared only when there are workers, since with none the work isn't run.
          for (std::uint32_t i = 0; same && i < s.inputSize; ++i)
            same = s.input[i] == PatternByte(s.sequence, i) &&
                   (c.workers == 0 ||
                    s.output[i] == static_cast<std::uint8_t>(PatternByte(s.sequence, i) ^ 0x5A));
          if (!same) faults.push_back("block " + std::to_string(s.sequence));
          return true;
        });
    EXPECT_EQ(end, End::kAllWritten);
    ASSERT_EQ(order.size(), kBlocks);
    for (std::uint64_t k = 0; k < kBlocks; ++k) EXPECT_EQ(order[k], k);
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_FALSE(outOfOrder.load());
    EXPECT_FALSE(unplanned.load()) << "a fetch saw a slot its read had not planned";
    if (threaded) {
      EXPECT_TRUE(together.load()) << "two fetches at once";
    } else {
      // In one-thread mode the fetch of a block falls between its read and its work, and block 1
      // isn't planned until block 0 is written.
      EXPECT_EQ(calls, "r0f0k0w0r1f1k1w1");
    }
  }
}

// A fetch that finds the end (the device's end, a failed read) ends the run
// there, as a single reader would: its slot is written or not by its
// verdict, nothing after it is, and no fetch starts for a later block once
// it returned. Blocks 6 and 7 are under way beside it and finish unwritten.
TEST(BlockPipelineFetch, AnEndAFetchFindsEndsTheRunThereAndNothingLaterIsFetched) {
  constexpr std::uint64_t kEndAt = 5;
  for (const Verdict verdict : {Verdict::kLast, Verdict::kNothing}) {
    for (const std::size_t workers : {std::size_t{0}, std::size_t{2}}) {
      SCOPED_TRACE(testing::Message() << (verdict == Verdict::kLast ? "last" : "nothing") << ", "
                                      << workers << " workers");
      // With ten slots, blocks 0 to 9 could all be in flight even before a write, so it isn't the
      // slot count that keeps block 8 from being fetched.
      Pipeline pipe(10, workers, 64, 64);
      ASSERT_TRUE(pipe.ok());
      std::promise<void> sixth, seventh;
      std::shared_future<void> sixthBegun = sixth.get_future().share();
      std::shared_future<void> seventhBegun = seventh.get_future().share();
      std::promise<void> endReturned;
      std::shared_future<void> endSeen = endReturned.get_future().share();
      std::mutex lock;
      std::vector<std::uint64_t> fetched;
      // Turns false if any wait times out, which would mean that the three fetches did not overlap
      // as planned.
      std::atomic<bool> waitsMet{true};
      std::vector<std::uint64_t> order;
      const End end = pipe.Run(
          [&](Slot& s) {
            s.mark = s.sequence;
            return Verdict::kFilled;  // endless: only the fetch ends it
          },
          [&](Slot& s) {
            {
              std::lock_guard<std::mutex> hold(lock);
              fetched.push_back(s.sequence);
            }
            const auto limit = std::chrono::seconds(20);
            if (s.sequence == kEndAt) {
              // Block 5 holds back its verdict until 6 and 7 have begun. With three fetchers all
              // of them are then busy, so no other fetch can start before the end is found.
              waitsMet = waitsMet && sixthBegun.wait_for(limit) == std::future_status::ready &&
                         seventhBegun.wait_for(limit) == std::future_status::ready;
              // Signalled just before the verdict is returned, because nothing can be signalled
              // after it. The pause in blocks 6 and 7 covers that gap.
              endReturned.set_value();
              return verdict;
            }
            if (s.sequence == kEndAt + 1 || s.sequence == kEndAt + 2) {
              (s.sequence == kEndAt + 1 ? sixth : seventh).set_value();
              waitsMet = waitsMet && endSeen.wait_for(limit) == std::future_status::ready;
              // The end's own fetcher takes it in before it takes the next.
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return Verdict::kFilled;
          },
          3, nullptr, workers ? [](Slot&, std::size_t) {} : Pipeline::PartWorkFn(),
          [&](Slot& s) {
            order.push_back(s.sequence);
            return true;
          });
      EXPECT_EQ(end, End::kAllWritten);
      EXPECT_TRUE(waitsMet.load());
      // kLast writes the slot of block 5 as well, giving six writes; kNothing drops it and leaves
      // five.
      const std::uint64_t written = verdict == Verdict::kLast ? kEndAt + 1 : kEndAt;
      ASSERT_EQ(order.size(), written);
      for (std::uint64_t k = 0; k < written; ++k) EXPECT_EQ(order[k], k);
      // Blocks 6 and 7 may be in the list because they began before the end was known; block 8 or
      // later may not.
      for (std::uint64_t k : fetched)
        EXPECT_LE(k, kEndAt + 2) << "fetched after the end was seen";
    }
  }
}

}  // namespace
}  // namespace bv
