// The pure primitives. Small integers take inline fast paths that allocate nothing; larger
// ones go through GMP, with every result size checked first against one bound so that GMP
// never aborts the process on an impossible allocation.
#include "eval/prims.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "errors/runtime_emit.h"
#include "eval/big_num.h"
#include "eval/decimal_text.h"
#include "eval/double_repr.h"
#include "eval/fixed_width.h"
#include "support/overloaded.h"
#include "support/text.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace zorv::Prims {

namespace {

using Big_num::Z;
using Prim::Op;

// The constructor keys that the primitives return, made once here and reused for each result.
struct Prim_keys {
  Sym just{"Just"}, nothing{"Nothing"}, pair{"Pair"}, lt{"LT"}, eq{"EQ"}, gt{"GT"};
};
const Prim_keys prim_keys;

// `k` must be one of the two integer kinds; anything other than Nat gives an Int.
Value of_kind(VKind k, int64_t n) { return k == VKind::Nat ? Value::nat(n) : Value::int_(n); }
// The same number under another integer kind.
Value relabel(Value v, VKind k) { return v.is_small() ? of_kind(k, v.small()) : Value::big_of(k, v.big()); }

// `bits` is the size the result might need, which is reported in place of the number that was not
// computed.
Prim_result too_large(const Span& span, uint64_t bits) {
  return Err(runtime_error(span, "integer_too_large", {{"bits", std::to_string(bits)}}));
}

// The builtin reports overflow instead of wrapping, and only then, or with a large operand, is GMP
// used. There is no size check, as a sum is at most one bit longer than its longer operand.
Prim_result int_add(VKind k, Value a, Value b) {
  int64_t r;
  if (a.is_small() && b.is_small() && !__builtin_add_overflow(a.small(), b.small(), &r)) return of_kind(k, r);
  Z x(a), y(b), z;
  mpz_add(z.z, x.z, y.z);
  return Big_num::to_value(k, z.z);
}

// Does not check for a result below zero, so with `VKind::Nat` the caller would have to ensure a
// >= b. The calls in this file pass Int.
Prim_result int_sub(VKind k, Value a, Value b) {
  int64_t r;
  if (a.is_small() && b.is_small() && !__builtin_sub_overflow(a.small(), b.small(), &r)) return of_kind(k, r);
  Z x(a), y(b), z;
  mpz_sub(z.z, x.z, y.z);
  return Big_num::to_value(k, z.z);
}

Prim_result int_mul(const Span& span, VKind k, Value a, Value b) {
  int64_t r;
  if (a.is_small() && b.is_small() && !__builtin_mul_overflow(a.small(), b.small(), &r)) return of_kind(k, r);
  // A product has at most as many bits as its factors together: 3 * 3 is 9, four bits from two and
  // two. Testing that bound before `mpz_mul` means GMP is not asked for a number beyond the limit.
  uint64_t bits = Big_num::bit_length(a) + Big_num::bit_length(b);
  if (bits > Big_num::max_bits) return too_large(span, bits);
  Z x(a), y(b), z;
  mpz_mul(z.z, x.z, y.z);
  return Big_num::to_value(k, z.z);
}

// Euclidean quotient and remainder (0 <= r < |b|); b is not zero.
void int_divmod(VKind k, Value a, Value b, Value* q, Value* r) {
  // INT64_MIN / -1 is 2^63, which an int64_t cannot hold, and the machine division would be
  // undefined. That one pair goes to GMP.
  if (a.is_small() && b.is_small() && !(a.small() == INT64_MIN && b.small() == -1)) {
    int64_t x = a.small(), y = b.small();
    int64_t qq = x / y, rr = x % y;
    // C++ division rounds towards zero, so the remainder can be negative and is moved up by |b|.
    // For -7 and 2 it gives -3 and -1, corrected to -4 and 1; for -7 and -2 it gives 3 and -1,
    // corrected to 4 and 1.
    if (rr < 0) {
      if (y > 0) {
        qq -= 1;
        rr += y;
      } else {
        qq += 1;
        rr -= y;
      }
    }
    // Either result pointer may be null when the caller wants only the other.
    if (q) *q = of_kind(k, qq);
    if (r) *r = of_kind(k, rr);
    return;
  }
  Z x(a), y(b), rr, qq;
  mpz_mod(rr.z, x.z, y.z);  // never negative
  // Taking the remainder off first leaves an exact multiple of b, which is what `mpz_divexact`
  // requires.
  mpz_sub(qq.z, x.z, rr.z);
  mpz_divexact(qq.z, qq.z, y.z);
  if (q) *q = Big_num::to_value(k, qq.z);
  if (r) *r = Big_num::to_value(k, rr.z);
}

Prim_result int_neg(Value a) {
  // INT64_MIN has no positive counterpart in 64 bits, so it is negated by GMP.
  if (a.is_small() && a.small() != INT64_MIN) return Value::int_(-a.small());
  Z x(a);
  mpz_neg(x.z, x.z);
  return Big_num::to_value(VKind::Int, x.z);
}

// Expects intAnd, intOr or intXor; any other operation would be treated as xor.
Value int_bitwise(Op op, Value a, Value b) {
  if (a.is_small() && b.is_small()) {
    int64_t x = a.small(), y = b.small();
    return Value::int_(op == Op::intAnd ? (x & y) : op == Op::intOr ? (x | y) : (x ^ y));
  }
  // GMP's bit operations treat a negative number as two's complement with an endless run of sign
  // bits, so results agree with the small path: -1 & x is x at any size.
  Z x(a), y(b), z;
  if (op == Op::intAnd) mpz_and(z.z, x.z, y.z);
  else if (op == Op::intOr) mpz_ior(z.z, x.z, y.z);
  else mpz_xor(z.z, x.z, y.z);
  return Big_num::to_value(VKind::Int, z.z);
}

Prim_result shift_too_large(const Span& span, Value n) {
  return Err(runtime_error(span, "shift_amount_too_large", {{"amount", Big_num::decimal(n)}}));
}

// a * 2^n for 0 < n < 2^62.
Prim_result int_shl(const Span& span, Value a, Value n) {
  // Zero stays zero for any shift, so it must be answered before the size check could refuse it.
  if (a.sign() == 0) return a;
  int64_t k = n.small();
  // The shift adds exactly `k` bits. As `k` is below 2^62, the sum here does not overflow.
  if (Big_num::bit_length(a) + uint64_t(k) > Big_num::max_bits) return shift_too_large(span, n);
  if (a.is_small() && k < 63) {
    // Shifts as unsigned, then shifts back to see whether bits were lost. For 3 << 62 the pattern
    // reads as -2^62, which shifts back to -1 and not 3, so the result is left to GMP.
    int64_t r = int64_t(uint64_t(a.small()) << k);
    if ((r >> k) == a.small()) return Value::int_(r);
  }
  Z x(a);
  mpz_mul_2exp(x.z, x.z, mp_bitcnt_t(k));
  return Big_num::to_value(VKind::Int, x.z);
}

// floor(a / 2^k), k >= 0.
Value int_shr(Value a, int64_t k) {
  if (a.is_small()) {
    // A machine shift by 64 or more is undefined. From 63 on only the sign is left: 0, or -1 for a
    // negative number, which is the floor.
    if (k >= 63) return Value::int_(a.small() < 0 ? -1 : 0);
    return Value::int_(a.small() >> k);
  }
  // Once every bit is shifted out the floor is 0 or -1, so a huge `k` does not reach GMP.
  if (uint64_t(k) > Big_num::bit_length(a)) return Value::int_(a.sign() < 0 ? -1 : 0);
  Z x(a);
  // Rounds towards minus infinity as the small path does: -5 shifted by 1 is -3, not -2.
  mpz_fdiv_q_2exp(x.z, x.z, mp_bitcnt_t(k));
  return Big_num::to_value(VKind::Int, x.z);
}

// Wrapping to the fixed width: only the low bits matter.
Value wrap_low(bool is_signed, int w, uint64_t u) {
  Value v;
  // When `wrap_small` cannot give the result, it is taken from the full 64 bits of `u`.
  if (wrap_small(is_signed, w, u, v)) return v;
  return Big_num::from_u64(VKind::Int, u);
}
// The test is needed because shifting a 64-bit one by 64 is undefined. Width 8 keeps u & 255,
// width 64 keeps all of `u`.
uint64_t width_bits(int w, uint64_t u) { return w < 64 ? u & ((uint64_t(1) << w) - 1) : u; }

// Nearest-integer conversions' last step.
Prim_result dbl_to_int(const Span& span, const char* name, double x) {
  // x - x is 0 for a finite number and NaN for an infinity or a NaN, so one test catches all three
  // cases that have no integer.
  if (!(x - x == 0)) {
    const char* v = std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf";
    return Err(runtime_error(span, "double_to_int_non_finite", {{"op", name}, {"value", v}}));
  }
  // 9.2e18 lies just below 2^63, so the cast cannot overflow. Larger values go to GMP, which takes
  // them exactly because the caller has already rounded them to whole numbers.
  if (std::fabs(x) < 9.2e18) return Value::int_(int64_t(x));
  Z z;
  mpz_set_d(z.z, x);
  return Big_num::to_value(VKind::Int, z.z);
}

// A double read in full by strtod after removing underscores; nothing otherwise.
std::optional<double> read_double_text(std::string_view s) {
  std::string t;
  // Underscores are dropped wherever they stand, so 1_000.5 reads as 1000.5.
  for (char c : Text::trim(s, Text::spaces_but_vt))
    if (c != '_') t += c;
  // strtod would skip other leading white space; the whole text must be the literal.
  if (t.empty() || std::isspace(static_cast<unsigned char>(t[0]))) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(t.c_str(), &end);
  // The whole text has to be used: "1.5x" is refused, and so is a text with a zero byte in it,
  // where strtod stops early.
  if (end != t.c_str() + t.size()) return std::nullopt;
  return d;
}

// Reads an optional sign and then decimal digits only; underscores, a second sign or an empty rest
// give nothing.
std::optional<Value> read_int_text(std::string_view s) {
  s = Text::trim(s, Text::spaces_but_vt);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    // The sign is taken off by hand because `std::from_chars` does not accept a plus sign. It also
    // leaves the digits unsigned for the check below.
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t n;
  auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  // `n` is not negative here, so -n cannot overflow. The smallest int64_t, whose digits alone
  // exceed the positive range, fails this test and is read by GMP.
  if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return Value::int_(neg ? -n : n);
  Z z;
  mpz_set_str(z.z, std::string(s).c_str(), 10);
  if (neg) mpz_neg(z.z, z.z);
  return Big_num::to_value(VKind::Int, z.z);
}

// Gives the digits and the decimal exponent of the first of them as "digits:exponent": 1234.5 is
// "12345:3" and 0.1 is "1:-1". A minus sign stays in front of the digits. Both zeros give "0:0".
std::string double_shortest(double x) {
  if (x == 0) return "0:0";
  char buf[64];
  int p = 1;
  // Tries 1 to 17 significant digits and stops at the first text that reads back as the same
  // double. Seventeen are enough for a finite number; a NaN equals nothing, so it runs through the
  // loop.
  for (; p <= 17; ++p) {
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, x);
    if (std::strtod(buf, nullptr) == x) break;
  }
  if (p > 17) std::snprintf(buf, sizeof buf, "%.*e", 16, x);
  std::string text(buf);
  size_t epos = text.find('e');
  std::string mantissa = epos == std::string::npos ? text : text.substr(0, epos);
  // The text of an infinity or a NaN has no 'e', so it becomes the digits and the exponent is 0.
  long exponent = epos == std::string::npos ? 0 : std::strtol(text.c_str() + epos + 1, nullptr, 10);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  return digits + ":" + std::to_string(exponent);
}

