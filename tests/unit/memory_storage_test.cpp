// The in-memory storage the logic's tests run on: its faults must strike
// exactly where they are set (the bytes before a bad place move, the place
// itself fails), files grow and fill as real ones do, and the names keep
// the exclusivity and refusals of a real system, or the tests built on it
// would pass on logic that fails on a disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory/MemoryStorage.h"
#include "platform/scripted/ScriptedPlatform.h"

namespace bv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The name most tests register and open their device under. A device has to be added to the
// storage first, since opening a name the storage does not know answers kNotFound.
const char kDisk[] = "\\\\.\\PhysicalDrive1";
// 65536 bytes, 128 sectors of 512. The table below places its end-of-device cases relative to this
// value, so it has to stay a multiple of 512 and well above the bad place at 4096.
constexpr std::size_t kDiskSize = 64 * 1024;

// Bytes that show where they came from. The step of 7 alone repeats after 256 bytes, so all
// sectors would look alike; i >> 9 adds one per 512 bytes. With seed 1, byte 0 is 1 and byte 512
// is 1 + 3584 + 1, which wraps to 2. Two sectors match again only 256 sectors (128 KiB) apart,
// beyond the size of kDisk, so a transfer that lands in the wrong sector shows.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
  return b;
}

// A sector-aligned buffer, as the unbuffered purposes need.
class Buffer {
 public:
  // Allocates 4096 spare bytes so that an aligned start with size bytes after it fits wherever the
  // vector lands.
  explicit Buffer(std::size_t size) : raw_(size + 4096) {
    const auto at = reinterpret_cast<std::uintptr_t>(raw_.data());
    // Skips forward to the next multiple of 4096: an address 16 past one moves on by 4080. The
    // outer remainder turns a skip of 4096 into 0 when the address is aligned already.
    data_ = raw_.data() + ((4096 - at % 4096) % 4096);
    size_ = size;
  }
  std::uint8_t* data() { return data_; }
  // Copies from the aligned start, not from the start of raw_. n must not exceed size().
  Bytes bytes(std::size_t n) const { return Bytes(data_, data_ + n); }
  std::size_t size() const { return size_; }

 private:
  // Owns the memory data_ points into, so data_ is good only as long as this object lives.
  Bytes raw_;
  std::uint8_t* data_;
  std::size_t size_;
};

// Copies [from, from + n). Nothing checks the range, so from + n must not pass the end of b; n may
// be 0, even with from at the very end, as in the row that reads at kDiskSize.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + from, b.begin() + from + n);
}

// --- Faults at range edges --------------------------------------------------

struct FaultCase {
  // Printed when a check fails, to tell which row it was.
  const char* what;
  MemoryFault fault;
  // True runs WriteAt with the row's offset and size, false runs ReadAt.
  bool write;
  std::uint64_t offset;
  std::size_t size;
  // The bytes the transfer must report as moved. It is checked apart from the error because both
  // can be set: a read of 8192 from 0 over a bad place at 4096 reports 4096 and kIo.
  std::size_t done;
  // kNone also covers transfers that stop early without an error, such as short reads and reads
  // past the device's end.
  ErrorKind error;
};

// Carries no state of its own; each row builds a new storage, so a fault from one row cannot reach
// the next.
class FaultEdges : public ::testing::TestWithParam<FaultCase> {};

// A range of no bytes meets no transfer: the cases of the device's end alone.
const MemoryFault kNoFault = MemoryFault::ShortRead(0, 0);

// A bad place at [4096, 5120) and the device's end at 64 KiB.
const FaultCase kFaultCases[] = {
    {"read ends just before a bad place", MemoryFault::ReadError(4096, 1024), false, 0, 4096,
     4096, ErrorKind::kNone},
    {"read across a bad place moves what is before it", MemoryFault::ReadError(4096, 1024),
     false, 0, 8192, 4096, ErrorKind::kIo},
    {"read starting at a bad place moves nothing", MemoryFault::ReadError(4096, 1024), false,
     4096, 512, 0, ErrorKind::kIo},
    {"read starting inside a bad place moves nothing", MemoryFault::ReadError(4096, 1024), false,
     4608, 4096, 0, ErrorKind::kIo},
    {"read starting at a bad place's end is whole", MemoryFault::ReadError(4096, 1024), false,
     5120, 4096, 4096, ErrorKind::kNone},
    {"a read error does not touch writes", MemoryFault::ReadError(4096, 1024), true, 0, 8192,
     8192, ErrorKind::kNone},
    {"write across a bad place moves what is before it", MemoryFault::WriteError(4096, 1024),
     true, 0, 8192, 4096, ErrorKind::kIo},
    {"write starting inside a bad place moves nothing", MemoryFault::WriteError(4096, 1024),
     true, 4608, 512, 0, ErrorKind::kIo},
    {"write ending at a bad place is whole", MemoryFault::WriteError(4096, 1024), true, 3584,
     512, 512, ErrorKind::kNone},
    {"a write error does not touch reads", MemoryFault::WriteError(4096, 1024), false, 0, 8192,
     8192, ErrorKind::kNone},
    {"short read stops before the range, no error", MemoryFault::ShortRead(4096), false, 0,
     8192, 4096, ErrorKind::kNone},
    {"short read inside the range moves nothing, no error", MemoryFault::ShortRead(4096), false,
     8192, 512, 0, ErrorKind::kNone},
    {"short write stops before the range, no error", MemoryFault::ShortWrite(4096), true, 2048,
     4096, 2048, ErrorKind::kNone},
    {"lost writes report the whole write", MemoryFault::LostWrite(4096, 1024), true, 0, 8192,
     8192, ErrorKind::kNone},
    {"read across the device's end stops there, no error", kNoFault, false,
     kDiskSize - 512, 4096, 512, ErrorKind::kNone},
    {"read at the device's end moves nothing, no error", kNoFault, false,
     kDiskSize, 512, 0, ErrorKind::kNone},
    {"write across the device's end: what fits, and no space", kNoFault,
     true, kDiskSize - 512, 4096, 512, ErrorKind::kNoSpace},
    {"write at the device's end: nothing, and no space", kNoFault, true,
     kDiskSize, 512, 0, ErrorKind::kNoSpace},
    {"a bad place beyond the end is never reached", MemoryFault::ReadError(kDiskSize, 512),
     false, kDiskSize - 512, 1024, 512, ErrorKind::kNone},
};

