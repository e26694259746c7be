// The result of one clone job, and the texts the worker announces it with.
#pragma once

namespace bv {

// A signed 32-bit result: 0 success, 1 a failed block (or another failure
// described by the engine's failure text), negative values the named codes.
using CloneResult = int;

constexpr CloneResult CLONE_OK = 0;
constexpr CloneResult CLONE_FAILED = 1;
constexpr CloneResult CLONE_ERROR_NO_SRC_DEVICE = -1;
constexpr CloneResult CLONE_ERROR_NO_DST_DEVICE = -2;
constexpr CloneResult CLONE_ERROR_TARGETS_EQUAL = -3;
constexpr CloneResult CLONE_ERROR_NO_IMAGE = -4;
constexpr CloneResult CLONE_ERROR_SRC_NO_DST = -5;
constexpr CloneResult CLONE_ERROR_NO_SRC_LOCK = -10;
constexpr CloneResult CLONE_ERROR_NO_DST_LOCK = -11;
constexpr CloneResult CLONE_ERROR_ABORTED_BY_USER = -20;

// One named code's log line and messages.
struct ResultMessage {
  CloneResult code;
  const char* logLine;
  const char* german;
  const char* english;
};

// The entry of a named code that has a message of its own (the seven negative
// codes other than -4, and 0 whose texts carry "%i"); null for any other value.
const ResultMessage* FindResultMessage(CloneResult result);

}  // namespace bv
