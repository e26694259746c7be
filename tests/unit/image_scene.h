// The image tests' scene: a fresh scripted platform for one test (prompts,
// trace, log, the library of the real bzip2), whose storage is the
// scripted platform's storage in memory, seen through a wrapper that lets a
// test act before each read of a device or image file (to abort, to add a
// fault, or to start a second job, at a chosen block).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/memory/MemoryStorage.h"
#include "platform/scripted/ScriptedPlatform.h"

namespace bv {
namespace imagetest {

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
