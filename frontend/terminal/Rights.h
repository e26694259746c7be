// What counts as administrator on Linux: raw disks need root, or the
// capability that the kernel asks for the disk requests.
#pragma once

#include <string>

namespace bv {

// True when the effective user is root or the process holds CAP_SYS_ADMIN
// in its effective set.
bool HasAdministratorRights();

// Whether the "CapEff:" line of a /proc/PID/status text holds CAP_SYS_ADMIN
// (bit 21). False when there is no such line.
bool StatusHoldsSysAdmin(const std::string& statusText);

}  // namespace bv
