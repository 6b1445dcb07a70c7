// Loops as register code: a `while` loop whose condition and body are blocks runs its turns
// as operations on one frame of slots, without a frame, a cell or an allocation a turn.
//
// The program of a loop is compiled on the first turn from the two blocks: every name a
// statement binds is a slot, every variable of the loop's environment that the blocks read
// is a slot loaded when the loop starts (those cells are never written while it runs), the
// statements are the ones the general path computes in place (variables and literals,
// small-Int arithmetic, reading and writing a reference, reading and writing an array's
// element, an `if` whose arms are blocks of such statements, a `while` statement of the body
// whose blocks are such statements, with its own back-edge), each taking the steps the
// general path takes for it. Whatever else a turn meets (a value that is a cell or a
// computation, arithmetic that overflows, an index out of range, a statement of another
// kind: a call, a `var` made in the loop) is handed to the general path
// before its step is taken: the frames the general path would have at that statement are
// made from the slots (`loop_to_general`), and it goes on from there; the loop's next turn
// comes back here. A turn is entered only when all the steps it may take come before the
// next point where the budget or the clock is checked, and when the depth check of its
// blocks passes, so every stop, its place and its message are the general path's.
#include "eval/machine.h"
#include "eval/machine_regs_fills.h"
#include "eval/machine_regs_loop.h"
#include "eval/machine_regs_ops.h"

#include <cstring>
#include <memory>
#include <vector>

namespace zorv::Eval::machine_detail {

using namespace loop_ops;

namespace {

// An operand: a slot, a constant, or small-Int arithmetic on two operands.
struct Lx {
  enum Kind : uint8_t { Slot, Const, Arith };
  Kind k = Const;
  uint8_t op = 0;       // Arith: the node's `small_int_op`
  bool leaves = false;  // Arith: both operands are slots or constants
  uint16_t slot = 0;
  Value c;
  const Lx* x = nullptr;
  const Lx* y = nullptr;
};

enum class Lk : uint8_t {
  Value,      // a variable, a literal or small-Int arithmetic (`a`)
  Read_ref,   // the reference in slot `a`
  Write_ref,  // the reference in slot `a` takes `b`
  Get_arr,    // the element `b` of the array `a`
  Set_arr,    // the element `b` of the array `a` takes `c`
  If,         // `if a then .. else ..`: an arm is a block or a constructor without fields
  Block,      // a block run as a statement (`arm[0]`)
  Loop,       // a `while` statement: its condition's (`arm[0]`) and body's (`arm[1]`) blocks
  General,    // left to the general path
};

struct Lblock;
struct Lstmt {
  Lk k = Lk::General;
  bool bind = false;  // its value goes into slot `dst`
  uint8_t steps = 1;  // the steps it takes (If: the case's and its arm's opening)
  uint16_t dst = 0;
  const Lx* a = nullptr;
  const Lx* b = nullptr;
  const Lx* c = nullptr;
  // If: the arms, each a block or (null) the constructor `value`; the words that pick them.
  const Lblock* arm[2] = {nullptr, nullptr};
  Value value[2];
  Value first, second;
  bool second_wild = false;
  const Code* loop = nullptr;  // Loop: the `loopWhile` node
  int64_t turn = 0;            // Loop: the most steps a turn of it takes
};

// A block's statements, up to the first one left to the general path (which ends every run
// of it here); `has_value`: its last statement is its value.
struct Lblock {
  const Code* d = nullptr;
  uint32_t n = 0;
  const Lstmt* stmts = nullptr;
  bool has_value = false;
};

// A variable of the loop's environment: the local `index` of the condition's (0) or the
// body's (1) closure, loaded into `slot`.
struct Louter {
  uint8_t which;
  uint32_t index;
  uint16_t slot;
};

struct Loop_prog {
  const Code* body_lam = nullptr;  // the body this program was compiled with
  Lblock cond, body;
  uint32_t nslots = 0;
  uint32_t nouter = 0;
  const Louter* outer = nullptr;
  int64_t turn_steps = 0;  // the most steps a turn takes
  const Li* code = nullptr;
  uint16_t cond_slot = 0;  // the condition's value once it is computed (Cond_test)
  uint32_t npreload = 0;
  const uint16_t* preload_slot = nullptr;
  const Value* preload = nullptr;
};

}  // namespace

// Where a turn left for the general path: the statement, and the statements of the
// enclosing blocks whose arm it is in, innermost first.
struct Loop_exit {
  struct At {
    const void* b;  // the block (an `Lblock`)
    uint32_t i;
  };
  static constexpr uint32_t most = 16;
  At at[most];
  uint32_t n = 0;
  Value unit;
  // In an inner loop's blocks (`at` then within them): the exit of that loop's statement in
  // the blocks around it, whose `loop` is set (its `loopWhile` node, the slot of its
  // condition's value, and whether it is its block's last statement).
  const Loop_exit* in = nullptr;
  const Code* loop = nullptr;
  uint16_t cond_slot = 0;
  bool last = false;
};

namespace {

constexpr uint32_t max_loop_slots = 96;
// The slots of a turn: the compiler's, then the constants' and the temporaries'.
constexpr uint32_t max_turn_slots = 192;
static_assert(max_turn_slots * sizeof(Value) < no_slot, "a slot's byte offset fits an instruction's field");
const void* const no_loop = reinterpret_cast<const void*>(uintptr_t(1));

// Lays a compiled loop's blocks out as instructions (`Li`). What a statement's value is, as
// far as the layout knows: a constant, or the value of a slot (of the loop's environment,
// then possibly a cell or a computation, or written in the turn, then plain).
class Loop_layout {
  static bool is_comparison(Op op) {
    return op == Op::eq || op == Op::ne || op == Op::lt || op == Op::gt || op == Op::le || op == Op::ge;
  }
  // The outcomes a comparison holds True for, as `compare` reads them.
  static uint8_t outcomes_of(Op op) {
    switch (op) {
      case Op::eq: return 2;
      case Op::ne: return 5;
      case Op::lt: return 1;
      case Op::gt: return 4;
      case Op::le: return 3;
      default: return 6;  // >=
    }
  }

 public:
  bool lay(Loop_prog& p) {
    nslots_ = p.nslots;
    known_.assign(max_turn_slots, Value());
    is_known_.assign(max_turn_slots, false);
    outer_.assign(max_turn_slots, false);
    for (uint32_t k = 0; k < p.nouter; ++k) outer_[p.outer[k].slot] = true;
    pending_ = 1;  // the condition's block
    const Res c = block(p.cond, true);
    p.cond_slot = slot_of(c);
    const size_t test = test_cond(c, p.cond_slot, 0, false);
    for (Li& i : code_) i.in_cond = true;
    pending_ = 1;  // the body's block
    block(p.body, false);
    emit(Fo::Turn_end);
    code_[test].to = uint32_t(code_.size());
    emit(Fo::End);
    fuse_updates(code_, ref_pairs_on(), stride_fills_on(), skip_scans_on());
    copy_tails();
    for (Li& i : code_)
      if (i.k == Fo::Br_cmp || i.k == Fo::Cond_cmp || i.k == Fo::Ref_cmp || i.k == Fo::Mod_br || i.k == Fo::Ref_mod_br ||
          i.k == Fo::Ref_cmp_rr)
        i.outcomes = outcomes_of(Op(i.op - 1));
    for (Li& i : code_) i.shift = divisor_shift(i);
    for (size_t j = 0; j < code_.size(); ++j)
      code_[j].next = uint16_t(code_[j].post + (j + 1 < code_.size() ? code_[j + 1].pre : 0));
    for (Li& i : code_) slots_as_offsets(i);
    auto* code = static_cast<Li*>(Gc_heap::alloc(code_.size() * sizeof(Li)));
    std::copy(code_.begin(), code_.end(), code);
    p.code = code;
    if (!ok_ || nslots_ > max_turn_slots) return false;
    p.nslots = nslots_;
    p.npreload = uint32_t(pre_slot_.size());
    auto* ps = static_cast<uint16_t*>(Gc_heap::alloc((pre_slot_.size() + 1) * sizeof(uint16_t)));
    auto* pv = static_cast<Value*>(Gc_heap::alloc((pre_slot_.size() + 1) * sizeof(Value)));
    std::copy(pre_slot_.begin(), pre_slot_.end(), ps);
    std::copy(pre_val_.begin(), pre_val_.end(), pv);
    p.preload_slot = ps;
    p.preload = pv;
    return true;
  }

