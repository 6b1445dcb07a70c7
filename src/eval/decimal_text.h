// The decimal text of an int64 (`show` of a small Int), written in place: its width first, so
// that a join can put the digits straight where they go, then the digits from the right, two
// at a time from a table. Private to this folder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zorv::Decimal_text {

// The most bytes a text takes (`-9223372036854775808`).
inline constexpr size_t room = 20;

inline uint64_t magnitude(int64_t x) { return x < 0 ? 0 - uint64_t(x) : uint64_t(x); }

// The bytes of the decimal text of `x`, its sign included.
inline size_t width(int64_t x) {
  static constexpr auto pow10 = [] {
    std::array<uint64_t, 20> p{};
    uint64_t v = 1;
    for (uint64_t& e : p) e = v, v *= 10;
    return p;
  }();
  // `u | 1` has as many digits as `u` (no power of ten above 1 is odd) and at least one bit.
  const uint64_t u = magnitude(x) | 1;
  // The bits' count times log10(2), from below: the digits of the least number of that many
  // bits, or one fewer.
  const unsigned t = unsigned(64 - __builtin_clzll(u)) * 1233 >> 12;
  return size_t(t + (u >= pow10[t])) + (x < 0);
}

// The decimal text of `x` written just before `end` (at most `room` bytes): its start. Four
// digits a turn, then the last one to four.
[[gnu::always_inline]] inline char* digits_before(int64_t x, char* end) {
  static constexpr char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  uint64_t u = magnitude(x);
  while (u >= 10000) {
    const uint32_t r = uint32_t(u % 10000);
    u /= 10000;
    end -= 4;
    std::memcpy(end, pairs + 2 * (r / 100), 2);
    std::memcpy(end + 2, pairs + 2 * (r % 100), 2);
  }
  uint32_t v = uint32_t(u);
  if (v >= 100) {
    end -= 2;
    std::memcpy(end, pairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    end -= 2;
    std::memcpy(end, pairs + 2 * v, 2);
  } else {
    *--end = char('0' + v);
  }
  if (x < 0) *--end = '-';
  return end;
}

}  // namespace zorv::Decimal_text
