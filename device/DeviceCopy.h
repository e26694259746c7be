// The disk-to-disk copy: compares the two devices, asks the user, opens and
// locks both, then copies the blocks (CopyBlocks).
#pragma once

#include "core/JobOutcome.h"
#include "core/Prompts.h"
#include "device/DeviceQuerier.h"

namespace bv {

struct DeviceCopyArgs {
  DeviceSelector source = 0;
  DeviceSelector target = 0;
  Prompts* prompts = nullptr;      // the two questions
  DeviceQuerier* querier = nullptr;
  unsigned threads = 1;            // 1: read, then write, block after block
};

// Results: CLONE_ERROR_TARGETS_EQUAL when the two name one device (equal
// selectors, two names of the same storage, a disk and its own volume),
// before anything is opened or asked; CLONE_ERROR_NO_SRC_DEVICE /
// CLONE_ERROR_NO_DST_DEVICE when a device tells no size or cannot be opened
// (the cause names it); a declined outcome when the user answered a
// question with anything but Yes (nothing opened); otherwise what CopyBlocks
// returns, with its cause.
JobOutcome CopyDevice(const DeviceCopyArgs& args);

// How line 1 of the mismatch question names a device: a drive letter as
// "C:\", a physical disk (0..29) as "PhysicalDrive1". `out` holds at least
// 32 bytes.
const char* CopyDeviceName(std::uint8_t selector, char* out, std::size_t size);


}  // namespace bv
