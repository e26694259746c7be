/*
 * Installs the scripted platform and later puts the previous one back, resetting the debug log and
 * shared state before each swap.
 */
#include "tests/unit/scoped_scripted_platform.h"

#include "core/CloneState.h"
#include "core/DebugLog.h"

namespace bv {

ScopedScriptedPlatform::ScopedScriptedPlatform() : previous_(CurrentPlatform()) {
  ResetDebugLogForTest();
  ResetState();
  SetPlatform(&platform_);
}

ScopedScriptedPlatform::~ScopedScriptedPlatform() {
  ResetDebugLogForTest();
  ResetState();
  SetPlatform(previous_);
}

}  // namespace bv
