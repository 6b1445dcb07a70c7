// Register code: the compiler from a function's runtime code to register instructions (see
// machine_regs.h); the engine's entry into it and its loop are in machine_regs.cpp.
#include "eval/machine.h"

#include <cstdlib>
#include <vector>

#include "eval/machine_regs_num.h"
#include "eval/machine_regs_shapes.h"
#include "eval/small_alloc.h"

namespace zorv::Eval::machine_detail {

namespace {

constexpr uint32_t max_slots = 60000;

// Switches of two kinds of instructions, for the tests that compare them with the ones
// they stand for: `mod` on two slots (`Ri::Mod_ss`), and a constructor with its last field's
// call made at once (`Ri::Step_hole_self`).
bool mod_ops_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_MOD_OPS") == nullptr;
  return on;
}
bool self_holes_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_SELF_HOLES") == nullptr;
  return on;
}
// And the later turns of a filter made at once by its Step_hole_self (`Rfilter`).
bool filter_turns_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_FILTER_TURNS") == nullptr;
  return on;
}

// ZORV_EVAL_NO_EQ_BRANCHES=1 keeps a Branch_ss whose less and greater arms are the same a
// Branch_ss (`Ri::Branch_ss_eq`).
bool eq_branches_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_EQ_BRANCHES") == nullptr;
  return on;
}

// ZORV_EVAL_NO_NUM_OPS=1 leaves numeric trees to their instructions one by one (no `Ri::Num`)
// and primitives on literals computed at each pass.
bool num_ops_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_NUM_OPS") == nullptr;
  return on;
}

// ZORV_EVAL_NO_SHOWN_PARTS=1 keeps a joined part's `show` of an Int a primitive of its own,
// its text made before the join (see `Ri::Concat`), and a join of two texts the primitive's
// (`rp_join`).
bool shown_parts_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_SHOWN_PARTS") == nullptr;
  return on;
}

// ZORV_EVAL_NO_TEXT_FOLDS=1 keeps a loop's tail call whose argument is a join of texts a call
// (no `Rloop_join`, no `Rtext_fold`).
bool text_folds_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_TEXT_FOLDS") == nullptr;
  return on;
}

bool literal(const Code* c) {
  return c->op == Rt_op::Int || c->op == Rt_op::Double || c->op == Rt_op::Char || c->op == Rt_op::String;
}

class Reg_compiler {
 public:
  explicit Reg_compiler(uint32_t arity) : nslots_(arity), most_(arity), arity_(arity) {
    for (uint32_t i = 0; i < arity; ++i) scope_.push_back(uint16_t(i));
  }

  const Reg_fn* compile(const Code* lam, uint32_t arity) {
    const Code* body = lam->inner;
    expr(body, true, 0);
    place_colds();
    if (!ok_ || code_.empty() || code_[0].op == Ri::Tree_tail) return nullptr;
    specialise();
    if (arity == 2) fold_loops();
    branch_loops(arity);
    if (filter_turns_on()) filter_turns(arity);
    auto* ins = static_cast<Rin*>(Gc_heap::alloc(code_.size() * sizeof(Rin)));
    for (size_t i = 0; i < code_.size(); ++i) {
      new (&ins[i]) Rin(code_[i]);
      if (ins[i].op == Ri::Branch_k || ins[i].op == Ri::Branch_ss) {
        const auto* m = static_cast<const Rmatch*>(code_[i + 1].aux);
        for (uint32_t o = 0; o < 3; ++o) {
          const uint32_t t = (ins[i].true_when >> o) & 1 ? m->on_true : m->on_false;
          const int64_t d = t == UINT32_MAX ? 0 : int64_t(t) - int64_t(i);
          ins[i].arms[o] = d == int16_t(d) ? int16_t(d) : 0;
        }
        // One compare picks the arm when less and greater take the same one; the pair that
        // goes on into it goes on into that form.
        if (ins[i].op == Ri::Branch_ss && ins[i].arms[0] == ins[i].arms[2] && eq_branches_on()) {
          ins[i].op = Ri::Branch_ss_eq;
          if (i > 0 && ins[i - 1].op == Ri::Step_branch_ss) ins[i - 1].op = Ri::Step_branch_ss_eq;
          else if (i > 0 && ins[i - 1].op == Ri::Add_ss_branch_ss) ins[i - 1].op = Ri::Add_ss_branch_ss_eq;
          else if (i > 0 && ins[i - 1].op == Ri::Sub_ss_branch_ss) ins[i - 1].op = Ri::Sub_ss_branch_ss_eq;
        }
      }
    }
    Regs_walk::mark(ins, uint32_t(code_.size()), arity);
    const bool int_rec = Regs_intrec::mark(ins, uint32_t(code_.size()), arity, most_);
    for (size_t i = 0; i < code_.size(); ++i) {
      if (ins[i].op != Ri::Step_hole_self) continue;
      auto* d = reinterpret_cast<Rhole_self*>(uintptr_t(ins[i].k.small()));
      d->cache = &ins[d->call].cache;
    }
    auto* f = gc_new<Reg_fn>();
    f->arity = arity;
    f->nslots = most_;
    f->ncode = uint32_t(code_.size());
    f->code = ins;
    f->lam = lam;
    f->fn = lam->fn;
    // A recursion made at once starts at the code's first instruction: no call enters it past that.
    if (leaf_calls_on() && !int_rec) f->leaf = leaf(arity);
    return f;
  }

 private:
  // Collector-visible: the instructions point at the maps and tables allocated as they are made.
  Gc_vector<Rin> code_;
  std::vector<uint16_t> scope_;  // the locals' slots, outermost first
  uint32_t nslots_;
  uint32_t most_ = 0;
  uint32_t arity_;
  bool ok_ = true;
  uint32_t barrier_ = UINT32_MAX;  // a jump target: no step is folded into the one before it
  uint32_t let_loop_ = UINT32_MAX;  // where the turn of the call a let's body makes starts
  // A constructor whose last field's call is made in place: its Step and its At_hand_call.
  struct Hole_run {
    uint32_t step, call;
  };
  std::vector<Hole_run> hole_runs_;

  // Slots are taken as a stack: those an expression takes are free again once its value is
  // in its destination (see `expr`); the frame has as many as were ever taken at once.
  uint16_t slot() { return slots(1); }
  uint16_t slots(uint32_t n) {
    const uint16_t s = uint16_t(nslots_);
    if (nslots_ + n >= max_slots) ok_ = false;
    nslots_ += n;
    most_ = std::max(most_, nslots_);
    return s;
  }
  uint32_t here() const { return uint32_t(code_.size()); }
  // Demands slot `a` for `node`, unless the instruction that just wrote it makes only values
  // (arithmetic, a literal, a constructor).
  void demand(const Code* node, uint16_t a) {
    if (!code_.empty()) {
      const Rin& last = code_.back();
      if (last.dst == a && (last.op == Ri::Leaf || last.op == Ri::Prim || last.op == Ri::Con || last.op == Ri::Concat ||
                            (last.op == Ri::Const && !last.k.is(VKind::Thunk))))
        return;
      if (last.op == Ri::Demand && last.a == a) return;  // a `force x` just demanded it
    }
    const uint32_t i = emit(Ri::Demand, node);
    code_[i].a = a;
    code_[i].aux = site_;
  }
  // The library code inlined into a user's code being compiled (see `Site` in `expr_at`).
  const Code* site_ = nullptr;
  // One step at `node`, with the steps just before it when nothing lies between.
  void step(const Code* node) {
    if (!code_.empty() && code_.back().op == Ri::Step && code_.back().cost < 8 && here() != barrier_) {
      Rin& s = code_.back();
      auto* nodes = static_cast<const Code**>(Gc_heap::alloc(8 * sizeof(const Code*)));
      if (s.cost == 1) nodes[0] = s.node;
      else std::copy(static_cast<const Code* const*>(s.aux), static_cast<const Code* const*>(s.aux) + s.cost, nodes);
      nodes[s.cost++] = node;
      s.aux = nodes;
      return;
    }
    emit(Ri::Step, node, 0, 1);
  }
  uint32_t emit(Ri op, const Code* node, uint16_t dst = 0, uint8_t cost = 0) {
    Rin r;
    r.op = op;
    r.node = node;
    r.dst = dst;
    r.cost = cost;
    code_.push_back(r);
    return here() - 1;
  }
  bool in_scope(const Code* local) const { return local->index < scope_.size(); }
  uint16_t local_slot(const Code* local) const { return scope_[scope_.size() - 1 - local->index]; }
  // The slots of the locals by de Bruijn index (0: innermost).
  const uint16_t* index_map() {
    const size_t n = scope_.size();
    auto* m = static_cast<uint16_t*>(Gc_heap::alloc((n ? n : 1) * sizeof(uint16_t)));
    for (size_t i = 0; i < n; ++i) m[i] = scope_[n - 1 - i];
    return m;
  }