// Text for the debug line of `value_list_to_int_list`. The pointer returned belongs to `out`,
// which must stay alive and unchanged while it is used.
const char* describe_node(Value v, std::string& out) {
  if (v.is(VKind::Con)) {
    out = "V_con " + v.con_key().str() + "/" + std::to_string(v.con_arity()) + " args=[";
    bool first = true;
    for (Value a : v.con_args()) {
      if (!first) out += ";";
      first = false;
      out += a.is(VKind::Char) ? "char" : a.is(VKind::Con) ? "con:" + a.con_key().str() : a.is(VKind::Thunk) ? "thunk" : "other";
    }
    out += "]";
  } else {
    out = v.is(VKind::Thunk) ? "V_thunk" : "other";
  }
  return out.c_str();
}

// The characters of UTF-8 text: a byte below 0x80 is one. A text of such bytes only (most
// are) is told by one pass that the compiler does several bytes at a time.
int64_t str_length(std::string_view s) {
  // The bits of all bytes are gathered with "or", so the top bit is set at the end if any byte had
  // it. There is no early exit from the loop, which keeps it simple enough to vectorise.
  unsigned char high = 0;
  for (const char c : s) high |= static_cast<unsigned char>(c);
  if (high < 0x80) return int64_t(s.size());
  int64_t n = 0;
  // Counts one character per step and moves on by its length in bytes; the loop relies on
  // `decode_len` giving at least 1.
  for (size_t i = 0; i < s.size(); ++n) i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : size_t(Utf8::decode_len(s, i).length);
  return n;
}

