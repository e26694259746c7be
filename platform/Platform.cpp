#include "platform/Platform.h"

namespace bv {

namespace {
Platform* gPlatform = nullptr;
}

Platform& Os() { return *gPlatform; }

Platform* CurrentPlatform() { return gPlatform; }

void SetPlatform(Platform* platform) { gPlatform = platform; }

}  // namespace bv