  // Whether the machine's inline small-Int arithmetic could compute `p` (its shape: leaves
  // and nested arithmetic as `Engine::leaf_int_prim` takes them).
  bool plain(const Code* k) const {
    return (k->op == Rt_op::Local && (in_scope(k) || any_local_)) || k->op == Rt_op::Int;
  }
  bool leaf_value_ok(const Code* k, int nest) const {
    if (k->op == Rt_op::Prim) return nest > 0 && int_operand_ok(k, nest);
    return plain(k);
  }
  bool int_operand_ok(const Code* k, int nest) const {
    if (k->op != Rt_op::Prim) return plain(k);
    if (!k->small_int_binop()) return false;
    if (k->kids[0]->op == Rt_op::Prim || k->kids[1]->op == Rt_op::Prim)
      return leaf_value_ok(k->kids[0], nest - 1) && leaf_value_ok(k->kids[1], nest - 1);
    return plain(k->kids[0]) && plain(k->kids[1]);
  }
  bool leafable(const Code* p) const {
    return p->small_int_binop() && int_operand_ok(p->kids[0], Engine::nested_leaf_depth) &&
           int_operand_ok(p->kids[1], Engine::nested_leaf_depth);
  }
  // Whether the machine computes `p` inline with a variable of the closure's environment among
  // its leaves (one step for the whole, where the operations over slots would count each part).
  bool leafable_on_closure(const Code* p) {
    any_local_ = true;
    const bool r = leafable(p);
    any_local_ = false;
    return r;
  }
  bool any_local_ = false;  // plain: a variable of the closure's environment is a leaf too

  // A value instruction's destination: `dst`, or a fresh slot returned at once in tail position.
  uint16_t target(bool tail, uint16_t dst) { return tail ? slot() : dst; }
  void finish(bool tail, uint16_t d) {
    if (!tail) return;
    const uint32_t i = emit(Ri::Ret, nullptr);
    code_[i].a = d;
  }

  // A node outside what register code takes. The function then stays on the general path,
  // whole: leaving register code for it would make an environment of the frame each time it
  // runs (a loop building strings ran a third slower than on the general path alone). Only a
  // call whose function turns out to have no register code, or arithmetic that fails, leaves
  // for the general path (`place_colds`, `to_tree`).
  void tree(const Code* c, bool tail, uint16_t dst) {
    ok_ = false;
    const uint32_t i = emit(tail ? Ri::Tree_tail : Ri::Tree, c, dst);
    code_[i].aux = index_map();
    code_[i].n = uint32_t(scope_.size());
  }

  void expr(const Code* c, bool tail, uint16_t dst) {
    const uint32_t mark = nslots_;
    expr_at(c, tail, dst);
    nslots_ = mark;
  }

  void expr_at(const Code* c, bool tail, uint16_t dst) {
    if (!ok_) return;
    switch (c->op) {
      case Rt_op::Int: case Rt_op::Double: case Rt_op::Char: case Rt_op::String: {
        const uint16_t d = target(tail, dst);
        code_[emit(Ri::Const, c, d, 1)].k = c->lit;
        return finish(tail, d);
      }
      case Rt_op::Local: {
        const uint16_t d = target(tail, dst);
        if (!in_scope(c)) {
          // A variable of the closure's environment.
          const uint32_t i = emit(Ri::Outer, c, d, 1);
          code_[i].k = Value::int_(int64_t(c->index - scope_.size()));
          return finish(tail, d);
        }
        const uint32_t i = emit(Ri::Mov, c, d, 1);
        code_[i].a = local_slot(c);
        // The last read of a variable empties its slot, as the general path empties a cell: a
        // frame waiting in the body then keeps no value it will not read.
        if (c->last_read != 0) code_[i].flags = rf_clear;
        return finish(tail, d);
      }
      case Rt_op::Global: {
        const uint16_t d = target(tail, dst);
        code_[emit(Ri::Glob, c, d, 1)].n = c->slot;
        return finish(tail, d);
      }
      case Rt_op::Con: {
        // A function with a call in a constructor's field (`x :: merge xt ys`) is left to the
        // general path, whole: there the call's return is folded into the constructor's frame,
        // where register code would keep a frame and its slots waiting at each level of the
        // recursion (and leaving only the constructor to the general path makes an
        // environment of the frame at each level).
        if (tail && hole_call(c)) {
          // The last field's call is made in place, a tail call whose value fills that field
          // of the constructor built before it (`Engine::hole_call`): each level of the
          // recursion takes no frame, as the general path's constructor frame with its
          // return folded in takes one. When the callee has no register code the call is
          // left to the general path (its cold path), and the constructor is built after it.
          step(c);
          const uint32_t step_at = here() - 1;  // the Step just taken (maybe joined to the ones before)
          const uint32_t n = c->count;
          const uint16_t at = slots(n);
          for (uint32_t i = 0; i + 1 < n; ++i) {
            expr(c->kids[i], false, uint16_t(at + i));
            if (c->demand[i]) demand(c, uint16_t(at + i));
          }
          app(c->kids[n - 1], false, uint16_t(at + n - 1), c, at);
          hole_runs_.push_back(Hole_run{step_at, here() - 1});
          const uint16_t d = slot();
          const uint32_t j = emit(Ri::Con, c, d);
          code_[j].a = at;
          code_[j].n = n;
          return finish(true, d);
        }
        if (fields_call(c)) {
          ok_ = false;
          return;
        }
        const uint16_t d = target(tail, dst);
        if (c->count == 0) {
          code_[emit(Ri::Const, c, d, 1)].k = Value::con(c->name);
        } else {
          step(c);
          const uint16_t at = slots(c->count);
          for (uint32_t i = 0; i < c->count; ++i) {
            expr(c->kids[i], false, uint16_t(at + i));
            if (c->demand[i]) demand(c, uint16_t(at + i));
          }
          const uint32_t j = emit(Ri::Con, c, d);
          code_[j].a = at;
          code_[j].n = c->count;
        }
        return finish(tail, d);
      }
      case Rt_op::Prim: return prim(c, tail, dst);
      case Rt_op::Site: {
        // Library code inlined into a user's code (`toDouble i`): its step, then its code.
        // The general path records the user's call there, which places an error raised
        // inside at the call: code that raises none has nothing to place but the errors of a
        // cell it demands, for which its Demands record the call (`Rin::aux`).
        if (!Regs_num::cannot_fail(c->inner) || site_ != nullptr) return tree(c, tail, dst);
        step(c);
        site_ = c;
        expr(c->inner, tail, dst);
        site_ = nullptr;
        return;
      }
      case Rt_op::Force: {
        // `force x` of a variable in a slot: its read, then its value demanded as the
        // general path's force frame demands it (no step of its own).
        if (c->inner->op != Rt_op::Local || !in_scope(c->inner)) return tree(c, tail, dst);
        const uint16_t d = target(tail, dst);
        expr(c->inner, false, d);
        const uint32_t i = emit(Ri::Demand, c);
        code_[i].a = d;
        code_[i].aux = site_;
        return finish(tail, d);
      }
      case Rt_op::Let: {
        // An arm binding a tree of typed arithmetic, then making its loop's call (`x = (toDouble i
        // + 0.5) * h` before `integrate (i + 1) n h (acc + 4.0 / (1.0 + x * x))`): the turn starts here.
        const bool num = (c->rhs->op == Rt_op::Prim && !leafable(c->rhs)) || c->rhs->op == Rt_op::Site;
        const uint32_t start = tail && here() == barrier_ && c->let_body->op == Rt_op::App && num && loop_arg(c->rhs) ? here() : UINT32_MAX;
        step(c);
        const uint16_t s = slot();
        expr(c->rhs, false, s);
        scope_.push_back(s);
        let_loop_ = start;
        expr(c->let_body, tail, dst);
        let_loop_ = UINT32_MAX;
        scope_.pop_back();
        return;
      }
      case Rt_op::Case: return case1(c, tail, dst);
      case Rt_op::Cases: return cases(c, tail, dst);
      case Rt_op::App: return app(c, tail, dst);
      default: return tree(c, tail, dst);
    }
  }