 private:
  // ZORV_EVAL_NO_REF_PAIRS=1 leaves a reference read and the statement that takes its value
  // as two instructions (to compare the two: same values, steps and stops).
  static bool ref_pairs_on() {
    static const bool on = std::getenv("ZORV_EVAL_NO_REF_PAIRS") == nullptr;
    return on;
  }

  // ZORV_EVAL_NO_STRIDE_FILLS=1 runs the turns of a loop that writes one value into an
  // array at a stepped index one by one (to compare the two: same values, steps and stops).
  static bool stride_fills_on() {
    static const bool on = std::getenv("ZORV_EVAL_NO_STRIDE_FILLS") == nullptr;
    return on;
  }

  // ZORV_EVAL_NO_SKIP_SCANS=1 runs the turns of a loop that steps an index over an array's
  // elements taking an `if`'s arm that only steps it one by one (to compare the two).
  static bool skip_scans_on() {
    static const bool on = std::getenv("ZORV_EVAL_NO_SKIP_SCANS") == nullptr;
    return on;
  }

  struct Res {
    bool konst;
    Value c;
    uint16_t slot;
  };
  std::vector<Li> code_;
  std::vector<Loop_exit::At> path_;  // the enclosing statements, outermost first
  std::vector<Value> known_;
  std::vector<bool> is_known_, outer_;
  std::vector<uint16_t> pre_slot_;
  std::vector<Value> pre_val_;
  const Loop_exit* exit_ = nullptr;  // the statement being laid out
  const Loop_exit* enclosing_ = nullptr;  // the inner loop's statement whose blocks these are
  uint32_t nslots_ = 0;
  uint32_t pending_ = 0;  // steps of statements laid out without an instruction
  bool ok_ = true;

  static Res konst(Value v) { return Res{true, v, 0}; }
  static Res in(uint16_t s) { return Res{false, Value(), s}; }

  uint16_t new_slot() {
    if (nslots_ >= max_turn_slots) ok_ = false;
    return uint16_t(nslots_ < max_turn_slots ? nslots_++ : 0);
  }
  void preload(uint16_t slot, Value v) {
    known_[slot] = v;
    is_known_[slot] = true;
    pre_slot_.push_back(slot);
    pre_val_.push_back(v);
  }
  uint16_t slot_of(const Res& r) {
    if (!r.konst) return r.slot;
    for (size_t k = 0; k < pre_slot_.size(); ++k)
      if (pre_val_[k].raw0() == r.c.raw0() && pre_val_[k].raw1() == r.c.raw1()) return pre_slot_[k];
    const uint16_t s = new_slot();
    preload(s, r.c);
    return s;
  }

  // The test of a condition whose value `c` is in `slot`, its instructions laid out from
  // `from` on: a comparison computed last is tested as it is computed, without making the
  // Bool (run as Br_cmp: True goes on to the body). The test's place.
  size_t test_cond(const Res& c, uint16_t slot, size_t from, bool inner) {
    Li* last = code_.size() > from ? &code_.back() : nullptr;
    const Op op = last != nullptr ? Op(last->op - 1) : Op::add;
    if (!c.konst && pending_ == 0 && last != nullptr && last->k == Fo::Arith && last->dst == slot &&
        is_comparison(op)) {
      last->k = Fo::Cond_cmp;
      last->first_true = true;
      return code_.size() - 1;
    }
    Li& t = emit(Fo::Cond_test);
    t.a = slot;
    t.inner = inner;
    return code_.size() - 1;
  }

  Li& emit(Fo k) {
    Li& i = code_.emplace_back();
    i.k = k;
    i.exit = exit_;
    i.pre = uint16_t(pending_);
    pending_ = 0;
    return i;
  }

  // The divisor of a div or mod when it is a constant power of two: its exponent.
  uint8_t divisor_shift(const Li& i) const {
    const bool by_b = i.k == Fo::Div || i.k == Fo::Mod || i.k == Fo::Mod_br || i.k == Fo::Ref_mod_br ||
                      ((i.k == Fo::Ref_div || i.k == Fo::Ref_mod) && i.left);
    if (!by_b || !is_known_[i.b] || !known_[i.b].is_small_int()) return no_shift;
    const int64_t d = known_[i.b].small();
    return d > 0 && (d & (d - 1)) == 0 ? uint8_t(__builtin_ctzll(uint64_t(d))) : no_shift;
  }

  // An arm's jump past the other arm, to a short rest of the turn (at most `most_copied`
  // instructions up to its Turn_end, or an inner loop's Inner_end, and no inner loop's start),
  // is that rest copied in its place: the turn goes on without the jump. A jump that also
  // moves the arm's value stays.
  static constexpr size_t most_copied = 8;
  void copy_tails() {
    const size_t n = code_.size();
    std::vector<size_t> rest(n, 0);  // the copied instructions of a jump at j
    for (size_t j = 0; j < n; ++j) {
      const Li& i = code_[j];
      if (i.k != Fo::Jump || i.dst != no_slot) continue;
      size_t e = i.to;
      const auto turn_end = [&](size_t k) { return code_[k].k == Fo::Turn_end || code_[k].k == Fo::Inner_end; };
      while (e < n && e - i.to < most_copied && !turn_end(e) && code_[e].k != Fo::Loop_start) ++e;
      if (e < n && turn_end(e) && e - i.to < most_copied) rest[j] = e + 1 - i.to;
    }
    std::vector<uint32_t> at(n + 1, 0);  // an instruction's place once the copies are in
    for (size_t j = 0, k = 0; j <= n; ++j) {
      at[j] = uint32_t(k);
      k += j < n && rest[j] != 0 ? rest[j] : 1;
    }
    std::vector<Li> out;
    for (size_t j = 0; j < n; ++j) {
      if (rest[j] == 0) {
        out.push_back(code_[j]);
        continue;
      }
      const uint32_t from = code_[j].to;
      for (size_t k = 0; k < rest[j]; ++k) out.push_back(code_[from + k]);
      out[at[j]].pre = uint16_t(out[at[j]].pre + code_[j].pre);  // the jump's steps before it
    }
    for (Li& i : out)
      if (jumps(i.k)) i.to = at[i.to];
    code_ = std::move(out);
  }

  // Where the statement `i` of `b` leaves for the general path.
  void at(const Lblock& b, uint32_t i) {
    auto* x = gc_new<Loop_exit>();
    x->unit = Value::unit();
    x->at[x->n++] = Loop_exit::At{&b, i};
    for (size_t k = path_.size(); k-- > 0;) x->at[x->n++] = path_[k];
    x->in = enclosing_;
    exit_ = x;
  }

  Res operand(const Lx* x, uint16_t want) {
    if (x->k == Lx::Const) return konst(x->c);
    if (x->k == Lx::Slot) return is_known_[x->slot] ? konst(known_[x->slot]) : in(x->slot);
    const uint16_t a = slot_of(operand(x->x, no_slot));
    const uint16_t b = slot_of(operand(x->y, no_slot));
    const Op op = Op(x->op - 1);
    Li& i = emit(op == Op::add   ? Fo::Add
                 : op == Op::sub ? Fo::Sub
                 : op == Op::mul ? Fo::Mul
                 : op == Op::div ? Fo::Div
                 : op == Op::mod ? Fo::Mod
                                 : Fo::Arith);
    i.op = x->op;
    i.a = a;
    i.b = b;
    i.dst = want != no_slot ? want : new_slot();
    return in(i.dst);
  }

  // A value passed on or bound: a slot of the loop's environment is checked to be plain.
  Res plain_operand(const Lx* x, uint16_t want) {
    const Res r = operand(x, want);
    if (!r.konst && outer_[r.slot]) emit(Fo::Check).a = r.slot;
    return r;
  }