// Runs one row: fills the device with one pattern and the buffer with another, makes the transfer,
// then compares the count, the error and the whole device with what the row foretells.
TEST_P(FaultEdges, MoveTheBytesBeforeTheRangeAndKeepTheRest) {
  const FaultCase& c = GetParam();
  MemoryStorage storage;
  const Bytes old = Pattern(kDiskSize, 1);
  // Fault() hands back the entry, so the reference can go on to set the description that the error
  // is later expected to carry.
  MemoryEntry& disk = storage.AddDevice(kDisk, old).Fault(c.fault);
  disk.description = "/dev/sdb";
  // This purpose serves the read rows and the write rows alike, and it takes whole sectors from an
  // aligned buffer, which is why the rows use multiples of 512.
  Result<BlockDevice> dev = storage.OpenDevice(kDisk, DevicePurpose::kRestoreTarget);
  ASSERT_TRUE(dev.ok());

  Buffer buffer(c.size);
  // Seed 99 makes the bytes written differ from those they replace at the offsets the table uses,
  // so a write that reports bytes without moving them is caught. For reads it is the filling that
  // the old bytes must overwrite.
  const Bytes fresh = Pattern(c.size, 99);
  std::copy(fresh.begin(), fresh.end(), buffer.data());
  const Transfer t = c.write ? dev.value.WriteAt(c.offset, buffer.data(), c.size)
                             : dev.value.ReadAt(c.offset, buffer.data(), c.size);

  EXPECT_EQ(t.done, c.done) << c.what;
  EXPECT_EQ(t.error.kind, c.error) << c.what;
  // An error counts as true when it is set. The faults here are given no error of their own, so
  // these checks cover the one the storage supplies, which needs a code and a text as well as a
  // kind.
  if (t.error) {
    EXPECT_EQ(t.error.operation, c.write ? "write" : "read");
    EXPECT_EQ(t.error.path, kDisk);
    EXPECT_EQ(t.error.device, "/dev/sdb");
    EXPECT_NE(t.error.code, 0u);
    EXPECT_FALSE(t.error.text.empty());
  }
  const Bytes now = storage.Contents(kDisk);
  // A device keeps its size even when a write runs past its end; a plain file would grow.
  ASSERT_EQ(now.size(), kDiskSize);
  const std::size_t at = static_cast<std::size_t>(c.offset);
  if (!c.write) {
    // Compares just the bytes reported as done; what the rest of the buffer holds after a
    // shortened read is left open.
    EXPECT_EQ(buffer.bytes(c.done), Slice(old, at, c.done)) << c.what;
    EXPECT_EQ(now, old) << c.what;
    return;
  }
  // Written: the bytes reported done, but those the medium lost; the rest
  // of the device as it was.
  Bytes expected = old;
  // For the lost-write row, done is 8192 and the lost range is [4096, 5120): bytes 0 to 4095 and
  // 5120 to 8191 must be new, and the 1024 between them old, although the write reported them as
  // moved.
  for (std::size_t i = 0; i < c.done; ++i) {
    const std::uint64_t where = c.offset + i;
    const bool lost = c.fault.kind == FaultKind::kLostWrite && where >= c.fault.offset &&
                      where < c.fault.offset + c.fault.length;
    if (!lost) expected[at + i] = fresh[i];
  }
  EXPECT_EQ(now, expected) << c.what;
}

// Makes one test per row, so a new case needs no more than a new entry in the table.
INSTANTIATE_TEST_SUITE_P(Memory, FaultEdges, ::testing::ValuesIn(kFaultCases));

TEST(MemoryFaults, StrikeOnlyAsOftenAsTheyAreToldTo) {
  MemoryStorage storage;
  // The last argument is the number of strikes: the first two reads that reach sector 0 fail and
  // the third is whole.
  storage.AddDevice(kDisk, kDiskSize)
      .Fault(MemoryFault::ReadError(0, 512, MemoryError(ErrorKind::kIo), 2));
  BlockDevice dev = storage.OpenDevice(kDisk, DevicePurpose::kCopySource).value;
  Buffer buffer(512);
  EXPECT_EQ(dev.ReadAt(0, buffer.data(), 512).error.kind, ErrorKind::kIo);
  // A read that does not reach the place is no strike.
  EXPECT_TRUE(dev.ReadAt(512, buffer.data(), 512).ok());
  EXPECT_EQ(dev.ReadAt(0, buffer.data(), 512).error.kind, ErrorKind::kIo);
  const Transfer third = dev.ReadAt(0, buffer.data(), 512);
  EXPECT_TRUE(third.ok());
  EXPECT_EQ(third.done, 512u);
}