  // A Leaf instruction for `p` (leafable): with its operands' shape when both are leaves.
  // Nested arithmetic (`q /= c + d`, `3 * k + 1`) is computed first into temporaries, each
  // its own Leaf without a step whose failure is the whole node's (`Rin::up`): the general
  // path then evaluates `p`, whole, as the engine's nested arithmetic does.
  uint32_t leaf(const Code* p, uint16_t d, uint8_t cost) {
    const Code* x = p->kids[0];
    const Code* y = p->kids[1];
    auto is_slot = [&](const Code* k) { return k->op == Rt_op::Local && in_scope(k); };
    auto imm = [](const Code* k) { return k->op == Rt_op::Int && k->lit.is_small_int(); };
    auto part = [&](const Code* k) { return is_slot(k) || imm(k) || k->op == Rt_op::Prim; };
    if ((x->op == Rt_op::Prim || y->op == Rt_op::Prim) && part(x) && part(y) && !(imm(x) && imm(y))) {
      const uint32_t mark = nslots_;
      std::vector<uint32_t> inner;
      auto operand = [&](const Code* k) -> uint16_t {
        if (is_slot(k)) return local_slot(k);
        if (k->op != Rt_op::Prim) return 0;
        const uint16_t t = slot();
        inner.push_back(leaf(k, t, 0));
        return t;
      };
      const uint16_t sx = operand(x), sy = operand(y);
      const uint32_t i = emit(Ri::Leaf, p, d, cost);
      Rin& r = code_[i];
      r.aux = index_map();  // for the general path, when it takes the node
      r.n = uint32_t(scope_.size());
      if (imm(x)) r.shape = 2, r.b = sy, r.k = x->lit;
      else if (imm(y)) r.shape = 3, r.a = sx, r.k = y->lit;
      else r.shape = 1, r.a = sx, r.b = sy;
      for (uint32_t j : inner) code_[j].up = 1, code_[j].alt = i;
      nslots_ = mark;
      return i;
    }
    const uint32_t i = emit(Ri::Leaf, p, d, cost);
    code_[i].aux = index_map();
    code_[i].n = uint32_t(scope_.size());
    // A slot read as a leaf must not be a thunk: the shape's check is small_int_prim's own
    // (a thunk is not a small Int), so the general path then decides as the engine does.
    if (is_slot(x) && is_slot(y)) {
      code_[i].shape = 1, code_[i].a = local_slot(x), code_[i].b = local_slot(y);
    } else if (is_slot(x) && y->op == Rt_op::Int && y->lit.is_small_int()) {
      code_[i].shape = 3, code_[i].a = local_slot(x), code_[i].k = y->lit;
    } else if (x->op == Rt_op::Int && x->lit.is_small_int() && is_slot(y)) {
      code_[i].shape = 2, code_[i].b = local_slot(y), code_[i].k = x->lit;
    }
    return i;
  }

  // A part's code into slot `s`; a shown part's operand there, with the steps and the demand
  // its primitive's code takes (see `prim`): the bit of the part in `shown`.
  void concat_part(const Code* part, uint32_t i, uint32_t n, uint16_t s, uint32_t& shown) {
    if (!shown_parts_on() || n > Value::max_shown_parts) return expr(part, false, s);
    if (shown_part(part)) {
      step(part);
      expr(part->kids[0], false, s);
      demand(part, s);
    } else if (shown_method(part)) {
      // `show x` through a dictionary's method: the call computed as any, x left in the slot
      // when the method is the wrapper of `prim.showInt` (`rc_shown`).
      code_[computed_call(part, s)].shape = rc_shown;
    } else if (part->op == Rt_op::Local && in_scope(part) && part->last_read != 0 && here() >= 2 &&
               code_[here() - 1].op == Ri::Step && code_[here() - 2].op == Ri::Computed_call &&
               code_[here() - 2].dst == local_slot(part) && shown_method(code_[here() - 2].node)) {
      // `let t = show x in t ++ ...`, as the optimiser writes a chain's first `show`: the
      // call just before binds t, read only here (the join's step alone between them).
      code_[here() - 2].shape = rc_shown;
      expr(part, false, s);
    } else {
      return expr(part, false, s);
    }
    shown |= 1u << i;
  }

  // `a ++ (b ++ (c ++ d))`: the parts in their order, each join's step and each part's code
  // where the joins one by one have them (a join's step, its left part, then its right), the
  // joins made at once at the end (`Ri::Concat`); a join does nothing else observable.
  void concat(const Code* c, bool tail, uint16_t dst) {
    uint32_t n = 1;
    for (const Code* j = c; text_join(j); j = j->kids[1]) ++n;
    const uint16_t d = target(tail, dst);
    const uint16_t at = slots(n);
    auto* joins = static_cast<const Code**>(Gc_heap::alloc((n - 1) * sizeof(const Code*)));
    const Code* j = c;
    uint32_t shown = 0;
    for (uint32_t i = 0; i + 1 < n; ++i, j = j->kids[1]) {
      joins[i] = j;
      step(j);
      concat_part(j->kids[0], i, n, uint16_t(at + i), shown);
      demand(j, uint16_t(at + i));
    }
    concat_part(j, n - 1, n, uint16_t(at + n - 1), shown);
    demand(joins[n - 2], uint16_t(at + n - 1));
    const uint32_t k = emit(Ri::Concat, c, d);
    code_[k].a = at;
    code_[k].n = n;
    code_[k].aux = joins;
    code_[k].alt = shown;
    finish(tail, d);
  }

  void prim(const Code* c, bool tail, uint16_t dst) {
    // Int arithmetic and comparisons, and the primitives on strings that only compute: the
    // others (effects, those that run code or make computations) keep the general path.
    if (c->small_int_op == 0 && !pure_prim(c)) return tree(c, tail, dst);
    if (text_join(c) && text_join(c->kids[1])) return concat(c, tail, dst);
    // Arithmetic on a captured variable keeps the general path's count: the function stays there.
    if (!leafable(c) && leafable_on_closure(c)) return tree(c, tail, dst);
    const uint16_t d = target(tail, dst);
    if (leafable(c)) {
      leaf(c, d, 1);
      return finish(tail, d);
    }
    Value folded;
    if (num_ops_on() && Regs_num::fold(c, folded)) {
      // A primitive on literals (a Double literal's ratio, `toWord32 16777619`): computed
      // once, here; its steps and its operands' are taken as the general path takes them.
      step(c);
      for (uint32_t i = 0; i < c->count; ++i) step(c->kids[i]);
      code_[emit(Ri::Const, c, d)].k = folded;
      return finish(tail, d);
    }
    // A tree of typed arithmetic computed at once before the code that computes it step by
    // step (see `Ri::Num`); the trees inside it are that code's.
    const Rnum* num = num_ops_on() && !in_num_ ? Regs_num::build(c, scope_) : nullptr;
    const uint32_t num_at = num != nullptr ? emit(Ri::Num, c, d) : 0;
    if (num != nullptr) in_num_ = true;
    step(c);
    // A first operand that is the last read of the name bound just before (`let x = f a in x +
    // f b`, as the optimiser writes `f a + f b`) is read where it lies: its slot is the
    // operands' first, its step the move's would be.
    const Code* x = c->count != 0 ? c->kids[0] : nullptr;
    const bool in_place = call_pairs_on() && x != nullptr && x->op == Rt_op::Local && in_scope(x) &&
                          x->last_read != 0 && local_slot(x) + 1u == nslots_;
    const uint16_t at = in_place ? local_slot(x) : slots(c->count);
    if (in_place) {
      slots(c->count - 1);
      step(x);
      demand(c, at);
    }
    for (uint32_t i = in_place ? 1 : 0; i < c->count; ++i) {
      expr(c->kids[i], false, uint16_t(at + i));
      demand(c, uint16_t(at + i));
    }
    const uint32_t j = emit(Ri::Prim, c, d);
    code_[j].a = at;
    code_[j].n = c->count;
    if (shown_parts_on() && text_join(c)) code_[j].shape = rp_join;
    if (num != nullptr) {
      in_num_ = false;
      Rin& r = code_[num_at];
      r.aux = num;
      r.n = here();
      for (uint32_t i = num_at + 1; i < here(); ++i) r.alt += code_[i].cost;
    }
    finish(tail, d);
  }
  bool in_num_ = false;  // compiling the code a Num stands before

  // The arms of a case whose scrutinees are in `cols`.
  void match(const Code* c, std::vector<uint16_t> cols, bool tail, uint16_t dst, uint32_t clear = 0) {
    auto* m = gc_new<Rmatch>();
    auto* colv = static_cast<uint16_t*>(Gc_heap::alloc(cols.size() * sizeof(uint16_t)));
    std::copy(cols.begin(), cols.end(), colv);
    auto* arms = static_cast<Rarm*>(Gc_heap::alloc((c->arm_count ? c->arm_count : 1) * sizeof(Rarm)));
    m->ncols = uint32_t(cols.size());
    m->cols = colv;
    m->narms = c->arm_count;
    m->arms = arms;
    m->clear = clear;
    if (c->op == Rt_op::Case && c->if_rows) {
      m->if_rows = true;
      m->first = Value::con(c->arms[0].pats[0]->key);
      const Rt_pat* q = c->arms[1].pats[0];
      m->second_wild = q->k == Rt_pk::Wild;
      if (!m->second_wild) m->second = Value::con(q->key);
    }
    const uint32_t at = emit(Ri::Match, c);
    code_[at].aux = m;
    std::vector<uint32_t> ends;
    const uint32_t mark = nslots_;
    for (uint32_t a = 0; a < c->arm_count; ++a) {
      nslots_ = mark;  // the arms' names share their slots
      const Rt_arm& arm = c->arms[a];
      const uint32_t k = row_names(arm);
      const uint16_t b = slots(k);
      arms[a] = Rarm{&arm, here(), b};
      barrier_ = here();
      // The first name bound is the innermost.
      for (uint32_t i = k; i-- > 0;) scope_.push_back(uint16_t(b + i));
      expr(arm.body, tail, dst);
      scope_.resize(scope_.size() - k);
      if (!tail) ends.push_back(emit(Ri::Jmp, nullptr));
    }
    for (uint32_t e : ends) code_[e].n = here();
    barrier_ = here();
    if (!m->if_rows && (m->tags = tag_rows(c, m)) != nullptr) code_[at].op = two_rows(m) ? Ri::Match_two : Ri::Match_tag;
    if (m->if_rows) {
      m->on_true = m->if_target(Value::boolean(true));
      m->on_false = m->if_target(Value::boolean(false));
    }
  }

