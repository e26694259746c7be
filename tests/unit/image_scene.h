// The image tests' scene: a fresh scripted platform for one test (prompts,
// trace, log, the library of the real bzip2), whose storage is the
// scripted platform's storage in memory, seen through a wrapper that lets a
// test act before each read of a device or image file (to abort, to add a
// fault, or to start a second job, at a chosen block).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/Storage.h"
#include "platform/memory/MemoryStorage.h"
#include "platform/scripted/ScriptedPlatform.h"

namespace bv {
namespace imagetest {

// A device that passes every request on to the one it wraps; a test's
// wrapper overrides the transfers it watches.
class ForwardingDevice : public DeviceImpl {
 public:
  explicit ForwardingDevice(BlockDevice inner) : inner_(std::move(inner)) {}
  Transfer ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    return inner_.ReadAt(offset, buffer, size);
  }
  Transfer WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) override {
    return inner_.WriteAt(offset, buffer, size);
  }
  Result<std::uint64_t> Size() override { return inner_.Size(); }
  std::uint32_t SectorSize() override { return inner_.SectorSize(); }
  Result<DiskGeometry> Geometry() override { return inner_.Geometry(); }
  Result<PartitionInformation> Partition() override { return inner_.Partition(); }
  SystemError Lock() override { return inner_.Lock(); }
  SystemError Flush() override { return inner_.Flush(); }
  HandleKind Kind() override { return inner_.Kind(); }

 protected:
  BlockDevice inner_;
};

class ImageScene {
 public:
  ImageScene();
  ~ImageScene();
  ImageScene(const ImageScene&) = delete;
  ImageScene& operator=(const ImageScene&) = delete;

  ScriptedPlatform* operator->() { return platform_.get(); }
  ScriptedPlatform& operator*() { return *platform_; }
  MemoryStorage& storage() { return platform_->memory(); }

  // Called before each read of a device or image file with its path as it
  // was opened and the number of that read of it (1 for the first), on
  // whichever thread reads.
  std::function<void(const std::string& path, int n)> onRead;
  // Called before each open of a device.
  std::function<void(const std::string& path, DevicePurpose purpose)> onOpenDevice;

 private:
  std::unique_ptr<ScriptedPlatform> platform_;
  bv::Platform* previous_;
};

}  // namespace imagetest
}  // namespace bv