TEST(MemoryFaults, TheFirstRangeATransferMeetsDecides) {
  MemoryStorage storage;
  SystemError late = MemoryError(ErrorKind::kOther);
  // The faults are set with the farther one first, so that an answer by order of setting would
  // differ from an answer by place. The read from 0 comes to 2048 before 8192, stops there, and
  // reports no error because the nearer fault is a short read.
  storage.AddDevice(kDisk, kDiskSize)
      .Fault(MemoryFault::ReadError(8192, 512, late))
      .Fault(MemoryFault::ShortRead(2048));
  BlockDevice dev = storage.OpenDevice(kDisk, DevicePurpose::kCopySource).value;
  Buffer buffer(16384);
  const Transfer t = dev.ReadAt(0, buffer.data(), 16384);
  EXPECT_EQ(t.done, 2048u);
  EXPECT_TRUE(t.ok());
}

TEST(MemoryFaults, CarryTheErrorTheTestGaveThem) {
  MemoryStorage storage;
  // The operation is left unset here, yet the result is expected to say "write": the storage adds
  // the context of the transfer to an error without replacing the kind, code and text it was
  // given.
  SystemError gone;
  gone.kind = ErrorKind::kClosed;
  gone.code = 32;
  gone.text = "broken pipe";
  // The offset counts from the first byte sent to the stream, so a write of 30 bytes delivers 0 to
  // 9 and then fails.
  storage.StandardOutputEntry().Fault(MemoryFault::WriteError(10, 1, gone));
  ImageFile out = storage.StandardStream(kStdOutput).value;
  const Bytes bytes = Pattern(30, 3);
  const Transfer t = out.Write(bytes.data(), bytes.size());
  EXPECT_EQ(t.done, 10u);
  EXPECT_EQ(t.error.kind, ErrorKind::kClosed);
  EXPECT_EQ(t.error.code, 32u);
  EXPECT_EQ(t.error.text, "broken pipe");
  EXPECT_EQ(t.error.operation, "write");
  EXPECT_EQ(storage.StandardOutput(), Slice(bytes, 0, 10));
}

// --- Devices ----------------------------------------------------------------

TEST(MemoryDevices, AReadOnlyMediumOpensForReadingOnly) {
  MemoryStorage storage;
  storage.AddDevice(kDisk, kDiskSize).readOnly = true;
  // The purposes that write are refused at the open itself, before a transfer could be tried.
  for (DevicePurpose p : {DevicePurpose::kCopyTarget, DevicePurpose::kRestoreTarget}) {
    const Result<BlockDevice> r = storage.OpenDevice(kDisk, p);
    EXPECT_EQ(r.error.kind, ErrorKind::kAccessDenied);
    EXPECT_EQ(r.error.code, 5u);
    EXPECT_EQ(r.error.operation, "open");
    EXPECT_EQ(r.error.path, kDisk);
  }
  for (DevicePurpose p : {DevicePurpose::kGeometryQuery, DevicePurpose::kPartitionQuery,
                          DevicePurpose::kMeasure, DevicePurpose::kCopySource,
                          DevicePurpose::kSaveSource})
    EXPECT_TRUE(storage.OpenDevice(kDisk, p).ok());
  // The results above are temporaries, gone at the end of their statements. A count of 0 shows
  // that they gave their handles back and that the refused opens left none behind.
  EXPECT_EQ(storage.OpenHandles(), 0);
}

TEST(MemoryDevices, AHandleDoesOnlyWhatItsPurposeAllows) {
  MemoryStorage storage;
  storage.AddDevice(kDisk, kDiskSize);
  Buffer buffer(512);
  // A handle's rights come from its purpose alone; the medium itself is writable here. A copy
  // source reads but does not write, and a geometry query does not even read.
  BlockDevice source = storage.OpenDevice(kDisk, DevicePurpose::kCopySource).value;
  EXPECT_EQ(source.WriteAt(0, buffer.data(), 512).error.kind, ErrorKind::kAccessDenied);
  BlockDevice geometry = storage.OpenDevice(kDisk, DevicePurpose::kGeometryQuery).value;
  EXPECT_EQ(geometry.ReadAt(0, buffer.data(), 512).error.kind, ErrorKind::kAccessDenied);
  // Unbuffered transfers need whole sectors at sector offsets; a measure
  // does not.
  EXPECT_EQ(source.ReadAt(100, buffer.data(), 512).error.kind, ErrorKind::kInvalid);
  // Each of these three reads breaks one rule and keeps the others: the offset of 100 above, the
  // length of 100 here, and the buffer address one byte off next.
  EXPECT_EQ(source.ReadAt(0, buffer.data(), 100).error.kind, ErrorKind::kInvalid);
  EXPECT_EQ(source.ReadAt(0, buffer.data() + 1, 512).error.kind, ErrorKind::kInvalid);
  BlockDevice measure = storage.OpenDevice(kDisk, DevicePurpose::kMeasure).value;
  // Breaks all three rules at once and still moves the 100 bytes asked for.
  EXPECT_EQ(measure.ReadAt(100, buffer.data() + 1, 100).done, 100u);
}

