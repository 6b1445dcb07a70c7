// strf: printf-style formatting into a std::string, for the fixed texts of the program.
#pragma once

#include <cstdarg>
#include <string>

namespace zorv {

std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vstrf(const char* fmt, va_list args);

}  // namespace zorv