// The decimal text of a small Int, written straight into the string's buffer.
Value show_small_int(int64_t x) {
  char buf[Decimal_text::room];
  // The digits end at the end of the buffer, and `from` marks where they begin, so the length is
  // the distance between the two.
  const char* from = Decimal_text::digits_before(x, buf + sizeof buf);
  return Value::str(std::string_view(from, size_t(buf + sizeof buf - from)));
}

// The shape checks of the argument lists.
bool is_int(Value v) { return v.is(VKind::Int); }
bool is_nat(Value v) { return v.is(VKind::Nat); }
bool is_intnat(Value v) { return v.is(VKind::Int) || v.is(VKind::Nat); }
bool is_dbl(Value v) { return v.is(VKind::Double); }
bool is_chr(Value v) { return v.is(VKind::Char); }
bool is_str(Value v) { return v.is(VKind::String); }
bool is_arr(Value v) { return v.is(VKind::Array); }

template <typename... P>
bool shape(std::span<const Value> args, P... preds) {
  // The count is compared first, so the reads below stay in range. The predicates run from left to
  // right and stop at the first that fails, which gives each its own argument.
  if (args.size() != sizeof...(P)) return false;
  size_t i = 0;
  return (preds(args[i++]) && ...);
}

Prim_result type_error(const Span& span, const CorePrim& prim) {
  return Err(runtime_error(span, "prim_type_error", {{"op", Core::prim_name(prim)}}));
}

// diag-keys: E0100 negative_exponent list_head_empty list_tail_empty list_last_empty list_minimum_empty
// diag-keys: E0100 list_maximum_empty index_out_of_range fraction_zero_denominator range_step_zero
// diag-keys: E0100 array_from_list_value guard_no_match_args guard_no_match_case guard_no_match_fn
// The library stops with a run-time error of its own, worded by the catalogue in the
// user's language, by giving `panic` the entry's name, "E0100.<key>", then a ";name=value"
// for each slot; a last ";name:=value" gives a value that runs to the end of the message
// and may hold ";" (a text the program shows). Only the keys of
// `Runtime_emit::library_stop_keys` are taken; any other message is a program's own text,
// shown as written.
std::optional<Diagnostic> library_stop(const Span& span, std::string_view message) {
  const std::vector<std::string_view>& keys = Runtime_emit::library_stop_keys();
  constexpr std::string_view entry_of_code = "E0100.";
  constexpr size_t npos = std::string_view::npos;
  // `substr` cuts at the end of a shorter message, so no length check is needed.
  if (message.substr(0, entry_of_code.size()) != entry_of_code) return std::nullopt;
  std::vector<std::string_view> parts;
  for (size_t from = entry_of_code.size();;) {
    size_t semi = message.find(';', from);
    size_t eq = message.find('=', from);
    // The last form ":=" takes the rest of the text, semicolons included: "E0100.k;a=1;b:=x;y"
    // splits into "k", "a=1" and "b:=x;y". The sign must come before the next ";" and after the
    // start of this part, so a later part's ":=" is not taken for this one's.
    if (eq != npos && (semi == npos || eq < semi) && eq > from && message[eq - 1] == ':') {
      parts.push_back(message.substr(from));
      break;
    }
    parts.push_back(message.substr(from, semi == npos ? npos : semi - from));
    if (semi == npos) break;
    from = semi + 1;
  }
  // `parts` holds at least one entry, since the loop pushes before it leaves. An unknown key makes
  // the message an ordinary panic text.
  if (std::find(keys.begin(), keys.end(), parts[0]) == keys.end()) return std::nullopt;
  Slots slots;
  for (size_t i = 1; i < parts.size(); ++i) {
    size_t eq = parts[i].find('=');
    // One slot without "=" rejects the whole message, and it is shown as written.
    if (eq == npos) return std::nullopt;
    std::string_view name = parts[i].substr(0, eq);
    // Drops the colon of ":=", which is part of the separator and not of the slot's name.
    if (!name.empty() && name.back() == ':') name.remove_suffix(1);
    slots.emplace_back(std::string(name), std::string(parts[i].substr(eq + 1)));
  }
  return runtime_error(span, std::string(parts[0]), std::move(slots));
}