  // The statements of `b`; `need`: its value is used, `want` the slot it is wanted in.
  Res block(const Lblock& b, bool need, uint16_t want = no_slot) {
    Res out = konst(Value::unit());
    for (uint32_t i = 0; i < b.n; ++i) {
      const Lstmt& s = b.stmts[i];
      const bool last = i + 1 == b.n && b.has_value;
      const bool nd = s.bind || (last && need);
      const uint16_t w = s.bind ? s.dst : last && need ? want : no_slot;
      at(b, i);
      const size_t before = code_.size();
      Res r = statement(b, i, s, nd, w);
      if (s.k != Lk::If && s.k != Lk::Block && s.k != Lk::Loop) {
        if (code_.size() > before) code_.back().post = uint16_t(code_.back().post + s.steps);
        else pending_ += s.steps;
      }
      if (s.bind) {
        if (r.konst) {
          preload(s.dst, r.c);
        } else if (r.slot != s.dst) {
          Li& m = emit(Fo::Move);
          m.a = r.slot;
          m.dst = s.dst;
        }
        r = in(s.dst);
      }
      if (last) out = r;
    }
    return out;
  }

  Res statement(const Lblock& b, uint32_t i, const Lstmt& s, bool need, uint16_t want) {
    const Res unit = konst(Value::unit());
    switch (s.k) {
      case Lk::Value: return need ? plain_operand(s.a, want) : (plain_operand(s.a, no_slot), unit);
      case Lk::Read_ref: {
        const uint16_t r = slot_of(operand(s.a, no_slot));
        Li& x = emit(Fo::Read_ref);
        x.a = r;
        x.dst = want != no_slot ? want : new_slot();
        return in(x.dst);
      }
      case Lk::Write_ref: {
        const uint16_t r = slot_of(operand(s.a, no_slot));
        const uint16_t v = slot_of(operand(s.b, no_slot));
        Li& x = emit(Fo::Write_ref);
        x.a = r;
        x.b = v;
        return unit;
      }
      case Lk::Get_arr:
      case Lk::Set_arr: {
        const uint16_t a = slot_of(operand(s.a, no_slot));
        const uint16_t k = slot_of(operand(s.b, no_slot));
        const uint16_t v = s.k == Lk::Set_arr ? slot_of(operand(s.c, no_slot)) : 0;
        Li& x = emit(s.k == Lk::Get_arr ? Fo::Get_arr : Fo::Set_arr);
        x.a = a;
        x.b = k;
        x.c = v;
        if (s.k == Lk::Set_arr) return unit;
        x.dst = want != no_slot ? want : new_slot();
        return in(x.dst);
      }
      case Lk::If: return branch(b, i, s, need, want);
      case Lk::Block: {
        pending_ += s.steps;
        path_.push_back(Loop_exit::At{&b, i});
        const Res r = block(*s.arm[0], need, want);
        path_.pop_back();
        return r;
      }
      case Lk::Loop: return loop(b, i, s);
      case Lk::General: emit(Fo::Leave); return unit;
    }
    return unit;
  }

  // A `while` statement in the body: the statement's steps, its condition's block and test
  // (False goes on past the loop), its body's block and the back-edge. Its blocks' exits
  // name their statements within the loop's blocks, and (`in`) the loop's statement. As the
  // last statement of a block, only when that block is an arm or a block statement (the
  // general path runs the loop from the run frame below it); its value is unit.
  Res loop(const Lblock& b, uint32_t i, const Lstmt& s) {
    const Res unit = konst(Value::unit());
    const bool last = i + 1 == b.n && b.has_value;
    if (last && path_.empty()) {
      emit(Fo::Leave);
      return unit;
    }
    pending_ += s.steps;
    emit(Fo::Loop_start);
    const Loop_exit* const at_loop = exit_;
    auto* x = gc_new<Loop_exit>();
    *x = *at_loop;
    x->loop = s.loop;
    x->last = last;
    const Loop_exit* const enclosing = enclosing_;
    std::vector<Loop_exit::At> path;
    path.swap(path_);
    enclosing_ = x;
    const size_t start = code_.size();
    pending_ = 1;  // the condition's block
    const Res c = block(*s.arm[0], true);
    x->cond_slot = slot_of(c);
    const size_t test = test_cond(c, x->cond_slot, start, true);
    for (size_t j = start; j < code_.size(); ++j) code_[j].in_cond = true;
    pending_ = 1;  // the body's block
    block(*s.arm[1], false);
    auto* back_at = gc_new<Loop_exit>();
    back_at->unit = Value::unit();
    back_at->in = x;
    exit_ = back_at;
    Li& back = emit(Fo::Inner_end);
    back.to = uint32_t(start);
    back.turn = uint32_t(s.turn);
    code_[test].to = uint32_t(code_.size());
    path_.swap(path);
    enclosing_ = enclosing;
    exit_ = at_loop;
    return unit;
  }

  static bool is_bool(Value v, bool& yes) {
    if (v.raw0() == Value::boolean(true).raw0() && v.raw1() == Value::boolean(true).raw1()) return yes = true;
    if (v.raw0() == Value::boolean(false).raw0() && v.raw1() == Value::boolean(false).raw1()) return !(yes = false);
    return false;
  }

  // An `if`: its scrutinee, the jump to the arm it picks (a comparison tested without making
  // the Bool), then the arms, joined with their values in one slot when the value is used and
  // is not one constant.
  Res branch(const Lblock& b, uint32_t i, const Lstmt& s, bool need, uint16_t want) {
    const Lx* x = s.a;
    size_t br;
    bool t0 = false, t1 = false;
    const Op op = x->k == Lx::Arith ? Op(x->op - 1) : Op::add;
    const bool cmp = x->k == Lx::Arith && is_comparison(op) &&
                     is_bool(s.first, t0) && (s.second_wild || (is_bool(s.second, t1) && t1 != t0));
    if (cmp) {
      const uint16_t l = slot_of(operand(x->x, no_slot));
      const uint16_t r = slot_of(operand(x->y, no_slot));
      br = code_.size();
      Li& j = emit(Fo::Br_cmp);
      j.op = x->op;
      j.a = l;
      j.b = r;
      j.first_true = t0;
    } else {
      const uint16_t v = slot_of(operand(x, no_slot));
      br = code_.size();
      Li& j = emit(Fo::Br_con);
      j.a = v;
      j.first = s.first;
      j.second = s.second;
      j.second_wild = s.second_wild;
    }
    code_[br].post = s.steps;
    const uint16_t R = !need ? no_slot : want != no_slot ? want : new_slot();
    path_.push_back(Loop_exit::At{&b, i});
    Res r0 = arm(s, 0, need, R);
    // Arm 0 ends with a jump past arm 1, which also stores its value when it is not in R.
    const size_t jump = code_.size();
    emit(Fo::Jump);
    code_[br].to = uint32_t(code_.size());
    const Res r1 = arm(s, 1, need, R);
    const bool one = !need || (r0.konst && r1.konst && r0.c.raw0() == r1.c.raw0() && r0.c.raw1() == r1.c.raw1());
    if (!one && (r1.konst || r1.slot != R)) {
      const uint16_t v = slot_of(r1);
      Li& m = emit(Fo::Move);
      m.a = v;
      m.dst = R;
    }
    if (pending_ != 0) emit(Fo::Steps);
    path_.pop_back();
    code_[jump].to = uint32_t(code_.size());
    if (one) return need ? r0 : konst(Value::unit());
    if (r0.konst || r0.slot != R) {
      code_[jump].a = slot_of(r0);
      code_[jump].dst = R;
    }
    return in(R);
  }

