// The storage port: block devices and image files as handles that know their
// path, move positional transfers and close themselves, and the few
// questions about names that a job asks before it opens anything.
//
// Three implementations exist: Win32 (the open profiles, control codes and
// locks a Windows disk needs, all inside platform/win32/), Linux (paths,
// sysfs, pread/pwrite, errno) and Memory (tests: in-memory devices and
// files with faults at byte ranges).
//
// Nothing here throws; every failure comes back as a SystemError that names
// the operation and the path. Handles may be used from several threads at
// once for transfers at different offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/SystemError.h"

namespace bv {

// What a device is opened for. Each purpose is one open profile of the
// platform (access, sharing, buffering); what is only read is opened for
// reading only, so that a write-protected medium can be measured, saved
// and copied from. Transfers of kCopySource, kCopyTarget, kSaveSource and
// kRestoreTarget are unbuffered and write-through: a write that returned is
// on the medium.
enum class DevicePurpose : std::uint8_t {
  kGeometryQuery,   // the geometry alone: no data access at all
  kPartitionQuery,  // the partition record
  kMeasure,         // size, sector size and identity
  kCopySource,      // read by a copy (and its read-back)
  kCopyTarget,      // read and written by a copy
  kSaveSource,      // read by a save
  kRestoreTarget,   // read and written by a restore
};

// The platform's side of an open device. Callers hold a BlockDevice.
class DeviceImpl {
 public:
  virtual ~DeviceImpl() = default;
  virtual Transfer ReadAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
  virtual Transfer WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) = 0;
  virtual Result<std::uint64_t> Size() = 0;
  virtual std::uint32_t SectorSize() = 0;
  virtual Result<DiskGeometry> Geometry() = 0;
  virtual Result<PartitionInformation> Partition() = 0;
  virtual SystemError Lock() = 0;
  virtual SystemError Flush() = 0;
  virtual HandleKind Kind() = 0;
};

// An open disk, volume, or plain file standing in for one. Move-only; the
// device closes when the last handle goes (its locks with it).
class BlockDevice {
 public:
  BlockDevice() = default;
  BlockDevice(std::string path, std::unique_ptr<DeviceImpl> impl)
      : path_(std::move(path)), impl_(std::move(impl)) {}
  BlockDevice(BlockDevice&&) noexcept = default;
  BlockDevice& operator=(BlockDevice&&) noexcept = default;
  BlockDevice(const BlockDevice&) = delete;
  BlockDevice& operator=(const BlockDevice&) = delete;

  bool IsOpen() const { return impl_ != nullptr; }
  explicit operator bool() const { return IsOpen(); }
  const std::string& Path() const { return path_; }

  // Reads up to `size` bytes at `offset`. done < size without an error: the
  // device ends there. An error after part of the range says how much came
  // before it in `done`. Unbuffered purposes need `offset`, `size` and
  // `buffer` aligned to the sector size (AlignedBuffer does for every
  // sector size up to 4096).
  Transfer ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
    return impl_->ReadAt(offset, buffer, size);
  }
  // Writes `size` bytes at `offset`: done == size, or an error (kNoSpace
  // where the device ends before).
  Transfer WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) {
    return impl_->WriteAt(offset, buffer, size);
  }
  // The true length in bytes; an error where the system gives no length (a
  // device is never taken to be empty because it told no size).
  Result<std::uint64_t> Size() { return impl_->Size(); }
  // The logical sector size (512 where the system does not tell).
  std::uint32_t SectorSize() { return impl_->SectorSize(); }
  // The disk's geometry record, where the system keeps one (Windows);
  // kUnsupported elsewhere.
  Result<DiskGeometry> Geometry() { return impl_->Geometry(); }
  // The partition record of a volume or a disk.
  Result<PartitionInformation> Partition() { return impl_->Partition(); }
  // Asks for the device for this program alone (the volume lock on
  // Windows, the exclusive claim on Linux). kInUse when another program
  // holds it; other refusals as the system gives them.
  SystemError Lock() { return impl_->Lock(); }
  // Brings every write down to the medium.
  SystemError Flush() { return impl_->Flush(); }
  HandleKind Kind() { return impl_->Kind(); }

 private:
  std::string path_;
  std::unique_ptr<DeviceImpl> impl_;
};

// The platform's side of an open image file or standard stream.
class FileImpl {
 public:
  virtual ~FileImpl() = default;
  virtual Transfer Read(void* buffer, std::size_t size) = 0;
  virtual Transfer ReadAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
  virtual Transfer Write(const void* buffer, std::size_t size) = 0;
  virtual Result<std::uint64_t> Size() = 0;
  virtual SystemError Seek(std::uint64_t offset) = 0;
  virtual SystemError Flush() = 0;
  virtual HandleKind Kind() = 0;
};