TEST(MemoryDevices, AnswerWhatTheTestSet) {
  MemoryStorage storage;
  // The third argument is the sector size; a device added without one answers 512, as kDisk does
  // below.
  storage.AddDevice("\\\\.\\E:", 8192, 4096);
  EXPECT_EQ(storage.OpenDevice("\\\\.\\E:", DevicePurpose::kMeasure).value.SectorSize(), 4096u);
  // Two full cylinders of 255 * 63 * 512 = 8225280 bytes and 4096 bytes more. The cylinder count
  // rounds down to 2, while the size and the partition length keep the odd 4096.
  MemoryEntry& disk = storage.AddDevice(kDisk, 255ull * 63 * 512 * 2 + 4096);
  BlockDevice dev = storage.OpenDevice(kDisk, DevicePurpose::kMeasure).value;
  EXPECT_EQ(dev.SectorSize(), 512u);
  EXPECT_EQ(dev.Size().value, 255ull * 63 * 512 * 2 + 4096);
  EXPECT_EQ(dev.Geometry().value.Cylinders, 2);
  EXPECT_EQ(dev.Geometry().value.BytesPerSector, 512u);
  EXPECT_EQ(dev.Geometry().value.TracksPerCylinder, 255u);
  EXPECT_EQ(dev.Partition().value.PartitionLength, static_cast<std::int64_t>(disk.data.size()));
  EXPECT_EQ(dev.Kind(), HandleKind::kDevice);

  // The handle was opened before these changes and still gives the new answers: it asks the entry
  // at each call and holds no copy from the time of the open.
  disk.sizeError = MemoryError(ErrorKind::kUnsupported);
  disk.geometry = Result<DiskGeometry>::Failed(MemoryError(ErrorKind::kUnsupported));
  PartitionInformation part{};
  part.StartingOffset = 1048576;
  disk.partition = Result<PartitionInformation>::Of(part);
  disk.description = "/dev/sdb";
  const Result<std::uint64_t> size = dev.Size();
  EXPECT_EQ(size.error.kind, ErrorKind::kUnsupported);
  EXPECT_EQ(size.error.operation, "size");
  EXPECT_EQ(size.error.device, "/dev/sdb");
  EXPECT_EQ(dev.Geometry().error.operation, "geometry");
  EXPECT_EQ(dev.Partition().value.StartingOffset, 1048576);

  // Refuses further opens of a device that exists. The error still carries the description, which
  // the storage can take from the entry it found.
  disk.openError = MemoryError(ErrorKind::kNotFound);
  const Result<BlockDevice> again = storage.OpenDevice(kDisk, DevicePurpose::kMeasure);
  EXPECT_EQ(again.error.kind, ErrorKind::kNotFound);
  EXPECT_EQ(again.error.device, "/dev/sdb");
  EXPECT_EQ(storage.OpenDevice("\\\\.\\PhysicalDrive9", DevicePurpose::kMeasure).error.kind,
            ErrorKind::kNotFound);
}

TEST(MemoryDevices, LockAnswersInOrderAndTheLockLastsWhileItsHandle) {
  MemoryStorage storage;
  MemoryEntry& disk = storage.AddDevice(kDisk, kDiskSize);
  // Queued answers are used up one per Lock() call; once the queue is empty, lockDefault decides,
  // which lets the second call below succeed.
  disk.lockAnswers.push_back(MemoryError(ErrorKind::kAccessDenied));
  {
    BlockDevice dev = storage.OpenDevice(kDisk, DevicePurpose::kRestoreTarget).value;
    const SystemError first = dev.Lock();
    EXPECT_EQ(first.kind, ErrorKind::kAccessDenied);
    EXPECT_EQ(first.operation, "lock");
    EXPECT_FALSE(disk.locked);
    // Lock() returns an error, so false means that the lock was taken.
    EXPECT_FALSE(dev.Lock());
    EXPECT_TRUE(disk.locked);
    // Another handle does not get the lock one holds.
    BlockDevice other = storage.OpenDevice(kDisk, DevicePurpose::kRestoreTarget).value;
    EXPECT_EQ(other.Lock().kind, ErrorKind::kInUse);
    // Being refused the lock does not close the second handle; both count until the block ends.
    EXPECT_EQ(disk.openHandles, 2);
  }
  // Nothing unlocks by hand: closing the handle that held the lock frees it.
  EXPECT_FALSE(disk.locked);
  EXPECT_EQ(disk.openHandles, 0);
  // With no answers queued, the default refuses the lock even though no one holds it.
  disk.lockDefault = MemoryError(ErrorKind::kInUse);
  EXPECT_EQ(storage.OpenDevice(kDisk, DevicePurpose::kCopyTarget).value.Lock().kind,
            ErrorKind::kInUse);
}

