// Locale-independent printing of decimal literals.
#include "common/num_lit.h"

#include <charconv>

namespace zorv::Num_lit {

std::string decimal(double x) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 17);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

}  // namespace zorv::Num_lit
