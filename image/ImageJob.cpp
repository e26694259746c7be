/*
 * Sends a job to the restore or the save by its direction flag.
 */
#include "image/ImageJob.h"

namespace bv {

JobOutcome RunImageJob(const ImageJobArgs& args) {
  return args.fromFile ? RunRestore(args) : RunSave(args);
}

}  // namespace bv
