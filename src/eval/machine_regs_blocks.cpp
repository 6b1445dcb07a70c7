// Loops as register code: a `while` loop whose condition and body are blocks runs its turns
// as operations on one frame of slots, without a frame, a cell or an allocation a turn.
//
// The program of a loop is compiled on the first turn from the two blocks: every name a
// statement binds is a slot, every variable of the loop's environment that the blocks read
// is a slot loaded when the loop starts (those cells are never written while it runs), the
// statements are the ones the general path computes in place (variables and literals,
// small-Int arithmetic, reading and writing a reference, reading and writing an array's
// element, an `if` whose arms are blocks of such statements), each taking the steps the
// general path takes for it. Whatever else a turn meets (a value that is a cell or a
// computation, arithmetic that overflows, an index out of range, a statement of another
// kind: a call, a nested loop, a `var` made in the loop) is handed to the general path
// before its step is taken: the frames the general path would have at that statement are
// made from the slots (`loop_to_general`), and it goes on from there; the loop's next turn
// comes back here. A turn is entered only when all the steps it may take come before the
// next point where the budget or the clock is checked, and when the depth check of its
// blocks passes, so every stop, its place and its message are the general path's.
#include "eval/machine.h"

#include <vector>

namespace zorv::Eval::machine_detail {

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
};

namespace {

constexpr uint32_t max_loop_slots = 96;
const void* const no_loop = reinterpret_cast<const void*>(uintptr_t(1));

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
  bool ok_ = true;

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

// A slot's or a constant's value; false for a cell not computed here.
[[gnu::always_inline]] inline bool loop_leaf(const Lx* x, const Value* S, Value& out) {
  out = x->k == Lx::Slot ? S[x->slot] : x->c;
  return !out.is(VKind::Thunk);
}

bool loop_arith(Engine& e, const Lx* x, const Value* S, Value& out);

// An operand's value; false when the general path would not compute it in place.
[[gnu::always_inline]] inline bool loop_operand(Engine& e, const Lx* x, const Value* S, Value& out) {
  if (x->k != Lx::Arith) return loop_leaf(x, S, out);
  if (!x->leaves) return loop_arith(e, x, S, out);
  Value a;
  if (!loop_leaf(x->x, S, a) || !loop_leaf(x->y, S, out)) return false;
  return e.small_int_prim(Op(x->op - 1), a, out);
}

bool loop_arith(Engine& e, const Lx* x, const Value* S, Value& out) {
  Value a, b;
  if (!loop_operand(e, x->x, S, a) || !loop_operand(e, x->y, S, b)) return false;
  if (!e.small_int_prim(Op(x->op - 1), a, b)) return false;
  out = b;
  return true;
}

// A value that a statement binds or passes on in place: neither a cell nor a computation.
inline bool plain(Value v) { return !v.is(VKind::Thunk) && !v.is(VKind::Comp); }

}  // namespace

// Runs the statements of `b` over the slots `S`: true with the block's value in `out`, false
// when a statement is left to the general path (`exit` says which).
static bool run_loop_block(Engine& e, const Lblock& b, Value* S, Value& out, Loop_exit& exit) {
  const Value unit = exit.unit;
  Value v = unit;
  for (uint32_t i = 0; i < b.n; ++i) {
    const Lstmt& s = b.stmts[i];
    Value x, y;
    switch (s.k) {
      case Lk::Value:
        if (!loop_operand(e, s.a, S, v) || !plain(v)) goto leave;
        break;
      case Lk::Read_ref: {
        const Value r = S[s.a->slot];
        if (!r.is(VKind::Ref)) goto leave;
        v = r.ref()->value;
        if (!plain(v)) goto leave;
        break;
      }
      case Lk::Write_ref: {
        const Value r = S[s.a->slot];
        if (!r.is(VKind::Ref) || !loop_operand(e, s.b, S, x)) goto leave;
        r.ref()->value = x;
        v = unit;
        break;
      }
      case Lk::Get_arr:
      case Lk::Set_arr: {
        const Value a = S[s.a->slot];
        if (!a.is(VKind::Array) || !loop_operand(e, s.b, S, x) || !x.is_small_int()) goto leave;
        Array_obj* arr = a.array();
        const uint64_t k = uint64_t(x.small());
        if (k >= arr->n) goto leave;
        if (s.k == Lk::Get_arr) {
          v = arr->elems[k];
          if (!plain(v)) goto leave;
        } else {
          if (!loop_operand(e, s.c, S, y)) goto leave;
          arr->set(k, y);
          v = unit;
        }
        break;
      }
      case Lk::If: {
        if (!loop_operand(e, s.a, S, x)) goto leave;
        uint32_t a;
        if (x.raw0() == s.first.raw0() && x.raw1() == s.first.raw1()) a = 0;
        else if (x.is(VKind::Con) && (s.second_wild || (x.raw0() == s.second.raw0() && x.raw1() == s.second.raw1()))) a = 1;
        else goto leave;
        e.steps -= s.steps;
        if (s.arm[a] == nullptr) {
          v = s.value[a];
        } else if (!run_loop_block(e, *s.arm[a], S, v, exit)) {
          exit.at[exit.n++] = Loop_exit::At{&b, i};
          return false;
        }
        if (s.bind) S[s.dst] = v;
        continue;
      }
      case Lk::Block:
        e.steps -= s.steps;
        if (!run_loop_block(e, *s.arm[0], S, v, exit)) {
          exit.at[exit.n++] = Loop_exit::At{&b, i};
          return false;
        }
        if (s.bind) S[s.dst] = v;
        continue;
      case Lk::General: goto leave;
    }
    e.steps -= s.steps;
    if (s.bind) S[s.dst] = v;
    continue;
  leave:
    exit.n = 0;
    exit.at[exit.n++] = Loop_exit::At{&b, i};
    return false;
  }
  out = b.has_value ? v : unit;
  return true;
}