  // The hot shapes of arithmetic and comparisons get instructions of their own, which do
  // what the general one does for two small Ints and hand anything else to it (`Ri::Add_k`,
  // `Ri::Branch_k`, ...): the instruction keeps every field the general one reads.
  void specialise() {
    for (Rin& r : code_) {
      if (r.op == Ri::Leaf && (r.shape == 1 || r.shape == 3)) {
        const Op op = Op(r.node->small_int_op - 1);
        if (op == Op::add) r.op = r.shape == 3 ? Ri::Add_k : Ri::Add_ss;
        else if (op == Op::sub) r.op = r.shape == 3 ? Ri::Sub_k : Ri::Sub_ss;
        else if (op == Op::mod && r.shape == 1 && mod_ops_on()) r.op = Ri::Mod_ss;
      } else if (r.op == Ri::Prim && r.n == 2 && r.node->small_int_op != 0 &&
                 Op(r.node->small_int_op - 1) == Op::add) {
        r.op = Ri::Prim_add;
      } else if (r.op == Ri::Branch && r.true_when != 0 && (r.shape == 1 || r.shape == 3)) {
        r.op = r.shape == 3 ? Ri::Branch_k : Ri::Branch_ss;
      }
    }
    // Pairs run as one (see `Ri::Step_branch_k`).
    for (size_t i = 0; i + 1 < code_.size(); ++i) {
      Rin& r = code_[i];
      const Ri next = code_[i + 1].op;
      if (r.op == Ri::Step) {
        if (next == Ri::Branch_k) r.op = Ri::Step_branch_k;
        else if (next == Ri::Branch_ss) r.op = Ri::Step_branch_ss;
        else if (next == Ri::Sub_k) r.op = Ri::Step_sub_k;
        else if (next == Ri::Add_ss) r.op = Ri::Step_add_ss;
        else if (next == Ri::Sub_ss) r.op = Ri::Step_sub_ss;
        else if (next == Ri::Match_two) r.op = Ri::Step_match_two;
      } else if (r.op == Ri::Mod_ss && next == Ri::Branch_k && code_[i + 1].a == r.dst) {
        r.op = Ri::Mod_ss_branch_k;
      } else if ((r.op == Ri::Add_ss || r.op == Ri::Sub_ss) && next == Ri::Branch_ss) {
        r.op = r.op == Ri::Add_ss ? Ri::Add_ss_branch_ss : Ri::Sub_ss_branch_ss;
      } else if (r.op == Ri::Mov && next == Ri::Demand) {
        r.op = Ri::Mov_demand;
      } else if (r.op == Ri::Const) {
        if (next == Ri::Ret) r.op = Ri::Const_ret;
        else if (next == Ri::Prim_add) r.op = Ri::Const_prim_add;
      }
    }
    if (mod_ops_on()) {
      for (size_t i = 0; i + 1 < code_.size(); ++i) {
        Rin& r = code_[i];
        if (r.op == Ri::Step && code_[i + 1].op == Ri::Mod_ss_branch_k) r.op = Ri::Step_mod_ss_branch_k;
      }
    }
    if (self_holes_on())
      for (const Hole_run& h : hole_runs_) hole_self(h);
    if (call_pairs_on()) call_pairs();
    // A return skips the Demand of the value it brings when that value is computed (and the
    // Step_demand's step before it, see `Rin::then_demand`).
    for (size_t i = 0; i + 1 < code_.size(); ++i) {
      const Rin& next = code_[i + 1];
      if (next.op == Ri::Demand && next.a == code_[i].dst) code_[i].then_demand = Rin::then_demand_next;
      else if (next.op == Ri::Step_demand && i + 2 < code_.size() && code_[i + 2].op == Ri::Demand &&
               code_[i + 2].a == code_[i].dst)
        code_[i].then_demand = Rin::then_step_demand;
    }
  }

  // A constructor's Step, its fields' moves and the call of its last field with its
  // arguments' moves (`x :: dropMultiples p rest`): when each move is a slot's (demanded or
  // not) or a literal's, the constructor has a field before the last and is held in its
  // value's words, and no argument reads a first slot that an earlier one writes, the Step
  // becomes a Step_hole_self that does them at once (see `Rhole_self`).
  void hole_self(const Hole_run& h) {
    Rin& st = code_[h.step];
    const Rin& call = code_[h.call];
    if (st.op != Ri::Step || call.op != Ri::At_hand_call || !(call.flags & rf_hole)) return;
    const Code* con = code_[h.call + 1].node;
    const uint32_t nf = con->count - 1, na = call.n;
    const uint64_t word = Value::con_word(con->name, con->count);
    if (nf == 0 || con->count > Gc_heap::small_granules || word == 0 || nf + na > 16) return;
    Rhole_src src[16];
    bool set[16] = {};
    std::vector<uint16_t> clear;
    uint32_t steps = st.cost + (call.flags & rf_quick ? 3 : na + 1);
    for (uint32_t j = h.step + 1; j < h.call; ++j) {
      const Rin& r = code_[j];
      Rhole_src s{};
      if (r.op == Ri::Mov || r.op == Ri::Mov_demand) {
        s.slot = r.a;
        if (r.flags & rf_clear) clear.push_back(r.a);
        if (r.op == Ri::Mov_demand) {
          if (j + 1 >= h.call || code_[j + 1].op != Ri::Demand || code_[j + 1].a != r.dst) return;
          s.demand = true;
        }
      } else if (r.op == Ri::Const && !r.k.is(VKind::Thunk)) {
        s.literal = true;
        s.k = r.k;
      } else {
        return;
      }
      steps += r.cost;
      // Its place: a field before the last (from the call's `dst`) or an argument (from `a`).
      uint32_t at;
      if (r.dst >= call.dst && r.dst < call.dst + nf) at = r.dst - call.dst;
      else if (r.dst >= call.a && r.dst < call.a + na) at = nf + (r.dst - call.a);
      else return;
      if (set[at]) return;
      set[at] = true;
      src[at] = s;
      if (s.demand) ++j;
    }
    for (uint32_t k = 0; k < nf + na; ++k)
      if (!set[k]) return;
    std::vector<Rhole_src> moves, literals;
    for (uint32_t k = 0; k < na; ++k) {
      Rhole_src m = src[nf + k];
      m.dst = uint16_t(k);
      if (m.literal) {
        literals.push_back(m);
        continue;
      }
      if (m.slot == k) continue;  // in its place already
      // Written by an earlier argument, or by a literal, which the moves read before.
      if (m.slot < k) return;
      moves.push_back(m);
    }
    if (const auto* clr = static_cast<const uint16_t*>(call.aux)) clear.insert(clear.end(), clr + 1, clr + 1 + clr[0]);
    // The first slots take the arguments: their last reads need no emptying.
    std::erase_if(clear, [na](uint16_t c) { return c < na; });
    if (clear.size() > UINT8_MAX) return;
    auto* d = gc_new<Rhole_self>();
    d->call = h.call;
    d->head_kind = call.flags & rf_local   ? Rhole_self::head_local
                   : call.flags & rf_outer ? Rhole_self::head_outer
                                           : Rhole_self::head_global;
    d->head = call.flags & rf_local ? call.b : uint32_t(call.k.small());
    d->steps = steps;
    d->con = con;
    d->word = word;
    d->nfields = uint8_t(nf);
    d->nmoves = uint8_t(moves.size());
    d->nliterals = uint8_t(literals.size());
    d->literals = gc_copy(literals);
    d->nclear = uint8_t(clear.size());
    d->fields = gc_copy(src, nf);
    d->cell = nf == 1 && moves.size() <= 1 && literals.empty() && clear.size() <= 2;
    if (d->cell) {
      const uint16_t spare = call.dst;  // the first field's slot
      d->cell_move[0] = moves.empty() ? spare : moves[0].dst;
      d->cell_move[1] = moves.empty() ? spare : moves[0].slot;
      d->cell_clear[0] = clear.empty() ? spare : clear[0];
      d->cell_clear[1] = clear.size() < 2 ? d->cell_clear[0] : clear[1];
    }
    d->moves = gc_copy(moves);
    d->clear = gc_copy(clear);
    st.op = Ri::Step_hole_self;
    st.k = Value::int_(int64_t(reinterpret_cast<uintptr_t>(d)));
  }

