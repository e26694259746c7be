// The steps of a restore, each in a file of its own: the opening with every
// check that needs no data (RestoreOpen), the sizes the image's records add
// up to (RestoreFits), the passes of the block layout (RestoreBlocks) and of
// the raw one (RestoreRaw). Internal to image/.
#pragma once

#include <cstdint>

#include "image/ImageJobState.h"

namespace bv {
namespace imagejob {

// --- RestoreOpen.cpp ---------------------------------------------------------

// Opens the image and the device with every check that needs no data: the
// image is a plain file with a header, it fits the device, the device is
// free. From a stream nothing can be measured or read twice, so the checks
// alone (`checkOnly`) read nothing of it. The handles are closed on a
// failure; the device is not locked.
CloneResult OpenRestore(ImageJob& job, bool checkOnly);

// --- RestoreFits.cpp ---------------------------------------------------------

// The device bytes the image holds, from its records alone (the data are
// skipped), compared with the device's length before anything is written.
// CLONE_ERROR_SRC_NO_DST when it would not fit, CLONE_FAILED (with the
// cause) for a record beyond the buffers, a record of 0 bytes or a device of
// unknown size. The image file is left at the first record.
CloneResult CheckImageFits(ImageJob& job, std::uint64_t fileSize);

// --- RestoreBlocks.cpp, RestoreRaw.cpp ---------------------------------------

// The passes in the block layout on the block pipeline. CLONE_OK at the
// image's end (damaged blocks are written as zeros and counted in
// job.damagedBlocks); CLONE_FAILED with the cause on a failed read or write,
// a record beyond the buffers or of 0 bytes, or an image that ends early
// (after all of it is written); CLONE_ERROR_SRC_NO_DST before the first
// block of a stream that would not fit; CLONE_ERROR_ABORTED_BY_USER on abort.
CloneResult PipelinedRestore(ImageJob& job, unsigned threads);
// The passes in the raw layout: every byte after the header, as it is;
// with threads several device writes in flight.
CloneResult RawRestore(ImageJob& job, unsigned threads);

}  // namespace imagejob
}  // namespace bv