  Res arm(const Lstmt& s, uint32_t a, bool need, uint16_t R) {
    if (s.arm[a] == nullptr) return konst(s.value[a]);
    return block(*s.arm[a], need, R);
  }
};

class Loop_compiler {
 public:
  const Loop_prog* compile(const Code* cond_lam, const Code* body_lam) {
    auto* p = gc_new<Loop_prog>();
    p->body_lam = body_lam;
    int64_t cs = 0, bs = 0;
    if (!loop_block(cond_lam->inner, 0, p->cond, cs) || !loop_block(body_lam->inner, 1, p->body, bs)) return nullptr;
    if (!ok_ || nslots_ > max_loop_slots) return nullptr;
    // The condition's value decides the turn: it must be its last statement's.
    if (!p->cond.has_value) return nullptr;
    p->nslots = nslots_;
    p->nouter = uint32_t(outer_.size());
    auto* o = static_cast<Louter*>(Gc_heap::alloc((outer_.empty() ? 1 : outer_.size()) * sizeof(Louter)));
    std::copy(outer_.begin(), outer_.end(), o);
    p->outer = o;
    p->turn_steps = cs + bs;
    if (!Loop_layout().lay(*p)) return nullptr;
    return p;
  }

 private:
  // Where a variable's value is: a slot, or the loop block's parameter (unit).
  struct Src {
    bool unit;
    uint16_t slot;
  };
  std::vector<Src> scope_;
  std::vector<Louter> outer_;
  uint8_t which_ = 0;
  uint32_t nslots_ = 0;
  uint32_t nest_ = 0;  // the `if`s the statement being compiled is in
  bool in_cond_ = false;  // compiling an inner loop's condition
  bool ok_ = true;

  // ZORV_EVAL_NO_INNER_LOOPS=1 leaves every `while` statement in a loop's body to the
  // general path (to compare the two: same values, steps and stops).
  static bool inner_loops_on() {
    static const bool on = std::getenv("ZORV_EVAL_NO_INNER_LOOPS") == nullptr;
    return on;
  }

  uint16_t new_slot() {
    if (nslots_ >= max_loop_slots) ok_ = false;
    return uint16_t(nslots_++);
  }

  // A loop's condition or body: a block over its parameter and its closure's environment.
  // False when a statement of its own is left to the general path: each turn would leave.
  bool loop_block(const Code* d, uint8_t which, Lblock& out, int64_t& most) {
    which_ = which;
    scope_.assign(1, Src{true, 0});
    if (!block(d, out, most)) return false;
    most += 1;  // the block's opening
    return out.n == 0 || out.stmts[out.n - 1].k != Lk::General;
  }

  Lx* leaf(const Code* k) {
    auto* x = gc_new<Lx>();
    if (k->op == Rt_op::Int) {
      x->c = k->lit;
      return x;
    }
    if (k->index < scope_.size()) {
      const Src s = scope_[scope_.size() - 1 - k->index];
      if (s.unit) {
        x->c = Value::unit();
      } else {
        x->k = Lx::Slot;
        x->slot = s.slot;
      }
      return x;
    }
    // A variable of the closure's environment: one slot for each, loaded once.
    const uint32_t index = k->index - uint32_t(scope_.size());
    x->k = Lx::Slot;
    for (const Louter& o : outer_)
      if (o.which == which_ && o.index == index) {
        x->slot = o.slot;
        return x;
      }
    x->slot = new_slot();
    outer_.push_back(Louter{which_, index, x->slot});
    return x;
  }

  // A variable, an Int literal, or small-Int arithmetic `depth` levels deep at most: what
  // the general path computes in place for such a statement (never more).
  const Lx* operand(const Code* k, int depth) {
    if (k->op == Rt_op::Int || k->op == Rt_op::Local) {
      // A read that empties its cell is the general path's to make.
      if (k->op == Rt_op::Local && k->last_read != 0) return nullptr;
      return leaf(k);
    }
    if (!k->small_int_binop() || depth == 0) return nullptr;
    const Lx* a = operand(k->kids[0], depth - 1);
    const Lx* b = operand(k->kids[1], depth - 1);
    if (a == nullptr || b == nullptr) return nullptr;
    auto* x = gc_new<Lx>();
    x->k = Lx::Arith;
    x->op = k->small_int_op;
    x->x = a;
    x->y = b;
    x->leaves = a->k != Lx::Arith && b->k != Lx::Arith;
    return x;
  }
  const Lx* slot_operand(const Code* k) {
    const Lx* x = operand(k, 0);
    return x != nullptr && x->k == Lx::Slot ? x : nullptr;
  }

  // The statements of `d` in the scope so far; `most` the most steps they take.
  bool block(const Code* d, Lblock& out, int64_t& most) {
    auto* st = static_cast<Lstmt*>(Gc_heap::alloc((d->count ? d->count : 1) * sizeof(Lstmt)));
    const size_t mark = scope_.size();
    uint32_t n = 0;
    most = 0;
    for (uint32_t i = 0; i < d->count; ++i) {
      Lstmt& s = *new (&st[n++]) Lstmt();
      const bool last = i + 1 == d->count;
      int64_t arm_most = 0;
      statement(d->stmts[i], last, s, arm_most);
      if (s.k == Lk::General) break;
      most += s.steps + arm_most;
      if (d->stmts[i].binds_cell) {
        s.bind = true;
        s.dst = new_slot();
        scope_.push_back(Src{false, s.dst});
      }
      if (last && d->stmts[i].k == Rt_stmt_k::Expr) out.has_value = true;
    }
    scope_.resize(mark);
    out.d = d;
    out.n = n;
    out.stmts = st;
    return ok_;
  }

  void statement(const Rt_stmt& rs, bool last, Lstmt& s, int64_t& arm_most) {
    const Code* c = rs.code;
    s.k = Lk::General;
    if (rs.k == Rt_stmt_k::Let) return;
    if (rs.k == Rt_stmt_k::Bind && rs.pat->k != Rt_pk::Bind && rs.pat->k != Rt_pk::Wild) return;
    const bool value = last && rs.k == Rt_stmt_k::Expr;
    if (rs.k == Rt_stmt_k::Expr && which_ == 1 && !in_cond_ && inner_loops_on() && Engine::while_stmt(c)) {
      loop(c, s, arm_most);
      return;
    }
    if ((c->op == Rt_op::Con && c->count == 0) || c->op == Rt_op::Double || c->op == Rt_op::Char ||
        c->op == Rt_op::String) {
      // A constant (`arr[j] := False` binds it first): evaluated, its one step.
      auto* x = gc_new<Lx>();
      x->c = c->op == Rt_op::Con ? Value::con(c->name) : c->lit;
      s.a = x;
      s.k = Lk::Value;
      return;
    }
    if (c->op == Rt_op::Do) {
      // A block run as a statement (`x <- do { .. }`): its opening's step, then its own.
      if (value) return;
      auto* b = gc_new<Lblock>();
      int64_t m = 0;
      if (!nested(c, *b, m)) return;
      s.arm[0] = b;
      arm_most = m;
      s.k = Lk::Block;
      return;
    }
    if (value) {
      // The last line of a block is its value. A reference or array operation there is
      // evaluated, not computed in place: its step, then one for each operand at hand.
      if (rs.quick == Rt_quick::Read_ref || rs.quick == Rt_quick::Write_ref || rs.quick == Rt_quick::Mut_op) {
        s.steps = uint8_t(1 + c->count);
      } else if (rs.quick != Rt_quick::Leaf && rs.quick != Rt_quick::Int_op) {
        return;
      }
    }
    switch (rs.quick) {
      case Rt_quick::Leaf:
      case Rt_quick::Int_op:
        if ((s.a = operand(c, 2)) != nullptr) s.k = Lk::Value;
        return;
      case Rt_quick::Read_ref:
        if ((s.a = slot_operand(c->kids[0])) != nullptr) s.k = Lk::Read_ref;
        return;
      case Rt_quick::Write_ref:
        if ((s.a = slot_operand(c->kids[0])) != nullptr && (s.b = operand(c->kids[1], 2)) != nullptr) s.k = Lk::Write_ref;
        return;
      case Rt_quick::Mut_op: {
        const Sym op = std::get<Prim::Perform>(*c->prim).op;
        const Keys& K = keys();
        if (op == K.get_arr && c->count == 2) {
          if ((s.a = slot_operand(c->kids[0])) != nullptr && (s.b = operand(c->kids[1], 2)) != nullptr) s.k = Lk::Get_arr;
        } else if (op == K.set_arr && c->count == 3) {
          if ((s.a = slot_operand(c->kids[0])) != nullptr && (s.b = operand(c->kids[1], 2)) != nullptr &&
              (s.c = operand(c->kids[2], 2)) != nullptr)
            s.k = Lk::Set_arr;
        }
        return;
      }
      case Rt_quick::Branch:
      case Rt_quick::Plain_if: branch(c, s, arm_most); return;
      case Rt_quick::Effect_op:
      case Rt_quick::None: return;
    }
  }