// Each case checks the number and kinds of its arguments before it reads them, and a mismatch
// gives a type error naming the primitive. The checks do not look through thunks, so the arguments
// must be evaluated already.
Prim_result exec_basic(const Span& span, const CorePrim& prim, Op op, std::span<const Value> a) {
  auto bad = [&] { return type_error(span, prim); };
  switch (op) {
    case Op::add:
      return shape(a, is_int, is_int) ? int_add(VKind::Int, a[0], a[1]) : bad();
    case Op::sub:
      return shape(a, is_int, is_int) ? int_sub(VKind::Int, a[0], a[1]) : bad();
    case Op::mul:
      return shape(a, is_int, is_int) ? int_mul(span, VKind::Int, a[0], a[1]) : bad();
    case Op::div:
    case Op::mod:
    case Op::natDiv:
    case Op::natMod: {
      bool nat = op == Op::natDiv || op == Op::natMod;
      if (!(nat ? shape(a, is_nat, is_nat) : shape(a, is_int, is_int))) return bad();
      bool quotient = op == Op::div || op == Op::natDiv;
      // `int_divmod` requires a divisor other than zero, so the test comes first. Quotient and
      // remainder have different error keys.
      if (a[1].sign() == 0) return Err(runtime_error(span, quotient ? "division_by_zero" : "division_by_zero_mod"));
      Value q, r;
      int_divmod(nat ? VKind::Nat : VKind::Int, a[0], a[1], &q, &r);
      return quotient ? q : r;
    }
    case Op::negate:
      return shape(a, is_int) ? int_neg(a[0]) : bad();
    case Op::eq:
    case Op::ne:
    case Op::lt:
    case Op::gt:
    case Op::le:
    case Op::ge: {
      if (!shape(a, is_int, is_int)) return bad();
      int c = Big_num::cmp(a[0], a[1]);
      bool b = op == Op::eq ? c == 0 : op == Op::ne ? c != 0 : op == Op::lt ? c < 0 : op == Op::gt ? c > 0
               : op == Op::le ? c <= 0 : c >= 0;
      return Value::boolean(b);
    }
    case Op::intCmp:
      return shape(a, is_int, is_int) ? ordering(Big_num::cmp(a[0], a[1])) : bad();
    case Op::Z:
      return a.empty() ? Value::nat(0) : bad();
    case Op::S:
      // Takes an Int as well as a Nat, and relabels it first so that the sum is a Nat.
      return shape(a, is_intnat) ? int_add(VKind::Nat, relabel(a[0], VKind::Nat), Value::nat(1)) : bad();
    case Op::natAdd:
      return shape(a, is_nat, is_nat) ? int_add(VKind::Nat, a[0], a[1]) : bad();
    case Op::natMul:
      return shape(a, is_nat, is_nat) ? int_mul(span, VKind::Nat, a[0], a[1]) : bad();
    case Op::natEq:
    case Op::natLt:
    case Op::natLe: {
      if (!shape(a, is_nat, is_nat)) return bad();
      int c = Big_num::cmp(a[0], a[1]);
      return Value::boolean(op == Op::natEq ? c == 0 : op == Op::natLt ? c < 0 : c <= 0);
    }
    case Op::natCmp:
      return shape(a, is_nat, is_nat) ? ordering(Big_num::cmp(a[0], a[1])) : bad();
    case Op::toInt:
      return shape(a, is_intnat) ? relabel(a[0], VKind::Int) : bad();
    case Op::toNat:
      if (!shape(a, is_int)) return bad();
      // A negative Int has no Nat, which is Nothing here and not an error.
      return a[0].sign() >= 0 ? maybe_just(relabel(a[0], VKind::Nat)) : maybe_nothing();

    case Op::dblAdd:
    case Op::dblSub:
    case Op::dblMul:
    case Op::dblDiv:
    case Op::dblPow: {
      if (!shape(a, is_dbl, is_dbl)) return bad();
      double x = a[0].as_double(), y = a[1].as_double();
      double r = op == Op::dblAdd ? x + y : op == Op::dblSub ? x - y : op == Op::dblMul ? x * y
                 : op == Op::dblDiv ? x / y : std::pow(x, y);
      return Value::dbl(r);
    }
    case Op::dblNeg:
      return shape(a, is_dbl) ? Value::dbl(-a[0].as_double()) : bad();
    case Op::dblEq:
    case Op::dblNe:
    case Op::dblLt:
    case Op::dblGt:
    case Op::dblLe:
    case Op::dblGe: {
      if (!shape(a, is_dbl, is_dbl)) return bad();
      double x = a[0].as_double(), y = a[1].as_double();
      bool b = op == Op::dblEq ? x == y : op == Op::dblNe ? x != y : op == Op::dblLt ? x < y
               : op == Op::dblGt ? x > y : op == Op::dblLe ? x <= y : x >= y;
      return Value::boolean(b);
    }
    case Op::dblCmp: {
      if (!shape(a, is_dbl, is_dbl)) return bad();
      double x = a[0].as_double(), y = a[1].as_double();
      // A NaN is neither smaller than nor equal to anything, so a comparison with one gives GT.
      return ordering(x < y ? -1 : x == y ? 0 : 1);
    }
    case Op::dblSqrt:
    case Op::dblExp:
    case Op::dblLn:
    case Op::dblSin:
    case Op::dblCos:
    case Op::dblTan: {
      if (!shape(a, is_dbl)) return bad();
      double x = a[0].as_double();
      double r = op == Op::dblSqrt ? std::sqrt(x) : op == Op::dblExp ? std::exp(x) : op == Op::dblLn ? std::log(x)
                 : op == Op::dblSin ? std::sin(x) : op == Op::dblCos ? std::cos(x) : std::tan(x);
      return Value::dbl(r);
    }
    case Op::toDouble:
      return shape(a, is_int) ? Value::dbl(Big_num::to_double(a[0])) : bad();
    case Op::ratToDouble:
      return shape(a, is_int, is_int) ? Value::dbl(Big_num::rat_to_double(a[0], a[1])) : bad();
    case Op::round:
    case Op::floor:
    case Op::ceiling:
    case Op::truncate: {
      if (!shape(a, is_dbl)) return bad();
      double x = a[0].as_double();
      // `std::round` takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
      double r = op == Op::round ? std::round(x) : op == Op::floor ? std::floor(x) : op == Op::ceiling ? std::ceil(x)
                 : std::trunc(x);
      return dbl_to_int(span, Core::prim_op_name(op).data(), r);
    }

    case Op::strLength:
      return shape(a, is_str) ? Value::int_(str_length(a[0].as_str())) : bad();
    case Op::strIsEmpty:
      return shape(a, is_str) ? Value::boolean(a[0].as_str().empty()) : bad();
    case Op::strHead:
    case Op::strTail: {
      if (!shape(a, is_str)) return bad();
      std::string_view s = a[0].as_str();
      // Must come before the decoding, which needs at least one byte. Head and tail report
      // different keys.
      if (s.empty()) return Err(runtime_error(span, op == Op::strHead ? "string_head_empty" : "string_tail_empty"));
      Utf8::Decoded d = Utf8::decode_len(s, 0);
      if (op == Op::strHead) return Value::chr(d.code_point);
      return Value::str_slice(s.data() + d.length, s.size() - size_t(d.length));  // shares the bytes
    }
    case Op::strCons: {
      if (!shape(a, is_chr, is_str)) return bad();
      return Value::str_prepend(Utf8::encode(a[0].as_char()), a[1]);
    }
    case Op::strAppend: {
      if (!shape(a, is_str, is_str)) return bad();
      return Value::str_append(a[0], a[1]);
    }
    case Op::strEq:
    case Op::strLt:
    case Op::strLe: {
      if (!shape(a, is_str, is_str)) return bad();
      // Compares bytes as unsigned values; for valid UTF-8 that is the same order as by code
      // point.
      int c = a[0].as_str().compare(a[1].as_str());
      return Value::boolean(op == Op::strEq ? c == 0 : op == Op::strLt ? c < 0 : c <= 0);
    }
    case Op::strCmp:
      return shape(a, is_str, is_str) ? ordering(a[0].as_str().compare(a[1].as_str())) : bad();
    case Op::strToList:
      return shape(a, is_str) ? string_to_value_list(a[0].as_str()) : bad();
    case Op::strFromList: {
      if (a.size() != 1) return bad();
      // Anything but a complete list of characters gives no result and becomes a type error.
      auto cps = value_list_to_int_list(a[0]);
      if (!cps) return bad();
      return Value::str(char_list_to_string(*cps));
    }
    case Op::showInt:
      if (!shape(a, is_int)) return bad();
      return a[0].is_small() ? show_small_int(a[0].small()) : Value::str(Big_num::decimal(a[0]));
    case Op::showDouble: {
      if (!shape(a, is_dbl)) return bad();
      double x = a[0].as_double();
      // The fixed word hides the sign bit of a NaN. Unlike the value printer's `leaf_text`, this
      // adds no ".0" to whole numbers.
      return Value::str(std::isnan(x) ? "nan" : Double_repr::glibc_g(x));
    }
    case Op::parseDouble: {
      if (!shape(a, is_str)) return bad();
      // Text that cannot be read counts as 0.0; `readDouble` is the variant that tells the two
      // apart.
      return Value::dbl(read_double_text(a[0].as_str()).value_or(0.0));
    }
    case Op::readDouble: {
      if (!shape(a, is_str)) return bad();
      auto d = read_double_text(a[0].as_str());
      // Text such as "inf" or "1e999" is read by strtod but is not finite, so it gives Nothing.
      return d && std::isfinite(*d) ? maybe_just(Value::dbl(*d)) : maybe_nothing();
    }
    case Op::readInt: {
      if (!shape(a, is_str)) return bad();
      auto n = read_int_text(a[0].as_str());
      return n ? maybe_just(*n) : maybe_nothing();
    }
    case Op::doubleShortest:
      return shape(a, is_dbl) ? Value::str(double_shortest(a[0].as_double())) : bad();

    case Op::chrEq:
    case Op::chrLt:
    case Op::chrLe: {
      if (!shape(a, is_chr, is_chr)) return bad();
      int32_t x = a[0].as_char(), y = a[1].as_char();
      return Value::boolean(op == Op::chrEq ? x == y : op == Op::chrLt ? x < y : x <= y);
    }
    case Op::chrCmp: {
      if (!shape(a, is_chr, is_chr)) return bad();
      int32_t x = a[0].as_char(), y = a[1].as_char();
      return ordering(x < y ? -1 : x == y ? 0 : 1);
    }
    case Op::ord:
      return shape(a, is_chr) ? Value::int_(a[0].as_char()) : bad();
    case Op::chr: {
      if (!shape(a, is_int)) return bad();
      Value n = a[0];
      // 1114111 is 0x10FFFF, the last Unicode code point. The small test comes first because
      // `small()` is only meaningful for small integers.
      if (!n.is_small() || n.small() < 0 || n.small() > 1114111)
        return Err(runtime_error(span, "char_invalid_codepoint", {{"codepoint", Big_num::decimal(n)}}));
      return Value::chr(int32_t(n.small()));
    }
    case Op::chrToUpper:
      return shape(a, is_chr) ? Value::chr(Unicode::to_upper(a[0].as_char())) : bad();
    case Op::chrToLower:
      return shape(a, is_chr) ? Value::chr(Unicode::to_lower(a[0].as_char())) : bad();
    case Op::chrIsAlpha:
      return shape(a, is_chr) ? Value::boolean(Unicode::is_letter(a[0].as_char())) : bad();
    case Op::chrIsDigit:
      // Only the ASCII digits count, whereas the letter test above uses the Unicode tables.
      return shape(a, is_chr) ? Value::boolean(a[0].as_char() >= '0' && a[0].as_char() <= '9') : bad();
    case Op::uClassMem: {
      if (!shape(a, is_int, is_int)) return bad();
      Value id = a[0], cp = a[1];
      // An impossible class or code point is simply not a member, so the answer is false and not
      // an error. The bounds also make the narrowing casts below lossless.
      if (!fits63(id) || !cp.is_small() || cp.small() < 0 || cp.small() > 1114111) return Value::boolean(false);
      if (id.small() < 0 || id.small() > 1000) return Value::boolean(false);  // names an empty table
      return Value::boolean(Unicode::mem_class(int(id.small()), int32_t(cp.small())));
    }
    case Op::uClassId:
      return shape(a, is_str) ? Value::int_(Unicode::id_of_name(a[0].as_str())) : bad();

    case Op::randNext: {
      if (!shape(a, is_int)) return bad();
      // The state is the low 64 bits of the Int. The program gets the random number and the next
      // state as a pair and has to pass that state in again, since none is kept here.
      auto [out, next] = splitmix_next(Big_num::low64(a[0]));
      return pair(Big_num::from_u64(VKind::Int, out), Big_num::from_u64(VKind::Int, next));
    }

    case Op::arrToList: {
      if (!shape(a, is_arr)) return bad();
      const Array_obj* arr = a[0].array();
      Value out = Value::nil();
      // Built from the last element to the first so that the list keeps the array's order. Testing
      // before the decrement lets the unsigned index end at zero and covers the empty array.
      for (uint64_t i = arr->n; i-- > 0;) out = Value::cons(arr->elems[i], out);
      return out;
    }
    case Op::arrLookup: {
      if (!shape(a, is_arr, is_intnat)) return bad();
      const Array_obj* arr = a[0].array();
      Value i = a[1];
      // An index outside the array is Nothing here, not an error.
      if (!fits63(i) || i.small() < 0 || uint64_t(i.small()) >= arr->n) return maybe_nothing();
      return maybe_just(arr->elems[i.small()]);
    }
    case Op::arrLen:
    case Op::marrLen:
      return shape(a, is_arr) ? Value::nat(int64_t(a[0].array()->n)) : bad();
    case Op::panic:
      if (!shape(a, is_str)) return bad();
      // A message in the library's own form becomes its catalogue entry; any other text is
      // reported under the key "panic".
      if (auto d = library_stop(span, a[0].as_str())) return Err(std::move(*d));
      return Err(runtime_error(span, "panic", {{"message", std::string(a[0].as_str())}}));

    case Op::intAnd:
    case Op::intOr:
    case Op::intXor:
      return shape(a, is_int, is_int) ? int_bitwise(op, a[0], a[1]) : bad();
    case Op::intComplement:
      if (!shape(a, is_int)) return bad();
      // The complement of x is -1 - x, so ~5 is -6; the line below uses that formula for large
      // numbers.
      if (a[0].is_small()) return Value::int_(~a[0].small());
      return int_sub(VKind::Int, Value::int_(-1), a[0]);
    case Op::intShiftL: {
      if (!shape(a, is_int, is_int)) return bad();
      Value n = a[1];
      // A shift by zero or a negative amount returns the number unchanged; it does not shift the
      // other way.
      if (n.sign() <= 0) return a[0];
      // An amount this large can only be carried out on zero. The test also meets the range
      // `int_shl` expects of `n`.
      if (!fits63(n)) return a[0].sign() == 0 ? Prim_result(a[0]) : shift_too_large(span, n);
      return int_shl(span, a[0], n);
    }
    case Op::intShiftR:
      return shape(a, is_int, is_int) ? int_shr(a[0], shift_amt(a[1])) : bad();

    // Executed by the machine, never here.
    case Op::printLine:
    case Op::putStr:
    case Op::readLine:
    case Op::getArgs:
    case Op::clockMillis:
    case Op::renderScene:
    case Op::runUniverse:
    case Op::catch_:
    case Op::runAtBind:
    case Op::runMut:
    case Op::runConcur:
    case Op::bracket:
    case Op::concurCancel:
    case Op::arrOfList:
    case Op::claimEqual:
    case Op::claimShow:
    case Op::once:
    case Op::loopWhile:
    case Op::forList:
      return bad();
  }
  return bad();
}