// An open image file (or standard input or output carrying an image).
// Move-only; closes itself.
class ImageFile {
 public:
  ImageFile() = default;
  ImageFile(std::string path, std::unique_ptr<FileImpl> impl)
      : path_(std::move(path)), impl_(std::move(impl)) {}
  ImageFile(ImageFile&&) noexcept = default;
  ImageFile& operator=(ImageFile&&) noexcept = default;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  bool IsOpen() const { return impl_ != nullptr; }
  explicit operator bool() const { return IsOpen(); }
  const std::string& Path() const { return path_; }

  // Reads at the file's position and moves it on. A pipe delivers what it
  // has: done < size does not mean the end, done == 0 without an error
  // does.
  Transfer Read(void* buffer, std::size_t size) { return impl_->Read(buffer, size); }
  // Reads at `offset` without moving the position (plain files only;
  // kUnsupported on a stream). done < size without an error: the end.
  Transfer ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
    return impl_->ReadAt(offset, buffer, size);
  }
  // Appends at the position: done == size, or an error.
  Transfer Write(const void* buffer, std::size_t size) { return impl_->Write(buffer, size); }
  Result<std::uint64_t> Size() { return impl_->Size(); }
  SystemError Seek(std::uint64_t offset) { return impl_->Seek(offset); }
  // Brings what was written down to the medium.
  SystemError Flush() { return impl_->Flush(); }
  HandleKind Kind() { return impl_->Kind(); }

 private:
  std::string path_;
  std::unique_ptr<FileImpl> impl_;
};

// The storage services of the platform. One instance for the life of the
// process (the platform's), safe to use from several threads.
class StoragePort {
 public:
  virtual ~StoragePort() = default;

  // Opens the device `path` ("\\.\PhysicalDrive1", "\\.\E:", or on Linux a
  // block device or plain file path) for `purpose`. The error names the path
  // and, where it says more, what the system knows it as.
  virtual Result<BlockDevice> OpenDevice(const std::string& path, DevicePurpose purpose) = 0;

  // Opens an existing plain file for reading (an image to restore, check
  // or verify). A link is read through to what it names; anything but a
  // plain file there is refused (kNotPlain).
  virtual Result<ImageFile> OpenImage(const std::string& path) = 0;
  // Creates a new file `prefix` + "." + a random part nobody can guess,
  // exclusively (nothing there is opened or followed), for its owner alone,
  // open for reading and writing and held so that another open of it fails
  // with kSharing. The handle's Path() is the new name.
  virtual Result<ImageFile> CreateUnique(const std::string& prefix) = 0;
  // Standard input (0) or output (1) as raw bytes. Not closed by the
  // handle's end. kNotFound when the stream is not there.
  virtual Result<ImageFile> StandardStream(int which) = 0;

  // Renames the plain file `from` over `to` in one step, its data on the
  // medium first; `to` being a link or no plain file is refused (kLink,
  // kNotPlain) and nothing is renamed.
  virtual SystemError RenameReplace(const std::string& from, const std::string& to) = 0;
  // Removes the plain file `path` (never a device).
  virtual SystemError Remove(const std::string& path) = 0;
  // Removes what crashed runs left of CreateUnique(`prefix`): plain files of
  // that shape, no links, owned by the running user, not held by another
  // open, that `spare` does not keep. kSharing when one is held (a save of
  // that name is running); the others are removed all the same.
  virtual SystemError RemoveStale(const std::string& prefix,
                                  const std::function<bool(const std::string&)>& spare) = 0;

  // What `path` names, links followed; device paths and reserved device
  // names are kDevice.
  virtual PathKind KindOf(const std::string& path) = 0;
  // What the device path `path` opens, for telling two names of one device
  // apart; kUnsupported where the platform cannot tell.
  virtual Result<DeviceIdentity> IdentityOf(const std::string& path) = 0;
  // What the user knows the device path as ("/dev/loop7p1"); empty when
  // there is nothing more to say than the path itself.
  virtual std::string DescribeDevice(const std::string& path) = 0;
  // Whether writing `path` now would write under something the system or
  // another program uses (a mounted file system, swap, a claim, a loop
  // device over the file): the error a write without the lock would meet.
  // No error when it is free or where the platform cannot tell without
  // taking the device. Takes, locks and opens nothing for writing.
  virtual SystemError InUse(const std::string& path) = 0;

  // Which lettered volume and disk hold the file `path` (an existing file,
  // or the folder a new file would be made in), as far as the platform can
  // tell: kNotFound when it knows neither. A file behind a loop device lies
  // on that device.
  virtual Result<PathLocation> LocationOf(const std::string& path) = 0;
  // The number of the disk that holds the volume with this letter (any
  // case); -1 when it cannot be told.
  virtual int DiskOfVolume(char letter) = 0;
};

}  // namespace bv
