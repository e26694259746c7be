// The one way an error is put into words for the user: the path, what the
// system knows it as where that says more, the system's reason and its code,
// each once: "\\.\F: (/dev/loop7p1): device is mounted (16)".
#pragma once

#include <string>

#include "platform/SystemError.h"

namespace bv {

// "PATH (DEVICE): TEXT (CODE)". A path that ends in a colon ("\\.\F:") is
// followed by a space alone. Without a path the line starts with the text;
// without a code the number is left out; without a text the code stands
// alone ("error 5").
std::string DescribeError(const SystemError& error);

// "PATH (DEVICE)", or the path alone without a device.
std::string DescribeName(const std::string& path, const std::string& device);

}  // namespace bv
