// Six-significant-digit text of a double, rounded on the 17-digit expansion (ties to even
// on that text), in the positional or the exponent form.
#include "eval/double_repr.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zorv::Double_repr {

std::string glibc_g(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  bool neg = x < 0;
  char buf[64];
  // One digit, a point, 16 digits, "e", a signed exponent.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific, 16);
  std::string text(buf, r.ptr);
  size_t epos = text.find('e');
  int e = std::atoi(text.c_str() + epos + 1);
  std::string digits = text.substr(0, 1) + text.substr(2, 16);  // 17 significant digits
  std::string m = digits.substr(0, 6);
  // The other 11 digits against the tie "50000000000".
  int outcome = 0;
  for (size_t i = 6; i < 17 && outcome == 0; ++i) {
    char tie = i == 6 ? '5' : '0';
    if (digits[i] != tie) outcome = digits[i] > tie ? 1 : -1;
  }
  bool up = outcome > 0 || (outcome == 0 && (m[5] - '0') % 2 == 1);
  if (up) {
    int i = 5;
    while (i >= 0 && m[size_t(i)] == '9') m[size_t(i--)] = '0';
    if (i < 0) {
      m = "100000";
      ++e;
    } else {
      ++m[size_t(i)];
    }
  }
  auto strip = [](std::string s) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    return s;
  };
  std::string out;
  if (e < -4 || e >= 6) {
    std::string kept = strip(m);
    out = kept.substr(0, 1);
    if (kept.size() > 1) out += "." + kept.substr(1);
    int mag = e < 0 ? -e : e;
    out += e < 0 ? "e-" : "e+";
    if (mag < 10) out += "0";
    out += std::to_string(mag);
  } else if (e >= 0) {
    out = m.substr(0, size_t(e) + 1);
    std::string frac = strip(m.substr(size_t(e) + 1));
    if (!frac.empty()) out += "." + frac;
  } else {
    out = "0." + std::string(size_t(-e - 1), '0') + strip(m);
  }
  return neg ? "-" + out : out;
}

}  // namespace zorv::Double_repr
