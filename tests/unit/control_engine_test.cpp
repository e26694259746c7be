// The engine object's construction and lifetime.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "copy_test_support.h"
#include "device/DeviceAccess.h"
#include "tests/unit/scoped_scripted_platform.h"

namespace bv {
namespace {

using testing_support::DiskPath;
using testing_support::EngineScene;
using testing_support::VolumePath;

class EngineObject : public EngineScene {};

TEST_F(EngineObject, ConstructionLoadsTheLibraryAndStoresBothEntryPoints) {
  {
    Physical_Drive_Clone engine(prompts_);
    EXPECT_EQ(os->loadedLibraries, 1);
    EXPECT_TRUE(engine.CodecUsable());
    EXPECT_EQ(reinterpret_cast<void*>(engine.ImageCodec().compress), reinterpret_cast<void*>(0x10));
    EXPECT_EQ(reinterpret_cast<void*>(engine.ImageCodec().decompress),
              reinterpret_cast<void*>(0x20));
    EXPECT_EQ(reinterpret_cast<void*>(engine.ImageCodec().decompressEnd),
              reinterpret_cast<void*>(0x50));
    EXPECT_EQ(os->freedLibraries, 0);
  }
  EXPECT_EQ(os->freedLibraries, 1);  // destruction unloads it
  ASSERT_FALSE(os->calls.empty());
  EXPECT_NE(std::find(os->calls.begin(), os->calls.end(), "LoadLibrary C:\\work\\bv.dll"),
            os->calls.end());
  EXPECT_NE(LogText().find("]\tWorker-Thread: Init Physical_Drive_Class\n"), std::string::npos);
}

TEST_F(EngineObject, UnusableLibraryLeavesTheEngineUnusableAndHoldsNoLibrary) {
  struct Case {
    const char* name;
    bool listed;
    bool hasCompress, hasDecompress;
    const char* missing;  // another entry point missing
  } cases[] = {
      {"library does not load", false, false, false, nullptr},
      {"compress entry point missing", true, false, true, nullptr},
      {"decompress entry point missing", true, true, false, nullptr},
      {"stream decoder's start missing", true, true, true, "BZ2_bzDecompressInit"},
      {"stream decoder missing", true, true, true, "BZ2_bzDecompress"},
      {"stream decoder's end missing", true, true, true, "BZ2_bzDecompressEnd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedScriptedPlatform fresh;
    Use(*fresh);
    auto& entries = fresh->libraries["C:\\work\\bv.dll"];
    if (!c.hasCompress) entries.erase("BZ2_bzBuffToBuffCompress");
    if (!c.hasDecompress) entries.erase("BZ2_bzBuffToBuffDecompress");
    if (c.missing) entries.erase(c.missing);
    if (!c.listed) fresh->libraries.clear();
    {
      Physical_Drive_Clone engine(prompts_);
      EXPECT_FALSE(engine.CodecUsable());
      EXPECT_EQ(engine.ImageCodec().compress, nullptr);
      EXPECT_EQ(fresh->freedLibraries, fresh->loadedLibraries) << "released at once";
    }
    EXPECT_TRUE(fresh->err.empty()) << "the front end tells it";
    EXPECT_TRUE(fresh->boxes.empty());
    EXPECT_EQ(fresh->freedLibraries, fresh->loadedLibraries);
    EXPECT_NE(LogText().find("]\tWorker-Thread: Library Error in Load Physical_Drive_Class\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace bv
