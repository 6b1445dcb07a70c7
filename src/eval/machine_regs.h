// Register code: a top-level function's body compiled, on its first call, to a flat array of
// instructions over one frame of value slots (its parameters, the names its lets and cases
// bind, its temporaries), run by `Engine::run_regs`. Known calls of such functions with their
// full arity pass their arguments into the callee's frame and enter its code without a spine,
// a closure or a list of environment cells; a case on constructors is a test of the tag that
// puts the fields into their slots. Every instruction counts the steps the general path counts
// for the code it stands for; whatever the register code does not take is evaluated by the
// general path over an environment made from the slots, and comes back into a slot.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "eval/rt.h"

namespace zorv::Eval::machine_detail {

enum class Ri : uint8_t {
  Step,       // takes `cost` steps at the node's span
  // Superinstructions: a Step, Mov or Const that goes on into the next instruction, a Branch_k,
  // Branch_ss, Sub_k, Sub_k_call, Add_ss, Sub_ss, Match_two, Demand, Prim_add, Prim_add_ret or
  // Ret, without a dispatch between them (and an Add_ss or Sub_ss into a
  // Branch_ss, an Add_k or Sub_k into a Known_call, a Prim_add into a Ret). The next one stays
  // in its place for the jumps that lead to it.
  Step_branch_k,
  Step_branch_ss,
  Step_branch_ss_eq,
  Step_sub_k,
  Step_add_ss,
  Step_sub_ss,
  Step_match_two,
  Step_mod_ss_branch_k,
  // A Step that starts a constructor in tail position whose other fields are slots or
  // literals and whose last field is a call of the function itself with such arguments, made
  // in place (`x :: dropMultiples p rest`, see `Rhole_self`): the Step, the moves and the
  // call at once when nothing between them can stop or leave the run (the callee the call's
  // cache holds, steps and depth short of their checks, the fields' values computed);
  // otherwise the Step it stands on, the instructions after it in their place.
  Step_hole_self,
  Step_sub_k_call,
  Step_demand,
  Mov,        // dst = slot a
  Mov_demand,
  Const,      // dst = k
  Const_prim_add,
  Const_prim_add_ret,
  Const_ret,
  Outer,      // dst = the local k of the closure's environment (by index)
  Glob,       // dst = global slot n
  Leaf,       // dst = small-Int arithmetic on leaves (the node); else the general path (or `alt`)
  // A Leaf of Int `+` or `-` on slot a and the literal k (`n - 1`), or on slots a and b: the
  // sum of two small Ints at once; any other operands, or an overflow, are the Leaf's.
  Add_k,
  Sub_k,
  Add_ss,
  Sub_ss,
  // A Leaf of Int `mod` on slots a and b (`x mod p`), then (`_branch_k`) the Branch_k after
  // it on its value: two small Ints at once; anything else is the Leaf's.
  Mod_ss,
  Mod_ss_branch_k,
  Add_ss_branch_ss,
  Sub_ss_branch_ss,
  Add_ss_branch_ss_eq,
  Sub_ss_branch_ss_eq,
  // An Add_k or Sub_k that goes on into the Known_call after it (`nfib (n - 1)`).
  Add_k_call,
  Sub_k_call,
  Demand,     // slot a is evaluated (a cell not yet computed is demanded)
  Prim,       // dst = the node's primitive on the slots from a (evaluated)
  Prim_add,   // a Prim of Int `+` on slots a and a + 1: two small Ints summed at once
  Prim_add_ret,  // a Prim_add that goes on into the Ret after it
  // A Prim_add of no step whose sum is the other operand of the Const_prim_add_ret after it
  // (`rs_sum_ret`, `nfib (n - 1) + nfib (n - 2) + 1`): two small Ints summed, then that pair
  // from its step, without a dispatch between them (neither the sum's slot nor the literal's
  // written when the literal's addition stays within int64); anything else is the Prim's.
  Prim_add_sum_ret,
  Match,      // a case on slots: the first arm that matches puts its names in their slots
  // A Match whose rows are constructors of names and wildcards (`Rmatch::tags`): each row's
  // tags are compared with the scrutinees' words and its fields go to their slots; a value
  // not yet computed, or one no row takes, goes to the Match it stands for.
  Match_tag,
  // A Match_tag of two rows that test one and the same column, each for one constructor (a
  // list's `[]` and `x :: xs`, `foldl f z (x :: xs)`): one compare a row, then its names.
  Match_two,
  Con,        // dst = the node's constructor of the slots from a
  Callee,     // dst = the function the call (node) enters, when it has register code; else `alt`
  Call,       // the call of slot b's function on the slots from a (tail: in this frame)
  // A Callee and its Call in one, after the arguments at hand were computed from a: the head
  // is the global slot k (or as Callee's flags say: the local in slot b, the closure's local
  // k); when it has neither register code nor a general entry the call goes to `alt`.
  At_hand_call,
  // An At_hand_call not in tail position whose head is a global slot or the closure's local k
  // (`rf_outer`: a function of the same recursive group): when the head holds the callee the
  // last call found (`Call_cache`), the call is made without the general one's tests of its
  // flags; otherwise it is the At_hand_call it stands for. A callee that starts as a leaf's
  // test (`Reg_fn::leaf`) and whose argument takes the arm that gives a value back at once,
  // when no check of the steps, the depth or the recorded user calls falls within the call,
  // gives that value without a frame: the call's and the arm's steps taken at once, the
  // slots its return would empty emptied.
  Known_call,
  Ret,        // the function's value is slot a
  Tree,       // dst = the node evaluated by the general path
  Tree_tail,  // the function's value is the node's, evaluated by the general path
  Jmp,        // goes on at n
  // A Leaf of two operands (a comparison) followed by the Match of an `if` on its value: the
  // value picks the arm at once; otherwise (the arithmetic fails, a value neither row takes)
  // it is the Leaf it stands for, and the Match goes on.
  Branch,
  // A Branch on a comparison of slot a with the literal k (`n < 2`), or with slot b: two
  // small Ints pick the arm at once, from the instruction's `arms`; anything else is the
  // Branch's.
  Branch_k,
  Branch_ss,
  // A Branch_ss whose less and greater outcomes take the same arm (`==`, `/=`): the arm
  // picked by one compare, equal or not (and the `_eq` forms of the pairs into a Branch_ss).
  Branch_ss_eq,
  // `m x` whose function is computed (slot b) and its argument (slot a): a library wrapper's
  // primitive computed in place, or the general path applies the function.
  Computed_call,
  // dst = the texts in the `n` slots from a joined, for a chain of `++` nested on the right
  // (`a ++ (b ++ (c ++ d))`, its joins in `aux`, outermost first): one text made at once where
  // the joins would make one a level (see `Value::str_concat`). A part `show x` of an Int
  // holds x, its bit set in `alt`: a small Int's digits are written into the join's text,
  // with no text of their own (`Value::str_concat_shown`); another value gets its text from
  // the primitive first.
  Concat,
  // A tail call whose arguments compute without a frame (variables, literals, small-Int
  // arithmetic, an `if` picking one of those, constructors of those held in their value's
  // words) in the arm of the case or `if` that starts the code, placed after the code, the
  // arm's jumps leading to it (`aux`: the `Rloop`, whose later turns a fold or the host
  // makes at once): when the callee is the function itself, in the same environment (the one
  // the call found last, `Call_cache`), and the steps of the call's code reach no budget or
  // clock check, the arguments go into the frame's first slots and the code starts again,
  // with those steps taken at once. Anything else runs the call's code, from `n`.
  Loop_call,
  // A tree of Double, fixed-width and Int arithmetic on slots and literals whose code follows
  // (`aux`: its `Rnum`): when its operands are of the kinds the primitives take and the `alt`
  // steps of that code reach no budget or clock check, its value is computed at once into
  // `dst`, the steps taken, and the run goes on at `n`, past that code; otherwise the code
  // after it computes it.
  Num,
  // A Step_match_two that starts a walk down a list parameter (see `Rwalk`, its address in `k`
  // as an Int): the turns that pass the walk's tests made at once, then the Step_match_two.
  Step_walk,
  // The first instruction of a function computing a small Int by recursion over small Ints
  // (see `Rintrec`, its address in `k` as an Int): the whole call made at once over machine
  // words and its value given back by the `Ret` at `n`; otherwise the instruction it stands on
  // (`Rintrec::first`), in its place.
  Int_rec,
};

// Prim: its `shape` when it is a join of two texts (`acc ++ x`), made by the instruction
// itself when both are texts, without the primitives' dispatch.
inline constexpr uint8_t rp_join = 1;
// Const_prim_add_ret: its `shape` when the literal is a small Int and the addition takes no
// step of its own (`... + 1`): a small Int as the other operand (slot `a`) makes the sum the
// value the Ret after it gives back, at once, without the literal's slot or the sum's written.
inline constexpr uint8_t rs_sum_ret = 1;

// Computed_call: its `shape` when it is a shown part of a Concat (its bit in the Concat's
// `alt`): the wrapper of `prim.showInt` on a small Int leaves the Int in `dst`, its steps
// taken, for the join to write its digits.
inline constexpr uint8_t rc_shown = 1;

// Instruction flags.
inline constexpr uint8_t rf_tail = 1;     // Call, Callee: in tail position
inline constexpr uint8_t rf_quick = 2;    // Callee, Call: a call of one argument (`f x`): the head takes a step
inline constexpr uint8_t rf_at_hand = 4;  // Callee, Call: arguments at hand, counted with the call
inline constexpr uint8_t rf_alt = 8;      // Leaf: on failure go to `alt`, not the general path
inline constexpr uint8_t rf_local = 16;   // Callee: the head is the local in slot a (At_hand_call: b)
inline constexpr uint8_t rf_outer = 32;   // Callee: the head is the closure's local k
inline constexpr uint8_t rf_clear = 64;   // Mov: the last read of slot a, which it empties
// Call (tail): the call of the last field of the constructor in `k` (its Code*, as an Int),
// whose other fields are the slots from `dst`, made in place (`Engine::hole_call`).
inline constexpr uint8_t rf_hole = 128;

struct Rin {
  Ri op = Ri::Jmp;
  uint8_t flags = 0;
  uint8_t cost = 0;
  // Leaf: 0 any arithmetic on leaves; 1 slot a op slot b; 2 k op slot b; 3 slot a op k.
  // Const_prim_add_ret: `rs_sum_ret` when the sum's value goes straight to the return.
  uint8_t shape = 0;
  // Known_call: `b` is its own index in the code, which the frame records while the call runs.
  uint16_t dst = 0, a = 0, b = 0;
  // Leaf: an operand of the arithmetic at `alt`, whose failure this one's is (that
  // instruction's node then goes to the general path, whole).
  uint8_t up = 0;
  // Branch: the outcomes of its comparison that make it True, one bit each (1 less, 2 equal,
  // 4 greater); 0 for arithmetic that is not a comparison of Ints.
  uint8_t true_when = 0;
  uint32_t n = 0;
  uint32_t alt = 0;
  // A call not in tail position: the instruction after it demands its value (`Ri::Demand` of
  // its `dst`, `then_demand_next`), or a Step_demand takes a step and then demands it
  // (`then_step_demand`); a return of a computed value skips that Demand, and the Step before
  // it when its steps, taken at once, reach no budget or clock check.
  static constexpr uint8_t then_demand_next = 1, then_step_demand = 2;
  uint8_t then_demand = 0;
  // Known_call: the call's own steps (its arguments' and the application's, 3 for `f x`),
  // added to a leaf's arm without reading the flags.
  uint8_t call_steps = 0;
  // A call's last reads (see `aux`) as the call reads them: none (0), one slot (its index + 1),
  // or several (`several_last_reads`: the list in `aux`).
  static constexpr uint16_t several_last_reads = UINT16_MAX;
  uint16_t last_reads = 0;
  const Code* node = nullptr;  // the runtime code it stands for: its span, its general path
  // Leaf, Tree: the slots of the locals by index; Match: Rmatch; Call: the slots its
  // arguments read for the last time (their count first), emptied as the call is entered.
  const void* aux = nullptr;
  Value k;
  union {
    // At_hand_call: the callee it found last (see `Call_cache`), null before.
    mutable const struct Call_cache* cache = nullptr;
    // Branch_k, Branch_ss(_eq): the arm each outcome of the comparison takes (less, equal,
    // greater), from the Match after it (`Rmatch::on_true`, `on_false`) once the code is placed,
    // as distances from this instruction (0 when the Match's rows do not pick it by the Bool's
    // words, or when it lies too far: the Branch then picks it): one read of this instruction,
    // indexed by the outcome, and an add.
    int16_t arms[3];
  };
};

// One cache line an instruction: the fields above fill it, with no room to spare.
static_assert(sizeof(Rin) == 64);

// The callee an At_hand_call (or a Callee) found with register code: the value its head had then (a
// closure, or an evaluated cell holding it: neither changes once made, and the cache holds
// it, so no other value takes its words), the closure and its register code. The next call
// whose head holds the same words takes them at once, without checking the callee again
// (`regs_callee` decides from the closure and the call alone). Made once, never written
// after: a call reads it whole while another thread may set the instruction's pointer.
struct Call_cache {
  Value head;
  Value fv;
  const struct Reg_fn* cf;
};

// What a Step_hole_self does at once (its address in the instruction's `k`, as an Int: the
// Step's own nodes, for a Step of more than one, stay in `aux`): the constructor's fields
// before the last, each a slot's value (demanded when `demand`: a cell not yet computed goes
// the instructions' way) or a literal; the call's arguments written into the frame's first
// slots (those already there left out, each read before a write can reach it); the other
// slots their last reads empty; the steps of the moves and the call.
struct Rhole_src {
  uint16_t slot;
  uint16_t dst;
  bool literal;
  bool demand;
  Value k;
};
struct Rhole_self {
  uint32_t call;  // the At_hand_call, and its callee's cache
  const Call_cache* const* cache;
  // Its head: a global slot, a local's slot, or the closure's local by index.
  static constexpr uint8_t head_global = 0, head_local = 1, head_outer = 2;
  uint8_t head_kind;
  uint32_t head;
  uint32_t steps;
  const Code* con;
  uint64_t word;  // its value's word (`Value::con_word`)
  uint8_t nfields, nmoves, nliterals, nclear;
  const Rhole_src* fields;
  const Rhole_src* moves;     // from slots
  const Rhole_src* literals;  // after the moves
  const uint16_t* clear;
  // A list cell's shape: one field before the call's, at most one argument to move and two
  // slots to empty, no literal argument. The move (to, from) and the slots are then in
  // `cell_move` and `cell_clear`, a missing one made harmless: once the call goes back to
  // the function's start every slot but the parameters is written before it is read, so a
  // slot of the constructor's own (its first field's) stands for a missing one.
  bool cell;
  uint16_t cell_move[2], cell_clear[2];
  // The kept arm of a filter, when the function is one (see `Rfilter`): its next turns made at once.
  const struct Rfilter* filter = nullptr;
};

// A list cell's Step_hole_self that is the kept arm of a filter by `mod` (`dropMultiples p xs =
// case xs of [] -> ..; x :: rest -> if x `mod` p == 0 then .. else x :: dropMultiples p rest`:
// the function's code a Step and the Match_two of its list parameter, the cell's arm a Step, a
// Mod_ss_branch_k of its head and another parameter against a literal, and this arm). Once the
// instruction has made a turn, the next ones run at once while each element is a small Int the
// test keeps, the steps of its turn (`turn`: the three Steps, the `mod`'s and the cell's) reach
// no budget or clock check and the depth stays short of its limit: the cell built and linked as
// the instruction links it. The first element that is not one of those (the list's end, a cell
// not computed, the other arm, a division by zero) is left to the code, from its start, with the
// slots as the last turn left them.
// The fields of the list cell `l` holds when it is one (`cons_w1` the second word of a cell of
// its list), `l` made the value of the thunk it may be; null when that thunk is not computed yet
// or `l` is another value (the list's end). The turn loops over a list read their next cell so.
[[gnu::always_inline]] inline const Value* computed_cell(Value& l, uint64_t cons_w1) {
  if (l.is(VKind::Thunk)) {
    const Value* d = l.done_value();
    if (d == nullptr) return nullptr;
    l = *d;
  }
  if (l.raw1() != cons_w1) return nullptr;
  return reinterpret_cast<const Value*>(uintptr_t(l.raw0()));
}

struct Rfilter {
  uint16_t lc, p;       // the parameters: the list, the divisor
  uint16_t x, rest;     // the Match_two's slots of the head and the tail
  bool clear_lc;        // the Match_two empties the list's slot
  uint8_t true_when;    // the comparison's, as the Branch_k's
  bool keep_on_true;    // the outcome that keeps the element
  int64_t k;            // the literal the remainder is compared with
  uint32_t turn;
  uint64_t cons_w1;     // the second word of a cell of the list
};

// What a Loop_call computes, read from the call's code once: its arithmetic (as a Leaf: `shape`
// 0 through the general leaf code, else slots or the literal), then its moves (a slot, emptied
// at its last read, demanded for a constructor's field when `demand`; a literal; a global; a
// local of the closure's environment), the callee's slots, then its constructors of slots, in
// the code's order.
struct Rloop_move {
  enum Kind : uint8_t { Slot, Literal, Global, Outer };
  Kind kind;
  bool clear, demand;
  uint16_t dst, src;
  uint32_t n;
  Value k;
};
// An arithmetic, or (`true_when` not 0) an `if` on a comparison whose two arms each move a slot
// or a literal into `dst` (`case z <= x of True -> x; False -> z`): the arm the comparison of
// two small Ints picks (`arms[0]` when true), its slot emptied after the moves when it is the
// last read of it; or (`num` not null) a tree of typed arithmetic (`Ri::Num`, its steps the
// turn's), the slots it reads for the last time emptied once the turn computes.
struct Rnum;
struct Rloop_arith {
  uint8_t op;
  uint8_t shape;
  uint16_t dst, a, b;
  Value k;
  const Code* node;
  const uint16_t* map;
  uint8_t true_when = 0;
  Rloop_move arms[2] = {};
  const Rnum* num = nullptr;
};
struct Rloop_con {
  uint16_t dst, a, n;
  const Code* node;
};
// A Loop_call that is a fold's turn over a list held in a small-Int accumulator (`f z (x ::
// xs) = f (z + x * x) xs`, the function's code starting with the Step and the Match_two of its
// two parameters): once a turn has gone through it, the next turns run at once over the
// cells, the accumulator and the element as host integers, each turn's `turn` steps taken,
// until a turn is not one of those (the list's end, a cell not computed, an element or a
// result that is not a small Int, a budget or clock check among the steps). The parameters
// then take the accumulator and the list, and the code starts again. Each operation is `+`,
// `-` or `*` on two of the registers (0 the accumulator, 1 the element, 2 + i the value of
// the operation i) or literals, or an `if` on their comparison that picks one of two of those.
struct Rfold_op {
  uint8_t op;
  bool a_imm, b_imm;
  uint8_t a, b;
  int64_t ka, kb;
  // An `if` on the comparison (see `Rloop_arith`): its arms' values, the true one first.
  uint8_t true_when = 0;
  bool arm_imm[2] = {};
  uint8_t arm[2] = {};
  int64_t karm[2] = {};
};
struct Rfold {
  uint16_t zc, lc;     // the parameters: the accumulator, the list
  uint32_t turn;       // steps a turn
  uint64_t cons_w1;    // the second word of a cell of the list
  uint8_t nops;
  bool reads_x;        // an operation reads the element (it must then be a small Int)
  const Rfold_op* ops;
};

// A join in a Loop_call's argument (`acc ++ x`, `acc ++ ", " ++ show y`: the Prim of two texts
// or the Concat): its parts in order, each a slot's value (demanded: a cell not yet computed runs
// the call's code; the slot emptied after the join when the part reads it for the last time) or a
// literal text, those at the bits of `shown` small Ints whose digits the join writes (another
// value, a big Int, runs the call's code). `after`: the steps of the call's code after the join,
// which a heap stop in the join has not taken yet.
struct Rjoin_part {
  // In a text fold (`Rtext_fold`): what the part is at each turn.
  static constexpr uint8_t acc = 0, elem = 1, lit = 2;
  bool literal, clear;
  uint8_t role;
  uint16_t slot;
  Value k;
};
struct Rloop_join {
  uint16_t dst;
  uint8_t n;
  uint32_t shown;
  uint32_t after;
  const Code* node;  // the Prim's or the Concat's, the frame's while it joins
  const Code* at;    // the node a heap stop names, as the instruction names it
  const Rjoin_part* parts;
};
// A fold's Loop_call whose accumulator's argument is a join (see `Rloop_join`) of the
// accumulator, the element and literal texts (`String.concat`'s `acc ++ x`, the list printer's
// `acc ++ ", " ++ show y`): once a turn has gone through it, the next ones run at once over the
// cells, each turn's `turn` steps taken, the join as the instruction makes it, while the element
// is of its parts' kind (a text, or a small Int shown) and computed; the list's end, or any
// other turn, is left to the code, from the parameters.
struct Rtext_fold {
  uint16_t zc, lc;     // the parameters: the accumulator, the list
  uint32_t turn;
  uint64_t cons_w1;    // the second word of a cell of the list
  bool x_text = false, x_shown = false;  // a part is the element as a text, shown
  // The accumulator first and once, the element once, the other parts literal texts
  // (`acc ++ ", " ++ show y`): the room after the accumulator then takes `pre`, the element's
  // bytes and `post` (the literal texts before and after it, joined), each turn's width known
  // before it is written.
  bool one_elem = false;
  Value pre, post;
  const Rloop_join* join;
};

// A Loop_call in an arm of the `if` that starts the function's code (`if x == a then .. else
// go a step (x - step) (x :: acc)`): once a turn has gone through it, the next turns are made
// at once (`Rkernel`) while the `if`'s comparison of two small Ints takes that arm, each with
// the `cost` steps of the `if` more.
struct Rloop_branch {
  uint8_t true_when;  // as the Branch's
  bool loop_on_true;  // the arm the comparison's truth takes
  bool b_imm;
  uint16_t a, b;
  uint32_t cost;
  Value k;
  bool takes(const Value* R) const {
    const Value x = R[a], y = b_imm ? k : R[b];
    if (!x.is_small_int() || !y.is_small_int()) return false;
    const int64_t p = x.small(), q = y.small();
    return bool((true_when >> (1 + (p > q) - (p < q))) & 1) == loop_on_true;
  }
};

// A Rloop_branch's turns when each argument is computed from the parameters alone (`go a step
// (x - step) (x :: acc)`): the parameters held by the host, the arithmetic on host integers,
// the constructors made from those, the frame's first slots written once the turns end. A
// value is a parameter, an operation's result, a constructor made in the turn or a literal.
// An operation may be a tree of typed arithmetic on parameters (`Ri::Num`, its value a `Num`:
// `fnv (i + 1) n (bitXor h (toWord32 (mod i 256)) * 16777619)`).
struct Rkval {
  enum Kind : uint8_t { Param, Arith, Con, Literal, Num };
  Kind kind;
  uint8_t i;
};
//
// The host makes the turns over one row of values (`Engine::kernel_turns`): the parameters,
// each operation's value, each constructor made in the turn, then the literals (the moves',
// then the operations' own); `at_a`, `at_b`, `at` and `next` are places in that row, so that
// a turn reads each value with one load whatever it is.
inline constexpr uint32_t max_kernel_row = 64;
struct Rkop {
  uint8_t op;      // `+`, `-` or `*`
  bool a_imm, b_imm;
  Rkval a, b;      // a parameter or an earlier operation (unless a literal)
  int64_t ka, kb;
  const Rnum* num = nullptr;  // its slots' values (`num_reads`): parameters, earlier values
  const Rkval* num_reads = nullptr;
  uint8_t at_a = 0, at_b = 0;  // the operands' places in the row (a literal's too)
};
struct Rkcon {
  uint8_t n;
  const Code* node;
  Rkval fields[8];
  uint64_t word = 0;  // its values' second word (`Value::con_word`)
  uint8_t at[8] = {};
};
struct Rkernel {
  uint8_t nparams, nops, ncons;
  uint32_t demanded;  // the parameters a field demands, one per bit: not cells left to compute
  const Rkop* ops;
  const Rkcon* cons;
  const Rkval* args;  // one a parameter
  const Value* literals;
  uint8_t nliterals = 0;    // the row's literals, from `literals`
  uint8_t nchanged;         // the parameters whose argument is not the parameter itself
  const uint8_t* changed;
  const uint8_t* next;      // the place of each changed parameter's argument
  // A loop that puts one value in front of a list (`go a step (x - step) (x :: acc)`, the
  // library's range): one operation of two small Ints and one cell of two fields, the
  // parameter `counter` taking the operation's value and `list` the cell; its turns then
  // run over those alone (`Engine::cell_turns`).
  bool cells = false;
  uint8_t counter = 0, list = 0;
  const struct Rnum_turns* words;  // the turns over machine words, when they can be
  bool words_only;                 // a tree reads a value of the turn: only those turns
};

struct Rloop {
  uint32_t head;       // the instruction that reads the callee and keeps it (a Callee or the call)
  uint32_t call;       // the Call or At_hand_call
  uint32_t steps;      // of the code from the Loop_call to the call, the call's included
  uint16_t fn = UINT16_MAX;  // a Callee's slots, written as it writes them
  uint8_t narith = 0, nmove = 0, ncon = 0;
  const Rloop_arith* arith = nullptr;
  const Rloop_move* moves = nullptr;
  const Rloop_con* cons = nullptr;
  const Rfold* fold = nullptr;
  const Rloop_branch* branch = nullptr;
  const Rkernel* kernel = nullptr;  // with `branch`
  const Rloop_join* join = nullptr;  // its one join, computed after the arithmetic
  const Rtext_fold* text = nullptr;
};

// A walk down a list parameter whose turn is a chain of `if`s on comparisons of small Ints
// ending in the function's tail call of itself (`q /= c && q /= c + d && safe q (d + 1) rest`,
// `all`, `elem`): the code starts with the Step and the Match_two of the list, whose cell's arm
// goes, through arithmetic on two small Ints and the comparisons, to an At_hand_call in tail
// position of all the parameters, the list's the cell's tail, each other one an Int the turn
// computes or the parameter itself. `ops` are the instructions on Ints of the path a turn takes
// when each comparison keeps walking, in their order, over the slots as machine words; any
// other outcome leaves that turn to the code. A turn is made at once when the list is a
// computed cell, every operand a small Int, no result past int64, each comparison's outcome
// one of `cont`, and its steps reach no budget or clock check.
struct Rwalk_op {
  // A test as the walk reads it (`Test_k`, `Test_ss`), then as it makes it: the comparison
  // whose truth walks on, of slot a with the literal or with slot b, or (`_add`, `_sub`) with
  // the sum or difference of slots b and dst that only the comparison reads (`q /= c + d`).
  enum Kind : uint8_t {
    Add_k, Sub_k, Add_ss, Sub_ss, Mov, Const, End, Test_k, Test_ss,
    Lt_k, Eq_k, Le_k, Gt_k, Ne_k, Ge_k, Lt_ss, Eq_ss, Le_ss, Gt_ss, Ne_ss, Ge_ss,
    Lt_add, Eq_add, Le_add, Gt_add, Ne_add, Ge_add, Lt_sub, Eq_sub, Le_sub, Gt_sub, Ne_sub, Ge_sub,
  };
  Kind kind;
  uint8_t cont;  // Test: the outcomes that walk on, one bit each (1 less, 2 equal, 4 greater)
  uint16_t dst, a, b;
  Value k;
};
struct Rwalk {
  static constexpr uint32_t max_slots = 32;
  uint32_t call;       // the At_hand_call, whose cache holds the callee
  uint32_t turn;       // steps a turn, the Step_match_two's included
  uint16_t lc;         // the list's parameter
  uint16_t args;       // the call's first argument's slot
  uint16_t head;       // the cell's head's slot, when an operation reads it
  bool reads_head;
  uint8_t arity;
  uint8_t nops;
  uint32_t int_params;  // the parameters the turns compute on, one per bit
  uint32_t moved;       // those whose argument is not the parameter itself
  uint64_t cons_w1;     // the second word of a cell of the list
  const Rwalk_op* ops;
};

// One arm of a Match: the runtime arm, where its body starts, the first slot of its names.
struct Rarm {
  const Rt_arm* arm;
  uint32_t target;
  uint16_t bind;
};
// A row of a Match_tag: the constructors its columns must be, by their values' words (`w0`
// compared too for a constructor without fields), then the names it binds, in the order the
// machine binds them: a column's value itself (`field` < 0) or one of its fields.
struct Rtag_check {
  uint16_t col;
  bool nullary;
  uint64_t w0, w1;
};
struct Rtag_bind {
  // `field` when the column's value itself is bound: as it is (a name), or evaluated (the
  // name of an as-pattern, `xl@(x :: xs)`, bound before the constructor's fields).
  static constexpr int16_t itself = -1, evaluated = -2;
  uint16_t col;
  int16_t field;
};
struct Rtag_row {
  uint32_t target;
  uint16_t bind;
  uint8_t nchecks, nbinds;
  const Rtag_check* checks;
  const Rtag_bind* binds;
  // The binds are the fields from this one on of the row's one tested column, in order (`x ::
  // xs`: 0, `_ :: rest`: 1), copied as a run; `no_run` otherwise.
  static constexpr uint8_t no_run = UINT8_MAX;
  uint8_t run_from = no_run;
};

struct Rmatch {
  uint32_t ncols;
  const uint16_t* cols;
  uint32_t narms;
  const Rarm* arms;
  // The columns read for the last time by the case (their slots are emptied once it matched).
  uint32_t clear = 0;
  // An `if` (`Code::if_rows`): the first row's constructor, the second's (or a wildcard).
  bool if_rows = false;
  bool second_wild = false;
  Value first, second;
  // An `if`: the arms True and False take (UINT32_MAX when neither row takes it by its words).
  uint32_t on_true = UINT32_MAX, on_false = UINT32_MAX;
  // Match_tag: one row an arm (null when a row does not fit, see `Ri::Match_tag`).
  const Rtag_row* tags = nullptr;
  // The arm of an `if` for the scrutinee `v`, from its words (as `Engine::if_arm` picks it);
  // UINT32_MAX when neither row takes it by its words.
  uint32_t if_target(Value v) const {
    if (v.raw0() == first.raw0() && v.raw1() == first.raw1()) return arms[0].target;
    if (v.is(VKind::Con) && (second_wild || (v.raw0() == second.raw0() && v.raw1() == second.raw1())))
      return arms[1].target;
    return UINT32_MAX;
  }
};

// A function whose code starts with an `if` on a comparison of a parameter with a small-Int
// literal, an arm of which gives a literal or a parameter back at once (`nfib n = if n < 2
// then 1 else ...`, `fib n = if n < 2 then n else ...`): a known call whose argument takes
// such an arm is made without the callee's frame (see `Ri::Known_call`). A call whose argument
// takes another arm enters the callee's frame at that arm, the test's step taken with the call's.
struct Rleaf {
  uint16_t slot = 0;  // the parameter compared
  int64_t k = 0;      // the literal it is compared with
  // The arm each outcome of the comparison takes (the parameter less, equal, greater), as one
  // word that the call reads once: the steps from the code's start to the return, the test's
  // included (`steps_mask`); whether the arm gives its value back at once (`returns_bit`), and
  // that value a literal (`literal_bit`, the literal in `ks`) or a small Int literal that fits
  // in 32 bits (`int_bit`, the Int itself above bit 32); above bit 32 otherwise, the parameter
  // it gives back, or, for an arm that does not give it back at once, the instruction it
  // starts at (0: none, the test made by the callee's code), past the arm's first Step when
  // that Step only steps (its steps then counted in the word's).
  static constexpr uint64_t steps_mask = 0xffff, returns_bit = 1u << 16, literal_bit = 1u << 17,
                            int_bit = 1u << 18;
  uint64_t arms[3] = {};
  Value ks[3];
  static uint32_t steps(uint64_t arm) { return uint32_t(arm & steps_mask); }
  static uint32_t at(uint64_t arm) { return uint32_t(arm >> 32); }
};

struct Reg_fn {
  uint32_t arity = 0;
  uint32_t nslots = 0;
  uint32_t ncode = 0;
  const Rin* code = nullptr;
  const Code* lam = nullptr;  // the innermost Lambda of the chain
  const Fn_info* fn = nullptr;  // `lam->fn`, for the frame of a call
  const Rleaf* leaf = nullptr;  // its start as a leaf's test, or null
};

// A copy of `n` items from `p` in the collector's heap, where the instructions' records point:
// one item more, so that an empty table is an allocation of its own too.
template <typename T>
T* gc_copy(const T* p, size_t n) {
  auto* out = static_cast<T*>(Gc_heap::alloc((n + 1) * sizeof(T)));
  std::copy(p, p + n, out);
  return out;
}
template <typename T>
T* gc_copy(const std::vector<T>& v) {
  return gc_copy(v.data(), v.size());
}

namespace Regs_walk {
// Turns the first instruction of the code `ins` (`n` of them, of a function of `arity`
// parameters) into a Step_walk when its code is such a walk (see `Rwalk`).
void mark(Rin* ins, uint32_t n, uint32_t arity);
bool on();
}  // namespace Regs_walk

// A function whose parameters (1 to 4) and every value its code computes are small Ints:
// `if`s on comparisons of them, `+ - * div mod`, literals, moves and calls of the function
// itself with its full arity, tail or not, their arguments at hand or computed by such a call
// (`nfib`, `fib`, `ack`, `gcd`, `power`). The reachable
// instructions read once into a small program over rows of int64 words, one row a call's
// frame laid out as its slots, a call's row starting at its arguments in the caller's; the
// steps each instruction takes before its operation (`cost`). `Engine::int_rec` runs it.
struct Rir_op {
  // In the order of `int_rec`'s labels.
  // The operations on the row come first (up to Const): they take no steps of their own,
  // the next op that can leave the run takes them. The forms after Ret are two ops as one:
  // an Add_k or Sub_k into a call's argument (`nfib (n - 1)`), a literal, a sum or a difference
  // given back (`... + 1`).
  enum Kind : uint8_t { Add_k, Sub_k, Mul_k, Div_k, Mod_k, Add_ss, Sub_ss, Mul_ss, Div_ss, Mod_ss, Mov, Const,
                        Br_k, Br_ss, Jmp, Call, Tail, Ret, Call_add_k, Call_sub_k, Ret_k, Ret_add_k, Ret_sub_k,
                        Ret_add_ss, Done };
  Kind kind;
  // Call: the arguments' first slot (a), the value's (dst); Tail: the arguments' (a); Call_add_k,
  // Call_sub_k: the argument's slot `b`, computed from `c` and `k`.
  uint16_t dst, a, b, c;
  uint32_t cost;       // steps taken before the operation
  int64_t k;
  // Br_k, Br_ss: the op each outcome goes to (less, equal, greater), by its index in `to`,
  // its address in `go`; Jmp: the first. Any other goes on at the op after it (a call: once it
  // returns).
  uint32_t to[3];
  const Rir_op* go[3];
};
struct Rintrec {
  Ri first;            // the instruction the Int_rec stands on
  uint32_t ret;        // a Ret of the code, which gives the value back
  uint32_t arity, nslots;
  uint32_t ncalls;
  uint32_t most_a;        // the calls' farthest row from the caller's
  const uint32_t* calls;  // the code's calls (At_hand_call, Known_call, Callee), whose caches must hold the function
  // The ops from the code's start, then a call's that stands for the outermost one's return
  // (its row the same) and the Done after it.
  const Rir_op* ops;
  const Rir_op* outer;
};

namespace Regs_intrec {
// Turns the first instruction of the code `ins` (`n` of them, of a function of `arity`
// parameters, `nslots` slots) into an Int_rec when the code is such a recursion (see `Rintrec`).
bool mark(Rin* ins, uint32_t n, uint32_t arity, uint32_t nslots);
bool on();
}  // namespace Regs_intrec

namespace Regs {
// What a Lambda's `regs` holds once its body was found outside what register code takes.
inline const void* const not_compiled = reinterpret_cast<const void*>(uintptr_t(1));
// Compiles the register code of `lam` (see `of`) and records it, or `not_compiled`, in `lam`.
const void* compile(const Code* lam, uint32_t arity);
// The register code of the innermost Lambda `lam` of a chain of `arity` lambdas, compiled on
// the first request; null when its body lies outside what register code takes.
inline const Reg_fn* of(const Code* lam, uint32_t arity) {
  const void* r = __atomic_load_n(&lam->regs, __ATOMIC_ACQUIRE);
  if (__builtin_expect(r == nullptr, 0)) r = compile(lam, arity);
  if (r == not_compiled) return nullptr;
  const auto* f = static_cast<const Reg_fn*>(r);
  return f->arity == arity ? f : nullptr;
}
}  // namespace Regs

}  // namespace zorv::Eval::machine_detail
