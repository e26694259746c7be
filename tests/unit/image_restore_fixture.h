// What the restore tests share: a compressible source and its image, the
// real bzip2 on a scripted platform, a target device that shows every byte
// a restore puts there, and one restore of a file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/CloneState.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "tests/unit/image_test_support.h"
#include "tests/unit/scoped_scripted_platform.h"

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
    InstallRealBzip2(*os);
    State().language = kEnglish;
  }
  // The device F: to restore onto, filled with 0xCC so that every byte the
  // restore puts there shows.
  ScriptedDevice& Target(std::size_t size = 2560000) {
    ScriptedDevice& d = os->AddDevice(kRestoreTarget, size);
    std::fill(d.data.begin(), d.data.end(), 0xCC);
    return d;
  }
  // A restore of the file `bytes` onto F:.
  ImageRun Restore(const std::vector<std::uint8_t>& bytes) {
    os->AddFile(kRestoreImage, bytes);
    return RunCloneImage('F', kRestoreImage, true, 5);
  }

  ScopedScriptedPlatform os;
  std::vector<std::uint8_t> source;
  std::vector<std::uint8_t> image;
};

}  // namespace imagetest
}  // namespace bv
