// Storage in memory, for tests: named devices and files whose bytes live in
// the process, with faults at byte ranges (a bad sector, a write the medium
// refuses, a transfer that stops short, a medium that loses what it was
// given while it says it took it), lock and size answers, and the name
// operations a job asks before it opens anything.
//
// Names are compared without regard to case, as Windows compares them
// ("\\.\E:" and "\\.\e:" are one name).
//
// Set-up: a test adds entries and shapes them through the reference it gets
// back, before the code under test runs, and reads them after that code has
// ended (joined its threads). While the code runs, every call of the port
// and of its handles is safe from any thread (one lock), and AddFault and
// Contents may be called from a test's hook. Handles stay usable as long as
// they live, even past the storage itself.
//
// Every error names its operation and path, and the entry's description as
// its device where one is set. Codes and texts come from MemoryError: the
// numbers Windows uses for the same failures, so that a test's expected
// text reads alike on both targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/Storage.h"
#include "platform/SystemError.h"

namespace bv {

// The code and text this storage gives a failure of `kind` (its operation
// and path are filled in where it strikes).
SystemError MemoryError(ErrorKind kind);

enum class FaultKind : std::uint8_t {
  kReadError,   // a read that reaches the range moves the bytes before it, then fails
  kWriteError,  // a write that reaches the range moves the bytes before it, then fails
  kShortRead,   // a read that reaches the range stops before it without an error (an end)
  kShortWrite,  // a write that reaches the range stops before it without an error (which
                //   a platform must never do: for tests that a caller takes it as a failure)
  kLostWrite,   // writes in the range report success but the bytes are not kept
};

// A fault on the bytes [offset, offset + length) of a device or file. A
// transfer that starts inside the range of an error or short fault moves
// nothing (done 0). Where several faults meet one transfer, the one whose
// range comes first decides.
struct MemoryFault {
  static constexpr std::uint64_t kToTheEnd = std::numeric_limits<std::uint64_t>::max();

  FaultKind kind = FaultKind::kReadError;
  std::uint64_t offset = 0;
  std::uint64_t length = 1;
  SystemError error = MemoryError(ErrorKind::kIo);  // errors only
  int times = 0;   // 0: every transfer that meets it; N: the first N only
  int struck = 0;  // transfers it has met so far

  bool Active() const { return times <= 0 || struck < times; }

  static MemoryFault ReadError(std::uint64_t offset, std::uint64_t length = 1,
                               SystemError error = MemoryError(ErrorKind::kIo), int times = 0);
  static MemoryFault WriteError(std::uint64_t offset, std::uint64_t length = 1,
                                SystemError error = MemoryError(ErrorKind::kIo), int times = 0);
  static MemoryFault ShortRead(std::uint64_t offset, std::uint64_t length = kToTheEnd,
                               int times = 0);
  static MemoryFault ShortWrite(std::uint64_t offset, std::uint64_t length = kToTheEnd,
                                int times = 0);
  static MemoryFault LostWrite(std::uint64_t offset, std::uint64_t length = kToTheEnd,
                               int times = 0);
};

// One named device, file or other name of the storage.
struct MemoryEntry {
  static constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

  std::string name;      // as added (or renamed to)
  bool isFile = false;   // files grow on write; devices end at their size
  std::vector<std::uint8_t> data;

  // --- What the name is ----------------------------------------------------
  // KindOf's answer: kDevice for devices and kRegularFile for files as
  // added; a test sets kDirectory or kOther (a pipe) where it needs one.
  // Anything but kRegularFile is refused as an image (kNotPlain).
  PathKind kind = PathKind::kRegularFile;
  bool link = false;     // the name is a symbolic link (to what the entry holds): refused as a rename target, read through as an image
  bool stream = false;   // a pipe: no position to set, no size, no ReadAt

  // --- Opening -------------------------------------------------------------
  SystemError openError;  // every open fails with it
  bool readOnly = false;  // opens for writing fail with kAccessDenied

  // --- Device answers ------------------------------------------------------
  std::uint32_t sectorSize = 512;
  // Unbuffered purposes refuse (kInvalid) a transfer whose offset, size or
  // buffer is not a multiple of the sector size, as a real disk does. True
  // for devices as added, false for files.
  bool alignedOnly = false;
  // Unset: a device answers a 255-head 63-sector geometry of its size and a
  // partition record of all of it; a file answers kUnsupported to both.
  std::optional<Result<DiskGeometry>> geometry;
  std::optional<Result<PartitionInformation>> partition;
  std::deque<SystemError> lockAnswers;  // Lock() answers these in order, then lockDefault
  SystemError lockDefault;              // no error: granted
  SystemError sizeError;                // Size() fails with it (a device that tells no size)
  SystemError flushError;               // Flush() fails with it
  Result<DeviceIdentity> identity;      // as added: object = container, made from the name
  std::string description;              // DescribeDevice's answer, and every error's device
  SystemError inUse;                    // InUse's answer
  // LocationOf's answer for this name (a file, or a volume "\\.\X:" whose
  // disk is DiskOfVolume's answer); letter 0 and disk -1: not known.
  PathLocation location{0, -1};

  // --- File answers --------------------------------------------------------
  std::uint64_t capacity = kNoLimit;   // a file ends here: writes beyond fail with kNoSpace
  std::size_t maxReadSize = 0;         // a sequential Read delivers at most this (a pipe); 0: all
  SystemError renameError;             // RenameReplace from this name fails with it
  SystemError removeError;             // Remove of this name fails with it

