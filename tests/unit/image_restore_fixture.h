// What the restore tests share: a compressible source and its image, a scene
// with the real bzip2 and its storage in memory, a target device that shows
// every byte a restore puts there, and one restore of a file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/CloneState.h"
#include "platform/memory/MemoryStorage.h"
#include "tests/unit/image_scene.h"
#include "tests/unit/image_test_support.h"

namespace bv {
namespace imagetest {

constexpr const char* kRestoreTarget = "\\\\.\\F:";
constexpr const char* kRestoreImage = "C:\\in.bvf";

class RestoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    source = CompressibleBytes(2560000);
    image = MakeImage(source);
    ASSERT_FALSE(image.empty());
  }
  // The device F: to restore onto, filled with 0xCC so that every byte the
  // restore puts there shows.
  MemoryEntry& Target(std::size_t size = 2560000) {
    return os.storage().AddDevice(kRestoreTarget, std::vector<std::uint8_t>(size, 0xCC));
  }
  // A restore of the file `bytes` onto F:.
  ImageRun Restore(const std::vector<std::uint8_t>& bytes) {
    os.storage().AddFile(kRestoreImage, bytes);
    return RunCloneImage('F', kRestoreImage, true, 5);
  }

  ImageScene os;
  std::vector<std::uint8_t> source;
  std::vector<std::uint8_t> image;
};

}  // namespace imagetest
}  // namespace bv
