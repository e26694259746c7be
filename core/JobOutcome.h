// What an operation gives back to the worker: its result code, whether the
// user declined one of its questions (then nothing was done and the result
// code means nothing), and the cause it found, in the job's language: one
// line of what went wrong or what it left behind, and below it the file or
// device concerned with the system's reason. An empty cause says nothing
// beyond the code.
#pragma once

#include <cstdint>
#include <string>

#include "core/CloneResult.h"

namespace bv {

struct JobOutcome {
  CloneResult result = CLONE_OK;
  bool declined = false;
  std::string cause;
  // Device bytes the job moved (copied, saved or restored), for a check
  // afterwards; and whether such a check found all of them equal.
  std::uint64_t bytes = 0;
  bool verified = false;

  static JobOutcome Of(CloneResult result, std::string cause = std::string()) {
    JobOutcome o;
    o.result = result;
    o.cause = std::move(cause);
    return o;
  }
  static JobOutcome Declined() {
    JobOutcome o;
    o.declined = true;
    return o;
  }
};

}  // namespace bv
