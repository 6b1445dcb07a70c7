// strf: printf-style formatting into a std::string, for the fixed texts of the program.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace zorv {

std::string strf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vstrf(const char* fmt, va_list args);

}  // namespace zorv

namespace zorv {

// The texts joined with the separator between them.
template <typename Texts>
std::string join(const Texts& parts, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) out += sep;
    out += part;
    first = false;
  }
  return out;
}

// A string between double quotes with backslash escapes: \" \\ \n \t \r \b, and \DDD
// (three decimal digits) for every other byte outside printable ASCII. Command-line
// messages and trace lines quote user words with it.
std::string quoted(std::string_view text);

}  // namespace zorv
