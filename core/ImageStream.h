// The image path that stands for a stream: a save writes its image to
// standard output, a restore or a check reads it from standard input.
#pragma once

#include <cstring>

namespace bv {

constexpr const char* kImageStreamPath = "-";

inline bool IsImageStream(const char* imagePath) {
  return imagePath && std::strcmp(imagePath, kImageStreamPath) == 0;
}

}  // namespace bv
