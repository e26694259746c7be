// `brevilon mount`: an image opened without restoring it. Its device shows
// as the read-only file `disk` in a FUSE file system, and each partition of
// that device's table as `p1`, `p2`, ...; `--list` prints the partitions
// and mounts nothing. Linux only.
#pragma once

#include <string>

namespace bv {

struct MountRequest {
  std::string image;       // as typed ("-" is refused: a stream has no offsets)
  std::string mountPoint;  // empty with list
  bool list = false;
  bool foreground = false; // stay in the foreground until unmounted
  unsigned threads = 0;    // decoding threads; 0: the machine's cores
};

// Runs the command; returns the exit code: 0 once mounted (in the
// foreground: once unmounted again) or listed, 1 when the image cannot be
// opened or mounted, 2 for a request that cannot be carried out as given.
int RunMountCommand(const MountRequest& request);

}  // namespace bv
