#include "control/JobRequest.h"

namespace bv {

JobRequest MakeJobRequest(const SelectionChoice& choice, unsigned threads, bool verify) {
  JobRequest request;
  // With both file rows the restore would run; the selection never lets
  // that choice through (the rows are equal).
  if (choice.restoreFromImage)
    request.kind = JobKind::kRestore;
  else if (choice.saveToImage)
    request.kind = JobKind::kSave;
  else
    request.kind = JobKind::kCopy;
  request.source = choice.sourceDevice;
  request.target = choice.targetDevice;
  request.imagePath = choice.imagePath;
  // Both filters of the dialog write the block layout.
  request.layout = (choice.imageMode & 3) != 0 || choice.restoreFromImage
                       ? ImageLayout::kBlocks
                       : ImageLayout::kRaw;
  request.threads = threads;
  request.verify = verify;
  return request;
}

}  // namespace bv
