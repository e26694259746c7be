// The inside of MemoryStorage, shared by the storage and its handles: the
// entries under one lock, and the handles' side of transfers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/memory/MemoryStorage.h"

namespace bv {

struct MemoryStorage::State {
  // Recursive: a test's hook (onCreateUnique) runs under it and may add
  // faults through the storage.
  std::recursive_mutex lock;
  // By the upper-case name. Shared with the handles, so that a handle keeps
  // its entry across a rename and past the storage's end.
  std::map<std::string, std::shared_ptr<MemoryEntry>> entries;
  std::uint32_t uniqueCounter = 0;
  std::function<void(const MemoryTransfer&)> onTransfer;
};

namespace memory {

using Hold = std::lock_guard<std::recursive_mutex>;

std::string Key(const std::string& path);

// `error` said of `operation` on `path`, with the entry's description as
// its device.
SystemError Said(SystemError error, const char* operation, const std::string& path,
                 const MemoryEntry* entry);
SystemError Failure(ErrorKind kind, const char* operation, const std::string& path,
                    const MemoryEntry* entry);

// Opens handles on `entry` (the caller holds the lock and has checked that
// the open may be made).
std::unique_ptr<DeviceImpl> NewDevice(std::shared_ptr<MemoryStorage::State> state,
                                      std::shared_ptr<MemoryEntry> entry, std::string path,
                                      DevicePurpose purpose);
std::unique_ptr<FileImpl> NewFile(std::shared_ptr<MemoryStorage::State> state,
                                  std::shared_ptr<MemoryEntry> entry, std::string path,
                                  bool writable, bool holds);

}  // namespace memory
}  // namespace bv
