#include "image/ImageCheck.h"

#include <cinttypes>
#include <vector>

#include "core/CloneState.h"
#include "core/ImageStream.h"
#include "core/ImageTexts.h"
#include "image/WholeReads.h"
#include "image/ImageFormat.h"
#include "image/ImageReader.h"
#include "image/Printf.h"

namespace bv {

namespace {

// The image under check (standard input is the process's own and stays
// open) and the report being filled.
struct CheckedImage {
  CheckedImage(const char* imagePath, UiLanguage jobLanguage)
      : path(imagePath), stream(IsImageStream(imagePath)), language(jobLanguage) {}

  const char* path;
  bool stream;
  UiLanguage language;
  ImageFile image;
  ImageCheckReport report;
};

// The image cannot be had: the system's reason.
bool Unusable(CheckedImage& c, const SystemError& error) {
  c.report.result = CLONE_ERROR_NO_SRC_DEVICE;
  c.report.cause = error.text;
  return false;
}

// Opens the image (standard input, or a plain file and its size).
bool OpenChecked(CheckedImage& c) {
  StoragePort& storage = Os().Storage();
  if (c.stream) {
    // Standard input: its size is what the blocks add up to.
    Result<ImageFile> in = storage.StandardStream(kStdInput);
    if (!in.ok()) return Unusable(c, in.error);
    c.image = std::move(in.value);
    return true;
  }
  // A name with nothing behind it is opened all the same, so that the
  // system's own words say it is not there.
  const PathKind kind = storage.KindOf(c.path);
  if (kind != PathKind::kRegularFile && kind != PathKind::kMissing) {
    c.report.result = CLONE_ERROR_NO_SRC_DEVICE;
    c.report.cause = Pick(c.language, "keine gewöhnliche Datei", "no plain file");
    return false;
  }
  Result<ImageFile> opened = storage.OpenImage(c.path);
  if (!opened.ok()) return Unusable(c, opened.error);
  c.image = std::move(opened.value);
  const Result<std::uint64_t> size = c.image.Size();
  if (!size.ok()) return Unusable(c, size.error);
  c.report.fileBytes = size.value;
  return true;
}

// The header; false (the file is no image) when it is missing or wrong.
bool ReadCheckedHeader(CheckedImage& c) {
  std::uint8_t header[kImageHeaderSize] = {};
  bool compressed = true;
  const Transfer read = ReadFully(c.image, header, kImageHeaderSize);
  if (!read.ok() || read.done < kImageHeaderSize || !CheckImageHeader(header, &compressed)) {
    c.report.result = CLONE_ERROR_NO_IMAGE;
    c.report.cause = Pick(c.language, "kein Abbild (der Kopf eines Abbilds fehlt)",
                          "no image (it does not begin with an image header)");
    return false;
  }
  c.report.blockLayout = compressed;
  if (c.stream) c.report.fileBytes = kImageHeaderSize;
  return true;
}

// The raw layout is the device's bytes as they are: nothing to decode. A
// stream is read to its end to be measured.
void CheckRawBody(CheckedImage& c) {
  if (c.stream) {
    std::vector<std::uint8_t> chunk(1 << 16);
    std::uint64_t total = kImageHeaderSize;
    for (;;) {
      const Transfer read = ReadFully(c.image, chunk.data(), chunk.size());
      total += read.done;
      if (!read.ok()) {
        c.report.result = CLONE_FAILED;
        c.report.cause = Printf(Pick(c.language, "nicht lesbar (Fehler %u)",
                                     "cannot be read (error %u)"), read.error.code);
        break;
      }
      if (read.done == 0) break;
    }
    c.report.fileBytes = total;
  }
  c.report.deviceBytes = c.report.fileBytes - kImageHeaderSize;
}

// What the check makes of each place the reader met: the counts, and a
// problem for every block that is not sound.
class BlockLooker {
 public:
  explicit BlockLooker(CheckedImage& c)
      : c_(c), text_(ImageMessagesFor(c.language)) {}

  bool Look(const ImageBlock& b) {
    if (c_.stream) Measure(b);
    Progress(b);
    if (b.met == ImageMet::kEnd) {
      EndOfImage(b);
      return false;
    }
    if (b.met == ImageMet::kAborted) {
      c_.report.result = CLONE_ERROR_ABORTED_BY_USER;
      return false;
    }
    ++number_;
    if (b.met != ImageMet::kBlock) {
      Note(b, Failure(b));
      return false;
    }
    Count(b);
    return true;
  }

 private:
  // How far into the file the check has read (of a stream, how much of it).
  void Progress(const ImageBlock& b) {
    std::uint64_t at = b.fileOffset + b.recordGot;
    if (b.met == ImageMet::kBlock) at += b.available;
    ReportProgressBytes(at, c_.stream ? 0 : c_.report.fileBytes);
  }

  // What a stream held shows as it goes by.
  void Measure(const ImageBlock& b) {
    std::uint64_t at = b.fileOffset + b.recordGot;
    if (b.met == ImageMet::kBlock) at += b.available;
    if (at > c_.report.fileBytes) c_.report.fileBytes = at;
  }

  // The writer's last block is the remainder of at least 921,600 bytes
  // once the device holds 1,024,000 or more: more than one block ending in
  // a full 102,400-byte one was cut at a block boundary, as a save stopped
  // early (or a copy cut short) leaves it.
  // A last block cut short by the file's end is already told as such: the
  // file was cut inside it, not after it.
  void EndOfImage(const ImageBlock& b) {
    if (c_.report.blocks > 1 && lastSize_ == kImageReadSize && !lastCut_) {
      ++number_;
      Note(b, text_.checkEndsEarly);
    }
  }

