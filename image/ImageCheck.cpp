#include "image/ImageCheck.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "core/CloneState.h"
#include "core/ImageStream.h"
#include "core/ImageTexts.h"
#include "device/DeviceAccess.h"
#include "image/ImageFormat.h"
#include "image/ImageReader.h"

namespace bv {

namespace {

std::string Printf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
std::string Printf(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

}  // namespace

ImageCheckReport CheckImageFile(const char* path, unsigned threads) {
  ImageCheckReport report;
  const UiLanguage language = State().language.load();
  const bool stream = IsImageStream(path);
  Handle image = kInvalidHandle;
  // The image cannot be had: the system's reason for the last failure.
  auto unusable = [&report]() {
    char reason[256];
    Os().DescribeError(Os().GetLastError(), reason, sizeof reason);
    report.result = CLONE_ERROR_NO_SRC_DEVICE;
    report.cause = reason;
    return report;
  };
  if (stream) {
    // Standard input: its size is what the blocks add up to.
    image = Os().StandardStream(kStdInput);
    if (!IsValidHandle(image)) return unusable();
  } else {
    if (Os().QueryPathKind(path) != PathKind::kRegularFile) {
      report.result = CLONE_ERROR_NO_SRC_DEVICE;
      report.cause = Pick(language, "keine gewöhnliche Datei", "no plain file");
      return report;
    }
    image = Os().CreateFile(path, kGenericRead, kFileShareRead | kFileShareWrite, kOpenExisting,
                            kFileAttributeNormal);
    if (!IsValidHandle(image)) return unusable();
    std::int64_t size = 0;
    if (!Os().GetFileSizeEx(image, &size) || size < 0) {
      const ImageCheckReport failed = unusable();
      Os().CloseHandle(image);
      return failed;
    }
    report.fileBytes = static_cast<std::uint64_t>(size);
  }
  // The process's own stream is never closed here.
  auto close = [&]() {
    if (!stream) Os().CloseHandle(image);
  };
  std::uint8_t header[kImageHeaderSize] = {};
  std::uint32_t got = 0;
  bool compressed = true;
  std::uint32_t readError = 0;
  if (!ReadFully(image, header, kImageHeaderSize, &got, &readError) || got < kImageHeaderSize ||
      !CheckImageHeader(header, &compressed)) {
    close();
    report.result = CLONE_ERROR_NO_IMAGE;
    report.cause = Pick(language, "kein Abbild (der Kopf eines Abbilds fehlt)",
                        "no image (it does not begin with an image header)");
    return report;
  }
  report.blockLayout = compressed;
  if (stream) report.fileBytes = kImageHeaderSize;
  if (!compressed) {
    // The raw layout is the device's bytes as they are: nothing to decode.
    if (stream) {
      std::vector<std::uint8_t> chunk(1 << 16);
      std::uint64_t total = kImageHeaderSize;
      for (;;) {
        std::uint32_t n = 0, error = 0;
        const bool ok = ReadFully(image, chunk.data(), static_cast<std::uint32_t>(chunk.size()),
                                  &n, &error);
        total += n;
        if (!ok) {
          report.result = CLONE_FAILED;
          report.cause = Printf(Pick(language, "nicht lesbar (Fehler %u)",
                                     "cannot be read (error %u)"), error);
          break;
        }
        if (n == 0) break;
      }
      report.fileBytes = total;
    }
    report.deviceBytes = report.fileBytes - kImageHeaderSize;
    close();
    return report;
  }
  const ImageMessages& text = ImageMessagesFor(language);
  std::uint32_t number = 0;
  std::uint64_t lastSize = 0;  // device bytes of the last block
  auto note = [&](const ImageBlock& b, std::string what) {
    report.problems.push_back({number, b.fileOffset, std::move(what)});
  };
  auto look = [&](const ImageBlock& b) {
    if (stream) {
      // What a stream held shows as it goes by.
      std::uint64_t at = b.fileOffset + b.recordGot;
      if (b.met == ImageMet::kBlock) at += b.available;
      if (at > report.fileBytes) report.fileBytes = at;
    }
    switch (b.met) {
      case ImageMet::kEnd:
        // The writer's last block is the remainder of at least 921,600
        // bytes once the device holds 1,024,000 or more: more than one
        // block ending in a full 102,400-byte one was cut at a block
        // boundary, as a save stopped early (or a copy cut short) leaves it.
        if (report.blocks > 1 && lastSize == kImageReadSize) {
          ++number;
          note(b, text.checkEndsEarly);
        }
        return false;
      case ImageMet::kAborted:
        report.result = CLONE_ERROR_ABORTED_BY_USER;
        return false;
      default:
        break;
    }
    ++number;
    switch (b.met) {
      case ImageMet::kRecordError:
      case ImageMet::kDataError:
        note(b, Printf(Pick(language, "nicht lesbar (Fehler %u)", "cannot be read (error %u)"),
                       b.error));
        return false;
      case ImageMet::kCutRecord:
        note(b, Pick(language, "das Abbild endet im Kopf des Blocks",
                     "the image ends inside the block's record"));
        return false;
      case ImageMet::kStoppedSave:
        note(b, text.checkStoppedSave);
        return false;
      case ImageMet::kEmptyRecord:
        note(b, text.checkEmptyRecord);
        return false;
      case ImageMet::kOversize:
        note(b, Printf(Pick(language, "Größen über der Grenze (%" PRIu64 " / %" PRIu64 " Bytes)",
                            "sizes beyond the limits (%" PRIu64 " / %" PRIu64 " bytes)"),
                       b.record.uncompressedSize, b.record.storedSize));
        return false;
      default:
        break;
    }
    ++report.blocks;
    report.storedBytes += b.available;
    lastSize = static_cast<std::uint32_t>(b.record.uncompressedSize);
    report.deviceBytes += lastSize;
    if (b.available < static_cast<std::uint32_t>(b.record.storedSize))
      note(b, Pick(language, "das Abbild endet in den Daten des Blocks",
                   "the image ends inside the block's data"));
    else if (b.code != kBzOk)
      note(b, Printf(Pick(language, "beschädigt (bzip2 %i)", "damaged (bzip2 %i)"), b.code));
    return true;
  };
  if (!ReadImageBlocks(image, kImageHeaderSize, threads, look)) {
    report.result = CLONE_FAILED;
    report.cause = Pick(language, "nicht genügend Arbeitsspeicher", "not enough memory");
  }
  close();
  if (report.result == CLONE_OK && !report.problems.empty()) report.result = CLONE_FAILED;
  return report;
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
