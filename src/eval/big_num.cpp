// Integers beyond int64: conversion between values and GMP, exact comparisons and the
// correctly rounded conversions to doubles.
#include "eval/big_num.h"

#include <cmath>
#include <cstring>

#include "eval/decimal_text.h"

namespace zorv::Big_num {

static_assert(sizeof(mp_limb_t) == 8, "64-bit limbs expected");

Z::Z(Value v) {
  if (v.is_small()) {
    mpz_init_set_si(z, v.small());
    return;
  }
  const Big_limbs* b = v.big();
  int64_t n = b->size < 0 ? -b->size : b->size;
  mpz_t view;
  mpz_roinit_n(view, b->d, b->size);
  mpz_init2(z, mp_bitcnt_t(n) * 64);
  mpz_set(z, view);
}

Value to_value(VKind k, mpz_srcptr z) {
  if (mpz_fits_slong_p(z)) return k == VKind::Nat ? Value::nat(mpz_get_si(z)) : Value::int_(mpz_get_si(z));
  int64_t size = z->_mp_size;
  size_t n = size_t(size < 0 ? -size : size);
  auto* b = static_cast<Big_limbs*>(Gc_heap::alloc_atomic(sizeof(Big_limbs) + (n - 1) * sizeof(mp_limb_t)));
  b->size = size;
  std::memcpy(b->d, mpz_limbs_read(z), n * sizeof(mp_limb_t));
  return Value::big_of(k, b);
}

Value from_u64(VKind k, uint64_t u) {
  if (u <= uint64_t(INT64_MAX)) return k == VKind::Nat ? Value::nat(int64_t(u)) : Value::int_(int64_t(u));
  Z z;
  mpz_set_ui(z.z, u);
  return to_value(k, z.z);
}

std::string decimal(Value v) {
  if (v.is_small()) {
    char buf[Decimal_text::room];
    const char* from = Decimal_text::digits_before(v.small(), buf + sizeof buf);
    return std::string(from, size_t(buf + sizeof buf - from));
  }
  Z z(v);
  std::string s(mpz_sizeinbase(z.z, 10) + 2, '\0');
  mpz_get_str(s.data(), 10, z.z);
  s.resize(std::strlen(s.c_str()));
  return s;
}

uint64_t bit_length(Value v) {
  if (v.is_small()) {
    int64_t n = v.small();
    uint64_t m = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
    return m == 0 ? 0 : 64 - uint64_t(__builtin_clzll(m));
  }
  const Big_limbs* b = v.big();
  uint64_t n = uint64_t(b->size < 0 ? -b->size : b->size);
  return (n - 1) * 64 + (64 - uint64_t(__builtin_clzll(b->d[n - 1])));
}

int cmp(Value a, Value b) {
  if (a.is_small() && b.is_small()) return a.small() < b.small() ? -1 : a.small() > b.small() ? 1 : 0;
  // A boxed number lies outside the int64 range, so its sign decides against a small one.
  if (a.is_small()) return -b.sign();
  if (b.is_small()) return a.sign();
  mpz_t x, y;
  mpz_roinit_n(x, a.big()->d, a.big()->size);
  mpz_roinit_n(y, b.big()->d, b.big()->size);
  int c = mpz_cmp(x, y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

uint64_t low64(Value v) {
  if (v.is_small()) return uint64_t(v.small());
  const Big_limbs* b = v.big();
  uint64_t m = b->d[0];
  return b->size < 0 ? uint64_t(0) - m : m;
}

// Nearest double to a / b for positive a, b, ties to even: an integer quotient of 53 bits
// (fewer in the subnormal range) rounded on its remainder, then scaled exactly.
static double positive_ratio(mpz_srcptr a, mpz_srcptr b) {
  int64_t la = int64_t(mpz_sizeinbase(a, 2));
  int64_t lb = int64_t(mpz_sizeinbase(b, 2));
  if (la - lb > 1100) return HUGE_VAL;
  if (lb - la > 1200) return 0.0;
  int64_t e = 53 - (la - lb);
  if (e > 1074) e = 1074;
  Z n, d, q, r;
  for (;;) {
    if (e >= 0) {
      mpz_mul_2exp(n.z, a, mp_bitcnt_t(e));
      mpz_set(d.z, b);
    } else {
      mpz_set(n.z, a);
      mpz_mul_2exp(d.z, b, mp_bitcnt_t(-e));
    }
    mpz_tdiv_qr(q.z, r.z, n.z, d.z);
    if (mpz_sizeinbase(q.z, 2) <= 53) break;
    --e;
  }
  mpz_mul_2exp(r.z, r.z, 1);
  int c = mpz_cmp(r.z, d.z);
  if (c > 0 || (c == 0 && mpz_odd_p(q.z))) mpz_add_ui(q.z, q.z, 1);
  return std::ldexp(double(mpz_get_ui(q.z)), int(-e));
}

double to_double(Value v) {
  if (v.is_small()) return double(v.small());  // the conversion rounds to nearest, ties to even
  Z a(v), one(1);
  bool neg = mpz_sgn(a.z) < 0;
  mpz_abs(a.z, a.z);
  double d = positive_ratio(a.z, one.z);
  return neg ? -d : d;
}

double rat_to_double(Value num, Value den) {
  int sn = num.sign(), sd = den.sign();
  if (sd == 0) return sn > 0 ? HUGE_VAL : sn < 0 ? -HUGE_VAL : std::nan("");
  if (sn == 0) return 0.0;
  // Two Ints exact as doubles (within 2^53): the hardware's division rounds their exact
  // quotient to nearest, ties to even, as `positive_ratio` does, with no GMP number made (a
  // Double literal is such a ratio: `0.5` is 1 / 2).
  if (num.is_small() && den.is_small()) {
    constexpr int64_t exact = int64_t(1) << 53;
    const int64_t n = num.small(), d = den.small();
    if (n >= -exact && n <= exact && d >= -exact && d <= exact) return double(n) / double(d);
  }
  Z a(num), b(den);
  mpz_abs(a.z, a.z);
  mpz_abs(b.z, b.z);
  double d = positive_ratio(a.z, b.z);
  return (sn < 0) != (sd < 0) ? -d : d;
}

}  // namespace zorv::Big_num