  // A block run by a statement of the block being compiled.
  bool nested(const Code* d, Lblock& out, int64_t& most) {
    if (nest_ + 1 >= Loop_exit::most) return false;
    ++nest_;
    const bool done = block(d, out, most);
    --nest_;
    return done;
  }

  // A `while` statement of the body (`loopWhile cond body`, both functions blocks over this
  // block's environment): their blocks in this scope, under their parameter. Left to the
  // general path when a statement of either is (each turn would leave).
  void loop(const Code* c, Lstmt& s, int64_t& arm_most) {
    int64_t most[2] = {0, 0};
    Lblock* b[2] = {nullptr, nullptr};
    for (uint32_t k = 0; k < 2; ++k) {
      const Code* fn = c->kids[k];
      if (fn->closed) return;
      b[k] = gc_new<Lblock>();
      const bool was = in_cond_;
      in_cond_ = k == 0;
      scope_.push_back(Src{true, 0});
    const bool done = nested(fn->inner, *b[k], most[k]);
      scope_.pop_back();
      in_cond_ = was;
      if (!done || (b[k]->n != 0 && b[k]->stmts[b[k]->n - 1].k == Lk::General)) return;
      most[k] += 1;  // the block's opening
    }
    if (!b[0]->has_value) return;
    s.arm[0] = b[0];
    s.arm[1] = b[1];
    s.loop = c;
    s.turn = most[0] + most[1];
    arm_most = s.turn;
    s.steps = 3;  // the primitive's and its two functions'
    s.k = Lk::Loop;
  }

