// strf: printf-style formatting into a std::string, for the fixed texts of the program.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "support/text.h"

namespace zorv {

std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vstrf(const char* fmt, va_list args);

}  // namespace zorv

namespace zorv {

// `join` lives with the other text helpers; callers of this header keep finding it here.
using Text::join;

// A string between double quotes with backslash escapes: \" \\ \n \t \r \b, and \DDD
// (three decimal digits) for every other byte outside printable ASCII. Command-line
// messages and trace lines quote user words with it.
std::string quoted(std::string_view text);

}  // namespace zorv
