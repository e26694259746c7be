// The tests' scene around a scripted platform: a fresh one installed for one
// test, with the shared state and the debug log reset before and after.
#pragma once

#include "platform/scripted/ScriptedPlatform.h"
#include "tests/unit/scoped_scripted_platform.h"

namespace bv {

// Installs a fresh ScriptedPlatform as the platform for one test and
// restores the previous one (and resets the shared state and the debug log)
// when it goes out of scope.
class ScopedScriptedPlatform {
 public:
  ScopedScriptedPlatform();
  ~ScopedScriptedPlatform();
  ScriptedPlatform* operator->() { return &platform_; }
  ScriptedPlatform& operator*() { return platform_; }

 private:
  ScriptedPlatform platform_;
  Platform* previous_;
};

}  // namespace bv