  // An `if` statement: its scrutinee at hand, each arm a block or a constructor without
  // fields (`if p then .. ` has `()` for its other arm).
  void branch(const Code* c, Lstmt& s, int64_t& arm_most) {
    if (c->op != Rt_op::Case || !c->if_rows || c->arm_count != 2) return;
    const Code* x = c->scrutinee;
    s.a = x->op == Rt_op::Local ? operand(x, 0) : operand(x, 2);
    if (s.a == nullptr) return;
    s.first = Value::con(c->arms[0].pats[0]->key);
    const Rt_pat* q = c->arms[1].pats[0];
    s.second_wild = q->k == Rt_pk::Wild;
    if (!s.second_wild) s.second = Value::con(q->key);
    arm_most = 0;
    for (uint32_t a = 0; a < 2; ++a) {
      const Code* body = c->arms[a].body;
      if (body->op == Rt_op::Con && body->count == 0) {
        s.value[a] = Value::con(body->name);
        continue;
      }
      if (body->op != Rt_op::Do) return;
      auto* b = gc_new<Lblock>();
      int64_t m = 0;
      if (!nested(body, *b, m)) return;
      s.arm[a] = b;
      arm_most = std::max(arm_most, m);
    }
    s.steps = 2;
    s.k = Lk::If;
  }
};

}  // namespace

// Runs a loop's turns over the slots `S`, their steps taken from `steps`, until one ends
// them: End (the condition was False), Cond_test (its value is not a Bool), Turn_end (the
// next turn, of at most `turn` steps, may reach the next check of the budget, and that check
// cannot be made ahead: `Engine::check_ahead`), or an instruction whose statement is left to
// the general path, before its step.
static const Li* run_turn(Engine& e, const Li* const code, Value* S, int64_t& steps, int64_t turn) {
  const Li* ip = code;
  int64_t st = steps;  // in a register: the slots' stores would otherwise alias it
  int64_t lim = e.step_mark + turn;
  static const void* const at[] = {&&add,        &&sub,     &&mul,     &&div,       &&mod,     &&arith,
                                   &&br_cmp,     &&br_con,  &&check,   &&move,      &&read_ref, &&write_ref,
                                   &&get_arr,    &&set_arr, &&jump,    &&steps,     &&leave,   &&ref_update,
                                   &&ref_add,    &&ref_sub, &&ref_mul, &&ref_div,   &&ref_mod, &&ref_update2,
                                   &&ref_cmp,
                                   &&mod_br,     &&ref_mod_br, &&ref_arr, &&ref_arr, &&ref_copy, &&ref_update_rr,
                                   &&ref_cmp_rr, &&fill_stride, &&skip_scan,
                                   &&br_cmp,     &&cond_test,  &&loop_start, &&inner_end,
                                   &&turn_end,   &&end};
  static_assert(std::size(at) == size_t(Fo::End) + 1, "one label for each instruction, in Fo's order");
// The slot at the byte offset `off` (the layout gives the instructions' slots as offsets).
#define ZORV_S(off) (*reinterpret_cast<Value*>(reinterpret_cast<char*>(S) + (off)))
// Goes on at `to`, its steps before it taken; ZORV_NEXT after the instruction's own.
#define ZORV_GO(to)            \
  do {                         \
    ip = (to);                 \
    st -= ip->pre;             \
    goto* at[uint8_t(ip->k)];  \
  } while (0)
#define ZORV_NEXT()            \
  do {                         \
    st -= ip->next;            \
    ++ip;                      \
    goto* at[uint8_t(ip->k)];  \
  } while (0)
#define ZORV_INT_OP(name, fn)                                                          \
  name : {                                                                             \
    const Value x = ZORV_S(ip->a), y = ZORV_S(ip->b);                                            \
    int64_t r;                                                                         \
    if (!Value::small_ints(x, y) || fn(x.small(), y.small(), &r)) goto out;            \
    ZORV_S(ip->dst) = Value::int_(r);                                                       \
    ZORV_NEXT();                                                                       \
  }
  ZORV_GO(ip);
  ZORV_INT_OP(add, __builtin_add_overflow)
  ZORV_INT_OP(sub, __builtin_sub_overflow)
  ZORV_INT_OP(mul, __builtin_mul_overflow)
#undef ZORV_INT_OP
// An operation on small Ints into `y`: a div or mod by a constant power of two by its shift.
#define ZORV_PRIM(OP, x, y)                                                                 \
  ((OP == Op::div || OP == Op::mod) && ip->shift != no_shift ? by_shift(OP == Op::div, ip->shift, x, y) \
                                                             : e.small_int_prim(OP, x, y))
// The general operation, or one known here (its test of the operation then folded away).
#define ZORV_ARITH(name, OP)                          \
  name : {                                            \
    Value y = ZORV_S(ip->b);                               \
    if (!ZORV_PRIM(OP, ZORV_S(ip->a), y)) goto out;        \
    ZORV_S(ip->dst) = y;                                   \
    ZORV_NEXT();                                      \
  }
  ZORV_ARITH(arith, Op(ip->op - 1))
  ZORV_ARITH(div, Op::div)
  ZORV_ARITH(mod, Op::mod)
#undef ZORV_ARITH
br_cmp:  // and Cond_cmp
{
  const Value x = ZORV_S(ip->a), y = ZORV_S(ip->b);
  if (!Value::small_ints(x, y)) goto out;
  const int64_t l = x.small(), r = y.small();
  const bool t = compare(ip->outcomes, l, r);
  st -= ip->post;
  ZORV_GO(t == ip->first_true ? ip + 1 : code + ip->to);
}
br_con : {
  const Value x = ZORV_S(ip->a);
  bool second;
  if (x.raw0() == ip->first.raw0() && x.raw1() == ip->first.raw1()) second = false;
  else if (x.is(VKind::Con) && (ip->second_wild || (x.raw0() == ip->second.raw0() && x.raw1() == ip->second.raw1())))
    second = true;
  else
    goto out;
  st -= ip->post;
  ZORV_GO(second ? code + ip->to : ip + 1);
}
check:
  if (!plain(ZORV_S(ip->a))) goto out;
  ZORV_NEXT();
move:
  ZORV_S(ip->dst) = load(&ZORV_S(ip->a));
  ZORV_NEXT();
read_ref : {
  const Value r = ZORV_S(ip->a);
  if (!r.is(VKind::Ref)) goto out;
  const Value v = load(&r.ref()->value);
  if (!plain(v)) goto out;
  ZORV_S(ip->dst) = v;
  ZORV_NEXT();
}
write_ref : {
  const Value r = ZORV_S(ip->a), v = load(&ZORV_S(ip->b));
  if (!r.is(VKind::Ref) || v.is(VKind::Thunk)) goto out;
  r.ref()->value = v;
  ZORV_NEXT();
}
get_arr:
set_arr : {
  Array_obj* arr;
  uint64_t i;
  if (!in_bounds(ZORV_S(ip->a), ZORV_S(ip->b), arr, i)) goto out;
  if (ip->k == Fo::Get_arr) {
    const Value v = load(&arr->elems[i]);
    if (!plain(v)) goto out;
    ZORV_S(ip->dst) = v;
  } else {
    const Value v = load(&ZORV_S(ip->c));
    if (v.is(VKind::Thunk)) goto out;
    arr->set(i, v);
  }
  ZORV_NEXT();
}
jump:
  if (ip->dst != no_slot) ZORV_S(ip->dst) = load(&ZORV_S(ip->a));
  ZORV_GO(code + ip->to);
steps:
  ZORV_NEXT();
// The read's, the arithmetic's and the write's steps (`to`), the first read's before; the
// operation the general one's or one known here.
#define ZORV_REF_UPDATE(name, OP)                                          \
  name : {                                                                 \
    const Value r = ZORV_S(ip->a);                                              \
    if (!r.is(VKind::Ref)) goto apart;                                     \
    {                                                                      \
      const Value v = load(&r.ref()->value);                               \
      if (!v.is_small_int()) goto apart;                                   \
      ZORV_S(ip->dst) = v;                                                      \
      const Value o = ZORV_S(ip->b);                                            \
      Value y = ip->left ? o : v;                                          \
      if (!ZORV_PRIM(OP, ip->left ? v : o, y)) goto apart;                 \
      ZORV_S(ip->c) = y;                                                        \
      r.ref()->value = y;                                                  \
      st -= ip[1].pre + int64_t(ip->to);                                   \
      ZORV_GO(ip + 4);                                                     \
    }                                                                      \
  }
ZORV_REF_UPDATE(ref_update, Op(ip->op - 1))
ZORV_REF_UPDATE(ref_add, Op::add)
ZORV_REF_UPDATE(ref_sub, Op::sub)
ZORV_REF_UPDATE(ref_mul, Op::mul)
ZORV_REF_UPDATE(ref_div, Op::div)
ZORV_REF_UPDATE(ref_mod, Op::mod)
#undef ZORV_REF_UPDATE
ref_update2 : {
  // The four instructions' steps (`to`), the read's own before.
  const Value r = ZORV_S(ip->a);
  if (!r.is(VKind::Ref)) goto apart;
  {
    const Value v = load(&r.ref()->value);
    const Value o = ZORV_S(ip->b), o2 = ZORV_S(ip->ref);
    if (!Value::small_ints(v, o) || !o2.is_small_int()) goto apart;
    int64_t u, w;
    if (plus_minus_times(ip->op, ip->left ? v.small() : o.small(), ip->left ? o.small() : v.small(), u) ||
        plus_minus_times(ip->op2, ip->left2 ? u : o2.small(), ip->left2 ? o2.small() : u, w))
      goto apart;
    ZORV_S(ip->dst) = v;
    ZORV_S(ip->c) = Value::int_(u);
    const Value y = Value::int_(w);
    ZORV_S(ip->dst2) = y;
    r.ref()->value = y;
    st -= ip[1].pre + int64_t(ip->to);
    ZORV_GO(ip + 5);
  }
}
ref_cmp : {
  // The read's and the comparison's steps (`c`), the read's own before.
  const Value r = ZORV_S(ip->a);
  if (!r.is(VKind::Ref)) goto apart;
  {
    const Value v = load(&r.ref()->value);
    const Value o = ZORV_S(ip->b);
    if (!Value::small_ints(v, o)) goto apart;
    ZORV_S(ip->dst) = v;
    const int64_t l = ip->left ? v.small() : o.small(), g = ip->left ? o.small() : v.small();
    const bool t = compare(ip->outcomes, l, g);
    st -= ip[1].pre + int64_t(ip->c);
    ZORV_GO(t ? ip + 3 : code + ip->to);
  }
}
// The remainder's and the branch's steps (`post`; Ref_mod_br: the read's too), the first
// one's own before; past them: the instructions they stand for (`past` of them).
#define ZORV_MOD_BR(x, past)                                                            \
  {                                                                                     \
    Value y = ZORV_S(ip->b);                                                                 \
    const Value o = ZORV_S(ip->c);                                                           \
    if (!o.is_small_int() || !ZORV_PRIM(Op::mod, x, y)) goto apart;                    \
    ZORV_S(ip->dst) = y;                                                                     \
    const int64_t l = ip->left ? y.small() : o.small(), g = ip->left ? o.small() : y.small(); \
    const bool t = compare(ip->outcomes, l, g);                                         \
    st -= ip[1].pre + int64_t(ip->post);                                                \
    ZORV_GO(t == ip->first_true ? ip + 1 + (past) : code + ip->to);                     \
  }
mod_br:
  ZORV_MOD_BR(ZORV_S(ip->a), 2)
ref_mod_br : {
  const Value r = ZORV_S(ip->ref);
  if (!r.is(VKind::Ref)) goto apart;
  const Value v = load(&r.ref()->value);
  if (!plain(v)) goto apart;
  ZORV_S(ip->a) = v;
  ZORV_MOD_BR(v, 4)
}
#undef ZORV_MOD_BR
// A reference read and the statement that takes its value: their steps (`to`), the read's
// own before.
ref_arr : {
  const Value r = ZORV_S(ip->ref);
  if (!r.is(VKind::Ref)) goto apart;
  const Value k = load(&r.ref()->value);
  Array_obj* arr;
  uint64_t i;
  if (!in_bounds(ZORV_S(ip->a), k, arr, i)) goto apart;
  if (ip->k == Fo::Ref_get_arr) {
    const Value v = load(&arr->elems[i]);
    if (!plain(v)) goto apart;
    ZORV_S(ip->dst) = k;
    ZORV_S(ip->dst2) = v;
  } else {
    ZORV_S(ip->dst) = k;
    const Value v = load(&ZORV_S(ip->c));
    // (a value that would make the collector scan the array is Set_arr's to write)
    if (v.is(VKind::Thunk) || (arr->unscanned && v.refers_to_heap())) goto apart;
    arr->elems[i] = v;
  }
  st -= ip[1].pre + int64_t(ip->to);
  ZORV_GO(ip + 3);
}
ref_copy : {
  const Value r = ZORV_S(ip->a), w = ZORV_S(ip->b);
  if (!r.is(VKind::Ref) || !w.is(VKind::Ref)) goto apart;
  const Value v = load(&r.ref()->value);
  if (!plain(v)) goto apart;
  ZORV_S(ip->dst) = v;
  w.ref()->value = v;
  st -= ip[1].pre + int64_t(ip->to);
  ZORV_GO(ip + 3);
}
ref_update_rr : {
  // The left operand's reference `a`, the right one's `ref`.
  const Value r = ZORV_S(ip->a), q = ZORV_S(ip->ref), w = ZORV_S(ip->b);
  if (!r.is(VKind::Ref) || !q.is(VKind::Ref) || !w.is(VKind::Ref)) goto apart;
  const Value u = load(&r.ref()->value), v = load(&q.ref()->value);
  if (!Value::small_ints(u, v)) goto apart;
  Value y = v;
  if (ip->left) {
    int64_t o;
    if (plus_minus_times(ip->op, u.small(), v.small(), o)) goto apart;
    y = Value::int_(o);
  } else if (!e.small_int_prim(Op(ip->op - 1), u, y)) {
    goto apart;
  }
  ZORV_S(ip->dst) = u;
  ZORV_S(ip->dst2) = v;
  ZORV_S(ip->c) = y;
  w.ref()->value = y;
  st -= ip[1].pre + int64_t(ip->to);
  ZORV_GO(ip + 5);
}
ref_cmp_rr : {
  // The left operand's reference `a`, the right one's `ref`; the three instructions' steps
  // (`post`), the first read's own before.
  const Value r = ZORV_S(ip->a), q = ZORV_S(ip->ref);
  if (!r.is(VKind::Ref) || !q.is(VKind::Ref)) goto apart;
  const Value u = load(&r.ref()->value), v = load(&q.ref()->value);
  if (!Value::small_ints(u, v)) goto apart;
  ZORV_S(ip->dst) = u;
  ZORV_S(ip->dst2) = v;
  const bool t = compare(ip->outcomes, u.small(), v.small());
  st -= ip[1].pre + int64_t(ip->post);
  ZORV_GO(t ? ip + 4 : code + ip->to);
}
fill_stride:
  // (the back-edge goes on while the counter stays above `lim`, and an inner loop's also
  // keeps room for its next turn, `to`)
  st -= fill_turns(*ip, S, st - lim - int64_t(ip->to));
  ZORV_NEXT();
skip_scan:
  st -= scan_turns(*ip, S, st - lim - int64_t(ip->to));
  ZORV_NEXT();
apart:
  // A superinstruction whose parts do not all compute in place: they run one by one.
  ZORV_GO(ip + 1);
cond_test : {
  const Value v = ZORV_S(ip->a);
  if (v.raw0() == e.v_true.raw0() && v.raw1() == e.v_true.raw1()) ZORV_NEXT();
  if (v.raw0() != e.v_false.raw0() || v.raw1() != e.v_false.raw1()) goto out;
  if (ip->inner) ZORV_GO(code + ip->to);
  ip = code + ip->to;
  goto out;
}
loop_start:
  // The general path's start of a loop drops a call's record of a body it wraps.
  e.wrap_body = nullptr;
  ZORV_NEXT();
inner_end : {
  // The inner loop's next turn and the rest of this one stay before the next check.
  const int64_t need = int64_t(ip->turn) + turn;
  if (st - need <= e.step_mark && !e.check_ahead(st, need)) goto out;
  lim = e.step_mark + turn;
  ZORV_GO(code + ip->to);
}
turn_end:
  if (st <= lim) {
    if (!e.check_ahead(st, turn)) goto out;
    lim = e.step_mark + turn;
  }
  ZORV_GO(code);
leave:
end:
out:
  steps = st;
  return ip;
#undef ZORV_PRIM
#undef ZORV_NEXT
#undef ZORV_GO
#undef ZORV_S
}

// ZORV_EVAL_NO_LOOP_STARTS=1 starts every `while` statement's loop through its frames (to
// compare the two: same values, steps and stops).
bool Engine::loop_starts_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_LOOP_STARTS") == nullptr && registers_on();
  return on;
}

