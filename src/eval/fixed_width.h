// The wrap of a fixed-width primitive's result, shared by the primitives and register code.
#pragma once

#include <cstdint>

#include "eval/value.h"

namespace zorv::Prims {

// The low bits `u` wrapped to the fixed width, as the fixed-width primitives wrap them, in
// `out`; false for an unsigned 64-bit value beyond int64 (a big number).
inline bool wrap_small(bool is_signed, int w, uint64_t u, Value& out) {
  if (w < 64) {
    const uint64_t mask = (uint64_t(1) << w) - 1;
    u &= mask;
    if (is_signed && (u >> (w - 1)) != 0) u |= ~mask;
  } else if (!is_signed && int64_t(u) < 0) {
    return false;
  }
  out = Value::int_(int64_t(u));
  return true;
}

}  // namespace zorv::Prims
