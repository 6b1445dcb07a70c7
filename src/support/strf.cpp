// printf-style formatting over vsnprintf, measured first so any length fits.
#include "support/strf.h"

#include <cstdio>

namespace zorv {

std::string vstrf(const char* fmt, va_list args) {
  // Measuring consumes the list it is given, so it works on a copy and leaves args unread for the
  // writing pass.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // A formatting error (negative n) gives the same empty string as an empty result.
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  // The extra byte is the terminating NUL, which lands on the string's own terminator: for n = 3,
  // four bytes are written and size() stays 3.
  std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  return out;
}

std::string strf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = vstrf(fmt, args);
  va_end(args);
  return out;
}

}  // namespace zorv

namespace zorv {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      default:
        // Zero-padding keeps a following digit apart: byte 7 then '1' gives \0071.
        if (c >= 32 && c < 127) out += static_cast<char>(c);
        else out += strf("\\%03d", c);
    }
  }
  out += '"';
  return out;
}

}  // namespace zorv