  // A function that filters its list parameter by a `mod` of the head and another parameter
  // (see `Rfilter`): its code's first instructions, the cell's arm and the kept arm that is a
  // list cell's Step_hole_self, whose call gives back the parameters with the tail in the
  // list's place.
  void filter_turns(uint32_t arity) {
    if (code_.size() < 2 || code_[0].op != Ri::Step_match_two || code_[1].op != Ri::Match_two) return;
    const auto* m = static_cast<const Rmatch*>(code_[1].aux);
    const uint16_t lc = m->tags[0].checks[0].col;
    if (m->ncols != 1 || lc >= arity || m->cols[0] != lc || m->clear > 1) return;
    const Value cell = Value::cons(Value::int_(0), Value::nil());
    for (uint32_t r = 0; r < 2; ++r) {
      const Rtag_row& row = m->tags[r];
      if (row.checks[0].nullary || row.checks[0].w1 != cell.raw1()) continue;
      if (!m->tags[1 - r].checks[0].nullary || row.run_from != 0 || row.nbinds != 2) return;
      const uint16_t x = row.bind, rest = uint16_t(row.bind + 1);
      const uint32_t t = row.target;
      if (t + 3 >= code_.size() || code_[t].op != Ri::Step_mod_ss_branch_k) return;
      const Rin& mod = code_[t + 1];
      const Rin& br = code_[t + 2];
      if (mod.op != Ri::Mod_ss_branch_k || br.op != Ri::Branch_k || !br.k.is_small_int()) return;
      if (mod.a != x || mod.b >= arity || mod.b == lc) return;
      const auto* arms = static_cast<const Rmatch*>(code_[t + 3].aux);
      if (arms == nullptr) return;
      for (const bool keep_on_true : {true, false}) {
        const uint32_t h = keep_on_true ? arms->on_true : arms->on_false;
        const uint32_t other = keep_on_true ? arms->on_false : arms->on_true;
        if (h >= code_.size() || h == other || code_[h].op != Ri::Step_hole_self) continue;
        auto* d = reinterpret_cast<Rhole_self*>(uintptr_t(code_[h].k.small()));
        if (!d->cell || d->fields[0].literal || d->fields[0].slot != x || d->nmoves != 1 || d->nliterals != 0 ||
            d->moves[0].dst != lc || d->moves[0].slot != rest || code_[d->call].n != arity)
          return;
        auto* f = gc_new<Rfilter>();
        f->lc = lc;
        f->p = mod.b;
        f->x = x;
        f->rest = rest;
        f->clear_lc = m->clear == 1;
        f->true_when = br.true_when;
        f->keep_on_true = keep_on_true;
        f->k = br.k.small();
        f->turn = code_[0].cost + code_[t].cost + (mod.cost != 0 ? 1 : 0) + d->steps;
        f->cons_w1 = cell.raw1();
        d->filter = f;
        return;
      }
      return;
    }
  }

  // ZORV_EVAL_NO_LEAF_CALLS=1 makes every known call with the callee's frame (to compare).
  static bool leaf_calls_on() {
    static const bool on = std::getenv("ZORV_EVAL_NO_LEAF_CALLS") == nullptr;
    return on;
  }

  // ZORV_EVAL_NO_ARM_ENTRIES=1 makes a known call of a leaf whose argument takes an arm that
  // does not return at once start at the callee's code, its test made there (to compare).
  static bool arm_entries_on() {
    static const bool on = std::getenv("ZORV_EVAL_NO_ARM_ENTRIES") == nullptr;
    return on;
  }

  // A Step that only takes its steps and goes on into the next instruction (`Ri::Step`, its
  // pairs; a Step_walk or a Step_hole_self does more).
  static bool plain_step(Ri op) {
    return op == Ri::Step || op == Ri::Step_branch_k || op == Ri::Step_branch_ss || op == Ri::Step_branch_ss_eq ||
           op == Ri::Step_sub_k || op == Ri::Step_add_ss || op == Ri::Step_sub_ss || op == Ri::Step_match_two ||
           op == Ri::Step_mod_ss_branch_k || op == Ri::Step_sub_k_call || op == Ri::Step_demand;
  }

  // The code's start as a leaf's test (see `Rleaf`): a Step and a Branch_k on a parameter,
  // and an arm that is a Ret of a parameter, or a literal or a parameter's move that the Ret
  // after it gives back (the other arms' starts as their entries); null otherwise.
  const Rleaf* leaf(uint32_t arity) const {
    if (code_.size() < 3 || code_[0].op != Ri::Step_branch_k || code_[1].op != Ri::Branch_k) return nullptr;
    const Rin& b = code_[1];
    if (b.a >= arity || !b.k.is_small_int() || b.true_when == 0) return nullptr;
    const auto* m = static_cast<const Rmatch*>(code_[2].aux);
    Rleaf lf;
    lf.slot = b.a;
    lf.k = b.k.small();
    bool returns = false;
    for (uint32_t outcome = 0; outcome < 3; ++outcome) {
      const uint32_t t = (b.true_when >> outcome) & 1 ? m->on_true : m->on_false;
      if (t >= code_.size()) continue;
      const Rin& r = code_[t];
      uint64_t steps = code_[0].cost;  // a Step's cost is 8 bits: the sum fits `steps_mask`
      // The Branch_k's jump (never the code's start), when entries are on; past the arm's first
      // Step when it is a plain one, its steps taken by the entry with the others.
      uint64_t arm = steps | (arm_entries_on() ? uint64_t(t) << 32 : 0);
      if (arm_entries_on() && plain_step(r.op) && t + 1 < code_.size())
        arm = (steps + r.cost) | uint64_t(t + 1) << 32;
      if (r.op == Ri::Ret && r.a < arity) {
        arm = steps | Rleaf::returns_bit | uint64_t(r.a) << 32;
      } else if (t + 1 < code_.size() && code_[t + 1].op == Ri::Ret && code_[t + 1].a == r.dst &&
                 (((r.op == Ri::Const || r.op == Ri::Const_ret) && !r.k.is(VKind::Thunk)) ||
                  (r.op == Ri::Mov && r.a < arity))) {
        steps += r.cost != 0;  // a Const's or Mov's one step
        arm = steps | Rleaf::returns_bit | (r.op != Ri::Mov ? Rleaf::literal_bit : 0) | uint64_t(r.a) << 32;
        lf.ks[outcome] = r.k;
        if (r.op != Ri::Mov && r.k.is_small_int() && r.k.small() == int32_t(r.k.small()))
          arm = steps | Rleaf::returns_bit | Rleaf::int_bit | uint64_t(uint32_t(int32_t(r.k.small()))) << 32;
      }
      lf.arms[outcome] = arm;
      returns |= (arm & Rleaf::returns_bit) != 0;
    }
    if (!returns) return nullptr;
    auto* out = gc_new<Rleaf>();
    *out = lf;
    return out;
  }

  // ZORV_EVAL_NO_CALL_PAIRS=1 leaves the known calls (`Ri::Known_call`) and the pairs around
  // calls and returns as the instructions they stand for (to compare the two).
  static bool call_pairs_on() {
    static const bool on = std::getenv("ZORV_EVAL_NO_CALL_PAIRS") == nullptr;
    return on;
  }

  // The calls and returns of a non-tail recursion (`nfib (n - 1) + nfib (n - 2) + 1`): a call
  // of a global's or the closure's function whose arguments are at hand, made without the
  // general call's tests of its flags (`Ri::Known_call`); the argument computed and the call
  // as one, and the step and the demand of a call's value, and an addition and the return of
  // its value.
  void call_pairs() {
    for (size_t i = 0; i < code_.size() && i <= UINT16_MAX; ++i) {
      Rin& r = code_[i];
      if (r.op == Ri::At_hand_call && !(r.flags & (rf_tail | rf_local)) && r.n < UINT8_MAX) {
        r.op = Ri::Known_call;
        r.call_steps = uint8_t((r.flags & rf_quick) ? 3 : r.n + 1);
        r.b = uint16_t(i);
      }
    }
    for (size_t i = code_.size() - 1; i-- > 0;) {
      Rin& r = code_[i];
      const Ri next = code_[i + 1].op;
      if ((r.op == Ri::Sub_k || r.op == Ri::Add_k) && next == Ri::Known_call) {
        r.op = r.op == Ri::Sub_k ? Ri::Sub_k_call : Ri::Add_k_call;
      } else if (r.op == Ri::Step_sub_k && next == Ri::Sub_k_call) {
        r.op = Ri::Step_sub_k_call;
      } else if (r.op == Ri::Step && next == Ri::Demand) {
        r.op = Ri::Step_demand;
      } else if (r.op == Ri::Prim_add && next == Ri::Ret) {
        r.op = Ri::Prim_add_ret;
      } else if (r.op == Ri::Prim_add && next == Ri::Const_prim_add_ret && code_[i + 1].shape == rs_sum_ret &&
                 code_[i + 1].a == r.dst && r.cost == 0) {
        r.op = Ri::Prim_add_sum_ret;
      } else if (r.op == Ri::Const_prim_add && next == Ri::Prim_add_ret) {
        r.op = Ri::Const_prim_add_ret;
        // The sum returned at once (see `rs_sum_ret`): `a` is the other operand's slot.
        const Rin& add = code_[i + 1];
        if ((r.dst == add.a + 1 || r.dst == add.a) && r.k.is_small_int() && add.cost == 0 && i + 2 < code_.size() &&
            code_[i + 2].op == Ri::Ret && code_[i + 2].a == add.dst) {
          r.shape = rs_sum_ret;
          r.a = r.dst == add.a ? uint16_t(add.a + 1) : add.a;
        }
      }
    }
  }