TEST(MemoryDevices, NamesAnswerIdentityDescriptionAndUse) {
  MemoryStorage storage;
  storage.AddDevice(kDisk, kDiskSize);
  MemoryEntry& volume = storage.AddDevice("\\\\.\\E:", 4096);
  volume.description = "/dev/sdb1";
  volume.inUse = MemoryError(ErrorKind::kInUse);
  // Makes the disk the container of the volume, which is how the two can be told to share a medium
  // although their objects differ.
  storage.PlaceOn("\\\\.\\E:", kDisk);

  const DeviceIdentity disk = storage.IdentityOf(kDisk).value;
  // Asked for in lower case although it was added as E:, since device names match without regard
  // to case.
  const DeviceIdentity vol = storage.IdentityOf("\\\\.\\e:").value;
  EXPECT_NE(disk.object, 0u);
  // A whole disk is its own container, so comparing containers works for disks and volumes alike.
  EXPECT_EQ(disk.container, disk.object);
  EXPECT_NE(vol.object, disk.object);
  EXPECT_EQ(vol.container, disk.object);
  EXPECT_EQ(storage.IdentityOf("\\\\.\\F:").error.kind, ErrorKind::kNotFound);
  EXPECT_EQ(storage.DescribeDevice("\\\\.\\E:"), "/dev/sdb1");
  EXPECT_EQ(storage.DescribeDevice(kDisk), "");
  // The test set just the kind; the path and the device are filled in by the storage when it
  // answers.
  const SystemError use = storage.InUse("\\\\.\\E:");
  EXPECT_EQ(use.kind, ErrorKind::kInUse);
  EXPECT_EQ(use.path, "\\\\.\\E:");
  EXPECT_EQ(use.device, "/dev/sdb1");
  EXPECT_FALSE(storage.InUse(kDisk));
  EXPECT_EQ(storage.KindOf(kDisk), PathKind::kDevice);
  // No such device was added, yet the kind is kDevice: it follows from the form of the name, not
  // from whether the device exists.
  EXPECT_EQ(storage.KindOf("\\\\.\\Z:"), PathKind::kDevice);
  EXPECT_EQ(storage.KindOf("C:\\nothing"), PathKind::kMissing);
}

// --- Files ------------------------------------------------------------------

TEST(MemoryFiles, GrowOnWriteUpToTheirCapacity) {
  MemoryStorage storage;
  ImageFile file = storage.CreateUnique("C:\\out\\disk.bvf").value;
  const Bytes bytes = Pattern(1000, 5);
  EXPECT_EQ(file.Write(bytes.data(), 600).done, 600u);
  // Written past the end, the file fills the gap with zeros.
  ASSERT_FALSE(file.Seek(700));
  // Takes bytes 600 to 699 of the pattern to offset 700, leaving [600, 700) unwritten.
  EXPECT_EQ(file.Write(bytes.data() + 600, 100).done, 100u);
  Bytes expected = Slice(bytes, 0, 600);
  // 600 bytes written, 100 zeros for the gap, then 100 written: 800 in all.
  expected.resize(700, 0);
  expected.insert(expected.end(), bytes.begin() + 600, bytes.begin() + 700);
  EXPECT_EQ(storage.Contents(file.Path()), expected);
  EXPECT_EQ(file.Size().value, 800u);

  Bytes back(800);
  // Asks for more than the file holds; the read stops at the file's end, which is also the size of
  // the buffer.
  ASSERT_EQ(file.ReadAt(0, back.data(), 2000).done, 800u);
  EXPECT_EQ(back, expected);

  // A full disk: what fits, then kNoSpace; nothing more after that.
  storage.Find(file.Path())->capacity = 1000;
  // Starts at 800, where the last write ended, as ReadAt leaves the sequential position alone.
  // With a capacity of 1000, 200 of the 500 bytes fit.
  const Transfer t = file.Write(bytes.data(), 500);
  EXPECT_EQ(t.done, 200u);
  EXPECT_EQ(t.error.kind, ErrorKind::kNoSpace);
  EXPECT_EQ(t.error.path, file.Path());
  const Transfer after = file.Write(bytes.data(), 1);
  EXPECT_EQ(after.done, 0u);
  EXPECT_EQ(after.error.kind, ErrorKind::kNoSpace);
  EXPECT_EQ(storage.Contents(file.Path()).size(), 1000u);
}

TEST(MemoryFiles, AStreamDeliversWhatAPipeHas) {
  MemoryStorage storage;
  // There is no standard input until the test sets one.
  EXPECT_EQ(storage.StandardStream(kStdInput).error.kind, ErrorKind::kNotFound);
  const Bytes bytes = Pattern(20, 9);
  // Caps a single read at 7 bytes although 16 are asked for, so the 20 bytes arrive as 7, 7 and 6.
  // Code that takes a short read for the end would lose the rest.
  storage.SetStandardInput(bytes).maxReadSize = 7;
  ImageFile in = storage.StandardStream(kStdInput).value;
  EXPECT_EQ(in.Kind(), HandleKind::kOther);
  Bytes got;
  std::uint8_t chunk[16];
  for (;;) {
    const Transfer t = in.Read(chunk, sizeof chunk);
    ASSERT_TRUE(t.ok());
    ASSERT_LE(t.done, 7u);
    // No bytes and no error is how a stream ends.
    if (t.done == 0) break;
    got.insert(got.end(), chunk, chunk + t.done);
  }
  EXPECT_EQ(got, bytes);
  // A stream has no places to go to, so positioned reads and seeks are unsupported, whereas
  // writing to the input is a matter of rights.
  EXPECT_EQ(in.ReadAt(0, chunk, 4).error.kind, ErrorKind::kUnsupported);
  EXPECT_EQ(in.Seek(0).kind, ErrorKind::kUnsupported);
  EXPECT_EQ(in.Write(chunk, 1).error.kind, ErrorKind::kAccessDenied);

  ImageFile out = storage.StandardStream(kStdOutput).value;
  EXPECT_EQ(out.Write(bytes.data(), 5).done, 5u);
  // Opens the output a second time. Both handles feed one stream, so these bytes follow the first
  // five and do not overwrite them.
  EXPECT_EQ(storage.StandardStream(kStdOutput).value.Write(bytes.data() + 5, 5).done, 5u);
  EXPECT_EQ(storage.StandardOutput(), Slice(bytes, 0, 10));
  // The streams are no names of the file system.
  EXPECT_TRUE(storage.Names().empty());
}

