// Text made printf-style, as long as it needs to be.
#pragma once

#include <cstdarg>
#include <string>

namespace bv {

std::string Printf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
std::string VPrintf(const char* format, va_list args);

}  // namespace bv