  void case1(const Code* c, bool tail, uint16_t dst) {
    const Code* s = c->scrutinee;
    step(c);
    if (s->op == Rt_op::Local && in_scope(s)) return match(c, {local_slot(s)}, tail, dst, s->last_read != 0 ? 1 : 0);
    const uint16_t t = slot();
    if (s->op == Rt_op::Local) {
      // A variable of the closure's environment (a class's dictionary of a recursive group):
      // matched at once, as the general path matches a variable, without a step of its own.
      code_[emit(Ri::Outer, s, t)].k = Value::int_(int64_t(s->index - scope_.size()));
    } else if (s->op == Rt_op::Prim && leafable(s)) {
      // An `if` on a comparison of leaves: the comparison takes no step of its own, and with
      // two operands at hand it picks the arm itself.
      const uint32_t i = leaf(s, t, 0);
      if (c->if_rows && code_[i].shape != 0) {
        code_[i].op = Ri::Branch;
        code_[i].true_when = true_when(Op(s->small_int_op - 1));
      }
    } else {
      expr(s, false, t);
    }
    match(c, {t}, tail, dst, 1);
  }

  void cases(const Code* c, bool tail, uint16_t dst) {
    if (c->count == 0) return tree(c, tail, dst);
    bool locals = c->count <= 4;
    for (uint32_t i = 0; i < c->count && locals; ++i) locals = c->kids[i]->op == Rt_op::Local && in_scope(c->kids[i]);
    step(c);
    std::vector<uint16_t> cols;
    uint32_t clear = 0;
    if (locals) {
      for (uint32_t i = 0; i < c->count; ++i) {
        cols.push_back(local_slot(c->kids[i]));
        if (c->kids[i]->last_read != 0) clear |= 1u << i;
      }
    } else {
      const uint16_t at = slots(c->count);
      for (uint32_t i = 0; i < c->count; ++i) {
        expr(c->kids[i], false, uint16_t(at + i));
        cols.push_back(uint16_t(at + i));
        clear |= 1u << i;
      }
    }
    match(c, cols, tail, dst, clear);
  }

  // An argument computed with nothing observable done: a variable, a global, a literal, or
  // small-Int arithmetic on leaves (whose failure goes to the call's general path).
  bool pure_arg(const Code* x, uint16_t d, std::vector<uint32_t>& to_alt) {
    if (literal(x)) {
      code_[emit(Ri::Const, x, d)].k = x->lit;
      return true;
    }
    if (x->op == Rt_op::Local) {
      if (in_scope(x)) {
        code_[emit(Ri::Mov, x, d)].a = local_slot(x);
        if (x->last_read != 0) last_reads_.push_back(local_slot(x));
      } else {
        code_[emit(Ri::Outer, x, d)].k = Value::int_(int64_t(x->index - scope_.size()));
      }
      return true;
    }
    if (x->op == Rt_op::Global) {
      code_[emit(Ri::Glob, x, d)].n = x->slot;
      return true;
    }
    if (x->op == Rt_op::Prim && leafable(x)) {
      const uint32_t i = leaf(x, d, 0);
      code_[i].flags = rf_alt;
      to_alt.push_back(i);
      return true;
    }
    return false;
  }

  // `con`: the call is the last field of that constructor, whose other fields are in the
  // slots from `at`, made in place (see `Con` in `expr_at`); its cold path writes the call's
  // value into `dst`, the last field's slot, and goes on after the call.
  void app(const Code* c, bool tail, uint16_t dst, const Code* con = nullptr, uint16_t at = 0) {
    const bool quick = c->spine < 2;
    const uint32_t n = quick ? 1 : c->spine;
    const Code* head = quick ? c->fun : c->kids[0]->fun;
    const bool local_head = head->op == Rt_op::Local && in_scope(head);
    const bool outer_head = head->op == Rt_op::Local && !local_head;
    if (quick && head->op == Rt_op::Case && !tail && con == nullptr) return void(computed_call(c, dst));
    if ((head->op != Rt_op::Global && head->op != Rt_op::Local) || n > 16) return tree(c, tail, dst);
    auto arg = [&](uint32_t k) { return quick ? c->arg : c->kids[k]->arg; };
    bool at_hand = quick ? false : c->args_at_hand;
    if (quick) {
      const Code* x = c->arg;
      at_hand = literal(x) || x->op == Rt_op::Local || x->op == Rt_op::Global || (x->op == Rt_op::Prim && leafable(x));
    } else if (at_hand) {
      // Arithmetic on something other than leaves (`acc + strLength s`) is never at hand:
      // the general path then takes the arguments one by one, as register code does here.
      for (uint32_t k = 0; k < n && at_hand; ++k)
        if (arg(k)->op == Rt_op::Prim && !leafable(arg(k))) at_hand = false;
    }
    const uint8_t fl = uint8_t((quick ? rf_quick : 0) | (at_hand ? rf_at_hand : 0) | (tail || con ? rf_tail : 0) |
                               (con ? rf_hole : 0));
    const uint8_t head_fl = uint8_t((local_head ? rf_local : 0) | (outer_head ? rf_outer : 0));
    const Value head_k = outer_head ? Value::int_(int64_t(head->index - scope_.size())) : Value::int_(head->slot);
    // Arguments at hand do nothing observable: they are computed first, and one instruction
    // reads the callee and makes the call (`Ri::At_hand_call`); a constructor's last field
    // made in place too (`x :: dropMultiples p rest`), its constructor then the instruction's
    // next one, the Con its cold path goes back to.
    const bool one = at_hand;
    // A tail call whose arguments compute without a frame: a turn of a loop when it calls its
    // own function (`Ri::Loop_call`, placed after the code when its later turns can be made
    // at once, its arm then starting there).
    const uint32_t from = std::exchange(let_loop_, UINT32_MAX);
    const uint32_t loop = !tail || con != nullptr || !Engine::loop_calls_on() || !loop_head(c, n, from) || !loop_args(c, n)
                              ? UINT32_MAX : from != UINT32_MAX ? from : here();
    const uint16_t fn = one ? 0 : slots(2);  // the function, its register code
    const uint16_t w = slots(n);
    std::vector<uint32_t> to_alt;
    last_reads_.clear();
    if (!one) {
      const uint32_t callee = emit(Ri::Callee, c, fn);
      code_[callee].flags = uint8_t(fl | head_fl);
      code_[callee].n = n;
      if (local_head) code_[callee].a = local_slot(head);
      else code_[callee].k = head_k;
      to_alt.push_back(callee);
    }
    for (uint32_t k = 0; k < n; ++k) {
      if (at_hand) pure_arg(arg(k), uint16_t(w + k), to_alt);
      else expr(arg(k), false, uint16_t(w + k));
    }
    const uint32_t call = emit(one ? Ri::At_hand_call : Ri::Call, c, con ? at : dst);
    if (con) code_[call].k = Value::int_(int64_t(reinterpret_cast<uintptr_t>(con)));
    code_[call].flags = fl;
    code_[call].a = w;
    code_[call].b = fn;
    code_[call].n = n;
    if (one) {
      code_[call].flags = uint8_t(fl | head_fl);
      if (local_head) code_[call].b = local_slot(head);
      else code_[call].k = head_k;
      to_alt.push_back(call);
    }
    if (at_hand && !last_reads_.empty()) {
      auto* clr = static_cast<uint16_t*>(Gc_heap::alloc((last_reads_.size() + 1) * sizeof(uint16_t)));
      clr[0] = uint16_t(last_reads_.size());
      std::copy(last_reads_.begin(), last_reads_.end(), clr + 1);
      code_[call].aux = clr;
      const bool single = last_reads_.size() == 1 && last_reads_[0] + 1 < Rin::several_last_reads;
      code_[call].last_reads = single ? uint16_t(last_reads_[0] + 1) : Rin::several_last_reads;
    }
    if (loop != UINT32_MAX) loop_call(loop, call);
    // The general path of the call, out of the way of the register path: placed after the
    // function's code, it comes back after the call.
    Cold cold;
    cold.node = c;
    cold.tail = tail;
    cold.dst = dst;
    cold.map = index_map();
    cold.nscope = uint32_t(scope_.size());
    cold.back = here();
    cold.from = std::move(to_alt);
    colds_.push_back(std::move(cold));
    barrier_ = here();
  }

  // Whether the tail call `c` (`n` arguments) compiled here is the whole arm of the case that
  // starts the code, one whose later turns can be made at once (see `fold_loops`,
  // `branch_loops`): a case of the two parameters (a fold: no constructor among the
  // arguments), or an `if` on a comparison.
  bool loop_head(const Code* c, uint32_t n, uint32_t from) const {
    if ((here() != barrier_ && from == UINT32_MAX) || code_.size() < 3 || code_[0].op != Ri::Step) return false;
    if (code_[1].op == Ri::Match)
      return arity_ == 2 && n == 2 && c->spine == 2 && c->kids[0]->arg->op != Rt_op::Con && c->kids[1]->arg->op != Rt_op::Con;
    return code_[1].op == Ri::Branch && code_[1].true_when != 0 && code_[2].op == Ri::Match;
  }

