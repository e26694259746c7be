#include "platform/win32/Win32DiskInstance.h"

namespace bv {

void CutDeviceInstance(const std::string& text, std::string* model, std::string* revision) {
  model->clear();
  revision->clear();
  const std::size_t b = text.rfind('\\');
  if (b == std::string::npos || b < 16) return;
  *model = text.substr(8, b - 16);
  *revision = text.substr(b - 8, 8);
}

}  // namespace bv
