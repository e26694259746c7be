// The checks of a job that need no data, made before the user is asked
// anything: each job kind runs its own opening checks, exactly as the job
// itself runs them first, and stops where the job would ask or write.
#pragma once

#include <string>

#include "control/JobRequest.h"
#include "core/JobOutcome.h"
#include "inventory/Selection.h"

namespace bv {

// The outcome `request` would end with before its first question or write:
// CLONE_OK when nothing refuses it, otherwise the job's own result and
// cause (the same source and target, a device that tells no size or is
// smaller than the source, a target that is mounted or held, an image that
// is missing, no image or too large, an image path that names no plain
// file). Asks nothing; locks and writes nothing; may open the image and the
// devices to read their sizes and the image's header and records.
JobOutcome CheckJob(const JobRequest& request);

// A JobCheck for the selection: CheckJob on the request that the choice
// makes (with `verify` as the job will run). A refusal is logged as the
// worker logs a result, and `refusal` is the text of the result box the job
// would end with.
JobCheck MakeJobCheck(bool verify);

}  // namespace bv