template <int Tag>
Prim_result exec_fixed(const Span& span, const CorePrim& prim, Prim::Fixed<Tag> f, std::span<const Value> a) {
  const bool sg = f.is_signed;
  const int w = f.width;
  // Tags 0 to 4, 8 and 12 take one operand, the others two. The list must agree with the branches
  // below, as `y` is 0 for the first group.
  constexpr int arity = (Tag <= 4 || Tag == 8 || Tag == 12) ? 1 : 2;
  if (arity == 1 ? !shape(a, is_int) : !shape(a, is_int, is_int)) return type_error(span, prim);
  // The low 64 bits are enough for sums, differences, products and bit operations, because the low
  // bits of those results depend only on the low bits of the operands. Right shift and division go
  // back to the full values.
  uint64_t x = Big_num::low64(a[0]);
  uint64_t y = arity == 2 ? Big_num::low64(a[1]) : 0;
  if constexpr (Tag == 0) return wrap_low(sg, w, x);                                  // wrap
  if constexpr (Tag == 1) return a[0];                                                 // val
  if constexpr (Tag == 2) return Value::int_(__builtin_popcountll(width_bits(w, x)));  // popcount
  if constexpr (Tag == 3) {                                                            // clz
    uint64_t u = width_bits(w, x);
    // The builtin is undefined for 0, hence the separate case. It counts in 64 bits, so the bits
    // in use are subtracted from the width: for width 8 and u = 1 it gives 63, one bit in use, and
    // the answer is 7.
    return Value::int_(u == 0 ? w : w - (64 - __builtin_clzll(u)));
  }
  if constexpr (Tag == 4) {  // ctz
    uint64_t u = width_bits(w, x);
    // With no bit set the count is the whole width; the builtin is undefined there.
    return Value::int_(u == 0 ? w : __builtin_ctzll(u));
  }
  if constexpr (Tag == 5) return wrap_low(sg, w, x + y);
  if constexpr (Tag == 6) return wrap_low(sg, w, x - y);
  if constexpr (Tag == 7) return wrap_low(sg, w, x * y);
  if constexpr (Tag == 8) return wrap_low(sg, w, uint64_t(0) - x);
  if constexpr (Tag == 9) return wrap_low(sg, w, x & y);
  if constexpr (Tag == 10) return wrap_low(sg, w, x | y);
  if constexpr (Tag == 11) return wrap_low(sg, w, x ^ y);
  if constexpr (Tag == 12) return wrap_low(sg, w, ~x);
  if constexpr (Tag == 13) {  // fixShl
    Value n = a[1];
    if (n.sign() <= 0) return a[0];
    if (!fits63(n)) return a[0].sign() == 0 ? Prim_result(a[0]) : shift_too_large(span, n);
    // Every bit has left the width, so the result is 0. The test also keeps the machine shift
    // below 64.
    if (n.small() >= w) return Value::int_(0);
    return wrap_low(sg, w, x << n.small());
  }
  // Shifts the full value, not `x`, so that a negative number brings in copies of its sign.
  if constexpr (Tag == 14) return wrap_low(sg, w, Big_num::low64(int_shr(a[0], shift_amt(a[1]))));
  if constexpr (Tag == 15 || Tag == 16) {
    if (a[1].sign() == 0) return Err(runtime_error(span, Tag == 15 ? "division_by_zero" : "division_by_zero_mod"));
    Value q, r;
    int_divmod(VKind::Int, a[0], a[1], &q, &r);
    // The exact result can lie outside the width: for signed 8 bits -128 / -1 is 128, which wraps
    // back to -128.
    return wrap_low(sg, w, Big_num::low64(Tag == 15 ? q : r));
  }
  return type_error(span, prim);
}

}  // namespace