  std::vector<MemoryFault> faults;

  // --- What happened -------------------------------------------------------
  int openHandles = 0;            // handles on it not yet closed
  bool locked = false;            // an open handle holds its lock
  std::uint64_t bytesWritten = 0;  // bytes writes reported done (lost ones included)

  MemoryEntry& Fault(const MemoryFault& fault) {
    faults.push_back(fault);
    return *this;
  }

  // Internal: the position of a stream (shared by its handles) and the
  // number of handles that hold the file against every other open.
  std::uint64_t streamPosition = 0;
  int holders = 0;
};

// A transfer as the storage's hook sees it, before it runs.
struct MemoryTransfer {
  std::string path;       // as the handle was opened (a new file: its whole name)
  std::uint64_t offset;   // where it starts (a sequential one: the position)
  std::size_t size;       // what was asked for
  bool write;
};

class MemoryStorage : public StoragePort {
 public:
  MemoryStorage();
  ~MemoryStorage() override;
  MemoryStorage(const MemoryStorage&) = delete;
  MemoryStorage& operator=(const MemoryStorage&) = delete;

  // --- Set-up ---------------------------------------------------------------
  // The references these return stay valid until the name is added again,
  // renamed over or removed (and while a handle on it is open).
  //
  // Adds (or replaces) a device of `size` zero bytes; its size is
  // data.size() from then on.
  MemoryEntry& AddDevice(const std::string& path, std::uint64_t size,
                         std::uint32_t sectorSize = 512);
  MemoryEntry& AddDevice(const std::string& path, const std::vector<std::uint8_t>& bytes,
                         std::uint32_t sectorSize = 512);
  // Adds (or replaces) a plain file.
  MemoryEntry& AddFile(const std::string& path, const std::vector<std::uint8_t>& bytes = {});
  MemoryEntry& AddDirectory(const std::string& path);
  // Makes `volume` a part of `disk` for IdentityOf (the volume's container
  // is the disk's object), and where they are named "\\.\X:" and
  // "\\.\PhysicalDriveN", for DiskOfVolume and LocationOf (the volume
  // lies on letter X and disk N).
  void PlaceOn(const std::string& volume, const std::string& disk);
  // The entry of `path`, or null.
  MemoryEntry* Find(const std::string& path);
  // The bytes of `path` now (empty when there is no such entry).
  std::vector<std::uint8_t> Contents(const std::string& path);
  // Adds a fault to `path`'s entry (false when there is none).
  bool AddFault(const std::string& path, const MemoryFault& fault);
  // Every name there is but the standard streams, in order of their
  // upper-case form.
  std::vector<std::string> Names();
  // Handles of every entry not yet closed.
  int OpenHandles();

  // Standard input: what StandardStream(kStdInput) reads, from its start
  // again (a stream; set maxReadSize on it for a pipe's short reads).
  // Without it standard input is not there (kNotFound).
  MemoryEntry& SetStandardInput(const std::vector<std::uint8_t>& bytes);
  // Standard output's entry (made on first use) and what was written to it.
  MemoryEntry& StandardOutputEntry();
  std::vector<std::uint8_t> StandardOutput();

  // CreateUnique fails with it when set.
  SystemError uniqueError;
  // Called with every file CreateUnique makes, before the handle is handed
  // out (to give it faults or a capacity); the storage is locked meanwhile,
  // so it may change the entry but must not call the port.
  std::function<void(MemoryEntry&)> onCreateUnique;

  // Called before every read and write of every handle, without the lock
  // held (it may call the storage, raise a job's flags, or wait), on the
  // thread that transfers. Set it before the code under test runs.
  void OnTransfer(std::function<void(const MemoryTransfer&)> hook);

  // --- StoragePort ----------------------------------------------------------
  Result<BlockDevice> OpenDevice(const std::string& path, DevicePurpose purpose) override;
  Result<ImageFile> OpenImage(const std::string& path) override;
  // `prefix` + "." + six letters and digits from a fixed sequence (the same
  // names in every run of a test), a new name each time.
  Result<ImageFile> CreateUnique(const std::string& prefix) override;
  Result<ImageFile> StandardStream(int which) override;
  // kSharing while a handle is open on `to`; a handle on `from` follows it.
  SystemError RenameReplace(const std::string& from, const std::string& to) override;
  // kSharing while a handle is open on it.
  SystemError Remove(const std::string& path) override;
  // Files named `prefix` + "." + six letters or digits.
  SystemError RemoveStale(const std::string& prefix,
                          const std::function<bool(const std::string&)>& spare) override;
  // Unknown names that start "\\.\" are devices, as on Windows.
  PathKind KindOf(const std::string& path) override;
  Result<DeviceIdentity> IdentityOf(const std::string& path) override;
  std::string DescribeDevice(const std::string& path) override;
  SystemError InUse(const std::string& path) override;
  // The entry's location where one is set; else a name that starts "X:"
  // ("X:\...", or "X:name", relative to X's folder) lies on volume X, with
  // the disk DiskOfVolume gives; else kNotFound.
  Result<PathLocation> LocationOf(const std::string& path) override;
  // The disk of the volume entry "\\.\X:" (its location), -1 without one.
  int DiskOfVolume(char letter) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace bv
