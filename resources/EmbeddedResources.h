// Resources carried inside the program on platforms without a resource
// section of their own (Linux). Windows keeps them in the executable's
// resources, compiled from brevilon.rc.
#pragma once

#include <cstddef>

namespace bv {

struct EmbeddedResource {
  int id;
  const char* type;
  const unsigned char* data;
  std::size_t size;
};

extern const EmbeddedResource kEmbeddedResources[];
extern const std::size_t kEmbeddedResourceCount;

}  // namespace bv
