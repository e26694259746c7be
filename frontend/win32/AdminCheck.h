// Whether the user may use raw disks: an access check against a descriptor
// that grants read access to the built-in Administrators group alone.
#pragma once

namespace bv {

// True only when the calling thread's token (or, without one, the
// process's) would be granted read access to a security descriptor whose
// one access-allowed entry names Administrators (S-1-5-32-544). A token that
// holds the group for denying only (an unelevated administrator) is false;
// so is every failure of the system calls. Everything it takes is released
// before it returns.
bool IsAdministrator();

}  // namespace bv