  // Whether the arguments of the call `c` (`n` of them) compute into their slots without a
  // frame, a demand or a call: variables, globals, literals, small-Int arithmetic on leaves
  // and constructors held in their value's words of such fields.
  bool loop_args(const Code* c, uint32_t n) const {
    for (uint32_t k = 0; k < n; ++k)
      if (!loop_arg(n == 1 && c->spine < 2 ? c->arg : c->kids[k]->arg)) return false;
    return true;
  }
  bool loop_arg(const Code* x) const {
    if (literal(x) || x->op == Rt_op::Local || x->op == Rt_op::Global) return true;
    if (text_join(x)) return text_folds_on() && loop_join_arg(x);
    if ((x->op == Rt_op::Prim && !leafable(x)) || x->op == Rt_op::Site)  // a tree of typed arithmetic
      return num_ops_on() && Regs_num::build(x, scope_) != nullptr;
    if (x->op == Rt_op::Prim) return leafable(x);
    if (x->op == Rt_op::Case) {
      // An `if` on a comparison of leaves whose arms are variables or literals.
      if (!x->if_rows || x->arm_count != 2 || x->scrutinee->op != Rt_op::Prim || !leafable(x->scrutinee)) return false;
      for (uint32_t a = 0; a < 2; ++a) {
        const Code* b = x->arms[a].body;
        if (!literal(b) && !(b->op == Rt_op::Local && in_scope(b))) return false;
      }
      return true;
    }
    if (x->op != Rt_op::Con) return false;
    if (x->count == 0) return true;
    if (x->count > Gc_heap::small_granules || Value::con_word(x->name, x->count) == 0) return false;
    for (uint32_t i = 0; i < x->count; ++i)
      if ((x->demand[i] && x->kids[i]->op != Rt_op::Local) || !loop_arg(x->kids[i])) return false;
    return true;
  }

  // A join (see `Rloop_join`) whose parts are variables, literal texts and, in a chain of
  // three or more, `show` of a variable.
  bool loop_join_arg(const Code* x) const {
    const auto part = [this](const Code* p, bool chain) {
      if (p->op == Rt_op::String || (p->op == Rt_op::Local && in_scope(p))) return true;
      return chain && shown_parts_on() && shown_part(p) && p->kids[0]->op == Rt_op::Local && in_scope(p->kids[0]);
    };
    const bool chain = text_join(x->kids[1]);
    const Code* j = x;
    for (; text_join(j); j = j->kids[1])
      if (!part(j->kids[0], chain)) return false;
    return part(j, chain);
  }

  // The turn of a loop whose call's code runs from `at` to the call at `call` (see
  // `Ri::Loop_call`), recorded when each instruction is one a turn takes (its `Rloop`): their
  // steps and the call's, counted at once.
  void loop_call(uint32_t at, uint32_t call) {
    std::vector<Rloop_arith> arith;
    std::vector<Rloop_move> moves;
    std::vector<Rloop_con> cons;
    auto* lp = gc_new<Rloop>();
    lp->head = call;
    lp->call = call;
    uint32_t total = 0, joined = 0;  // the steps, those before the join
    const Rloop_join* join = nullptr;
    bool ok = true;
    for (uint32_t i = at; i < call && ok; ++i) {
      const Rin& r = code_[i];
      total += r.cost;
      switch (r.op) {
        case Ri::Prim: case Ri::Concat:
          ok = join == nullptr && (join = loop_join(r, moves)) != nullptr;
          joined = total;
          break;
        case Ri::Callee:  // first, or after a let's tree
          ok = (i == at || (lp->head == call && !arith.empty() && arith.back().num != nullptr)) && !(r.flags & rf_at_hand);
          total += (r.flags & rf_quick) ? 2 : 1;
          lp->head = i;
          lp->fn = r.dst;
          break;
        case Ri::Con:
          ok = r.n != 0 && r.n <= Gc_heap::small_granules && Value::con_word(r.node->name, r.n) != 0;
          cons.push_back(Rloop_con{r.dst, r.a, uint16_t(r.n), r.node});
          break;
        // A field's variable demanded (its Mov just before): a cell not yet computed runs the
        // call's code.
        case Ri::Demand:
          ok = !moves.empty() && code_[i - 1].op == Ri::Mov && code_[i - 1].dst == r.a;
          if (ok) moves.back().demand = true;
          break;
        case Ri::Step: break;
        case Ri::Mov: moves.push_back(Rloop_move{Rloop_move::Slot, (r.flags & rf_clear) != 0, false, r.dst, r.a, 0, Value()}); break;
        case Ri::Const: moves.push_back(Rloop_move{Rloop_move::Literal, false, false, r.dst, 0, 0, r.k}); break;
        case Ri::Glob: moves.push_back(Rloop_move{Rloop_move::Global, false, false, r.dst, 0, r.n, Value()}); break;
        case Ri::Outer: moves.push_back(Rloop_move{Rloop_move::Outer, false, false, r.dst, 0, 0, r.k}); break;
        case Ri::Leaf:
          arith.push_back(Rloop_arith{uint8_t(r.node->small_int_op - 1), r.shape, r.dst, r.a, r.b, r.k, r.node,
                                      static_cast<const uint16_t*>(r.aux)});
          break;
        // A tree of typed arithmetic: its steps are its code's, which the turn skips.
        case Ri::Num: {
          arith.push_back(Rloop_arith{0, 0, r.dst, 0, 0, Value(), r.node, nullptr, 0, {}, static_cast<const Rnum*>(r.aux)});
          total += r.alt;
          ok = r.n > i && r.n <= call;
          i = r.n - 1;
          break;
        }
        case Ri::Branch: {
          // An `if` whose arms each move a slot or a literal into its value's slot, then jump
          // past the other: Branch, Match, one arm and its Jmp, the other and its Jmp.
          const auto* m = i + 5 < call ? static_cast<const Rmatch*>(code_[i + 1].aux) : nullptr;
          ok = r.true_when != 0 && r.shape != 0 && m != nullptr && code_[i + 1].op == Ri::Match && m->if_rows &&
               ((m->on_true == i + 2 && m->on_false == i + 4) || (m->on_true == i + 4 && m->on_false == i + 2));
          for (const uint32_t a : {i + 2, i + 4}) {
            if (!ok) break;
            const Rin& x = code_[a];
            ok = (x.op == Ri::Mov || x.op == Ri::Const) && x.dst == code_[i + 2].dst && x.cost == code_[i + 2].cost &&
                 code_[a + 1].op == Ri::Jmp && code_[a + 1].n == i + 6;
          }
          if (!ok) break;
          Rloop_arith sel{uint8_t(r.node->small_int_op - 1), r.shape, code_[i + 2].dst, r.a, r.b, r.k, r.node, nullptr};
          sel.true_when = r.true_when;
          for (uint32_t t = 0; t < 2; ++t) {
            const Rin& x = code_[(t == 0) == (m->on_true == i + 2) ? i + 2 : i + 4];
            sel.arms[t] = x.op == Ri::Mov ? Rloop_move{Rloop_move::Slot, (x.flags & rf_clear) != 0, false, x.dst, x.a, 0, Value()}
                                          : Rloop_move{Rloop_move::Literal, false, false, x.dst, 0, 0, x.k};
          }
          total += code_[i + 2].cost;
          arith.push_back(sel);
          i += 5;
          break;
        }
        default: ok = false;
      }
    }
    const Rin& k = code_[call];
    if (k.flags & rf_at_hand) total += (k.flags & rf_quick) ? 3 : k.n + 1;
    if (!ok || total > UINT16_MAX || arith.size() > 32 || moves.size() > UINT8_MAX || cons.size() > UINT8_MAX) return;
    lp->steps = total;
    if (join != nullptr) {
      const_cast<Rloop_join*>(join)->after = total - joined;
      lp->join = join;
    }
    lp->narith = uint8_t(arith.size());
    lp->nmove = uint8_t(moves.size());
    lp->ncon = uint8_t(cons.size());
    lp->arith = gc_copy(arith);
    lp->moves = gc_copy(moves);
    lp->cons = gc_copy(cons);
    loops_.emplace_back(at, lp);
  }

  // The loop recorded for the call's code from `at`, or null.
  Rloop* loop_at(uint32_t at) const {
    for (const auto& [start, lp] : loops_)
      if (start == at) return lp;
    return nullptr;
  }
  // The Loop_call of `lp`, whose code starts at `at`, placed after the code: the arm's jumps
  // that led to `at` lead to it (`targets`), and it goes on at `at` for a turn it does not make.
  void place_loop(Rloop* lp, uint32_t at, std::initializer_list<uint32_t*> targets, const Rmatch* m) {
    const uint32_t i = emit(Ri::Loop_call, code_[lp->call].node);
    code_[i].aux = lp;
    code_[i].n = at;
    for (uint32_t* t : targets) *t = i;
    for (uint32_t a = 0; a < m->narms; ++a)
      if (m->arms[a].target == at) const_cast<Rarm&>(m->arms[a]).target = i;
  }
  std::vector<std::pair<uint32_t, Rloop*>, Gc_alloc<std::pair<uint32_t, Rloop*>>> loops_;  // collector-visible

