// A small scene for the engine's tests: a scripted platform with a loadable
// compression library, a debug log of the test's own, and disks whose bytes
// tell their offsets apart, in the platform's storage in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/CloneState.h"
#include "core/JobEnd.h"
#include "control/Physical_Drive_Clone.h"
#include "frontend/PlatformPrompts.h"
#include "platform/memory/MemoryStorage.h"
#include "platform/scripted/ScriptedPlatform.h"
#include "tests/unit/scoped_scripted_platform.h"
#include "core/DebugLog.h"

namespace bv {
namespace testing_support {

inline const char* DiskPath(int n) {
  static thread_local char path[64];
  std::snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%i", n);
  return path;
}
inline std::string VolumePath(char letter) { return std::string("\\\\.\\") + letter + ":"; }

inline ExitCodes ExitCodesFor(bool commandLine) {
  return commandLine ? ExitCodes::kCommandLine : ExitCodes::kDesktop;
}

class EngineScene : public ::testing::Test {
 protected:
  void SetUp() override { Use(*os); }

  // Makes `p` the platform the scene works on (the fixture's own, or a fresh
  // one a table case installs): a loadable library and the test's own log.
  void Use(ScriptedPlatform& p) {
    engine_.reset();
    active_ = &p;
    logPath_ = std::string("engine_") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    for (char& c : logPath_)
      if (c == '/') c = '_';
    p.environment["BREVILON_LOG"] = logPath_;
    p.libraries["C:\\work\\bv.dll"] = {
        {"BZ2_bzBuffToBuffCompress", reinterpret_cast<void*>(0x10)},
        {"BZ2_bzBuffToBuffDecompress", reinterpret_cast<void*>(0x20)},
        {"BZ2_bzDecompressInit", reinterpret_cast<void*>(0x30)},
        {"BZ2_bzDecompress", reinterpret_cast<void*>(0x40)},
        {"BZ2_bzDecompressEnd", reinterpret_cast<void*>(0x50)}};
    std::strcpy(State().libraryPath, "C:\\work\\bv.dll");
  }
  ScriptedPlatform& P() { return *active_; }

  void TearDown() override {
    engine_.reset();
    ResetDebugLogForTest();
    std::remove(logPath_.c_str());
  }

  Physical_Drive_Clone& Engine() {
    if (!engine_) engine_ = std::make_unique<Physical_Drive_Clone>(prompts_);
    return *engine_;
  }
  // One copy on the scene's engine; its whole outcome stays in last_.
  CloneResult Clone(std::uint8_t from, std::uint8_t to) {
    last_ = Engine().CloneDevice(from, to);
    return last_.result;
  }
  const char* Failure() const { return last_.cause.c_str(); }

  // `bytes` bytes whose every 4-byte word holds its offset plus `seed`.
  static std::vector<std::uint8_t> Pattern(std::uint64_t bytes, std::uint32_t seed) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes));
    for (std::uint64_t i = 0; i + 4 <= bytes; i += 4) {
      std::uint32_t v = static_cast<std::uint32_t>(i) + seed;
      std::memcpy(&data[static_cast<std::size_t>(i)], &v, 4);
    }
    return data;
  }

  // The platform's storage in memory, where the jobs open their devices.
  MemoryStorage& Storage() { return P().memory(); }
  // A device of the storage, of `bytes` patterned with `seed`.
  MemoryEntry& Disk(const std::string& path, std::uint64_t bytes, std::uint32_t seed = 1) {
    return Storage().AddDevice(path, Pattern(bytes, seed));
  }

  // Everything logged so far, with \n line ends (closes the stream; the next
  // line reopens it).
  std::string LogText() {
    ResetDebugLogForTest();
    std::ifstream in(logPath_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    // Windows writes the text stream's lines with CR LF.
    std::string text = all.str(), lines;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    return lines;
  }

  ScopedScriptedPlatform os;
  PlatformPrompts prompts_;  // the scripted platform's boxes answer
  JobOutcome last_;
  std::unique_ptr<Physical_Drive_Clone> engine_;
  std::string logPath_;
  ScriptedPlatform* active_ = nullptr;
};

}  // namespace testing_support
}  // namespace bv