TEST(MemoryFiles, ReadFaultsStrikeSequentialReadsAtTheirPlace) {
  MemoryStorage storage;
  const Bytes bytes = Pattern(3000, 2);
  storage.AddFile("C:\\in.bvf", bytes).Fault(MemoryFault::ReadError(2500, 1));
  ImageFile file = storage.OpenImage("C:\\in.bvf").value;
  Bytes got(3000);
  EXPECT_EQ(file.Read(got.data(), 2000).done, 2000u);
  // The second read starts at 2000 in the file, so the bad byte at 2500 leaves it 500 bytes. The
  // fault's place is in the file, not in the single read.
  const Transfer t = file.Read(got.data() + 2000, 1000);
  EXPECT_EQ(t.done, 500u);
  EXPECT_EQ(t.error.kind, ErrorKind::kIo);
  EXPECT_EQ(t.error.path, "C:\\in.bvf");
  EXPECT_EQ(Slice(got, 0, 2500), Slice(bytes, 0, 2500));
  // OpenImage gives a handle for reading, whatever the state of the file.
  EXPECT_EQ(file.Write(got.data(), 1).error.kind, ErrorKind::kAccessDenied);
}

TEST(MemoryFiles, OpenImageTakesPlainFilesOnly) {
  MemoryStorage storage;
  // A link is refused with a kind of its own, apart from directories, devices and other things
  // that are not plain files, so callers can tell the two apart.
  storage.AddFile("C:\\link.bvf").link = true;
  storage.AddDirectory("C:\\dir");
  storage.AddFile("C:\\fifo").kind = PathKind::kOther;
  storage.AddDevice(kDisk, kDiskSize);
  struct {
    const char* path;
    ErrorKind kind;
  } cases[] = {
      {"C:\\link.bvf", ErrorKind::kLink}, {"C:\\dir", ErrorKind::kNotPlain},
      {"C:\\fifo", ErrorKind::kNotPlain}, {kDisk, ErrorKind::kNotPlain},
      {"C:\\none", ErrorKind::kNotFound},
  };
  // The error carries the path as the caller gave it, also for a name that does not exist.
  for (const auto& c : cases) {
    const Result<ImageFile> r = storage.OpenImage(c.path);
    EXPECT_EQ(r.error.kind, c.kind) << c.path;
    EXPECT_EQ(r.error.operation, "open") << c.path;
    EXPECT_EQ(r.error.path, c.path) << c.path;
  }
  EXPECT_EQ(storage.KindOf("C:\\dir"), PathKind::kDirectory);
  EXPECT_EQ(storage.KindOf("C:\\fifo"), PathKind::kOther);
}

TEST(MemoryFiles, APlainFileStandsInForADevice) {
  MemoryStorage storage;
  // The file starts with 1024 bytes and may grow to 4096.
  storage.AddFile("/tmp/disk.img", Pattern(1024, 1)).capacity = 4096;
  BlockDevice dev = storage.OpenDevice("/tmp/disk.img", DevicePurpose::kCopyTarget).value;
  EXPECT_EQ(dev.Kind(), HandleKind::kRegularFile);
  EXPECT_EQ(dev.Geometry().error.kind, ErrorKind::kUnsupported);
  EXPECT_EQ(dev.Partition().error.kind, ErrorKind::kUnsupported);
  // A file takes any offset and grows to its capacity.
  const Bytes bytes = Pattern(3000, 7);
  // Neither the offset nor the length is a multiple of 512, which a device opened for this purpose
  // would refuse. The write ends at 4000 and the file grows to that.
  EXPECT_EQ(dev.WriteAt(1000, bytes.data(), 3000).done, 3000u);
  EXPECT_EQ(dev.Size().value, 4000u);
  const Transfer full = dev.WriteAt(4000, bytes.data(), 100);
  // 4096 - 4000 leaves room for 96 of the 100 bytes.
  EXPECT_EQ(full.done, 96u);
  EXPECT_EQ(full.error.kind, ErrorKind::kNoSpace);
}

// --- Names ------------------------------------------------------------------

TEST(MemoryNames, ANewFileIsHeldAgainstEveryOtherOpen) {
  MemoryStorage storage;
  // Both results are kept in variables so that their handles stay open; the second call has to
  // find another name while the first is held.
  Result<ImageFile> first = storage.CreateUnique("C:\\out\\disk.bvf");
  Result<ImageFile> second = storage.CreateUnique("C:\\out\\disk.bvf");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  const std::string name = first.value.Path();
  EXPECT_NE(name, second.value.Path());
  // The new name is the wanted one, a dot and six more characters; the part up to and including
  // the dot is 16 characters long.
  ASSERT_EQ(name.size(), std::string("C:\\out\\disk.bvf.").size() + 6);
  EXPECT_EQ(name.compare(0, 16, "C:\\out\\disk.bvf."), 0);

  EXPECT_EQ(storage.OpenImage(name).error.kind, ErrorKind::kSharing);
  EXPECT_EQ(storage.OpenDevice(name, DevicePurpose::kMeasure).error.kind, ErrorKind::kSharing);
  EXPECT_EQ(storage.Remove(name).kind, ErrorKind::kSharing);
  // Assigning an empty file closes the handle, and with it ends the hold on the name.
  first.value = ImageFile();
  EXPECT_TRUE(storage.OpenImage(name).ok());
  EXPECT_FALSE(storage.Remove(name));
  EXPECT_EQ(storage.KindOf(name), PathKind::kMissing);
  EXPECT_EQ(storage.Remove(name).kind, ErrorKind::kNotFound);

  storage.uniqueError = MemoryError(ErrorKind::kAccessDenied);
  const Result<ImageFile> refused = storage.CreateUnique("C:\\ro\\x");
  EXPECT_EQ(refused.error.kind, ErrorKind::kAccessDenied);
  // No new name was made, so the error names the path that was asked for.
  EXPECT_EQ(refused.error.path, "C:\\ro\\x");
}