// Looks only at the sign of `c`, so results of `compare` and `Big_num::cmp` can be passed as they
// are.
Value ordering(int c) { return Value::con(c < 0 ? prim_keys.lt : c == 0 ? prim_keys.eq : prim_keys.gt); }

// diag-keys: E0100 division_by_zero division_by_zero_mod shift_amount_too_large integer_too_large char_invalid_codepoint
// diag-keys: E0100 string_head_empty string_tail_empty double_to_int_non_finite prim_type_error panic
// diag-keys: E0100 array_index_out_of_bounds array_size_too_large byte_out_of_range
Diagnostic runtime_error(const Span& span, std::string key, Slots slots) {
  // Every run-time error shares this code, and the key chooses the message. A new key belongs in
  // the diag-keys lists above.
  return Diagnostic::make("E0100", std::move(key), Severity::Error, span, std::move(slots));
}

bool fits63(Value n) {
  // The range is -2^62 up to but not including 2^62, one bit narrower than a small integer. Code
  // that passes this test may read `small()` and add a bit count to it without overflow.
  return n.is_small() && n.small() >= -(int64_t(1) << 62) && n.small() < (int64_t(1) << 62);
}
Value maybe_just(Value v) { return Value::con(prim_keys.just, std::span<const Value>(&v, 1)); }
Value maybe_nothing() { return Value::con(prim_keys.nothing); }
Value pair(Value a, Value b) { return Value::con2(prim_keys.pair, a, b); }

