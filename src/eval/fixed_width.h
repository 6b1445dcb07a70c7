// The wrap of a fixed-width primitive's result, shared by the primitives and register code.
#pragma once

#include <cstdint>

#include "eval/value.h"

namespace zorv::Prims {

// The low bits of `u` at the width 64 - `sh` (0 .. 63), as an unsigned value and as a
// signed one (its sign bit copied up).
inline uint64_t wrap_unsigned(int sh, uint64_t u) { return (u << sh) >> sh; }
inline uint64_t wrap_signed(int sh, uint64_t u) { return uint64_t(int64_t(u << sh) >> sh); }

// The low bits `u` wrapped to the fixed width, as the fixed-width primitives wrap them, in
// `out`; false for an unsigned 64-bit value beyond int64 (a big number).
inline bool wrap_small(bool is_signed, int w, uint64_t u, Value& out) {
  u = is_signed ? wrap_signed(64 - w, u) : wrap_unsigned(64 - w, u);
  if (int64_t(u) < 0 && !is_signed) return false;
  out = Value::int_(int64_t(u));
  return true;
}

}  // namespace zorv::Prims
