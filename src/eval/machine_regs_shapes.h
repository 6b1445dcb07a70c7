// Register code: what the compiler reads of a function's runtime code to choose an
// instruction (see machine_regs_shapes.cpp for each question's rule).
#pragma once

#include <cstdint>

#include "eval/machine.h"

namespace zorv::Eval::machine_detail {

// A constructor whose last field, alone of its fields, is a call; whether a field of a
// constructor (or of one in its fields) is a call.
bool hole_call(const Code* c);
bool fields_call(const Code* c);
// A primitive computing its value from its evaluated arguments alone; a join of two texts;
// a joined part `show x` of an Int.
bool pure_prim(const Code* c);
bool text_join(const Code* c);
bool shown_part(const Code* c);
// The names an arm's row binds, in the machine's order.
uint32_t row_names(const Rt_arm& arm);
// The outcomes of a comparison that make it True (see `Rin::true_when`).
uint8_t true_when(Op op);
// The rows of a Match_tag for a case, or null; whether they are those of a Match_two.
const Rtag_row* tag_rows(const Code* c, const Rmatch* m);
bool two_rows(const Rmatch* m);

// A fold's turn (the Loop_call `loop` of the code `code`, whose Step and Match_two take
// `match_cost` steps) whose accumulator's argument is a chain of joins of the accumulator, the
// element and literals, its other argument the tail (see `Rfold_join`): its `Rfold` set.
bool join_fold(const Rin* code, uint32_t match_cost, Rloop& loop, uint16_t zc, uint16_t lc, uint16_t bz, uint16_t bx,
               uint16_t bxs, uint64_t cons_w1);

}  // namespace zorv::Eval::machine_detail