int64_t shift_amt(Value n) {
  // Turns any Int into an amount that `int_shr` accepts. Negative amounts become 0; amounts beyond
  // the range become 2^62 - 1, at which a small number has only its sign left.
  if (n.sign() <= 0) return 0;
  return fits63(n) ? n.small() : (int64_t(1) << 62) - 1;
}

std::vector<int32_t> string_to_char_list(std::string_view s) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < s.size();) {
    Utf8::Decoded d = Utf8::decode_len(s, i);
    out.push_back(d.code_point);
    // Moves by the bytes the character took, so the result has one entry per character and not per
    // byte.
    i += size_t(d.length);
  }
  return out;
}

std::string char_list_to_string(const std::vector<int32_t>& cps) {
  std::string out;
  out.reserve(cps.size());
  for (int32_t cp : cps) Utf8::add_to_buffer(out, cp);
  return out;
}

Value string_to_value_list(std::string_view s) {
  std::vector<int32_t> rev = string_to_char_list(s);
  // `list_of_rev` takes the elements last first, because a list is built from its end.
  std::reverse(rev.begin(), rev.end());
  return Value::list_of_rev(rev, [](int32_t cp) { return Value::chr(cp); });
}

// Walks a list of characters and collects their code points. The keys must be exactly those of Nil
// and "::", and thunks are not looked through, so both the spine and the elements must be
// evaluated beforehand.
std::optional<std::vector<int32_t>> value_list_to_int_list(Value v) {
  std::vector<int32_t> out;
  Sym nil = Value::k_nil(), cons = Value::k_cons();
  for (;;) {
    if (v.is(VKind::Con) && v.con_arity() == 0 && v.con_key() == nil) return out;
    if (v.is(VKind::Con) && v.con_arity() == 2 && v.con_key() == cons && v.con_args()[0].is(VKind::Char)) {
      out.push_back(v.con_args()[0].as_char());
      v = v.con_args()[1];
      continue;
    }
    // The environment is read only when the conversion fails, so lists that convert pay nothing
    // for it. The line goes to stderr and does not change the result.
    if (std::getenv("ZORV_EVAL_DEBUG") != nullptr) {
      std::string text;
      std::fprintf(stderr, "[strFromList] node=%s\n", describe_node(v, text));
      std::fflush(stderr);
    }
    return std::nullopt;
  }
}

