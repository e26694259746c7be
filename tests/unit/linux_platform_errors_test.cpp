/*
 * Checks how errno values turn into Windows error codes, and that the last error one thread stores
 * is neither seen nor changed by another.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/Platform.h"
#include "platform/linux/LinuxErrors.h"

namespace bv {
namespace {

TEST(Win32ErrorFromErrno, CallersSeeTheWindowsCodes) {
  // Several errno values may share one code: EACCES, EPERM and EISDIR all give 5.
  struct Case { int error; std::uint32_t code; } cases[] = {
      {0, 0},          {ENOENT, 2},     {ENOTDIR, 3},  {EACCES, 5},     {EPERM, 5},
      {EISDIR, 5},     {EBADF, 6},      {ENOMEM, 8},   {EROFS, 19},     {ENXIO, 21},
      {ENOMEDIUM, 21}, {EIO, 23},       {EBUSY, 32},   {EEXIST, 80},    {EINVAL, 87},
      {ENOSPC, 112},   {EFBIG, 112},    {EDQUOT, 112}, {ENOTTY, 1},     {ETIMEDOUT, 1117},
      {EPROTO, 31},
  };
  for (const Case& c : cases) EXPECT_EQ(Win32ErrorFromErrno(c.error), c.code) << c.error;
}

TEST(LinuxLastError, IsKeptPerThread) {
  SetLinuxLastError(112);
  // Starts at 99 so that the 0 expected below must come from the new thread's own read.
  std::uint32_t seenByOther = 99;
  std::thread other([&] {
    seenByOther = LinuxLastError();
    SetLinuxLastError(5);
  });
  // Joining first makes the plain variable written by the thread ready to read here.
  other.join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(LinuxLastError(), 112u);
  errno = ENOSPC;
  EXPECT_EQ(SetLinuxLastErrorFromErrno(), kErrorDiskFull);
  EXPECT_EQ(LinuxLastError(), kErrorDiskFull);
}

}  // namespace
}  // namespace bv
