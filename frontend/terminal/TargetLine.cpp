#include "frontend/terminal/TargetLine.h"

#include "core/ShownText.h"
#include "platform/NativePlatform.h"

namespace bv {

RowSizes TerminalRowSizes() {
#if defined(_WIN32)
  return RowSizes::kDesktop;
#else
  return RowSizes::kBinary;
#endif
}

namespace {

// "FirstVol [ext4]", "[ext4]", or "[?]" for a volume no file system was
// found on. A volume the list shows without a medium has no label either:
// what its entry holds there is no text of the volume's own.
std::string Contents(const DriveEntry& e) {
  const bool noMedium = e.fileSystemName[0] == '0';
  const bool none = noMedium || e.fileSystemName[0] == '\0';
  std::string text = noMedium ? std::string() : EscapeControls(e.label);
  if (!text.empty()) text += " ";
  return text + "[" + (none ? std::string("?") : EscapeControls(e.fileSystemName)) + "]";
}

std::string Mounts(const NativeDeviceFacts& facts, UiLanguage language) {
  if (facts.mountPoints.empty()) return std::string();
  std::string text = Pick(language, ", eingehängt in ", ", mounted on ");
  for (std::size_t i = 0; i < facts.mountPoints.size(); ++i)
    text += (i ? " " : "") + EscapeControls(facts.mountPoints[i]);
  return text;
}

}  // namespace

std::string TargetLine(const DriveList& list, int row, UiLanguage language) {
  if (row < 1 || row > list.count) return std::string();
  const DriveEntry& e = list.entries[row - 1];
  const bool disk = e.driveType == DRIVE_WHOLE_DISK;
  char text[1024];
  // The size comes once, after the path.
  FormatDriveRow(e, language, text, sizeof text,
                 TerminalRowSizes() == RowSizes::kBinary ? RowSizes::kNone : RowSizes::kDesktop);
  std::string line = "brevilon: ";
  line += Pick(language, "Ziel", "target");
  line += ": #" + std::to_string(row) + " " + text;
  const std::string name = DeviceNameOfEntry(e);
  char path[1024];
  if (DescribeNativeDevice(name.c_str(), path, sizeof path)) line += " = " + EscapeControls(path);
  NativeDeviceFacts facts;
  const bool known = DescribeNativeDeviceFacts(name.c_str(), &facts);
  const std::int64_t bytes = known && facts.sizeKnown ? static_cast<std::int64_t>(facts.size)
                                                      : e.totalBytes;
  if (bytes >= 0) {
    if (TerminalRowSizes() == RowSizes::kBinary)
      line += ", " + FormatDeviceSize(bytes);
    else
      line += ", " + std::to_string(bytes / 1048576) + " MiB";
  }
  if (known) line += Mounts(facts, language);
  if (disk) {
    // What the disk holds, as far as the list shows it.
    std::string held;
    for (int i = 0; i < list.count; ++i) {
      const DriveEntry& v = list.entries[i];
      NativeDeviceFacts of;
      if (v.driveType == DRIVE_WHOLE_DISK ||
          !DescribeNativeDeviceFacts(DeviceNameOfEntry(v).c_str(), &of) || of.disk != e.selector)
        continue;
      held += std::string(held.empty() ? "" : ", ") + static_cast<char>(v.selector) + ": " +
              Contents(v) + Mounts(of, language);
    }
    if (!held.empty()) line += std::string("; ") + Pick(language, "enthält ", "holds ") + held;
  }
  return line + "\n";
}

}  // namespace bv