// One step of the SplitMix64 generator, without stored state: the first part is the output and the
// second the state for the next call. The arithmetic is unsigned, so it wraps modulo 2^64 by
// definition, and equal states give equal results.
std::pair<uint64_t, uint64_t> splitmix_next(uint64_t s) {
  uint64_t z0 = s + 0x9E3779B97F4A7C15ull;
  uint64_t z = (z0 ^ (z0 >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return {z ^ (z >> 31), z0};
}

// A shortcut for three operations when the arguments have the expected kinds. False means that
// `out` was not touched and the call has to go through `exec_prim`, which also reports errors. It
// uses the same helpers as `exec_basic`, so both routes give the same value.
bool quick_basic(Op op, const Value* a, uint32_t n, Value& out) {
  switch (op) {
    case Op::strAppend:
      if (n != 2 || !is_str(a[0]) || !is_str(a[1])) return false;
      out = Value::str_append(a[0], a[1]);
      return true;
    case Op::strLength:
      if (n != 1 || !is_str(a[0])) return false;
      out = Value::int_(str_length(a[0].as_str()));
      return true;
    case Op::showInt:
      // A large integer is declined, as its text comes from `Big_num::decimal` on the general
      // route.
      if (n != 1 || !is_int(a[0]) || !a[0].is_small()) return false;
      out = show_small_int(a[0].small());
      return true;
    default: return false;
  }
}

Prim_result exec_prim(const Span& span, const CorePrim& prim, std::span<const Value> args) {
  // Arithmetic and comparisons on two small Ints: no dispatch through the variant, no heap.
  if (const auto* b = std::get_if<Prim::Basic>(&prim);
      b != nullptr && args.size() == 2 && args[0].is_small_int() && args[1].is_small_int()) {
    // Both numbers are known to be small Ints, so no shape check is needed for the operations
    // below; these must give what `exec_basic` gives.
    const int64_t x = args[0].small(), y = args[1].small();
    int64_t r;
    switch (b->op) {
      case Op::add:
        // On overflow the switch is left and the general route computes the sum with GMP.
        if (!__builtin_add_overflow(x, y, &r)) return Value::int_(r);
        break;
      case Op::sub:
        if (!__builtin_sub_overflow(x, y, &r)) return Value::int_(r);
        break;
      case Op::mul:
        if (!__builtin_mul_overflow(x, y, &r)) return Value::int_(r);
        break;
      case Op::eq:
        return Value::boolean(x == y);
      case Op::ne:
        return Value::boolean(x != y);
      case Op::lt:
        return Value::boolean(x < y);
      case Op::gt:
        return Value::boolean(x > y);
      case Op::le:
        return Value::boolean(x <= y);
      case Op::ge:
        return Value::boolean(x >= y);
      default:
        // Other operations, division among them, need checks of their own and go on to the
        // dispatch below.
        break;
    }
  }
  // Only the basic and fixed-width primitives are computed here; the other three kinds answer with
  // a type error if they arrive.
  return std::visit(overloaded{
                        [&](const Prim::Basic& b) { return exec_basic(span, prim, b.op, args); },
                        [&](const Prim::Sys&) { return type_error(span, prim); },
                        [&](const Prim::Perform&) { return type_error(span, prim); },
                        [&](const Prim::ArrOfList&) { return type_error(span, prim); },
                        [&]<int Tag>(const Prim::Fixed<Tag>& f) { return exec_fixed(span, prim, f, args); },
                    },
                    prim);
}

}  // namespace zorv::Prims
