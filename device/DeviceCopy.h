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
  // The checks alone: the call ends, with CLONE_OK, where the copy would
  // ask its questions; nothing is asked, opened for transfer or written.
  bool checkOnly = false;
};

// Results, the first five found before any question is asked and before a
// device is opened for transfer:
//  - CLONE_ERROR_TARGETS_EQUAL when the two name one device (equal
//    selectors, two names of the same storage, a disk and its own volume);
//  - CLONE_ERROR_NO_SRC_DEVICE / CLONE_ERROR_NO_DST_DEVICE when a device
//    tells no size (the cause names it);
//  - CLONE_ERROR_SRC_NO_DST when both tell their true length and the
//    target's is the smaller (the cause gives both in bytes);
//  - CLONE_FAILED with the cause of a refused first write when the storage
//    port finds the target in use (StoragePort::InUse);
//  - a declined outcome when the user answered a question with anything but
//    Yes (nothing opened);
//  - CLONE_ERROR_NO_SRC_DEVICE / CLONE_ERROR_NO_DST_DEVICE when a device
//    cannot be opened for transfer;
//  - CLONE_ERROR_NO_SRC_LOCK when another program holds the source for
//    itself (its lock refused with kInUse);
//  - otherwise what CopyBlocks returns, with its cause.
// The mismatch question is asked when the two geometry records differ;
// where neither device keeps one (Linux), when the sector sizes or the
// lengths differ.
JobOutcome CopyDevice(const DeviceCopyArgs& args);

// How line 1 of the mismatch question names a device: a drive letter as
// "C:\", a physical disk (0..29) as "PhysicalDrive1". `out` holds at least
// 32 bytes.
const char* CopyDeviceName(std::uint8_t selector, char* out, std::size_t size);


}  // namespace bv
