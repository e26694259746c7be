// Placeholder until the Linux platform lands.
#include "platform/NativePlatform.h"

namespace bv {
Platform* CreateNativePlatform() { return nullptr; }
void SetNativeAnswerYes(bool) {}
bool MapNativeDevice(const char*, const char*, char*, std::size_t) { return false; }
bool DescribeNativeDevice(const char*, char*, std::size_t) { return false; }
}  // namespace bv
