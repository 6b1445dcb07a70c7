// Register code's numeric expressions (`Ri::Num`): a tree of Double, fixed-width and Int
// arithmetic over slots and literals computed at once by a small stack program, with the
// primitives' own results; anything else is left to the instructions it stands for.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "eval/fixed_width.h"
#include "eval/rt.h"
#include "eval/value.h"

namespace zorv::Eval::machine_detail {

// One operation of the program: a primitive on one or two operands, each a value the
// program holds (the slots read at its start, its literals, then the operations' values, in
// order), its value the next the program holds.
struct Rnum_op {
  enum Code : uint8_t {
    Dbl_add, Dbl_sub, Dbl_mul, Dbl_div, Dbl_pow,
    Dbl_neg, Dbl_sqrt, Dbl_exp, Dbl_ln, Dbl_sin, Dbl_cos, Dbl_tan,
    Dbl_eq, Dbl_ne, Dbl_lt, Dbl_gt, Dbl_le, Dbl_ge,
    To_double, Dbl_round, Dbl_floor, Dbl_ceiling, Dbl_truncate,
    Int2,  // small-Int arithmetic and comparisons (`Engine::small_int_prim`), `op`
    Fix_wrap, Fix_val, Fix_neg, Fix_complement,
    Fix_add, Fix_sub, Fix_mul, Fix_and, Fix_or, Fix_xor, Fix_div, Fix_mod,
  };
  Code code;
  Prim::Op op = Prim::Op::add;  // Int2's
  bool is_signed = false;       // the fixed width's
  uint8_t width = 0;
  uint8_t a = 0, b = 0;
};

struct Rnum {
  uint8_t nops = 0;
  uint8_t nreads = 0;
  uint8_t nlits = 0;
  uint8_t nclear = 0;
  const Rnum_op* ops = nullptr;
  const uint16_t* reads = nullptr;  // the slots read, each once, into the first values
  const Value* lits = nullptr;
  const uint16_t* clear = nullptr;  // the slots read for the last time, emptied after
};

namespace Regs_num {

// The most values a program holds (larger trees keep their instructions).
inline constexpr int max_values = 32;

// Whether `c` is one of the Double or fixed-width primitives a program computes (a library
// wrapper's copy inlined into the caller's code included: the wrapper's own function has no
// register code, and the copy computes as any other primitive).
bool typed_prim(const Code* c);
// Whether `c` computes its value without any error of its own: literals, variables read or
// forced, and primitives of a program that cannot fail on operands of their types (Double
// arithmetic, comparisons and `toDouble`, the wrapping fixed-width operations, Int `+ - *`
// and comparisons), library code inlined there included.
bool cannot_fail(const Code* c);
// The value of `c`, a numeric primitive whose operands are all literals, as the primitive
// computes it, when that is a value held in its words (no error, nothing allocated).
bool fold(const Code* c, Value& out);
// The program of the tree `c` when each node is a numeric primitive, a literal (or a
// primitive `fold` computes) or a local in `scope` (the locals' slots, outermost first), read
// as it is or forced, and at least one node a typed primitive; null otherwise.
const Rnum* build(const Code* c, const std::vector<uint16_t>& scope);

// Runs the program over the frame `R`; false, with nothing written, when an operand is not
// of the kind the fast path takes (a cell not computed, a big number, another kind), or an
// operation overflows, fails or would allocate: the instructions then compute it.
// `int2(op, a, b)` is the engine's small-Int arithmetic (the result in `b`).
template <class Int2>
[[gnu::noinline]] inline bool run(const Rnum& p, Value* R, Value& out, Int2 int2) {
  // Written before read: no value is made for the room.
  struct Room {
    alignas(Value) unsigned char bytes[max_values * sizeof(Value)];
  } room;
  Value* const V = reinterpret_cast<Value*>(room.bytes);
  for (uint32_t i = 0; i < p.nreads; ++i) {
    Value v = R[p.reads[i]];
    if (v.is(VKind::Thunk)) {
      const Value* d = v.done_value();
      if (d == nullptr) return false;
      v = *d;
    }
    V[i] = v;
  }
  Value* to = V + p.nreads;
  for (uint32_t i = 0; i < p.nlits; ++i) *to++ = p.lits[i];
  for (const Rnum_op *o = p.ops, *const end = o + p.nops; o != end; ++o, ++to) {
    const Value a = V[o->a], b = V[o->b];
    const double x = a.as_double(), y = b.as_double();
    const bool dbl1 = a.is(VKind::Double), dbl2 = dbl1 && b.is(VKind::Double);
    switch (o->code) {
#define ZORV_DBL2(code, expr)      \
  case Rnum_op::code:              \
    if (!dbl2) return false;       \
    *to = Value::dbl(expr);        \
    break;
#define ZORV_DBL1(code, expr)      \
  case Rnum_op::code:              \
    if (!dbl1) return false;       \
    *to = Value::dbl(expr);        \
    break;
#define ZORV_CMP(code, expr)       \
  case Rnum_op::code:              \
    if (!dbl2) return false;       \
    *to = Value::boolean(expr);    \
    break;
      ZORV_DBL2(Dbl_add, x + y)
      ZORV_DBL2(Dbl_sub, x - y)
      ZORV_DBL2(Dbl_mul, x * y)
      ZORV_DBL2(Dbl_div, x / y)
      ZORV_DBL2(Dbl_pow, std::pow(x, y))
      ZORV_DBL1(Dbl_neg, -x)
      ZORV_DBL1(Dbl_sqrt, std::sqrt(x))
      ZORV_DBL1(Dbl_exp, std::exp(x))
      ZORV_DBL1(Dbl_ln, std::log(x))
      ZORV_DBL1(Dbl_sin, std::sin(x))
      ZORV_DBL1(Dbl_cos, std::cos(x))
      ZORV_DBL1(Dbl_tan, std::tan(x))
      ZORV_CMP(Dbl_eq, x == y)
      ZORV_CMP(Dbl_ne, x != y)
      ZORV_CMP(Dbl_lt, x < y)
      ZORV_CMP(Dbl_gt, x > y)
      ZORV_CMP(Dbl_le, x <= y)
      ZORV_CMP(Dbl_ge, x >= y)
#undef ZORV_DBL2
#undef ZORV_DBL1
#undef ZORV_CMP
      case Rnum_op::To_double:
        if (!a.is_small_int()) return false;
        *to = Value::dbl(double(a.small()));  // rounds to nearest, ties to even
        break;
      case Rnum_op::Dbl_round:
      case Rnum_op::Dbl_floor:
      case Rnum_op::Dbl_ceiling:
      case Rnum_op::Dbl_truncate: {
        if (!dbl1) return false;
        const double r = o->code == Rnum_op::Dbl_round   ? std::round(x)
                         : o->code == Rnum_op::Dbl_floor ? std::floor(x)
                         : o->code == Rnum_op::Dbl_ceiling ? std::ceil(x)
                                                           : std::trunc(x);
        // Not finite (an error) or beyond int64 (a big number): the primitive's.
        if (!(std::fabs(r) < 9.2e18)) return false;
        *to = Value::int_(int64_t(r));
        break;
      }
      case Rnum_op::Int2: {
        Value r = b;
        if (!int2(o->op, a, r)) return false;
        *to = r;
        break;
      }
      case Rnum_op::Fix_val:
        if (!a.is_small_int()) return false;
        *to = a;
        break;
      case Rnum_op::Fix_wrap:
      case Rnum_op::Fix_neg:
      case Rnum_op::Fix_complement: {
        if (!a.is_small_int()) return false;
        const uint64_t u = uint64_t(a.small());
        const uint64_t r = o->code == Rnum_op::Fix_wrap ? u : o->code == Rnum_op::Fix_neg ? uint64_t(0) - u : ~u;
        if (!Prims::wrap_small(o->is_signed, o->width, r, *to)) return false;
        break;
      }
      default: {
        if (!Value::small_ints(a, b)) return false;
        const uint64_t u = uint64_t(a.small()), v = uint64_t(b.small());
        uint64_t r;
        switch (o->code) {
          case Rnum_op::Fix_add: r = u + v; break;
          case Rnum_op::Fix_sub: r = u - v; break;
          case Rnum_op::Fix_mul: r = u * v; break;
          case Rnum_op::Fix_and: r = u & v; break;
          case Rnum_op::Fix_or: r = u | v; break;
          case Rnum_op::Fix_xor: r = u ^ v; break;
          default: {
            // fixDiv, fixMod: the Int quotient or remainder wrapped (a zero divisor is the
            // primitive's error).
            Value q = b;
            if (!int2(o->code == Rnum_op::Fix_div ? Prim::Op::div : Prim::Op::mod, a, q)) return false;
            r = uint64_t(q.small());
            break;
          }
        }
        if (!Prims::wrap_small(o->is_signed, o->width, r, *to)) return false;
        break;
      }
    }
  }
  out = to[-1];
  for (uint32_t i = 0; i < p.nclear; ++i) R[p.clear[i]] = Value();
  return true;
}

}  // namespace Regs_num

}  // namespace zorv::Eval::machine_detail
