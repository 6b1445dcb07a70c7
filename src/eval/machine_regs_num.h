// Register code's numeric expressions (`Ri::Num`): a tree of Double, fixed-width and Int
// arithmetic over slots and literals computed at once by a small threaded program over
// machine words, with the primitives' own results; anything else is left to the
// instructions it stands for.
#pragma once

#include <cstdint>
#include <vector>

#include "eval/rt.h"
#include "eval/value.h"

namespace zorv::Eval::machine_detail {

// One operation of the program: a primitive on one or two operands, each a word the program
// holds (the slots read at its start, its literals, then the operations' values, in order),
// its value the next word. Every operand's kind is known when the program is built (a slot's
// is tested once, when it is read), so an operation computes on the words alone. A
// fixed-width operation wraps its own result: `_u` and `_s` are the unsigned and signed
// widths, `sh` is 64 minus the width. A fused pair takes a third operand `c`.
struct Rnum_op {
  enum Code : uint8_t {
    End,  // after the last operation
    Dbl_add, Dbl_sub, Dbl_mul, Dbl_div, Dbl_pow,
    Dbl_neg, Dbl_sqrt, Dbl_exp, Dbl_ln, Dbl_sin, Dbl_cos, Dbl_tan,
    Dbl_eq, Dbl_ne, Dbl_lt, Dbl_gt, Dbl_le, Dbl_ge,
    To_double, Dbl_round, Dbl_floor, Dbl_ceiling, Dbl_truncate,
    // Small-Int arithmetic and comparisons, as `Engine::small_int_prim` computes them.
    Int_add, Int_sub, Int_mul, Int_div, Int_mod,
    Int_eq, Int_ne, Int_lt, Int_gt, Int_le, Int_ge, Int_cmp,
    Fix_val,
    Fix_wrap_u, Fix_wrap_s, Fix_neg_u, Fix_neg_s, Fix_complement_u, Fix_complement_s,
    Fix_add_u, Fix_add_s, Fix_sub_u, Fix_sub_s, Fix_mul_u, Fix_mul_s,
    Fix_and_u, Fix_and_s, Fix_or_u, Fix_or_s, Fix_xor_u, Fix_xor_s,
    Fix_div_u, Fix_div_s, Fix_mod_u, Fix_mod_s,
    // A pair made one operation when built (see `Builder::fuse`): `(a xor b) * c`, wrapped
    // once, as the multiplication of the xor's wrapped value wraps it.
    Fix_xor_mul_u, Fix_xor_mul_s,
  };
  Code code = End;
  uint8_t a = 0, b = 0, c = 0;
  uint8_t sh = 0;
};

struct Rnum {
  // The kind of a word: the program's value is made from its last word by its kind.
  enum Kind : uint8_t { Int, Dbl, Bool, Ordering };
  uint8_t nreads = 0;
  uint8_t nlits = 0;
  uint8_t nclear = 0;
  Kind result = Int;
  uint32_t dbl_reads = 0;           // bit i: the slot read i-th holds a Double, else a small Int
  const Rnum_op* ops = nullptr;     // ended by `End`
  const uint16_t* reads = nullptr;  // the slots read, each once, into the first words
  const uint64_t* lits = nullptr;
  const uint16_t* clear = nullptr;  // the slots read for the last time, emptied after
};

// A loop's turns made at once over machine words (see `Rkernel`): the `if` that starts the
// function's code compares two parameters (or one and `k`), `ops` compute the turn's
// arithmetic (its Int operations and its trees, one program) on the parameters from word 0,
// its literals, then its values from `first_result`, and each changed parameter takes the
// word `src` of its new value (an operation's, never a parameter's). A parameter read is of
// the kind `need` (`none`: not read); one changed is given back as a value of the kind `kind`.
struct Rnum_turns {
  static constexpr uint8_t none = 0xff;
  uint8_t nparams = 0, nlits = 0, nchanged = 0, first_result = 0;
  uint8_t true_when = 0;
  bool loop_on_true = false, b_imm = false;
  uint8_t a = 0, b = 0;
  int64_t k = 0;
  uint32_t turn = 0;  // steps
  uint8_t need[16] = {};
  Rnum::Kind kind[16] = {};
  const Rnum_op* ops = nullptr;  // ended by `End`
  const uint64_t* lits = nullptr;
  const uint8_t* changed = nullptr;
  const uint8_t* src = nullptr;
};
struct Rkernel;
struct Rloop_branch;

namespace Regs_num {

// The most words a program holds (larger trees keep their instructions).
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
// as it is or forced, each operand of the kind its primitive takes, a comparison's value only
// the tree's, and at least one node a typed primitive; null otherwise.
const Rnum* build(const Code* c, const std::vector<uint16_t>& scope);

// Runs the program over the frame `R`; false, with nothing written, when a slot read does
// not hold a value of the kind the program takes (a cell not computed, a big number, another
// kind), or an operation overflows, fails or would allocate: the instructions then compute
// it. With `empty` false the slots it reads for the last time are kept (a loop's turn empties
// them with `empty_last_reads` once all of its arithmetic has computed).
[[gnu::noinline]] bool run(const Rnum& p, Value* R, Value& out, bool empty = true);
void empty_last_reads(const Rnum& p, Value* R);

// The turns of the kernel `k` under its `if` `br` over words, each of `turn` steps, when its
// operations are Int `+ - *` and trees, its arguments their values or parameters left as
// they are (no constructor); null otherwise.
const Rnum_turns* build_turns(const Rkernel& k, const Rloop_branch& br, uint32_t turn);
// The turns of `t` from the parameters in `R` while the `if` takes the loop's arm, the steps
// stay short of `mark` and each turn computes; the parameters then hold the last turn's
// arguments and `steps` is what the turns leave. False, with nothing written, when no turn
// was made (a parameter not of its kind, the first turn not one of those).
bool turns(const Rnum_turns& t, Value* R, int64_t& steps, int64_t mark);

}  // namespace Regs_num

}  // namespace zorv::Eval::machine_detail