// The register code of the loop whose condition and body are the functions `cond` and
// `body` (their Lambda nodes), compiled at its first turn; null when it has none.
[[gnu::always_inline]] static inline const Loop_prog* loop_prog_of(const Code* cond, const Code* body) {
  const Code* cond_do = cond->inner;
  const void* r = __atomic_load_n(&cond_do->regs, __ATOMIC_ACQUIRE);
  if (r == nullptr) {
    const Loop_prog* p = Loop_compiler().compile(cond, body);
    r = p != nullptr ? static_cast<const void*>(p) : no_loop;
    __atomic_store_n(&const_cast<Code*>(cond_do)->regs, r, __ATOMIC_RELEASE);
  }
  if (r == no_loop) return nullptr;
  const auto* p = static_cast<const Loop_prog*>(r);
  return p->body_lam == body ? p : nullptr;
}

// The slots of a turn, on the host stack, which the collector scans: only the loop's are
// set (every slot is written before it is read), not the whole array at each entry.
union Loop_slots {
  Value v[max_turn_slots];
  Loop_slots() {}
};

// The turns of `p` from its condition on, with `at` steps left, the loop's environment the
// locals of its condition's (`cond`) and body's (`body`) closures: the instruction that
// ended them (see run_turn).
[[gnu::always_inline]] static inline const Li* start_turns(Engine& e, const Loop_prog& p, Env_cell* cond, Env_cell* body,
                                                         Value* S, int64_t& at) {
  std::uninitialized_fill_n(S, p.nslots, Value());
  for (uint32_t k = 0; k < p.nouter; ++k) {
    const Louter& o = p.outer[k];
    S[o.slot] = Engine::cell_in(o.which == 0 ? cond : body, o.index)->value;
  }
  for (uint32_t k = 0; k < p.npreload; ++k) S[p.preload_slot[k]] = p.preload[k];
  return run_turn(e, p.code, S, at, p.turn_steps);
}

// The frames the general path has when the statement `exit` names is next, in a turn of the
// loop whose frame is on top, its condition's block when `cond`: the loop frame running that
// block, the block's frame over its parameter's cell and the cells of the names bound so far
// (from the slots), and for each `if` the turn is in, its run frame and its arm's block
// frame. Without the innermost block's frame when `innermost` is false (its cells made).
// The innermost block's environment.
static Env turn_frames(Engine& e, const Value* S, const Loop_exit& exit, bool cond, bool innermost) {
  auto* c = static_cast<Mcomp*>(e.fr.back().p);
  const Closure_obj* cl = (cond ? c->a : c->b).closure();
  e.fr.back().i = 1;
  e.fr.back().ph = cond ? 0 : 1;
  auto* param = static_cast<Env_cell*>(Gc_heap::alloc_exact(sizeof(Env_cell)));
  param->value = Value::unit();
  param->next = cl->env.locals;
  Env_cell* locals = param;
  Globals_obj* const globals = cl->env.globals;
  for (uint32_t k = exit.n; k-- > 0;) {
    const auto& b = *static_cast<const Lblock*>(exit.at[k].b);
    const uint32_t i = exit.at[k].i;
    for (uint32_t j = 0; j < i; ++j) {
      if (!b.stmts[j].bind) continue;
      auto* cell = static_cast<Env_cell*>(Gc_heap::alloc_exact(sizeof(Env_cell)));
      cell->value = S[b.stmts[j].dst];
      cell->next = locals;
      locals = cell;
    }
    if (k == 0 && !innermost) break;
    e.push(Fk::Seq, b.d, Env{locals, globals});
    e.fr.back().i = i;
    if (k != 0) {
      const Rt_stmt& s = b.d->stmts[i];
      e.fr.back().ph = s.k == Rt_stmt_k::Bind ? 1 : 2;
      e.push(Fk::Run, s.block != nullptr ? s.block : b.d, Env{});
    }
  }
  return Env{locals, globals};
}

// The two closures of the loop `loopWhile cond body` (`c`) over the block's environment `env`,
// its computation (at `span`) and its frame, pushed.
static Mcomp* push_loop(Engine& e, const Code* c, const Span& span, Env env) {
  const Code* cond = c->kids[0];
  const Code* body = c->kids[1];
  const Value fns[2] = {Value::closure(cond, cond->closed ? Env{nullptr, env.globals} : env),
                        Value::closure(body, body->closed ? Env{nullptr, env.globals} : env)};
  Mcomp* loop = e.new_comp(Ck::While, span, *c->prim, fns, 2);
  loop->a = fns[0];
  loop->b = fns[1];
  e.push(Fk::While, nullptr, Env{});
  e.fr.back().p = loop;
  return loop;
}