  // The words for a place that is no block.
  std::string Failure(const ImageBlock& b) const {
    const UiLanguage language = c_.language;
    switch (b.met) {
      case ImageMet::kCutRecord:
        return Pick(language, "das Abbild endet im Kopf des Blocks",
                    "the image ends inside the block's record");
      case ImageMet::kStoppedSave:
        return text_.checkStoppedSave;
      case ImageMet::kEmptyRecord:
        return text_.checkEmptyRecord;
      case ImageMet::kOversize:
        return Printf(Pick(language, "Größen über der Grenze (%" PRIu64 " / %" PRIu64 " Bytes)",
                           "sizes beyond the limits (%" PRIu64 " / %" PRIu64 " bytes)"),
                      b.record.uncompressedSize, b.record.storedSize);
      default:  // the record or the data could not be read
        return Printf(Pick(language, "nicht lesbar (Fehler %u)", "cannot be read (error %u)"),
                      b.error.code);
    }
  }

  void Count(const ImageBlock& b) {
    ImageCheckReport& r = c_.report;
    ++r.blocks;
    r.storedBytes += b.available;
    lastSize_ = static_cast<std::uint32_t>(b.record.uncompressedSize);
    r.deviceBytes += lastSize_;
    lastCut_ = b.available < static_cast<std::uint32_t>(b.record.storedSize);
    if (lastCut_)
      Note(b, Pick(c_.language, "das Abbild endet in den Daten des Blocks",
                   "the image ends inside the block's data"));
    else if (b.code != kBzOk)
      Note(b, Printf(Pick(c_.language, "beschädigt (bzip2 %i)", "damaged (bzip2 %i)"), b.code));
  }

  void Note(const ImageBlock& b, std::string what) {
    c_.report.problems.push_back({number_, b.fileOffset, std::move(what)});
  }

  CheckedImage& c_;
  const ImageMessages& text_;
  std::uint32_t number_ = 0;
  std::uint64_t lastSize_ = 0;  // device bytes of the last block
  bool lastCut_ = false;        // the last block's data end early
};

}  // namespace

ImageCheckReport CheckImageFile(const Codec& codec, const char* path, unsigned threads) {
  CheckedImage c(path, State().language.load());
  if (!OpenChecked(c) || !ReadCheckedHeader(c)) return c.report;
  EnterJobStage(JobStage::kChecking, c.stream ? 0 : c.report.fileBytes);
  if (!c.report.blockLayout) {
    CheckRawBody(c);
    return c.report;
  }
  BlockLooker looker(c);
  if (!ReadImageBlocks(codec, c.image, kImageHeaderSize, threads,
                       [&](const ImageBlock& b) { return looker.Look(b); })) {
    c.report.result = CLONE_FAILED;
    c.report.cause = Pick(c.language, "nicht genügend Arbeitsspeicher", "not enough memory");
  }
  if (c.report.result == CLONE_OK && !c.report.problems.empty()) c.report.result = CLONE_FAILED;
  return c.report;
}

std::string FormatImageCheck(const char* path, const ImageCheckReport& r) {
  const UiLanguage language = State().language.load();
  std::string text;
  if (r.result == CLONE_ERROR_NO_SRC_DEVICE || r.result == CLONE_ERROR_NO_IMAGE)
    return Printf("%s: %s\n", path, r.cause.c_str());
  text += Printf(Pick(language, "Abbild:            %s\n", "Image:             %s\n"), path);
  text += Printf(Pick(language, "Dateigröße:        %" PRIu64 " Bytes\n",
                      "File size:         %" PRIu64 " bytes\n"),
                 r.fileBytes);
  if (r.blockLayout) {
    text += Printf(Pick(language, "Blöcke:            %" PRIu64 " (%" PRIu64 " Bytes Daten)\n",
                        "Blocks:            %" PRIu64 " (%" PRIu64 " bytes of data)\n"),
                   r.blocks, r.storedBytes);
  } else {
    text += Pick(language, "Aufbau:            unkomprimiert\n", "Layout:            raw\n");
  }
  text += Printf(Pick(language, "Gerätegröße:       %" PRIu64 " Bytes (so viel schreibt die Wiederherstellung)\n",
                      "Device size:       %" PRIu64 " bytes (what a restore writes)\n"),
                 r.deviceBytes);
  for (const ImageProblem& p : r.problems)
    text += Printf(Pick(language, "Block %u bei Byte %" PRIu64 ": %s\n",
                        "Block %u at byte %" PRIu64 ": %s\n"),
                   p.block, p.fileOffset, p.what.c_str());
  if (!r.cause.empty()) text += r.cause + "\n";
  if (r.result == CLONE_OK)
    text += Pick(language, "Ergebnis:          einwandfrei\n", "Result:            sound\n");
  else if (r.result == CLONE_ERROR_ABORTED_BY_USER)
    text += Pick(language, "Ergebnis:          abgebrochen\n", "Result:            aborted\n");
  else
    text += Printf(Pick(language, "Ergebnis:          %zu Fehler\n", "Result:            %zu problem(s)\n"),
                   r.problems.size());
  return text;
}

}  // namespace bv
