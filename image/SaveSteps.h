// The steps of a save, each in a file of its own: the source (SaveSource),
// the image file it writes under a temporary name (SaveFile), the passes of
// the block layout (SaveBlocks) and of the raw one (SaveRaw). Internal to
// image/.
#pragma once

#include <string>

#include "device/DeviceQuerier.h"
#include "image/ImageJobState.h"

namespace bv {
namespace imagejob {

// --- SaveSource.cpp ----------------------------------------------------------

// The number of bytes to save, into job.totalBytes and job.sourceSectors;
// false when no size can be told (job.measureError says why, where the
// device could not even be opened).
bool MeasureSaveSource(DeviceQuerier& querier, DeviceSelector device, ImageJob& job);
// Opens the device for the save's reads; CLONE_ERROR_NO_SRC_DEVICE with the
// cause when it cannot be.
CloneResult OpenSaveSource(ImageJob& job);
// The source's lock step; CLONE_ERROR_NO_SRC_LOCK with the cause when
// another program holds the device for itself.
CloneResult LockSaveSource(ImageJob& job);
// The end of the source: CLONE_OK when all of it was read (or its length
// was no true length), else CLONE_FAILED with the cause.
CloneResult SourceEnded(ImageJob& job);

// --- SaveFile.cpp ------------------------------------------------------------

// The name the temporary file is made under (NAME.partial and a random part)
// would not fit a path.
bool TemporaryNameTooLong(const ImageJob& job);
// Opens where the image goes: standard output, or a new temporary file
// beside the final name (after removing what crashed runs left there); then
// writes the header. CLONE_ERROR_NO_DST_DEVICE or CLONE_FAILED with the cause.
CloneResult OpenSaveImage(ImageJob& job);
// Renames the finished temporary file to `name`; the refusal when it is not
// renamed.
SystemError PutInPlace(const ImageJob& job, const std::string& name);
// Renames the temporary file to the image's name and `suffix`, where that
// names no device or other thing; *name is the name the file has
// afterwards. False (*why, when given, says why) when it keeps its
// temporary name.
bool KeepAs(ImageJob& job, const char* suffix, std::string* name, SystemError* why = nullptr);
// Ends what a save that stopped early wrote with the mark of a stopped save.
void MarkStoppedSave(ImageJob& job);
// Closes both handles and removes the temporary file (never a stream, never
// an earlier image); returns `result`.
CloneResult FailSave(ImageJob& job, CloneResult result = CLONE_FAILED);
// Writes one block to the image file: record, then data. False with the
// cause on a failed or short write.
bool WriteBlock(ImageJob& job, const EncodedBlock& block);

// --- SaveBlocks.cpp, SaveRaw.cpp ---------------------------------------------

// The passes in the block layout on the block pipeline with `threads`
// threads (1: one block after another on the calling thread). CLONE_OK at
// the device's end; CLONE_FAILED (with the cause) on a failed read or write
// or a device that ended early; CLONE_ERROR_ABORTED_BY_USER when
// abortRequested was seen before a block. The image bytes, the trace and the
// causes are the same for every thread count.
CloneResult PipelinedSave(ImageJob& job, unsigned threads);
// The passes in the raw layout: the device's bytes as they are.
CloneResult RawSave(ImageJob& job);

}  // namespace imagejob
}  // namespace bv
