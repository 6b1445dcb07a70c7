// Reading and comparing arbitrary-precision integers held as canonical decimal text.
#include "surface/big_int.h"

#include <gmp.h>

#include <charconv>

namespace zorv {
namespace {

// Every accepted spelling is reduced to one canonical decimal string, with GMP called only to
// convert hexadecimal, octal and binary digits. Because each value has exactly one spelling, the
// sign test, zero test, equality and ordering all work on the text itself. Code that builds a
// value from a string must therefore never let in a leading zero or "-0".
bool is_digit_of(char c, int base) {
  int d;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  else return false;
  return d < base;
}

// Decimal digits without a sign: drop leading zeros.
std::string strip_zeros(std::string_view digits) {
  size_t i = digits.find_first_not_of('0');
  // No non-zero digit means the value is zero: "000" gives "0", while "007" gives "7".
  return i == std::string_view::npos ? std::string("0") : std::string(digits.substr(i));
}

}  // namespace

Big_int::Big_int(int64_t v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  text_.assign(buf, r.ptr);
}

std::optional<Big_int> Big_int::parse(std::string_view text) {
  bool neg = !text.empty() && text[0] == '-';
  std::string_view body = neg ? text.substr(1) : text;
  int base = 10;
  // A leading zero alone does not change the base, so "0123" reads as 123. A bare "0x" leaves an
  // empty body, refused below.
  if (body.size() >= 2 && body[0] == '0') {
    char p = body[1];
    if (p == 'x' || p == 'X') base = 16;
    else if (p == 'o' || p == 'O') base = 8;
    else if (p == 'b' || p == 'B') base = 2;
    if (base != 10) body = body.substr(2);
  }
  if (body.empty()) return std::nullopt;
  for (char c : body)
    if (!is_digit_of(c, base)) return std::nullopt;
  std::string digits;
  if (base == 10) {
    digits = strip_zeros(body);
  } else {
    mpz_t z;
    std::string src(body);
    mpz_init(z);
    mpz_set_str(z, src.c_str(), base);  // digits were checked above
    // For base 10 mpz_sizeinbase may be one too large, and it counts neither sign nor terminator,
    // hence the two spare bytes and the cut at the first NUL.
    std::string out(mpz_sizeinbase(z, 10) + 2, '\0');
    mpz_get_str(out.data(), 10, z);
    mpz_clear(z);
    out.resize(out.find('\0'));
    digits = out;
  }
  // "-0" and "-0x0" both become "0", keeping zero unique.
  if (neg && digits != "0") digits.insert(digits.begin(), '-');
  return Big_int(std::move(digits));
}

Big_int Big_int::negated() const {
  if (is_zero()) return *this;
  if (is_negative()) return Big_int(text_.substr(1));
  return Big_int("-" + text_);
}

std::optional<int64_t> Big_int::to_int64() const {
  int64_t v = 0;
  auto r = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  // Out-of-range text sets ec, so 9223372036854775808 gives nothing while -9223372036854775808
  // still fits.
  if (r.ec != std::errc() || r.ptr != text_.data() + text_.size()) return std::nullopt;
  return v;
}

std::strong_ordering operator<=>(const Big_int& a, const Big_int& b) {
  bool na = a.is_negative(), nb = b.is_negative();
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  // Same sign: compare magnitudes by length, then by digits; negatives reverse.
  std::string_view ma = na ? std::string_view(a.text_).substr(1) : std::string_view(a.text_);
  std::string_view mb = nb ? std::string_view(b.text_).substr(1) : std::string_view(b.text_);
  // Without leading zeros, more digits means a larger magnitude, and equal lengths compare digit
  // by digit. For -12 and -5, "12" is the longer, so the reversal below makes -12 the lesser.
  std::strong_ordering mag = ma.size() != mb.size() ? ma.size() <=> mb.size() : ma.compare(mb) <=> 0;
  if (!na) return mag;
  return 0 <=> mag;
}

}  // namespace zorv
