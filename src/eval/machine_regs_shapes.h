// Register code: what the compiler reads of a function's runtime code to choose an
// instruction (see machine_regs_shapes.cpp for each question's rule).
#pragma once

#include <cstdint>
#include <vector>

#include "eval/machine.h"

namespace zorv::Eval::machine_detail {

// A constructor whose last field, alone of its fields, is a call; whether a field of a
// constructor (or of one in its fields) is a call.
bool hole_call(const Code* c);
bool fields_call(const Code* c);
// A primitive computing its value from its evaluated arguments alone; a join of two texts;
// a joined part `show x` of an Int, and one through a dictionary's method.
bool pure_prim(const Code* c);
bool text_join(const Code* c);
bool shown_part(const Code* c);
bool shown_method(const Code* c);
// The names an arm's row binds, in the machine's order.
uint32_t row_names(const Rt_arm& arm);
// The outcomes of a comparison that make it True (see `Rin::true_when`).
uint8_t true_when(Op op);
// The rows of a Match_tag for a case, or null; whether they are those of a Match_two.
const Rtag_row* tag_rows(const Code* c, const Rmatch* m);
bool two_rows(const Rmatch* m);
// The places of a kernel's values in the host's row (see `Rkop::at_a`, `Rkcon::at`,
// `Rkernel::next`), the literals the operations read added to `lits`; `Rkernel::cells` set
// for the range's shape. False when the row is too long (see `max_kernel_row`).
bool kernel_row(Rkernel& k, std::vector<Rkop>& ops, std::vector<Rkcon>& cons, std::vector<Value>& lits,
                const Rkval* args, uint32_t arity);
// The host's form of the loop `lp`'s turns, its call `cl` (see `Rkernel`), or null.
const Rkernel* loop_kernel(const Rloop& lp, const Rin& cl, uint32_t arity, bool num_ops);
// The join at `r` of a loop's turn, its parts taken out of the last of `moves` (see
// `Rloop_join`), or null; the text fold of the fold's loop `lp` whose call is `cl` (see
// `Rtext_fold`), false when its join's parts are not the accumulator, the element and texts.
const Rloop_join* loop_join(const Rin& r, std::vector<Rloop_move>& moves);
bool text_fold(Rloop& lp, const Rin& cl, uint32_t first_cost, uint16_t zc, uint16_t lc, int bz, int bx, int bxs);

}  // namespace zorv::Eval::machine_detail