// The loop frame on top (`Fk::While`) is about to open its condition's block: its turns run
// here while they can. True with the mode to go on in (the loop ended, or a statement was
// left to the general path); false leaves the turn to the general path, nothing done.
bool Engine::loop_regs(Mode& m) {
  auto* c = static_cast<Mcomp*>(fr.back().p);
  if (!block_fn(c->a) || !block_fn(c->b)) return false;
  const Closure_obj* cc = c->a.closure();
  const Closure_obj* bc = c->b.closure();
  const Code* cond_do = cc->code->inner;
  const void* r = __atomic_load_n(&cond_do->regs, __ATOMIC_ACQUIRE);
  if (r == nullptr) {
    const Loop_prog* p = Loop_compiler().compile(cc->code, bc->code);
    r = p != nullptr ? static_cast<const void*>(p) : no_loop;
    __atomic_store_n(&const_cast<Code*>(cond_do)->regs, r, __ATOMIC_RELEASE);
  }
  if (r == no_loop) return false;
  const auto* p = static_cast<const Loop_prog*>(r);
  if (p->body_lam != bc->code) return false;
  // The blocks' depth check and their records of a user's calls into a library: what the
  // general path does at each opening, which passes for every turn when it passes now.
  if (depth + 1 > lim.max_depth || fr.size() <= user_call_depth) return false;
  if (steps - p->turn_steps <= step_mark) return false;
  Value S[max_loop_slots];
  for (uint32_t k = 0; k < p->nouter; ++k) {
    const Louter& o = p->outer[k];
    S[o.slot] = cell_in((o.which == 0 ? cc : bc)->env.locals, o.index)->value;
  }
  Loop_exit exit;
  exit.unit = Value::unit();
  const Value yes = v_true, no = v_false;
  for (;;) {
    Value v;
    steps -= 1;  // the condition's block
    if (!run_loop_block(*this, p->cond, S, v, exit)) return loop_to_general(m, S, exit, true);
    if (v.raw0() != yes.raw0() || v.raw1() != yes.raw1()) {
      if (v.raw0() == no.raw0() && v.raw1() == no.raw1()) {
        fr.pop_back();
        val = exit.unit;
        m = Mode::Ret;
        return true;
      }
      // Not a Bool: the loop frame reports it, as it would.
      fr.back().i = 1;
      val = v;
      m = Mode::Ret;
      return true;
    }
    steps -= 1;  // the body's block
    if (!run_loop_block(*this, p->body, S, v, exit)) return loop_to_general(m, S, exit, false);
    // The next turn, when its steps may reach the next check, is the general path's.
    if (steps - p->turn_steps <= step_mark) return false;
  }
}

// The frames the general path has when the statement `exit` names is next: the loop frame
// running its condition's or body's block, the block's frame over its parameter's cell and
// the cells of the names bound so far (from the slots), and for each `if` the turn is in, its
// run frame and its arm's block frame. The general path then goes on with that statement.
bool Engine::loop_to_general(Mode& m, const Value* S, const Loop_exit& exit, bool cond) {
  auto* c = static_cast<Mcomp*>(fr.back().p);
  const Closure_obj* cl = (cond ? c->a : c->b).closure();
  fr.back().i = 1;
  fr.back().ph = cond ? 0 : 1;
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
    push(Fk::Seq, b.d, Env{locals, globals});
    fr.back().i = i;
    if (k != 0) {
      const Rt_stmt& s = b.d->stmts[i];
      fr.back().ph = s.k == Rt_stmt_k::Bind ? 1 : 2;
      push(Fk::Run, s.block != nullptr ? s.block : b.d, Env{});
    }
  }
  env = fr.back().env;
  m = seq_next();
  return true;
}

}  // namespace zorv::Eval::machine_detail
