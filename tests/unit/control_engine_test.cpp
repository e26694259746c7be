// The engine object's construction and lifetime, and its two device queries.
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

TEST_F(EngineObject, GeometryQueryUsesItsProfileAndLeavesTheRecordOnFailure) {
  ScriptedDevice& d = Device(VolumePath('C'), 1 << 20);
  d.geometry.Cylinders = 77;
  DiskGeometry g{};
  EXPECT_TRUE(Engine().QueryGeometry('C', &g));
  EXPECT_EQ(g.Cylinders, 77);
  ASSERT_EQ(os->opens.back().path, "\\\\.\\C:");
  EXPECT_EQ(os->opens.back().access, 0u);
  EXPECT_EQ(os->opens.back().flags, 0u);
  EXPECT_EQ(os->opens.back().share, kFileShareRead | kFileShareWrite);
  EXPECT_EQ(os->opens.back().creation, kOpenExisting);
  ASSERT_EQ(os->ioctls.size(), 1u);
  EXPECT_EQ(os->ioctls[0].code, 0x70000u);
  EXPECT_EQ(os->ioctls[0].outSize, 24u);

  DiskGeometry kept;
  std::memset(&kept, 0xAB, sizeof kept);
  DiskGeometry probe = kept;
  d.geometryOk = false;
  EXPECT_FALSE(Engine().QueryGeometry('C', &probe));
  EXPECT_EQ(std::memcmp(&probe, &kept, sizeof kept), 0);
  EXPECT_FALSE(Engine().QueryGeometry(5, &probe));  // no such disk
  EXPECT_EQ(std::memcmp(&probe, &kept, sizeof kept), 0);
  EXPECT_EQ(os->opens.back().path, DiskPath(5));
  EXPECT_EQ(os->handlesOpen(), 0);
}

TEST_F(EngineObject, PartitionQueryOpensHarddiskForDisksAndLettersForVolumes) {
  ScriptedDevice& d = Device(VolumePath('D'), 1 << 20);
  d.partition.PartitionLength = 123456;
  Device("\\\\.\\Harddisk1", 1 << 20).partition.StartingOffset = 32256;
  PartitionInformation p{};
  EXPECT_TRUE(Engine().QueryPartitionInfo(68, &p));
  EXPECT_EQ(p.PartitionLength, 123456);
  EXPECT_EQ(os->opens.back().path, "\\\\.\\D:");
  EXPECT_EQ(os->opens.back().access, kGenericRead);
  EXPECT_EQ(os->opens.back().flags, 0x11A7u);
  EXPECT_EQ(os->ioctls.back().code, 0x74004u);
  EXPECT_EQ(os->ioctls.back().outSize, 32u);
  EXPECT_TRUE(Engine().QueryPartitionInfo(1, &p));
  EXPECT_EQ(os->opens.back().path, "\\\\.\\Harddisk1");
  EXPECT_EQ(p.StartingOffset, 32256);

  PartitionInformation kept;
  std::memset(&kept, 0x5A, sizeof kept);
  PartitionInformation probe = kept;
  EXPECT_FALSE(Engine().QueryPartitionInfo(2, &probe));  // no \\.\Harddisk2
  EXPECT_EQ(std::memcmp(&probe, &kept, sizeof kept), 0);
  d.partitionOk = false;
  EXPECT_FALSE(Engine().QueryPartitionInfo('D', &probe));
  EXPECT_EQ(std::memcmp(&probe, &kept, sizeof kept), 0);
  EXPECT_EQ(os->handlesOpen(), 0);
}

TEST_F(EngineObject, PathLengthIsAskedOnAReadHandleWithoutFlags) {
  Device(DiskPath(3), 4096 * 3);
  EXPECT_EQ(QueryPathLength(DiskPath(3)), 4096 * 3);
  EXPECT_EQ(os->opens.back().access, kGenericRead);
  EXPECT_EQ(os->opens.back().flags, 0u);
  EXPECT_EQ(QueryPathLength(DiskPath(4)), -1);
  ScriptedDevice& d = *os->Find(DiskPath(3));
  d.lengthOk = d.fileSizeOk = false;
  EXPECT_EQ(QueryPathLength(DiskPath(3)), -1);
  EXPECT_EQ(os->handlesOpen(), 0);
}

}  // namespace
}  // namespace bv
