#include "inventory/Selection.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "inventory/DriveListBuild.h"
#include "inventory/VolumeScan.h"
#include "platform/Platform.h"
#include "platform/Storage.h"
#include "core/Prompts.h"
#include "core/DebugLog.h"
#include "core/ImageStream.h"
#include "core/ShownText.h"

namespace bv {

const char* const kFromFileRow = "From File";
const char* const kToFileRow = "To File";

namespace {

const char* const kCaption = "Brevilon";
const char kImageFilter[] =
    "Brevilon Drive (*.bvf)\0*.bvf\0Brevilon Drive (Compressed)(*.bvf)\0*.bvf\0";
const char* const kSameDeviceGerman =
    "Quell-Laufwerk und Ziel-Laufwerk sind identisch!\nEin Laufwerk / eine Partition kann nicht "
    "auf sich selbst geklont werden!";
const char* const kSameDeviceEnglish =
    "Source and Target Drives are equaly\nA Disk or a Partition cannot copied onto it self";
const char* const kConfirmGerman =
    "Sind sie sicher, dass Sie den Klonvorgang fortsetzen wollen?\nAlle Daten auf dem "
    "Ziellaufwerk werden auch bei einem Abbruch unwiderruflich zerstört!\n";
const char* const kConfirmEnglish =
    "Are you sure to proceed with the cloneprocess?\nAll data on the target-device get lost "
    "forever.!";

// What the image-file question yielded.
struct ImageChoice {
  char path[kPathTextSize];
  std::uint32_t filterIndex;
  std::uint16_t extensionOffset;  // 0 = typed without extension
};
using ImageChooser = std::function<bool(ImageChoice*)>;

int Finish(CloneOutcome what, CloneOutcome* outcome) {
  if (outcome) *outcome = what;
  return what == CloneOutcome::kJobRequested ? kSelectionEnds : kSelectionStaysOpen;
}

const char* const kNotAFileGerman =
    "%s: Ein Abbild kann nur eine gewöhnliche Datei sein, kein Gerät und kein Verzeichnis!";
const char* const kNotAFileEnglish =
    "%s: an image can only be a plain file, not a device or a directory!";

bool PlainFileOrNothing(const char* path) {
  const PathKind kind = Os().Storage().KindOf(path);
  return kind == PathKind::kMissing || kind == PathKind::kRegularFile;
}

// Whether a name gets the extension its filter stands for: only a name
// without one, and for reading (a restore) only when the name as typed is
// no existing file, for that file is the image.
bool AddsExtension(const char* path, std::uint16_t extensionOffset, bool reading) {
  return extensionOffset == 0 &&
         !(reading && Os().Storage().KindOf(path) == PathKind::kRegularFile);
}

// Stores the chosen file as the job's image: mode 1 or 3 by filter, and the
// extension the filter stands for when the name was typed without one (for
// a restore, only when the name as typed is no existing file: that file is
// the image). A path that names a device or directory, as typed or with
// the extension, is refused: its name goes to `refused`.
bool TakeImage(const ImageChoice& choice, bool restore, SelectionChoice* job,
               std::string* refused) {
  bool compressed = choice.filterIndex == 2;
  if (IsImageStream(choice.path)) {
    // A stream is no file: no extension, and nothing there to look at.
    job->imagePath = kImageStreamPath;
    job->imageMode = compressed ? 3 : 1;
    return true;
  }
  if (!PlainFileOrNothing(choice.path)) {
    *refused = choice.path;
    return false;
  }
  const bool addExtension = AddsExtension(choice.path, choice.extensionOffset, restore);
  char path[kPathTextSize];
  int n = addExtension
              ? std::snprintf(path, sizeof path, compressed ? "%s.vhd" : "%s.bvf", choice.path)
              : std::snprintf(path, sizeof path, "%s", choice.path);
  // A name the extension would push past the buffer would be a different
  // file once cut: take nothing rather than that.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof path || choice.path[0] == '\0') return false;
  if (!PlainFileOrNothing(path)) {
    *refused = path;
    return false;
  }
  job->imagePath.assign(path, static_cast<std::size_t>(n));
  job->imageMode = compressed ? 3 : 1;
  return true;
}

int RunClone(const DriveList& list, int sourceRow, int targetRow, const ImageChooser& choose,
             Prompts& prompts, SelectionChoice* job, CloneOutcome* outcome,
             const JobCheck& check) {
  CloneState& s = State();
  UiLanguage language = s.language.load();
  DebugLog("DLG_DISC_CLONE: CLONE");
  // Every press starts afresh: nothing of an earlier press that started
  // nothing is kept.
  *job = SelectionChoice();
  job->sourceRow = sourceRow;
  job->targetRow = targetRow;
  s.sourceListIndex = sourceRow;
  s.targetListIndex = targetRow;
  int rows = list.count > 0 ? list.count : 0;
  if (sourceRow < 0 || sourceRow > rows || targetRow < 0 || targetRow > rows) {
    DebugLog("DLG_DISC_CLONE: NO SUCH ROW");
    return Finish(CloneOutcome::kNoSuchRow, outcome);
  }
  if (sourceRow == 0) job->restoreFromImage = true;
  if (targetRow == 0) job->saveToImage = true;
  if (job->restoreFromImage || job->saveToImage) {
    ImageChoice choice;
    std::memset(&choice, 0, sizeof choice);
    std::string refused;
    if (!choose(&choice) || !TakeImage(choice, job->restoreFromImage, job, &refused)) {
      job->restoreFromImage = false;
      job->saveToImage = false;
      if (refused.empty()) return Finish(CloneOutcome::kNoImageFile, outcome);
      DebugLog("DLG_DISC_CLONE: IMAGE IS NO FILE");
      char text[kPathTextSize + 160];
      std::snprintf(text, sizeof text, Pick(language, kNotAFileGerman, kNotAFileEnglish),
                    refused.c_str());
      prompts.Tell(s.mainWindow.load(), text, kCaption);
      return Finish(CloneOutcome::kImageNotAFile, outcome);
    }
  }
  if (sourceRow >= 1) job->sourceDevice = list.entries[sourceRow - 1].selector;
  if (targetRow >= 1) job->targetDevice = list.entries[targetRow - 1].selector;
  WindowHandle owner = s.mainWindow.load();
  if (sourceRow == targetRow) {
    DebugLog("DLG_DISC_CLONE: SRC == DST");
    prompts.Tell(owner, Pick(language, kSameDeviceGerman, kSameDeviceEnglish), kCaption);
    return Finish(CloneOutcome::kSameEntry, outcome);
  }
  // What can be found out without moving data is found out before the user
  // is asked to give up the target's data, not after.
  std::string refusal;
  if (check && !check(*job, &refusal)) {
    DebugLog("DLG_DISC_CLONE: REFUSED");
    prompts.Tell(owner, refusal.c_str(), kCaption);
    return Finish(CloneOutcome::kRefused, outcome);
  }
  if (job->saveToImage) return Finish(CloneOutcome::kJobRequested, outcome);
  DebugLog("DLG_DISC_CLONE: QUESTION");
  if (!prompts.Confirm(owner, Pick(language, kConfirmGerman, kConfirmEnglish), kCaption,
                       kMbOkCancel))
    return Finish(CloneOutcome::kNotConfirmed, outcome);
  DebugLog("DLG_DISC_CLONE: START");
  return Finish(CloneOutcome::kJobRequested, outcome);
}

// The extension offset the file dialog would report for `path`: where the
// extension of its last name begins, or 0 when that name has none (a leading
// dot alone is no extension).
std::uint16_t ExtensionOffset(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  const char* dot = std::strrchr(name, '.');
  if (!dot || dot == name) return 0;
  std::size_t offset = static_cast<std::size_t>(dot - path) + 1;
  return static_cast<std::uint16_t>(offset < 0xFFFF ? offset : 0xFFFF);
}

}  // namespace

std::string FormatDeviceSize(std::int64_t bytes) {
  if (bytes < 0) return "? MiB";
  const std::uint64_t b = static_cast<std::uint64_t>(bytes);
  char text[32];
  if (b < 1024u) {
    std::snprintf(text, sizeof text, "%u B", static_cast<unsigned>(b));
  } else if (b < 1048576u) {
    std::snprintf(text, sizeof text, "%u KiB", static_cast<unsigned>(b / 1024u));
  } else if (b < 1073741824u) {
    std::snprintf(text, sizeof text, "%u MiB", static_cast<unsigned>(b / 1048576u));
  } else {
    // Tenths counted in whole numbers, so that nothing rounds up.
    const std::uint64_t tib = 1099511627776u;
    const bool tera = b >= tib;
    const std::uint64_t unit = tera ? tib : 1073741824u;
    const std::uint64_t tenths = b / unit * 10u + b % unit * 10u / unit;
    std::snprintf(text, sizeof text, "%llu.%u %s",
                  static_cast<unsigned long long>(tenths / 10u),
                  static_cast<unsigned>(tenths % 10u), tera ? "TiB" : "GiB");
  }
  return text;
}

void FormatDriveRow(const DriveEntry& e, UiLanguage language, char* out, std::size_t size,
                    RowSizes sizes) {
  if (!out || size == 0) return;
  // Labels and models are the media's own texts, and any may carry a line
  // break or a tab that would pass for a row or a column of its own.
  const std::string label = EscapeControls(e.label);
  if (e.driveType == DRIVE_WHOLE_DISK) {
    if (sizes == RowSizes::kBinary)
      std::snprintf(out, size, "%s [%s] [%s]", label.c_str(), EscapeControls(e.model).c_str(),
                    FormatDeviceSize(e.totalBytes).c_str());
    else if (sizes == RowSizes::kNone)
      std::snprintf(out, size, "%s [%s]", label.c_str(), EscapeControls(e.model).c_str());
    else
      std::snprintf(out, size, "%s [%s] [%i MB]", label.c_str(), EscapeControls(e.model).c_str(),
                    static_cast<int>(static_cast<std::int32_t>(e.totalBytes / 1048576)));
    return;
  }
  const char* format = Pick(language, "Laufwerk %c:\\  (%s [%s])", "Drive %c:\\  (%s [%s])");
  const bool noMedium = e.fileSystemName[0] == '0';
  int n;
  if (noMedium)
    n = std::snprintf(out, size, format, static_cast<char>(e.selector), "",
                      Pick(language, "Kein Datenträger", "No Disk"));
  else
    n = std::snprintf(out, size, format, static_cast<char>(e.selector), label.c_str(),
                      EscapeControls(e.fileSystemName).c_str());
  if (sizes == RowSizes::kBinary && e.totalBytes > 0 && n >= 0 &&
      static_cast<std::size_t>(n) < size)
    std::snprintf(out + n, size - static_cast<std::size_t>(n), " [%s]",
                  FormatDeviceSize(e.totalBytes).c_str());
}

std::vector<std::string> SelectionRows(const DriveList& list, bool sourceList,
                                       UiLanguage language, RowSizes sizes) {
  std::vector<std::string> rows;
  rows.push_back(sourceList ? kFromFileRow : kToFileRow);
  int count = list.count < kDriveListCapacity ? list.count : kDriveListCapacity;
  for (int i = 0; i < count; ++i) {
    char text[1024];
    FormatDriveRow(list.entries[i], language, text, sizeof text, sizes);
    rows.push_back(text);
  }
  return rows;
}

std::string DeviceNameOfEntry(const DriveEntry& entry) {
  char name[32];
  if (entry.driveType == DRIVE_WHOLE_DISK)
    std::snprintf(name, sizeof name, "PhysicalDrive%i", static_cast<int>(entry.selector));
  else
    std::snprintf(name, sizeof name, "%c:", static_cast<char>(entry.selector));
  return name;
}

int LoadDriveInventory(DriveList& list) {
  std::vector<char> text(kDescriptorTextSize);
  std::size_t length = 0;
  ScanVolumes(text.data(), &length);
  return BuildDriveList(list, text.data(), length);
}

std::vector<std::string> BuildSourceRows(DriveList& list) {
  LoadDriveInventory(list);
  return SelectionRows(list, true, State().language.load());
}

int PressClone(const DriveList& list, int sourceRow, int targetRow, WindowHandle dialog,
               Prompts& prompts, SelectionChoice* job, CloneOutcome* outcome,
               const JobCheck& check) {
  return RunClone(
      list, sourceRow, targetRow,
      [dialog, &prompts](ImageChoice* choice) {
        char file[1024] = "*.bvf";
        SaveFileRequest request;
        std::memset(&request, 0, sizeof request);
        request.owner = dialog;
        request.filter = kImageFilter;
        request.filterIndex = 1;
        request.file = file;
        request.fileSize = sizeof file;
        request.title = "Choose Filename";
        request.flags = kOfnFileMustExist | kOfnHideReadOnly;
        if (!prompts.ChooseImageFile(&request)) return false;
        file[sizeof file - 1] = '\0';
        std::snprintf(choice->path, sizeof choice->path, "%s", file);
        choice->filterIndex = request.filterIndex;
        choice->extensionOffset = request.fileExtension;
        return true;
      },
      prompts, job, outcome, check);
}

std::string ImagePathToRead(const std::string& typed) {
  if (typed.empty() || IsImageStream(typed.c_str())) return typed;
  return AddsExtension(typed.c_str(), ExtensionOffset(typed.c_str()), true) ? typed + ".bvf"
                                                                           : typed;
}

int RequestJob(const DriveList& list, int sourceRow, int targetRow, const char* imagePath,
               std::uint32_t filterIndex, Prompts& prompts, SelectionChoice* job,
               CloneOutcome* outcome,
               const JobCheck& check) {
  return RunClone(
      list, sourceRow, targetRow,
      [imagePath, filterIndex](ImageChoice* choice) {
        if (!imagePath || !*imagePath) return false;
        if (std::strlen(imagePath) >= sizeof choice->path) return false;
        std::snprintf(choice->path, sizeof choice->path, "%s", imagePath);
        choice->filterIndex = filterIndex;
        choice->extensionOffset = ExtensionOffset(imagePath);
        return true;
      },
      prompts, job, outcome, check);
}

}  // namespace bv
