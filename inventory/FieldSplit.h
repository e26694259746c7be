// Splitting a drive descriptor into its fields, and the process-wide field
// buffers that receive them (CloneState::fieldBuffers).
#pragma once

namespace bv {

// Allocates State().fieldBuffers (1000 buffers of 1024 bytes) on the first
// call and never releases them; every call leaves all buffers holding an
// empty text. Start-up calls it before anything else; tests call it for a
// known start. False only when the memory cannot be had.
bool AllocateFieldBuffers();

// Splits `text` at any of the characters in `separators` and copies field k
// (from 0) as a terminated text into buffers[k]. A field is a maximal run of
// non-separator characters: separators at either end are ignored and a run
// of separators counts as one, so an empty field vanishes and later fields
// move up. A field longer than 1023 characters is cut to 1023; fields past
// the 1000th are dropped. Buffers from the result on are not touched; the
// caller's text is not changed. Returns the number of fields copied; 0 for a
// null or empty text or null buffers.
int SplitFields(const char* text, const char* separators, char (*buffers)[1024]);

}  // namespace bv
