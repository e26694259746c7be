/*
 * Grants administrator rights to effective user ID 0 at once, and otherwise looks for one bit in
 * the capability mask of /proc/self/status.
 */
#include "frontend/terminal/Rights.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bv {

namespace {
constexpr int kCapSysAdmin = 21;
}  // namespace

bool StatusHoldsSysAdmin(const std::string& statusText) {
  std::istringstream lines(statusText);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 7, "CapEff:") != 0) continue;
    const std::string hex = line.substr(7);
    char* end = nullptr;
    // strtoull skips the tab after the colon; 0000000000200000, for example, has only bit 21 set
    // and gives true.
    const unsigned long long mask = std::strtoull(hex.c_str(), &end, 16);
    if (end == hex.c_str()) return false;
    return (mask >> kCapSysAdmin) & 1u;
  }
  return false;
}

bool HasAdministratorRights() {
  if (geteuid() == 0) return true;
  std::ifstream status("/proc/self/status");
  std::stringstream text;
  // If the file cannot be opened, the text stays empty and the answer is false.
  text << status.rdbuf();
  return StatusHoldsSysAdmin(text.str());
}

}  // namespace bv