TEST(MemoryNames, RenameReplaceRefusesALinkOrNoPlainFileAndMovesTheHandle) {
  MemoryStorage storage;
  storage.AddFile("C:\\link.bvf").link = true;
  storage.AddDirectory("C:\\dir.bvf");
  const Bytes old = Pattern(10, 1);
  storage.AddFile("C:\\disk.bvf", old);
  ImageFile file = storage.CreateUnique("C:\\disk.bvf").value;
  const std::string temp = file.Path();
  const Bytes bytes = Pattern(100, 4);
  ASSERT_EQ(file.Write(bytes.data(), 50).done, 50u);

  EXPECT_EQ(storage.RenameReplace(temp, "C:\\link.bvf").kind, ErrorKind::kLink);
  EXPECT_EQ(storage.RenameReplace(temp, "C:\\dir.bvf").kind, ErrorKind::kNotPlain);
  EXPECT_EQ(storage.RenameReplace("C:\\gone", "C:\\disk.bvf").kind, ErrorKind::kNotFound);
  {
    // An open reader on the target blocks the replacement until this block closes it.
    ImageFile reader = storage.OpenImage("C:\\disk.bvf").value;
    EXPECT_EQ(storage.RenameReplace(temp, "C:\\disk.bvf").kind, ErrorKind::kSharing);
  }
  // After all the refusals, both the target and the new file must be as they were, so that the
  // caller can try again or give up without loss.
  EXPECT_EQ(storage.Contents("C:\\disk.bvf"), old);
  EXPECT_TRUE(storage.Find(temp));

  // The file is renamed while its own handle is open. That handle follows it: the next 50 bytes go
  // on at position 50 and appear under the new name.
  ASSERT_FALSE(storage.RenameReplace(temp, "C:\\disk.bvf"));
  EXPECT_FALSE(storage.Find(temp));
  ASSERT_EQ(file.Write(bytes.data() + 50, 50).done, 50u);
  EXPECT_EQ(storage.Contents("C:\\disk.bvf"), bytes);
  EXPECT_EQ(storage.Find("C:\\disk.bvf")->name, "C:\\disk.bvf");
}

TEST(MemoryNames, RemoveStaleTakesOnlyUnheldFilesOfTheNewFilesShape) {
  MemoryStorage storage;
  ImageFile held = storage.CreateUnique("C:\\disk.bvf").value;
  // The file object is a temporary, so this file is closed at once and stays behind unheld, as
  // does the next one; held keeps its handle.
  const std::string left = storage.CreateUnique("C:\\disk.bvf").value.Path();
  const std::string kept = storage.CreateUnique("C:\\disk.bvf").value.Path();
  storage.AddFile("C:\\disk.bvf.abc123").link = true;
  storage.AddFile("C:\\disk.bvf.txt");
  storage.AddFile("C:\\disk.bvf");
  storage.AddFile("C:\\other.bvf.abc123");

  // The callback returns true for a file that must stay. The held file is reported as the error,
  // while the unheld one is still removed.
  const SystemError e =
      storage.RemoveStale("C:\\disk.bvf", [&](const std::string& p) { return p == kept; });
  EXPECT_EQ(e.kind, ErrorKind::kSharing);
  EXPECT_EQ(e.path, held.Path());
  EXPECT_FALSE(storage.Find(left));
  // Each survivor has its own reason: held open, kept by the callback, a link, an ending of the
  // wrong length, the target itself, and another target's file.
  for (const std::string& p : {held.Path(), kept, std::string("C:\\disk.bvf.abc123"),
                               std::string("C:\\disk.bvf.txt"), std::string("C:\\disk.bvf"),
                               std::string("C:\\other.bvf.abc123")})
    EXPECT_TRUE(storage.Find(p)) << p;
  held = ImageFile();
  // Without a callback no file is spared, and with held closed there is no error left to report.
  EXPECT_FALSE(storage.RemoveStale("C:\\disk.bvf", nullptr));
  EXPECT_FALSE(storage.Find(kept));
}

TEST(MemoryNames, ANewFileCanBeGivenFaultsBeforeItIsWritten) {
  MemoryStorage storage;
  // The caller cannot know the new file's name beforehand, so the hook is the way to reach its
  // entry before the first write.
  storage.onCreateUnique = [](MemoryEntry& e) { e.capacity = 10; };
  ImageFile file = storage.CreateUnique("C:\\x").value;
  const Bytes bytes = Pattern(20, 1);
  EXPECT_EQ(file.Write(bytes.data(), 20).error.kind, ErrorKind::kNoSpace);
}

