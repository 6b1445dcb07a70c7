// Arbitrary-precision Int and Nat values: the heap form of an integer beyond int64 and the
// bridge to GMP. Included only by the interpreter's own .cpp files (it pulls in gmp.h).
#pragma once

#include <gmp.h>

#include <cstdint>
#include <string>

#include "eval/value.h"

namespace zorv {

// The limbs of an integer that does not fit int64: GMP's signed size and magnitude limbs.
// Never written after it is built; allocated without pointers for the collector.
struct Big_limbs {
  int64_t size;  // number of limbs, negative for a negative number
  mp_limb_t d[1];
};

namespace Big_num {

// Integers above this many bits are refused (E0100 integer_too_large / shift_amount_too_large)
// instead of letting GMP abort the process on an impossible allocation.
inline constexpr uint64_t max_bits = uint64_t(1) << 32;

// A GMP integer owned for the length of a computation.
class Z {
 public:
  Z() { mpz_init(z); }
  explicit Z(Value v);
  explicit Z(int64_t n) { mpz_init_set_si(z, n); }
  ~Z() { mpz_clear(z); }
  Z(const Z&) = delete;
  Z& operator=(const Z&) = delete;
  mpz_t z;
};

// The value of kind Int or Nat holding z, inline when it fits int64.
Value to_value(VKind k, mpz_srcptr z);
Value from_u64(VKind k, uint64_t u);
std::string decimal(Value v);
// Bits of the magnitude (0 for zero).
uint64_t bit_length(Value v);
int cmp(Value a, Value b);
// The low 64 bits of the two's-complement form.
uint64_t low64(Value v);
// Int/Nat fits int64 (always, unless boxed).
inline bool fits_i64(Value v) { return v.is_small(); }
// Correctly rounded (to nearest, ties to even) conversions.
double to_double(Value v);
double rat_to_double(Value num, Value den);

}  // namespace Big_num
}  // namespace zorv
