// The debug log as the tests read it back.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "core/DebugLog.h"

namespace bv {

// The texts of the lines logged so far, without their time stamps, from the
// file the log writes to. Closes the log stream first (so its lines are on
// disk); the next line starts a new file.
inline std::vector<std::string> LoggedTexts() {
  ResetDebugLogForTest();
  std::ifstream in(LogFilePath());
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t tab = line.find('\t');
    lines.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
  }
  return lines;
}

}  // namespace bv