  // The Loop_calls of the code that are a fold's turn (see `Rfold`): the code starts with
  // the Step and the Match_two of the two parameters, one row the list's end and the other
  // its cell, which binds the accumulator and the cell's fields and whose body is the
  // Loop_call, whose arithmetic on those gives the accumulator's argument and whose one move
  // the cell's tail as the list's.
  void fold_loops() {
    if (code_.size() < 3 || code_[0].op != Ri::Step_match_two || code_[1].op != Ri::Match_two) return;
    const auto* m = static_cast<const Rmatch*>(code_[1].aux);
    const uint16_t lc = m->tags[0].checks[0].col;
    if (m->ncols != 2 || lc > 1 || m->cols[0] + m->cols[1] != 1) return;
    const uint16_t zc = uint16_t(1 - lc);
    const Value cell = Value::cons(Value::int_(0), Value::nil());
    for (uint32_t r = 0; r < 2; ++r) {
      const Rtag_row& row = m->tags[r];
      if (row.checks[0].nullary || row.checks[0].w1 != cell.raw1() || loop_at(row.target) == nullptr) continue;
      if (!m->tags[1 - r].checks[0].nullary) return;
      // The names the row binds: the accumulator, the head, the tail, in their slots.
      int bz = -1, bx = -1, bxs = -1;
      for (uint32_t b = 0; b < row.nbinds; ++b) {
        const Rtag_bind& k = row.binds[b];
        const int slot = row.bind + int(b);
        if (k.col == zc && k.field == Rtag_bind::itself) bz = slot;
        else if (k.col == lc && k.field == 0) bx = slot;
        else if (k.col == lc && k.field == 1) bxs = slot;
        else return;
      }
      Rloop* lp = loop_at(row.target);
      const Rin& cl = code_[lp->call];
      if (bz < 0) bz = zc;  // the accumulator read in its parameter's slot
      if (lp->join != nullptr) {
        if (!text_fold(*lp, code_[lp->call], code_[0].cost, zc, lc, bz, bx, bxs)) return;
        place_loop(lp, row.target, {&const_cast<Rtag_row&>(m->tags[r]).target}, m);
        return;
      }
      if (bxs < 0 || lp->ncon != 0 || lp->nmove != 1 || lp->narith == 0 || cl.n != 2 ||
          lp->moves[0].kind != Rloop_move::Slot || lp->moves[0].src != bxs || lp->moves[0].demand ||
          lp->moves[0].dst != cl.a + lc || lp->arith[lp->narith - 1].dst != cl.a + zc || lp->narith > 16)
        return;
      std::vector<Rfold_op> ops;
      std::vector<uint16_t> regs{uint16_t(bz), uint16_t(bx < 0 ? UINT16_MAX : bx)};
      auto reg = [&](uint16_t slot) -> int {
        for (size_t i = regs.size(); i-- > 0;)
          if (regs[i] == slot) return int(i);
        return -1;
      };
      for (uint32_t i = 0; i < lp->narith; ++i) {
        const Rloop_arith& a = lp->arith[i];
        const Op op = Op(a.op);
        if (a.shape == 0 || (a.true_when == 0 && op != Op::add && op != Op::sub && op != Op::mul)) return;
        Rfold_op o{a.op, a.shape == 2, a.shape == 3, 0, 0, 0, 0};
        o.true_when = a.true_when;
        for (uint32_t t = 0; t < 2 && a.true_when != 0; ++t) {
          const Rloop_move& m = a.arms[t];
          if (m.kind == Rloop_move::Literal) {
            if (!m.k.is_small_int()) return;
            o.arm_imm[t] = true;
            o.karm[t] = m.k.small();
          } else if (const int g = reg(m.src); g >= 0) {
            o.arm[t] = uint8_t(g);
          } else {
            return;
          }
        }
        if (o.a_imm) o.ka = a.k.small();
        else if (const int g = reg(a.a); g >= 0) o.a = uint8_t(g);
        else return;
        if (o.b_imm) o.kb = a.k.small();
        else if (const int g = reg(a.b); g >= 0) o.b = uint8_t(g);
        else return;
        ops.push_back(o);
        regs.push_back(a.dst);
      }
      auto* f = gc_new<Rfold>();
      f->zc = zc;
      f->lc = lc;
      f->turn = code_[0].cost + lp->steps;
      f->cons_w1 = cell.raw1();
      f->nops = uint8_t(ops.size());
      f->reads_x = false;
      for (const Rfold_op& o : ops)
        f->reads_x = f->reads_x || (!o.a_imm && o.a == 1) || (!o.b_imm && o.b == 1) ||
                     (o.true_when != 0 && ((!o.arm_imm[0] && o.arm[0] == 1) || (!o.arm_imm[1] && o.arm[1] == 1)));
      f->ops = gc_copy(ops);
      lp->fold = f;
      const uint32_t at = row.target;
      place_loop(lp, at, {&const_cast<Rtag_row&>(m->tags[r]).target}, m);
      return;
    }
  }

  // A Loop_call in an arm of the `if` on a comparison of small Ints that starts the code (see
  // `Rloop_branch`).
  void branch_loops(uint32_t arity) {
    if (code_.size() < 4 || (code_[0].op != Ri::Step_branch_k && code_[0].op != Ri::Step_branch_ss) ||
        (code_[1].op != Ri::Branch_k && code_[1].op != Ri::Branch_ss) || code_[2].op != Ri::Match)
      return;
    const auto* m = static_cast<const Rmatch*>(code_[2].aux);
    if (!m->if_rows) return;
    for (const bool on_true : {true, false}) {
      const uint32_t t = on_true ? m->on_true : m->on_false;
      Rloop* lp = loop_at(t);
      if (lp == nullptr) continue;
      if (lp->fold != nullptr) return;
      const Rin& br = code_[1];
      auto* b = gc_new<Rloop_branch>();
      b->true_when = br.true_when;
      b->loop_on_true = on_true;
      b->b_imm = br.op == Ri::Branch_k;
      b->a = br.a;
      b->b = br.b;
      b->k = br.k;
      b->cost = code_[0].cost;
      lp->branch = b;
      // Without the host's form the turns through the frame cost what the call's code does.
      if (br.a < arity && (b->b_imm || br.b < arity)) lp->kernel = loop_kernel(*lp, code_[lp->call], arity, num_ops_on());
      if (lp->kernel == nullptr) return;
      auto* mm = const_cast<Rmatch*>(m);
      place_loop(lp, t, {on_true ? &mm->on_true : &mm->on_false}, m);
      return;
    }
  }

  // `m x` whose function is computed (a class's method taken from its dictionary: `(case
  // $dict of MkDict _ m _ -> m) x`), not in tail position: the App's step, then the function
  // and the argument with their steps, as the general path evaluates them; the call itself
  // (`Ri::Computed_call`: the function in slot b, the argument in slot a) computes
  // a library wrapper's primitive in place, or goes on as the general path's frame that
  // applies the function (`Engine::regs_computed_call`).
  uint32_t computed_call(const Code* c, uint16_t dst) {
    step(c);
    const uint16_t h = slot();
    expr(c->fun, false, h);
    demand(c, h);
    const uint16_t x = slot();
    expr(c->arg, false, x);
    const uint32_t i = emit(Ri::Computed_call, c, dst);
    code_[i].flags = rf_quick;
    code_[i].a = x;
    code_[i].b = h;
    code_[i].n = 1;
    barrier_ = here();
    return i;
  }

  struct Cold {
    const Code* node;
    bool tail;
    uint16_t dst;
    const uint16_t* map;
    uint32_t nscope;
    uint32_t back;
    std::vector<uint32_t> from;
  };
  std::vector<Cold, Gc_alloc<Cold>> colds_;  // collector-visible: each holds its map
  std::vector<uint16_t> last_reads_;  // of the arguments at hand of the call being compiled

 public:
  void place_colds() {
    for (Cold& k : colds_) {
      for (uint32_t i : k.from) code_[i].alt = here();
      const uint32_t t = emit(k.tail ? Ri::Tree_tail : Ri::Tree, k.node, k.tail ? 0 : k.dst);
      code_[t].aux = k.map;
      code_[t].n = k.nscope;
      // In a frame with constructors pending (`Engine::holes`) a tail call is evaluated into
      // slot 0, and returned.
      if (k.tail) code_[emit(Ri::Ret, nullptr)].a = 0;
      else code_[emit(Ri::Jmp, nullptr)].n = k.back;
    }
  }
};

}  // namespace

const void* Regs::compile(const Code* lam, uint32_t arity) {
  const Reg_fn* f = nullptr;
  // Functions of a user's file or of a library, named, local or lambdas, whose body lies in
  // what register code takes (a computation does not), except those made in a handler's
  // clause: one may resume the continuation, whose body can perform an operation of an
  // enclosing handler, and a continuation taken there would hold the register frame. A
  // library's function is only entered from library code or from the general path's call,
  // which records a user's call into it (see `regs_callee`).
  if (lam->fn != nullptr && !lam->in_clause && !(lam->inner->op == Rt_op::Prim && lam->inner->wrapper_body))
    f = Reg_compiler(arity).compile(lam, arity);
  const void* r = f != nullptr ? static_cast<const void*>(f) : not_compiled;
  __atomic_store_n(&const_cast<Code*>(lam)->regs, r, __ATOMIC_RELEASE);
  return r;
}

}  // namespace zorv::Eval::machine_detail