TEST(MemoryHooks, TheHookSeesEachTransferBeforeItRunsAndMayChangeTheStorage) {
  MemoryStorage storage;
  storage.AddDevice(kDisk, kDiskSize);
  struct Seen {
    std::string path;
    std::uint64_t offset;
    bool write;
    bool operator==(const Seen& o) const {
      return path == o.path && offset == o.offset && write == o.write;
    }
  };
  // Filled by the hook and compared at the end, so the order of the transfers counts as well as
  // their content.
  std::vector<Seen> seen;
  // The medium goes bad at 4096 as the read there starts: that read meets it.
  storage.OnTransfer([&](const MemoryTransfer& t) {
    seen.push_back({t.path, t.offset, t.write});
    // Calls back into the storage in the middle of a transfer, so the storage has to look for
    // faults after the hook has run, not before.
    if (t.offset == 4096 && !t.write) storage.AddFault(kDisk, MemoryFault::ReadError(4096));
  });
  BlockDevice dev = storage.OpenDevice(kDisk, DevicePurpose::kCopyTarget).value;
  Buffer buffer(512);
  EXPECT_TRUE(dev.WriteAt(0, buffer.data(), 512).ok());
  EXPECT_TRUE(dev.ReadAt(0, buffer.data(), 512).ok());
  EXPECT_EQ(dev.ReadAt(4096, buffer.data(), 512).error.kind, ErrorKind::kIo);
  // The fault starts at 4096, so sector 0 still reads.
  EXPECT_TRUE(dev.ReadAt(0, buffer.data(), 512).ok());

  ImageFile file = storage.CreateUnique("C:\\x").value;
  file.Write(buffer.data(), 10);
  file.Write(buffer.data(), 10);
  // The sequential writes report the position they start at, 0 and then 10. Opening the device and
  // creating the file add nothing to the list.
  const std::vector<Seen> expected = {{kDisk, 0, true},     {kDisk, 0, false},
                                      {kDisk, 4096, false}, {kDisk, 0, false},
                                      {file.Path(), 0, true}, {file.Path(), 10, true}};
  EXPECT_TRUE(seen == expected);
}

// --- Threads and lifetimes --------------------------------------------------

TEST(MemoryThreads, TransfersFromTwoThreadsLandWhereTheyWereSent) {
  MemoryStorage storage;
  constexpr std::size_t kBlock = 4096;
  constexpr std::size_t kBlocks = 200;
  // 400 blocks of 4096 bytes, 200 for each thread.
  storage.AddDevice(kDisk, 2 * kBlocks * kBlock);
  BlockDevice dev = storage.OpenDevice(kDisk, DevicePurpose::kCopyTarget).value;
  // Writes one half of the device block by block and reads each block back. Both threads share the
  // handle, which works because each transfer brings its own offset. The outcome goes to a flag of
  // the thread's own, read after the join; once it is false, no more transfers are made.
  auto run = [&](std::size_t half, std::uint8_t seed, bool* ok) {
    Buffer buffer(kBlock);
    *ok = true;
    for (std::size_t i = 0; i < kBlocks; ++i) {
      const std::uint64_t at = (half * kBlocks + i) * kBlock;
      // Block i of a half is filled with seed + i, cut to a byte. At the same i the halves differ
      // by 100, so a block written into the wrong half shows.
      std::fill(buffer.data(), buffer.data() + kBlock, static_cast<std::uint8_t>(seed + i));
      *ok = *ok && dev.WriteAt(at, buffer.data(), kBlock).done == kBlock;
      *ok = *ok && dev.ReadAt(at, buffer.data(), kBlock).done == kBlock &&
            buffer.data()[kBlock - 1] == static_cast<std::uint8_t>(seed + i);
    }
  };
  bool ok1 = false, ok2 = false;
  std::thread a(run, 0, 1, &ok1);
  std::thread b(run, 1, 101, &ok2);
  a.join();
  b.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
  const Bytes now = storage.Contents(kDisk);
  // Checks the first and last byte of each block, which catches a block put together from two
  // writes. Block 250 is number 50 of the second half and must hold 151.
  for (std::size_t i = 0; i < 2 * kBlocks; ++i) {
    const std::uint8_t want =
        static_cast<std::uint8_t>(i < kBlocks ? 1 + i : 101 + (i - kBlocks));
    ASSERT_EQ(now[i * kBlock], want) << i;
    ASSERT_EQ(now[i * kBlock + kBlock - 1], want) << i;
  }
  // Both threads add to this count, so an update lost between them would leave it short of
  // 1638400.
  EXPECT_EQ(storage.Find(kDisk)->bytesWritten, 2 * kBlocks * kBlock);
}

TEST(MemoryThreads, AHandleOutlivesItsStorage) {
  // Held by pointer so that the storage can be destroyed while the file handle is still in scope.
  auto storage = std::make_unique<MemoryStorage>();
  storage->AddFile("C:\\a", Pattern(10, 1));
  ImageFile file = storage->OpenImage("C:\\a").value;
  storage.reset();
  std::uint8_t b[10];
  // The bytes must still be there: the handle shares in keeping its entry alive and does not lean
  // on the storage object.
  EXPECT_EQ(file.Read(b, 10).done, 10u);
}

TEST(MemoryScripted, TheScriptedPlatformHandsOutItsMemoryStorage) {
  ScriptedPlatform platform;
  platform.memory().AddDevice(kDisk, kDiskSize);
  // The same object by address, so what a test sets up through memory() is what the logic meets
  // through Storage().
  EXPECT_EQ(&platform.Storage(), &platform.memory());
  EXPECT_TRUE(platform.Storage().OpenDevice(kDisk, DevicePurpose::kMeasure).ok());
}

}  // namespace
}  // namespace bv