// The turn of the loop on top (its frame) reached the inner loop's statement `x` (its `loop`
// set), in the slots `S`: the frames the general path has once it started that loop, as
// loop_stmt and last_loop_stmt make them, its loop frame on top.
static Mcomp* inner_loop_frames(Engine& e, const Value* S, const Loop_exit& x) {
  if (x.in != nullptr) inner_loop_frames(e, S, *x.in);
  const Env env = turn_frames(e, S, x, false, !x.last);
  if (!x.last) {
    const auto& b = *static_cast<const Lblock*>(x.at[0].b);
    const Rt_stmt& s = b.d->stmts[x.at[0].i];
    e.fr.back().ph = 2;
    e.push(Fk::Run, s.block != nullptr ? s.block : b.d, Env{});
  }
  e.code = x.loop->kids[1];
  return push_loop(e, x.loop, x.loop->span, env);
}

// The turns of `p` in the slots `S` ended at `x`, not at the loop's end, the loop frame on
// top: true with the mode the general path goes on in, false when the next turn is its own.
static bool loop_left(Engine& e, Mode& m, const Loop_prog& p, const Li* x, const Value* S) {
  if (x->k != Fo::Turn_end && x->exit != nullptr && x->exit->in != nullptr) {
    // In an inner loop's turn: that loop's frames, then its condition's report, its next
    // turn or the statement it left at.
    const Loop_exit& l = *x->exit->in;
    Mcomp* loop = inner_loop_frames(e, S, l);
    if (x->k == Fo::Cond_test) {
      e.fr.back().i = 1;
      e.val = S[l.cond_slot];
      m = Mode::Ret;
    } else if (x->k == Fo::Inner_end) {
      e.open_loop_block(loop->a, Value::unit(), true);
      m = e.seq_next();
    } else {
      e.loop_to_general(m, S, *x->exit, x->in_cond);
    }
    return true;
  }
  switch (x->k) {
    case Fo::Cond_test:
      // Not a Bool: the loop frame reports it, as it would.
      e.fr.back().i = 1;
      e.val = S[p.cond_slot];
      m = Mode::Ret;
      return true;
    case Fo::Turn_end: return false;  // the next turn is the general path's
    default: return e.loop_to_general(m, S, *x->exit, x->in_cond);
  }
}

// Whether the turns of a loop, each of at most `turn` steps, may start with `at` steps left
// and `frames` frames (the loop's frame on top): the blocks' depth check and their records
// of a user's calls into a library, what the general path does at each opening, which
// passes for every turn when it passes now; the clock's check made ahead when the first
// turn may reach it.
[[gnu::always_inline]] inline bool Engine::loop_may_start(int64_t turn, int64_t at, size_t frames) {
  if (depth + 1 > lim.max_depth || frames <= user_call_depth) return false;
  return at - turn > step_mark || check_ahead(at, turn);
}

// The loop frame on top (`Fk::While`) is about to open its condition's block: its turns run
// here while they can. True with the mode to go on in (the loop ended, or a statement was
// left to the general path); false leaves the turn to the general path, nothing done.
bool Engine::loop_regs(Mode& m) {
  auto* c = static_cast<Mcomp*>(fr.back().p);
  if (!block_fn(c->a) || !block_fn(c->b)) return false;
  const Closure_obj* cc = c->a.closure();
  const Closure_obj* bc = c->b.closure();
  const Loop_prog* p = loop_prog_of(cc->code, bc->code);
  if (p == nullptr || !loop_may_start(p->turn_steps, steps, fr.size())) return false;
  Loop_slots slots;
  Value* const S = slots.v;
  const Li* x = start_turns(*this, *p, cc->env.locals, bc->env.locals, S, steps);
  if (x->k == Fo::End) {
    fr.pop_back();
    val = Value::unit();
    m = Mode::Ret;
    return true;
  }
  return loop_left(*this, m, *p, x, S);
}

// The turns of a `while` statement's loop `c` (its program `p`, in the slots `S`), started at
// once by loop_stmt or last_loop_stmt, ended at `x`, not at the loop's end, the statement's
// run frame on top: the two closures over the block's environment `e`, the loop's
// computation (at `span`) and its frame, as the general path has them at that point; `m` the
// mode it goes on in.
static void loop_stmt_frames(Engine& e, const Code* c, const Span& span, Env env, const Loop_prog& p, const Li* x,
                             const Value* S, Mode& m) {
  Mcomp* loop = push_loop(e, c, span, env);
  if (!loop_left(e, m, p, x, S)) {
    e.open_loop_block(loop->a, Value::unit(), true);
    m = e.seq_next();
  }
}

// `loopWhile cond body` as a statement of the block of frame `f`, both functions written
// there with blocks for bodies (`while_stmt`), is next: when its loop has register code and
// may start, the statement's steps (the primitive's, then its two functions') are taken and
// the turns run at once, without the closures, the computation and the frames the general
// path makes to run it; the loop's end goes on with the next statement (Done). A turn that
// ends otherwise gets those frames, as they would be at that point (Went_on, `m` the mode
// to go on in). Left: nothing done, the general path evaluates the statement.
Engine::Effect_stmt Engine::loop_stmt(Frame& f, const Rt_stmt& s, const Code* d, Mode& m) {
  const Code* c = s.code;
  const Code* cond = c->kids[0];
  const Code* body = c->kids[1];
  if (user_call_depth >= fr.size() || steps - 3 <= step_mark) return Effect_stmt::Left;
  const Loop_prog* p = loop_prog_of(cond, body);
  // The loop's frame would be two frames above this one, over the statement's run frame.
  if (p == nullptr || !loop_may_start(p->turn_steps, steps - 3, fr.size() + 2)) return Effect_stmt::Left;
  const Code* span_src = wrap_body == c ? wrap_app : c;
  wrap_body = nullptr;
  f.ph = 2;
  code = body;
  steps -= 3;
  Env_cell* const locals = env.locals;
  Loop_slots slots;
  Value* const S = slots.v;
  const Li* x = start_turns(*this, *p, cond->closed ? nullptr : locals, body->closed ? nullptr : locals, S, steps);
  if (x->k == Fo::End) {
    ++f.i;
    val = Value::unit();
    return Effect_stmt::Done;
  }
  push(Fk::Run, s.block != nullptr ? s.block : d, Env{});
  loop_stmt_frames(*this, c, span_src->span, env, *p, x, S, m);
  return Effect_stmt::Went_on;
}

// The frames the general path has when the statement `exit` names is next (turn_frames); the
// general path then goes on with that statement.
bool Engine::loop_to_general(Mode& m, const Value* S, const Loop_exit& exit, bool cond) {
  turn_frames(*this, S, exit, cond, true);
  env = fr.back().env;
  m = seq_next();
  return true;
}

// `loopWhile cond body` (`while_stmt`) as the last statement of the block of the frame on top:
// the general path passes its value, a computation, on through the frames below that wait for
// their blocks' last values, to the run frame under them, which runs it. When that run frame
// is there and the loop may start (as for loop_stmt), those frames are dropped, the
// statement's steps taken and the turns run at once over the run frame; the loop's end
// returns unit from it (`m`). False: nothing done.
bool Engine::last_loop_stmt(const Rt_stmt& s, Mode& m) {
  size_t run = fr.size() - 1;
  while (run > 0 && fr[run - 1].k == Fk::Demand) --run;
  if (run == 0 || fr[--run].k != Fk::Run || user_call_depth > run || steps - 3 <= step_mark) return false;
  const Code* c = s.code;
  const Code* cond = c->kids[0];
  const Code* body = c->kids[1];
  const Loop_prog* p = loop_prog_of(cond, body);
  if (p == nullptr || !loop_may_start(p->turn_steps, steps - 3, run + 2)) return false;
  const Code* span_src = wrap_body == c ? wrap_app : c;
  wrap_body = nullptr;
  code = body;
  steps -= 3;
  const Env e = env;
  fr.resize(run + 1);
  Loop_slots slots;
  Value* const S = slots.v;
  const Li* x = start_turns(*this, *p, cond->closed ? nullptr : e.locals, body->closed ? nullptr : e.locals, S, steps);
  if (x->k == Fo::End) {
    fr.pop_back();
    val = Value::unit();
    m = Mode::Ret;
    return true;
  }
  loop_stmt_frames(*this, c, span_src->span, e, *p, x, S, m);
  return true;
}

}  // namespace zorv::Eval::machine_detail
