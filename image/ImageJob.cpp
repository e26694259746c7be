// Saving a disk or partition into an image file ("CloneToFile") and writing
// an image back onto a device ("CloneFromFile"). Both directions share one sequence of steps; the
// direction-specific parts are the small functions below.
//
// Every failure that would leave a wrong image or a wrongly restored device
// ends the call with 1 and a cause (FailureText): a failed or short write, a
// failed read, damaged blocks, a record beyond the buffers. The cause's
// second line names the file or device and the system's reason.
//
// A save writes its image under a temporary name beside the final one
// (NAME.partial), held exclusively, and renames it over the final name only
// once every block is written: a failure, a crash or a killed process never
// touches an earlier image of that name. A failed save removes the
// temporary file; one cut off by the user's abort keeps the blocks finished
// so far as NAME.incomplete, never under the final name.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/CloneState.h"
#include "core/DebugLog.h"
#include "core/ImageTexts.h"
#include "core/Trace.h"
#include "device/DeviceAccess.h"
#include "image/ImageFormat.h"
#include "image/ImageJob.h"
#include "image/ImageJobState.h"
#include "image/ImageVerify.h"

namespace bv {
namespace imagejob {

namespace {
constexpr std::uint32_t kWriteErrorPauseMs = 1000;
}  // namespace

namespace {
constexpr std::uint64_t kRestoreSectorSize = 512;

constexpr char kPartialSuffix[] = ".partial";
constexpr char kIncompleteSuffix[] = ".incomplete";
constexpr char kUnverifiedSuffix[] = ".unverified";
// What CreateUniqueFile adds to the temporary prefix: a full stop and a
// random part, with room to spare.
constexpr std::size_t kUniqueNameRoom = 16;
}  // namespace

void FormatCause(ImageJob& job, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(job.cause, sizeof job.cause, format, args);
  va_end(args);
}

// Puts a second line below the cause: the file or device and, where a code
// is given, the system's reason.
void AddDetail(ImageJob& job, const char* path, std::uint32_t code, bool withCode) {
  char line[kCauseLineSize];
  if (withCode)
    DescribeProblem(path, code, line, sizeof line);
  else
    DescribeDevicePath(path, line, sizeof line);
  std::size_t used = std::strlen(job.cause);
  std::snprintf(job.cause + used, sizeof job.cause - used, "%s%s", used ? "\n" : "", line);
}

void CloseHandles(ImageJob& job) {
  if (job.device != kInvalidHandle) Os().CloseHandle(job.device);
  if (job.image != kInvalidHandle && !job.stream) Os().CloseHandle(job.image);
  job.device = kInvalidHandle;
  job.image = kInvalidHandle;
}

// Ends a call that failed: closes both handles and, for a save, removes the
// temporary file, which holds no complete image of the device. An earlier
// image under the final name is never touched.
CloneResult Fail(ImageJob& job, CloneResult result) {
  const bool opened = job.image != kInvalidHandle && job.created;
  CloseHandles(job);
  if (!job.fromFile && opened && !job.stream) {
    if (Os().DeleteFile(job.writePath.c_str()))
      DebugLog("CloneToFile: incomplete image removed");
    else
      DebugLogF("CloneToFile: incomplete image not removed (%u)", Os().GetLastError());
  }
  return result;
}

namespace {

// Keeps RemoveStaleFiles off a file that is the device being saved (a file
// standing in for it, or the file behind its loop device).
struct SpareSource {
  DeviceSelector device;
};
bool SpareSourceFile(const char* path, void* context) {
  return PathLiesOnDevice(path, static_cast<SpareSource*>(context)->device);
}

// Renames the finished temporary file to `name`, unless `name` is (or lies
// on) the device being saved: renaming over a file the job reads would throw
// away the source itself.
bool PutInPlace(const ImageJob& job, const std::string& name) {
  if (PathLiesOnDevice(name.c_str(), job.selector)) {
    Os().SetLastError(kErrorAccessDenied);
    return false;
  }
  return Os().MoveFileReplace(job.writePath.c_str(), name.c_str());
}

}  // namespace

// An image is a plain file, or a name where one is yet to be made: never a
// device, a directory or anything else that writing or reading as an image
// would harm or misread.
bool UsableImagePath(const char* path) {
  const PathKind kind = Os().QueryPathKind(path);
  return kind == PathKind::kMissing || kind == PathKind::kRegularFile;
}

// The number of bytes to save: the partition's length; where the partition
// query fails (a whole disk), the device's true length; the geometry's
// sectors as the last resort. False when no size can be told. No record is
// read unless its query succeeded, and a sector size of 0 is never divided
// by. A device is read in whole sectors, so bytes past its last whole
// sector are left out (and counted, for the result to say so); a plain
// file standing in for a device is saved to its last byte, its last block
// simply shorter.
bool MeasureSaveSource(DeviceQuerier& querier, DeviceSelector device, ImageJob& job) {
  DiskGeometry geometry{};
  PartitionInformation partition{};
  const bool haveGeometry = querier.QueryGeometry(device, &geometry) &&
                            geometry.BytesPerSector > 0;
  const bool havePartition = querier.QueryPartitionInfo(device, &partition) &&
                             partition.PartitionLength >= 0;
  const std::uint64_t sectorSize = haveGeometry ? geometry.BytesPerSector : 512;
  std::int64_t length = -1;
  bool plainFile = false;
  // A partition length of 0 is what some systems answer for a device they
  // know no size of; the length request (or a plain file's size) decides.
  const bool partitionLength = havePartition && partition.PartitionLength > 0;
  if (partitionLength) length = partition.PartitionLength;
  Handle h = OpenForPartitionQuery(job.devicePath);
  if (h != kInvalidHandle) {
    plainFile = Os().QueryHandleKind(h) == HandleKind::kRegularFile;
    if (!partitionLength) length = QueryDeviceLength(h);
    Os().CloseHandle(h);
  } else if (!partitionLength) {
    // Why it could not even be opened (no right to read it, say) is the
    // answer, not that its size is unknown.
    job.measureError = Os().GetLastError();
  }
  job.exactTotal = length >= 0;
  if (length < 0 && haveGeometry && GeometrySectors(geometry) > 0)
    length = static_cast<std::int64_t>(GeometrySectors(geometry) * sectorSize);
  if (length < 0) return false;
  job.sourceSectors = static_cast<std::uint64_t>(length) / sectorSize;
  job.totalBytes = plainFile ? length : static_cast<std::int64_t>(job.sourceSectors * sectorSize);
  job.tailLeftOut = static_cast<std::uint32_t>(length - job.totalBytes);
  if (job.tailLeftOut)
    DebugLogF("CloneToFile: %u bytes past the last whole sector left out", job.tailLeftOut);
  return true;
}

// Asks before the restore locks or writes anything; true for Yes.
bool ConfirmRestore(Prompts& prompts, const ImageMessages& text) {
  char question[1024];
  std::snprintf(question, sizeof question, "%s%s", text.questionWarning, text.questionProceed);
  return prompts.Confirm(nullptr, question, "Brevilon", kMbYesNo);
}

// The read size of the next pass: 102,400 bytes while at least 1,024,000
// bytes remain, then the whole remainder (traced).
std::uint32_t ReadSizeAt(std::uint64_t done, std::uint64_t total) {
  return done + kBlockDataSize > total ? static_cast<std::uint32_t>(total - done) : kImageReadSize;
}

std::uint32_t NextReadSize(const ImageJob& job) {
  std::uint32_t readSize = kImageReadSize;
  // A stream's length is known only at its end.
  if (job.stream && job.fromFile) return readSize;
  const std::uint64_t total = static_cast<std::uint64_t>(job.totalBytes);
  if (job.bytesDone + kBlockDataSize > total) {
    readSize = static_cast<std::uint32_t>(total - job.bytesDone);
    TraceF(job.trace, "\nsetting new clone readsize %u\n", readSize);
  }
  return readSize;
}

// The examined write: a failed or short write is logged, traced and paused
// for, and the result is false. *written is the count the call reported.
bool ExaminedWrite(ImageJob& job, Handle h, const void* data, std::uint32_t size,
                   std::uint32_t* written) {
  Os().SetLastError(0);
  std::uint32_t done = 0;
  const bool ok = Os().WriteFile(h, data, size, &done);
  const std::uint32_t error = Os().GetLastError();
  *written = done;
  if (!ok) DebugLogF("CloneFromFile - Write to outfile (ERROR 1) %i", static_cast<int>(error));
  if (ok && done >= size) return true;
  DebugLogF("CloneFromFile - Write to outfile (ERROR 2) %i", static_cast<int>(error));
  job.writeError = error;
  TraceF(job.trace, "found clone error %u\n", job.writeError);
  Os().Sleep(kWriteErrorPauseMs);
  return false;
}

// The cause of a failed write, named for the image file (save) or the device
// (restore).
void WriteCause(ImageJob& job, std::uint32_t written) {
  const ImageMessages& t = *job.text;
  if (job.fromFile) {
    if (job.writeError)
      FormatCause(job, t.deviceWriteError, job.writeError);
    else
      FormatCause(job, "%s", written ? t.deviceShortWrite : t.deviceNothingWritten);
  } else {
    if (job.writeError)
      FormatCause(job, t.imageWriteError, job.writeError);
    else
      FormatCause(job, "%s", t.imageShortWrite);
  }
  AddDetail(job, job.fromFile ? job.devicePath : job.writePath.c_str(), job.writeError,
            job.writeError != 0);
}

// The cause of a failed read of the device (save) or of the image (restore).
void ReadCause(ImageJob& job, std::uint32_t error) {
  FormatCause(job, job.fromFile ? job.text->imageReadError : job.text->deviceReadError, error);
  AddDetail(job, job.fromFile ? job.imagePath : job.devicePath, error);
}

// The pass line, the error line and the progress value.
void ReportPass(const ImageJob& job, std::uint64_t progressBytes) {
  Trace(job.trace, "\r");
  TraceF(job.trace,
         "Read: %" PRIu64 " [%u] Write: %" PRIu64 " [%u] from %" PRIu64 " total bytes",
         job.bytesDone, job.readError, job.bytesWritten, job.writeError,
         static_cast<std::uint64_t>(job.totalBytes));
  if (job.readError) TraceF(job.trace, "sErr[%u] dErr[%u]\n", job.readError, job.writeError);
  State().progressBytesDone.store(progressBytes);
  if (job.totalBytes > 0) State().progressBytesTotal.store(static_cast<std::uint64_t>(job.totalBytes));
  const std::int64_t divisor = job.totalBytes / 1024;
  if (divisor > 0)
    State().progressPercent =
        static_cast<double>(progressBytes / 1024) / static_cast<double>(divisor) * 100.0;
}

// The end of a save's source: complete when every byte measured at the start
// was read. A device that ends earlier (it shrank, or its medium went) has
// not been saved whole, and saying so is the only honest result.
CloneResult SourceEnded(ImageJob& job) {
  const std::uint64_t total = static_cast<std::uint64_t>(job.totalBytes);
  if (!job.exactTotal || job.bytesDone >= total) return CLONE_OK;
  FormatCause(job, job.text->sourceEndedEarly, job.bytesDone, total);
  AddDetail(job, job.devicePath, 0, false);
  return CLONE_FAILED;
}

// Writes one block to an image file: record, then data.
bool WriteBlock(ImageJob& job, const EncodedBlock& block) {
  std::uint32_t written = 0;
  if (!ExaminedWrite(job, job.image, block.record, kBlockRecordSize, &written) ||
      (block.dataSize && !ExaminedWrite(job, job.image, block.data, block.dataSize, &written))) {
    WriteCause(job, written);
    return false;
  }
  return true;
}

namespace {

// Raw layout, either direction: the bytes go from one handle to the other as
// they are. 1 on a read or write failure, -20 on abort, 0 at the end.
CloneResult RawPasses(ImageJob& job, AlignedBuffer& data) {
  const Handle from = job.fromFile ? job.image : job.device;
  const Handle to = job.fromFile ? job.device : job.image;
  // A restore from a file reads every byte after the header: the read sizes
  // go by those bytes, not by the file's size in whole sectors, which would
  // leave the tail of a file that is no multiple of 512 bytes unread.
  std::int64_t fileSize = -1;
  const bool fromImageFile = job.fromFile && !job.stream;
  if (fromImageFile && !Os().GetFileSizeEx(job.image, &fileSize)) {
    FormatCause(job, "%s", job.text->imageSizeUnknown);
    AddDetail(job, job.imagePath, Os().GetLastError());
    return CLONE_FAILED;
  }
  const std::uint64_t rawBytes =
      fileSize > static_cast<std::int64_t>(kImageHeaderSize)
          ? static_cast<std::uint64_t>(fileSize) - kImageHeaderSize
          : 0;
  for (;;) {
    if (State().abortRequested.load()) return CLONE_ERROR_ABORTED_BY_USER;
    std::uint32_t readSize = 0;
    if (fromImageFile) {
      readSize = ReadSizeAt(job.bytesDone, std::max(rawBytes, job.bytesDone));
      if (readSize != kImageReadSize)
        TraceF(job.trace, "\nsetting new clone readsize %u\n", readSize);
    } else {
      readSize = NextReadSize(job);
    }
    std::uint32_t n = 0, error = 0;
    const bool ok = ReadFully(from, data.data(), readSize, &n, &error);
    if (ok && n == 0) return job.fromFile ? CLONE_OK : SourceEnded(job);
    if (ok && job.stream && job.fromFile && job.deviceBytes >= 0 &&
        job.bytesDone + n > static_cast<std::uint64_t>(job.deviceBytes)) {
      FormatCause(job, job.text->imageTooLarge, job.bytesDone + n,
                  static_cast<std::uint64_t>(job.deviceBytes));
      AddDetail(job, job.devicePath, 0, false);
      return CLONE_ERROR_SRC_NO_DST;
    }
    job.readError = error;
    if (!ok) {
      ReportPass(job, job.fromFile ? job.imageBytesRead : job.bytesDone);
      ReadCause(job, error);
      return CLONE_FAILED;
    }
    job.bytesDone += n;
    job.imageBytesRead += job.fromFile ? n : 0;
    std::uint32_t written = 0;
    const bool whole = ExaminedWrite(job, to, data.data(), n, &written);
    job.bytesWritten += written;
    ReportPass(job, job.fromFile ? job.imageBytesRead : job.bytesDone);
    if (!whole) {
      WriteCause(job, written);
      return CLONE_FAILED;
    }
  }
}

// Ends what a save that stopped early has written with the mark of a
// stopped save (the image format's), so that no reader takes its blocks for
// a whole image: a stream the reader already has, or the blocks kept after
// the user's abort. The raw layout has no records, so nothing can mark it.
// A mark that cannot be written (the reader is gone, the disk is full) is
// only logged: the job's result already says that it stopped.
void MarkStoppedSave(ImageJob& job) {
  if (!job.compressedImage || job.image == kInvalidHandle) return;
  std::uint8_t mark[kStoppedSaveMarkSize];
  MakeStoppedSaveMark(mark);
  std::uint32_t written = 0;
  Os().SetLastError(0);
  if (!Os().WriteFile(job.image, mark, kStoppedSaveMarkSize, &written) ||
      written != kStoppedSaveMarkSize)
    DebugLogF("CloneToFile: mark of the stopped save not written (%u)", Os().GetLastError());
}

// The lock step: the status text, the log line and the device's lock. The
// image file is never locked, and the call goes on whether or not the lock
// was granted.
void LockDevice(ImageJob& job, const char* logLine) {
  State().statusText.Set(job.text->statusLocking);
  DebugLog(logLine);
  LockForTransfer(job.device);
}

// Opening a save: open the device and the image file, write the
// header, lock the device.
CloneResult OpenSave(ImageJob& job) {
  job.device = OpenSourceForTransfer(job.devicePath, kProfileAttributes);
  if (job.device == kInvalidHandle) {
    AddDetail(job, job.devicePath, Os().GetLastError());
    return CLONE_ERROR_NO_SRC_DEVICE;
  }
  if (job.stream) {
    job.image = Os().StandardStream(kStdOutput);
  } else {
    // What crashed runs left is removed first, unless it is the very
    // device being saved; one that another save still holds means that
    // save is running, and two saves of one name would race for it.
    const std::string prefix = job.writePath;
    SpareSource spare{job.selector};
    if (!Os().RemoveStaleFiles(prefix.c_str(), SpareSourceFile, &spare)) {
      AddDetail(job, prefix.c_str(), Os().GetLastError());
      CloseHandles(job);
      return CLONE_ERROR_NO_DST_DEVICE;
    }
    // Made new under a name nobody can plant beforehand, for its owner
    // alone, and held while it is written. The delete share lets it be
    // renamed into place while still held.
    char made[kPathTextSize];
    job.image = Os().CreateUniqueFile(prefix.c_str(), made, sizeof made);
    if (IsValidHandle(job.image)) job.writePath = made;
    job.created = IsValidHandle(job.image);
  }
  if (!IsValidHandle(job.image)) {
    job.image = kInvalidHandle;
    AddDetail(job, job.writePath.c_str(), Os().GetLastError());
    CloseHandles(job);
    return CLONE_ERROR_NO_DST_DEVICE;
  }
  if (!job.stream && Os().QueryHandleKind(job.image) != HandleKind::kRegularFile) {
    // Swapped for something else since it was looked at.
    FormatCause(job, job.text->imageNotAFile, job.writePath.c_str());
    CloseHandles(job);
    return CLONE_ERROR_NO_DST_DEVICE;
  }
  std::uint8_t header[kImageHeaderSize];
  MakeImageHeader(job.compressedImage, header);
  std::uint32_t written = 0;
  if (!ExaminedWrite(job, job.image, header, kImageHeaderSize, &written)) {
    WriteCause(job, written);
    return CLONE_FAILED;
  }
  State().statusText.Set(job.text->statusLocking);
  DebugLog("Lock Source");
  if (!LockSourceForTransfer(job.device)) {
    AddDetail(job, job.devicePath, Os().GetLastError());
    DebugLog("CloneToFile: the source is held by another program");
    return CLONE_ERROR_NO_SRC_LOCK;
  }
  return CLONE_OK;
}

// The device bytes the image holds, from its records alone (the data is
// skipped), compared with the device's length before anything is written.
// CLONE_ERROR_SRC_NO_DST when it would not fit, CLONE_FAILED (with the
// cause) for a record beyond the buffers or a device of unknown size. The
// image file is left at the first record.
CloneResult CheckImageFits(ImageJob& job, std::uint64_t fileSize) {
  std::uint64_t imageBytes = 0;
  if (!job.compressedImage) {
    imageBytes = fileSize - kImageHeaderSize;
  } else {
    std::int64_t at = kImageHeaderSize;
    for (std::uint32_t block = 1;; ++block) {
      std::uint8_t recordBytes[kBlockRecordSize] = {};
      std::uint32_t got = 0, error = 0;
      if (!ReadChecked(job.image, recordBytes, kBlockRecordSize, &got, &error)) {
        ReadCause(job, error);
        return CLONE_FAILED;
      }
      // A record cut off by the file's end stands for no bytes the restore
      // could write; the restore reports it as damaged when it gets there.
      if (got < kBlockRecordSize) break;
      const ImageBlockRecord record = ReadBlockRecord(recordBytes);
      if (!BlockRecordFits(record)) {
        FormatCause(job, job.text->oversizeRecord, block);
        AddDetail(job, job.imagePath, 0, false);
        return CLONE_FAILED;
      }
      // A record of 0 device bytes is no block (a body of zeros is nothing
      // but such records): refused at the first, before anything is written.
      if (static_cast<std::uint32_t>(record.uncompressedSize) == 0) {
        FormatCause(job, job.text->emptyRecord, block);
        AddDetail(job, job.imagePath, 0, false);
        return CLONE_FAILED;
      }
      imageBytes += static_cast<std::uint32_t>(record.uncompressedSize);
      at += kBlockRecordSize + static_cast<std::int64_t>(static_cast<std::uint32_t>(record.storedSize));
      if (static_cast<std::uint64_t>(at) >= fileSize) break;
      if (!Os().SetFilePointerEx(job.image, at, nullptr, kFileBegin)) {
        ReadCause(job, Os().GetLastError());
        return CLONE_FAILED;
      }
    }
    if (!Os().SetFilePointerEx(job.image, kImageHeaderSize, nullptr, kFileBegin)) {
      ReadCause(job, Os().GetLastError());
      return CLONE_FAILED;
    }
  }
  const std::int64_t deviceBytes = QueryDeviceLength(job.device);
  if (deviceBytes < 0) {
    FormatCause(job, "%s", job.text->targetSizeUnknown);
    AddDetail(job, job.devicePath, 0, false);
    DebugLog("CloneFromFile: size of the target unknown");
    return CLONE_FAILED;
  }
  if (imageBytes > static_cast<std::uint64_t>(deviceBytes)) {
    FormatCause(job, job.text->imageTooLarge, imageBytes,
                static_cast<std::uint64_t>(deviceBytes));
    AddDetail(job, job.devicePath, 0, false);
    DebugLogF("CloneFromFile: image of %" PRIu64 " bytes does not fit (%" PRIu64 ")",
              imageBytes, static_cast<std::uint64_t>(deviceBytes));
    return CLONE_ERROR_SRC_NO_DST;
  }
  return CLONE_OK;
}

// The restore's device, opened for the transfer; CLONE_ERROR_NO_DST_DEVICE
// with the cause when it cannot be.
CloneResult OpenRestoreTarget(ImageJob& job) {
  job.device = OpenForTransfer(job.devicePath, kFileAttributeNormal);
  if (job.device != kInvalidHandle) return CLONE_OK;
  AddDetail(job, job.devicePath, Os().GetLastError());
  CloseHandles(job);
  return CLONE_ERROR_NO_DST_DEVICE;
}

// The image's header, read and checked; sets the layout. A stream or file
// shorter than the header is no image: its missing bytes are never taken
// for header bytes.
CloneResult ReadRestoreHeader(ImageJob& job) {
  std::uint8_t header[kImageHeaderSize] = {};
  std::uint32_t got = 0, error = 0;
  if (!ReadFully(job.image, header, kImageHeaderSize, &got, &error)) {
    ReadCause(job, error);
    CloseHandles(job);
    return CLONE_FAILED;
  }
  if (got < kImageHeaderSize || !CheckImageHeader(header, &job.compressedImage)) {
    FormatCause(job, job.text->noImage, job.imagePath);
    CloseHandles(job);
    return CLONE_ERROR_NO_IMAGE;
  }
  return CLONE_OK;
}

// A target that is mounted or held refuses the restore's first write: the
// restore fails with that write's cause before it asks anything.
CloneResult RefuseTargetInUse(ImageJob& job) {
  if (!Os().QueryDeviceInUse(job.devicePath)) return CLONE_OK;
  const std::uint32_t code = Os().GetLastError();
  FormatCause(job, job.text->deviceWriteError, code);
  // The reason is the thread's own only until the next failure.
  AddDetail(job, job.devicePath, code);
  DebugLogF("CloneFromFile: target in use (%u)", code);
  return CLONE_FAILED;
}

// Opening a restore from standard input: the device first (its length is
// what every block is checked against), then the header; nothing can be
// measured or read twice, so the checks alone (`checkOnly`) read nothing.
CloneResult OpenStreamRestore(ImageJob& job, bool checkOnly) {
  job.image = Os().StandardStream(kStdInput);
  if (!IsValidHandle(job.image)) {
    job.image = kInvalidHandle;
    AddDetail(job, job.imagePath, Os().GetLastError());
    return CLONE_ERROR_NO_SRC_DEVICE;
  }
  if (!checkOnly) {
    DebugLog("Source File Size unknown (a stream)");
    State().progressTotalUnknown.store(true);
  }
  CloneResult result = OpenRestoreTarget(job);
  if (result != CLONE_OK) return result;
  job.deviceBytes = QueryDeviceLength(job.device);
  if (job.deviceBytes < 0) {
    FormatCause(job, "%s", job.text->targetSizeUnknown);
    AddDetail(job, job.devicePath, 0, false);
    DebugLog("CloneFromFile: size of the target unknown");
    CloseHandles(job);
    return CLONE_FAILED;
  }
  if (!checkOnly && (result = ReadRestoreHeader(job)) != CLONE_OK) return result;
  return RefuseTargetInUse(job);
}

// Opening a restore, with every check that needs no data: open the image
// file, take its size, open the device, read and check the header, see
// that the image fits and that the device is free. The device is locked
// only once the user has confirmed.
CloneResult OpenRestore(ImageJob& job, bool checkOnly) {
  if (job.stream) return OpenStreamRestore(job, checkOnly);
  // Read access alone: a read-only image or medium restores as well.
  job.image = Os().CreateFile(job.imagePath, kGenericRead, kFileShareRead | kFileShareWrite,
                              kOpenExisting, kFileAttributeNormal);
  if (!IsValidHandle(job.image)) {
    job.image = kInvalidHandle;
    AddDetail(job, job.imagePath, Os().GetLastError());
    return CLONE_ERROR_NO_SRC_DEVICE;
  }
  if (Os().QueryHandleKind(job.image) != HandleKind::kRegularFile) {
    FormatCause(job, job.text->imageNotAFile, job.imagePath);
    CloseHandles(job);
    return CLONE_ERROR_NO_SRC_DEVICE;
  }
  std::int64_t size = 0;
  if (!Os().GetFileSizeEx(job.image, &size) || size < 0) {
    FormatCause(job, "%s", job.text->imageSizeUnknown);
    CloseHandles(job);
    return CLONE_FAILED;
  }
  job.sourceSectors = static_cast<std::uint64_t>(size) / kRestoreSectorSize;
  job.totalBytes = static_cast<std::int64_t>(job.sourceSectors * kRestoreSectorSize);
  if (!checkOnly)
    DebugLogF("Source File Size %i", static_cast<int>(static_cast<std::uint32_t>(size)));
  CloneResult opened = OpenRestoreTarget(job);
  if (opened == CLONE_OK) opened = ReadRestoreHeader(job);
  if (opened != CLONE_OK) return opened;
  const CloneResult fits = CheckImageFits(job, static_cast<std::uint64_t>(size));
  if (fits != CLONE_OK) {
    CloseHandles(job);
    return fits;
  }
  return RefuseTargetInUse(job);
}

// The end of a call that ran through: summary, log, close.
void FinishPasses(ImageJob& job) {
  if (job.totalBytes / 1024 == 0) State().progressPercent = 100.0;
  if (!job.damagedBlocks) TraceF(job.trace, job.text->summary, job.bytesDone, job.bytesWritten);
  DebugLog("CloneAction finished");
  CloseHandles(job);
}

}  // namespace
}  // namespace imagejob

using namespace imagejob;

JobOutcome RunImageJob(const ImageJobArgs& args) {
  const DeviceSelector device = args.device;
  const char* imagePath = args.imagePath ? args.imagePath : "";
  const bool fromFile = args.fromFile;
  ImageJob job;
  job.fromFile = fromFile;
  job.selector = device;
  job.imagePath = imagePath;
  // A restore takes its layout from the image's header.
  job.compressedImage = fromFile || args.layout == ImageLayout::kBlocks;

  // The checks alone (checkOnly) leave the job's own lines to the job.
  if (fromFile && !args.checkOnly) {
    DebugLogF("CloneAction Source %s", imagePath);
    DebugLogF("CloneAction Target %c", static_cast<char>(device));
  } else if (!args.checkOnly) {
    DebugLogF("CloneAction Source %c", static_cast<char>(device));
    DebugLogF("CloneAction Target %s", imagePath);
  }
  job.text = &ImageMessagesFor(State().language.load());
  job.trace = args.trace;
  const ImageMessages& text = *job.text;

  job.stream = IsImageStream(imagePath);
  if (job.stream) {
    // Causes name the stream as the user knows it.
    job.imagePath = fromFile ? text.standardInput : text.standardOutput;
    job.writePath = job.imagePath;
    if (args.verify) {
      FormatCause(job, "%s", text.streamNoVerify);
      return JobOutcome::Of(CLONE_FAILED, job.cause);
    }
  }

  if (!job.stream && PathLiesOnDevice(imagePath, device))
    return JobOutcome::Of(CLONE_ERROR_TARGETS_EQUAL);

  // Nothing that is not a plain file is ever opened as an image, and above
  // all never written as one.
  // The temporary file is made new under this prefix and a random part
  // (OpenSave), so only its length can be judged here.
  if (!fromFile && !job.stream) job.writePath = std::string(imagePath) + kPartialSuffix;
  const char* unusable = job.stream || UsableImagePath(imagePath) ? nullptr : imagePath;
  if (unusable ||
      (!fromFile && !job.stream && job.writePath.size() + kUniqueNameRoom >= kPathTextSize)) {
    FormatCause(job, text.imageNotAFile, unusable ? unusable : job.writePath.c_str());
    DebugLog(fromFile ? "CloneFromFile: the image is no plain file"
                      : "CloneToFile: the image is no plain file");
    return JobOutcome::Of(fromFile ? CLONE_ERROR_NO_SRC_DEVICE : CLONE_ERROR_NO_DST_DEVICE,
                          job.cause);
  }

  FormatDevicePath(device, job.devicePath, sizeof job.devicePath);
  const char* sourcePath = fromFile ? job.imagePath : job.devicePath;
  const char* targetPath = fromFile ? job.devicePath : job.imagePath;
  if (!args.checkOnly) {
    DebugLog(sourcePath);
    DebugLog(targetPath);
  }

  if (fromFile) {
    DiskGeometry geometry{};
    PartitionInformation partition{};
    args.querier->QueryGeometry(device, &geometry);
    args.querier->QueryPartitionInfo(device, &partition);
  } else if (!MeasureSaveSource(*args.querier, device, job)) {
    DebugLog("CloneToFile: size of the source unknown");
    if (job.measureError) {
      AddDetail(job, job.devicePath, job.measureError);
    } else {
      FormatCause(job, "%s", text.sourceSizeUnknown);
      AddDetail(job, job.devicePath, 0, false);
    }
    return JobOutcome::Of(CLONE_ERROR_NO_SRC_DEVICE, job.cause);
  }

  // A save asks nothing: its checks end here.
  if (args.checkOnly && !fromFile) return JobOutcome::Of(CLONE_OK);
  if (!args.checkOnly) {
    TraceF(job.trace, text.banner, sourcePath, targetPath, job.sourceSectors,
           static_cast<std::uint64_t>(0));
    State().statusText.Set(text.statusPrepare);
  }

  CloneResult result = fromFile ? OpenRestore(job, args.checkOnly) : OpenSave(job);
  if (result != CLONE_OK) return JobOutcome::Of(Fail(job, result), job.cause);
  if (fromFile) {
    // Asked once everything that needs no data has been checked, and
    // before the lock and the first write.
    if (args.checkOnly || !ConfirmRestore(*args.prompts, text)) {
      CloseHandles(job);
      return args.checkOnly ? JobOutcome::Of(CLONE_OK) : JobOutcome::Declined();
    }
    LockDevice(job, "Lock Target");
  }
  State().statusText.Set(text.statusStarting);

  if (!job.compressedImage) {
    // The raw layout moves the bytes as they are, through one buffer aligned
    // for the unbuffered device; the block layouts bring slots of their own.
    AlignedBuffer data(kBlockDataSize);
    if (!data.data()) {
      FormatCause(job, "%s", text.outOfMemory);
      return JobOutcome::Of(Fail(job), job.cause);
    }
    std::memset(data.data(), 0, data.size());
    result = RawPasses(job, data);
  } else if (fromFile)
    result = PipelinedRestore(job, args.threads);
  else
    result = PipelinedSave(job, args.threads);

  if (result == CLONE_FAILED) {
    if (!fromFile && job.stream) MarkStoppedSave(job);
    return JobOutcome::Of(Fail(job), job.cause);
  }
  if (result == CLONE_ERROR_ABORTED_BY_USER && !fromFile && job.stream) {
    // What went out cannot be called back: the reader must hear that it
    // is incomplete.
    MarkStoppedSave(job);
    FormatCause(job, text.streamIncomplete, job.bytesDone);
    CloseHandles(job);
    return JobOutcome::Of(result, job.cause);
  }
  if (result == CLONE_ERROR_ABORTED_BY_USER && !fromFile) {
    // The blocks finished so far stay, under a name that says what they are:
    // an image cut at a block boundary looks whole and would restore as a
    // success with the device's tail missing.
    MarkStoppedSave(job);
    const std::string kept = std::string(imagePath) + kIncompleteSuffix;
    const bool renamed = UsableImagePath(kept.c_str()) && PutInPlace(job, kept);
    if (!renamed)
      DebugLogF("CloneToFile: incomplete image stays as %s (%u)", job.writePath.c_str(),
                Os().GetLastError());
    FormatCause(job, text.incompleteKept, renamed ? kept.c_str() : job.writePath.c_str());
    CloseHandles(job);
    return JobOutcome::Of(result, job.cause);
  }
  if (result != CLONE_OK) {
    CloseHandles(job);
    return JobOutcome::Of(result, job.cause);
  }
  std::string verified;
  if (args.verify && !fromFile) {
    // The device is read again unlocked; the image is read through the
    // handle that still holds it, before it takes the final name.
    Os().CloseHandle(job.device);
    job.device = kInvalidHandle;
    const Comparison c =
        CompareImageWithDevice(job.image, job.writePath.c_str(), job.devicePath, args.threads);
    if (c.aborted) {
      // The image is whole but not read back: it keeps a name that says so,
      // never the final one, and is never removed.
      const std::string kept = std::string(imagePath) + kUnverifiedSuffix;
      const bool renamed = UsableImagePath(kept.c_str()) && PutInPlace(job, kept);
      FormatCause(job, text.unverifiedKept, renamed ? kept.c_str() : job.writePath.c_str());
      CloseHandles(job);
      return JobOutcome::Of(CLONE_ERROR_ABORTED_BY_USER, job.cause);
    }
    verified = DescribeComparison(c, job.bytesDone, job.writePath.c_str());
    if (!c.equal) {
      std::snprintf(job.cause, sizeof job.cause, "%s", verified.c_str());
      return JobOutcome::Of(Fail(job), job.cause);
    }
  }
  if (!fromFile && !job.stream && !PutInPlace(job, imagePath)) {
    FormatCause(job, text.imageNotPutInPlace, imagePath);
    AddDetail(job, imagePath, Os().GetLastError());
    return JobOutcome::Of(Fail(job), job.cause);
  }
  FinishPasses(job);
  if (job.damagedBlocks) {
    FormatCause(job, text.damagedBlocks, job.damagedBlocks);
    return JobOutcome::Of(CLONE_FAILED, job.cause);
  }
  JobOutcome done = JobOutcome::Of(CLONE_OK);
  done.bytes = fromFile ? job.bytesWritten : job.bytesDone;
  if (!fromFile && job.tailLeftOut) {
    FormatCause(job, text.tailLeftOut, job.tailLeftOut);
    done.cause = job.cause;
  }
  if (args.verify && fromFile) {
    const Comparison c = CompareImageWithDevice(imagePath, job.devicePath, args.threads);
    if (c.aborted) return JobOutcome::Of(CLONE_ERROR_ABORTED_BY_USER);
    verified = DescribeComparison(c, done.bytes, job.devicePath);
    if (!c.equal) return JobOutcome::Of(CLONE_FAILED, verified);
  }
  if (args.verify) {
    done.verified = true;
    done.cause = done.cause.empty() ? verified : done.cause + "\n" + verified;
  }
  return done;
}

}  // namespace bv
