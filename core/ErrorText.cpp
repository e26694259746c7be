/*
 * Builds one error line: DescribeName forms its head, then DescribeError adds separator, reason
 * and code.
 */
#include "core/ErrorText.h"

namespace bv {

std::string DescribeName(const std::string& path, const std::string& device) {
  if (device.empty() || device == path) return path;
  return path + " (" + device + ")";
}

std::string DescribeError(const SystemError& error) {
  std::string line = DescribeName(error.path, error.device);
  // "E:" gains just a space, but "E: (sda)" ends in a bracket and gains ": ".
  if (!line.empty()) line += line.back() == ':' ? " " : ": ";
  if (error.text.empty()) {
    line += "error";
    if (error.code != 0) line += " " + std::to_string(error.code);
    return line;
  }
  line += error.text;
  if (error.code != 0) line += " (" + std::to_string(error.code) + ")";
  return line;
}

}  // namespace bv
