// Register code: the engine's entry into it from a call, and its loop (see machine_regs.h; the
// compiler from a function's runtime code is machine_regs_compile.cpp).
#include "eval/machine.h"
#include "eval/machine_regs_num.h"
#include "eval/small_alloc.h"

#include <cstring>

namespace zorv::Eval::machine_detail {

bool Engine::registers_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_REGISTERS") == nullptr;
  return on;
}

bool Engine::loop_calls_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_LOOP_CALLS") == nullptr;
  return on;
}

// The innermost Lambda of `c`'s chain of `n`, when it has register code for that arity. A
// call in a user's file of a library's function is left to the general path, which records it
// (a library's error is reported at that call).
static const Reg_fn* regs_callee(Value fv, const Code* app, uint32_t n) {
  const Closure_obj* c = fv.closure();
  const Code* lam = c->code;
  if (__builtin_expect(lam->library_lambda, 0) && app->user_app) return nullptr;
  for (uint32_t k = 1; k < n; ++k) {
    if (lam->inner->op != Rt_op::Lambda) return nullptr;
    lam = lam->inner;
  }
  return Regs::of(lam, n);
}

// Whether the call `in` (a Callee) of `fv`, which has no register code, may enter its body on
// the general path from the arguments in the slots (`Engine::enter_general`): a function of
// `n` lambdas (not a user's call into a library, which the machine records; no wrapper), a
// call that is not a tail call nor a constructor's field made in place, and whose argument,
// for `f x`, is at hand (the general path takes the others by frames of its own).
static bool general_callee(Value fv, const Rin& in) {
  if ((in.flags & rf_tail) || ((in.flags & rf_quick) && !(in.flags & rf_at_hand))) return false;
  const Code* lam = fv.closure()->code;
  for (uint32_t k = 1;; ++k) {
    if (lam->op != Rt_op::Lambda || (lam->library_lambda && in.node->user_app)) return false;
    if (k == in.n) break;
    lam = lam->inner;
  }
  return !(lam->inner->op == Rt_op::Prim && lam->inner->wrapper_body);
}

// An environment for the general path over the register frame `R`: the locals in scope,
// by index, in fresh cells, over the closure's own (`outer`).
static Env regs_env(const Value* R, const Rin& in, Env outer) {
  const uint32_t n = in.n;
  if (n == 0) return outer;
  const auto* map = static_cast<const uint16_t*>(in.aux);
  auto* cells = static_cast<Env_cell*>(Gc_heap::alloc_exact(n * sizeof(Env_cell)));
  for (uint32_t i = 0; i < n; ++i) {
    cells[i].value = R[map[i]];
    cells[i].next = i + 1 < n ? &cells[i + 1] : outer.locals;
  }
  return Env{cells, outer.globals};
}

// The register frame of a call: its register code, its first slot, its closure's environment.
[[gnu::always_inline]] inline void Engine::push_regs_frame(const Reg_fn* f, Env e) {
  const size_t base = regs.size();
  push(Fk::Regs, f->lam, e);
  Frame& r = fr.back();
  r.q = f->lam->fn;
  r.p = const_cast<Reg_fn*>(f);
  r.v = Value::int_(int64_t(base));
  regs.resize(base + f->nslots);
}

// The register frame of a call from register code, standing for the call's return frame: its
// slots start at the caller's arguments (`base`), which are its parameters where they lie.
// The caller's slots above them are free while the call runs; the stack grows when the
// callee's frame ends above the caller's, and takes the caller's size again on the return.
// The frame is written whole, once (not cleared first and then filled in).
[[gnu::always_inline]] inline void Engine::push_window_frame(const Reg_fn* f, Env e, size_t base) {
  Frame r;
  // `k`, `ph`, `ret` and `i` as one 8-byte word: the compiler writes them one by one otherwise.
  static_assert(offsetof(Frame, ph) == 1 && offsetof(Frame, ret) == 2 && offsetof(Frame, i) == 4 &&
                offsetof(Frame, code) == 8);
  const uint64_t head = uint64_t(Fk::Regs) | uint64_t(1) << 8;  // ph = 1, ret = false, i = 0
  std::memcpy(static_cast<void*>(&r), &head, sizeof head);
  r.code = f->lam;
  r.env = e;
  r.q = f->fn;
  r.p = const_cast<Reg_fn*>(f);
  r.v = Value::int_(int64_t(base));
  fr.push_back(r);
  // The slots above the caller's frame are not cleared: the callee writes each slot before it
  // reads it.
  regs.raise_top(base + f->nslots);
}

// Calls from the general path (`code` is the App) of a function whose Lambda is not marked
// as without register code: `start_spine_call` and `start_quick_call` have read the callee and
// checked what their own paths check. With register code, the call takes the steps and reads
// of `enter_args_at_hand` or `start_quick_call`, then the register code runs (`m` its mode);
// false leaves the call to the general path, with nothing done beyond what the caller did.
bool Engine::regs_spine_call(Value fv, const Code* lam, Mode& m) {
  const uint32_t n = code->spine;
  if (n > 16) return false;
  const Reg_fn* rf = Regs::of(lam, n);
  if (rf == nullptr) return false;
  Value args[16];
  if (!take_args_at_hand([&args](uint32_t k) -> Value& { return args[k]; })) return false;
  m = enter_regs(rf, fv, args, n);
  return true;
}

// The general path's call frame has taken the `n` arguments into `cells`, which nothing reads
// once they are in the register frame (emptied, so that they keep nothing alive).
Mode Engine::regs_args_call(const Reg_fn* rf, Value fv, Env_cell* cells, uint32_t n) {
  Value args[16];
  for (uint32_t k = 0; k < n; ++k) {
    args[k] = cells[k].value;
    cells[k].value = Value();
  }
  return enter_regs(rf, fv, args, n);
}

// `x` is the argument, its step and the head's counted. It is the caller's own variable,
// emptied once it is in the register frame: a copy left in the general path's host frame,
// which waits there for the whole call, would keep the list the call consumes alive.
bool Engine::regs_quick_call(Value fv, Value& x, Mode& m) {
  const Reg_fn* rf = Regs::of(fv.closure()->code, 1);
  if (rf == nullptr) return false;
  m = enter_regs(rf, fv, &x, 1);
  return true;
}

// The call of `fv` (see `general_callee`) on the `n` arguments at `args` (emptied), entered as
// the general path enters it once its arguments are bound: their cells and those its body
// sets aside in one allocation, a return frame over the register frame that waits.
Mode Engine::enter_general(Value fv, Value* args, uint32_t n) {
  const Closure_obj* c = fv.closure();
  const Code* lam = c->code;
  for (uint32_t k = 1; k < n; ++k) lam = lam->inner;
  const uint32_t m = body_cells(lam);
  Env_cell* cells = new_cells(n + m);
  for (uint32_t k = 0; k < n; ++k) {
    cells[k].value = args[k];
    cells[k].next = k == 0 ? c->env.locals : &cells[k - 1];
    args[k] = Value();
  }
  if (m != 0) hold_cells(lam->inner, cells + n, m, &cells[n - 1]);
  env = Env{&cells[n - 1], c->env.globals};
  code = lam->inner;
  count_call(lam, cells, n + m);
  return Mode::Eval;
}

// The host stack just below the caller's frame, where `run_regs`'s frame is about to lie, is
// zeroed: the slots that frame does not write before a collection would otherwise show the
// collector's scan of the stack whatever an earlier call left there (the head of a list a
// sort's round has done with, kept alive with all its cells through the next round).
[[gnu::noinline]] void clear_host_stack_below() {
  char pad[512];
  std::memset(pad, 0, sizeof pad);
  asm volatile("" : : "r"(pad) : "memory");  // the stores are kept: the collector reads them
}

// The arguments at `args` (the caller's host frame) are emptied once in the register frame: a
// copy left on the host stack, scanned by the collector while the frames below run, would keep
// the list a call consumes alive through the rest of the run.
Mode Engine::enter_regs(const Reg_fn* rf, Value fv, Value* args, uint32_t n) {
  // The value register of the general path holds what it computed last, often one of the
  // arguments: nothing reads it before the call returns into it, and it would keep that
  // argument alive for the whole call.
  val = Value();
  code = rf->lam->inner;
  count_call(rf->lam, nullptr, 0);
  push_regs_frame(rf, fv.closure()->env);
  std::copy(args, args + n, regs.end() - rf->nslots);
  std::fill(args, args + n, Value());
  asm volatile("" : : "r"(args) : "memory");  // the stores are kept: the collector reads them
  clear_host_stack_below();
  return run_regs();
}

// Storage for a constructor's `n` fields: for one held in its value's words (a list cell, a
// pair) a pop of the thread's small lists, inline, as `Value::con_fields` takes it.
[[gnu::always_inline]] static inline Value* new_fields(Sym key, uint32_t n) {
  if (n <= Gc_heap::small_granules && Value::con_word(key, n) != 0) return static_cast<Value*>(Gc_heap::alloc_small(n));
  return Value::con_fields(key, n);
}

// The call of a constructor's last field, made in place by the register frame on top: the
// constructor is built with its other fields (`fields`) and that field empty, which the
// frame's value fills when it returns (`fill_holes`); the frame's first such constructor is
// its value then.
void Engine::hole_call(const Code* con, const Value* fields, const Fn_info* fn) {
  const uint32_t n = con->count;
  code = con;  // the node a heap stop names, as on the general path
  // The constructor's word decided once; its few fields copied one by one (a copy of a
  // length known only here was a call of the C library's memmove for each cell).
  const uint64_t w = Value::con_word(con->name, n);
  Value* built = n <= Gc_heap::small_granules && w != 0 ? static_cast<Value*>(Gc_heap::alloc_small(n))
                                                        : Value::con_fields(con->name, n);
  for (uint32_t k = 0; k + 1 < n; ++k) built[k] = fields[k];
  built[n - 1] = Value();
  const Value v = Value::con_sealed(con->name, built, n);
  const size_t fi = fr.size() - 1;
  if (holes_at(fi)) {
    *holes.back().field = v;
  } else {
    Hole& h = holes.emplace_back();
    h.root = v;
    h.frame = fi;
    h.levels = 0;
    h.fns_start = hole_fns.size();
  }
  holes.back().field = built + (n - 1);
  holes.back().con = con;
  ++holes.back().levels;
  if (hole_fns.size() > holes.back().fns_start && hole_fns.back().fn == fn) ++hole_fns.back().levels;
  else hole_fns.push_back(Hole_run{fn, 1});
}

Value Engine::fill_holes(Value v) {
  Hole& h = holes.back();
  *h.field = v;
  v = h.root;
  drop_holes();
  return v;
}

// The pending constructors of the register frame on top are given up (or were filled): their
// levels leave the depth.
void Engine::drop_holes() {
  const Hole& h = holes.back();
  depth -= int64_t(h.levels);
  hole_fns.resize(h.fns_start);
  holes.pop_back();
}

// A register frame `f` (the frame `i`) dropped by an error's unwinding or a jump out.
void Engine::drop_regs_frame(const Frame& f, size_t i) {
  regs.resize(size_t(f.v.small()));
  if (f.ph != 0) --depth;
  if (holes_at(i)) drop_holes();
}

// The general path has computed the value the register frame on top waits for.
Mode Engine::resume_regs() {
  Frame& f = fr.back();
  const auto* rf = static_cast<const Reg_fn*>(f.p);
  const Rin& in = rf->code[f.i];
  Value* R = regs.data() + f.v.small();
  if (in.op == Ri::Demand) {
    // The call a Demand under inlined library code recorded has ended with the cell.
    if (in.aux != nullptr) leave_user_calls(fr.size());
    R[in.a] = val;
    ++f.i;
  } else if (in.op == Ri::Ret) {
    R[in.a] = val;  // the demanded value of a constructor's last field: the Ret goes on
  } else if (in.op != Ri::Match && in.op != Ri::Match_tag && in.op != Ri::Match_two) {
    R[in.dst] = val;
    ++f.i;
  }
  clear_host_stack_below();
  return run_regs();
}

// Records in the At_hand_call `in` the callee `fv` (with register code `cf`) its head's value
// `head` gave (see `Call_cache`), when that value is the closure itself or an evaluated cell
// holding it.
static void remember_callee(const Rin& in, Value head, Value fv, const Reg_fn* cf) {
  if (!head.is(VKind::Closure) && !(head.is(VKind::Thunk) && head.done_value() != nullptr)) return;
  auto* cc = gc_new<Call_cache>();
  cc->head = head;
  cc->fv = fv;
  cc->cf = cf;
  __atomic_store_n(&in.cache, cc, __ATOMIC_RELEASE);
}

// The callee of a Step_hole_self's turn (see `Rhole_self`): its call's cache holds the function
// itself, which the head holds; a constructor of the frame `fi` waits for its field, from a run
// of this function, and the frame below keeps no cells. Null when one of those fails.
[[gnu::always_inline]] inline const Call_cache* Engine::self_hole_callee(const Rhole_self& d, const Reg_fn* rf,
                                                                         size_t fi, const Value* R, const Env& E) {
  const Call_cache* cc = __atomic_load_n(d.cache, __ATOMIC_ACQUIRE);
  if (cc == nullptr || cc->cf != rf || user_call_depth > fi + 1) return nullptr;
  const Value head = d.head_kind == Rhole_self::head_local   ? R[d.head]
                     : d.head_kind == Rhole_self::head_outer ? cell_in(E.locals, d.head)->value
                                                             : E.globals->slots[d.head];
  if (head.raw0() != cc->head.raw0() || head.raw1() != cc->head.raw1() || !holes_at(fi)) return nullptr;
  if (hole_fns.size() <= holes.back().fns_start || hole_fns.back().fn != rf->fn) return nullptr;
  if (fr[fi].ph == 0 && keeps_cells(fr[fi - 1])) return nullptr;
  return cc;
}

// The turns of a filter (see `Rfilter`) after its Step_hole_self made one, the frame `fi` of
// `rf` back at its start in the environment `E`, its slots from `base`: while each is one the
// filter takes, its steps, its depth, its cell built and linked into the waiting field; the
// list's slot then holds the rest of the list, and the other slots what the last turn left.
void Engine::filter_turns(const Rhole_self& d, const Reg_fn* rf, size_t fi, size_t base, const Env& E) {
  const Rfilter& f = *d.filter;
  Value* R = regs.data() + base;
  // What the instruction checks before a turn holds for all of them: a turn changes none of it.
  if (self_hole_callee(d, rf, fi, R, E) == nullptr) return;
  const Value pv = R[f.p];
  if (!pv.is_small_int()) return;
  const int64_t p = pv.small();
  Hole& h = holes.back();
  Hole_run& hf = hole_fns.back();
  // The record in locals: the stores of a turn could otherwise alias it. The outcomes of the
  // comparison that keep the element, one bit each, as `true_when`'s.
  const int64_t turn = f.turn, k = f.k, mark = step_mark + turn;
  const uint32_t keeps = f.keep_on_true ? f.true_when : ~uint32_t(f.true_when) & 7;
  const uint64_t cons_w1 = f.cons_w1, word = d.word;
  const size_t max_depth = lim.max_depth;
  const uint16_t lc = f.lc;
  int64_t st = steps;
  size_t dp = depth;
  Value l = R[lc], x, rest;
  bool turned = false;
  for (;;) {
    if (st <= mark || dp >= max_depth) break;
    const Value* const cell = computed_cell(l, cons_w1);
    if (cell == nullptr) break;
    const Value e = cell[0];
    int64_t r;
    if (!e.is_small_int() || !int_div_mod(e.small(), p, r, false)) break;
    if (!((keeps >> (1 + (r > k) - (r < k))) & 1)) break;
    // The counters as the turn leaves them before its allocation, which may stop the run.
    steps = st -= turn;
    depth = ++dp;
    x = e;
    rest = cell[1];
    auto* built = static_cast<Value*>(Gc_heap::alloc_small(2));
    built[0] = e;
    built[1] = Value();
    *h.field = Value::con_of_word(word, built);
    h.field = built + 1;
    ++h.levels;
    ++hf.levels;
    l = rest;
    R = regs.data() + base;
    R[lc] = l;  // the list's rest stays in a slot the collector reads
    turned = true;
  }
  if (!turned) return;
  // The slots as the last turn's Match_two and Step_hole_self leave them.
  R[f.x] = x;
  R[f.rest] = rest;
  if (f.clear_lc) R[f.lc] = Value();
  R[d.cell_move[0]] = R[d.cell_move[1]];
  R[d.cell_clear[0]] = Value();
  R[d.cell_clear[1]] = Value();
}

// The columns a case read for the last time are emptied once it matched, one per bit.
[[gnu::always_inline]] static inline void clear_columns(Value* R, const Rmatch* m) {
  for (uint32_t cl = m->clear; cl != 0; cl &= cl - 1) R[m->cols[__builtin_ctz(cl)]] = Value();
}

// A tail call of `lam` from the register frame `fi`: the return frame below gives back the
// cells it keeps at the first tail call; at the next ones (a fold's every step) it keeps none,
// and nothing is left to do.
[[gnu::always_inline]] inline void Engine::tail_gives_back(size_t fi, const Code* lam) {
  if (fr[fi].ph == 0) {
    Frame& r = fr[fi - 1];
    if (keeps_cells(r)) {
      give_back_cells(kept_cells(r), kept_count(r));
      if (r.k == Fk::Return && r.env.locals != nullptr) give_back_let_cell(r);
      keep_cells(r, lam, nullptr, 0);
    }
  }
}

// The Loop_call `in` of the register code `rf` in the frame `fi` (its slots from `base`): when
// the call's callee is this function in this environment, the turn and the next ones it makes
// at once, and the code starts again (0); otherwise the call's code (`in.n`).
uint32_t Engine::loop_call(const Rin& in, const Reg_fn* rf, size_t fi, size_t base, const Env& E) {
  const auto* lp = static_cast<const Rloop*>(in.aux);
  const Rin& hd = rf->code[lp->head];
  const Call_cache* cc = __atomic_load_n(&hd.cache, __ATOMIC_ACQUIRE);
  if (cc == nullptr || cc->cf != rf || user_call_depth > fi + 1 || steps - int64_t(lp->steps) <= step_mark) return in.n;
  const Value* R = regs.data() + base;
  const Value head = (hd.flags & rf_local)   ? R[hd.op == Ri::Callee ? hd.a : hd.b]
                     : (hd.flags & rf_outer) ? cell_in(E.locals, uint32_t(hd.k.small()))->value
                                             : E.globals->slots[size_t(hd.k.small())];
  const Env cg = cc->fv.closure()->env;
  if (head.raw0() != cc->head.raw0() || head.raw1() != cc->head.raw1() || cg.locals != E.locals || cg.globals != E.globals)
    return in.n;
  if (!loop_turn(*lp, rf, base, E, cc->fv)) return in.n;
  tail_gives_back(fi, rf->lam);
  fr[fi].code = rf->lam;
  if (lp->fold != nullptr) fold_turns(*lp->fold, regs.data() + base);
  else if (lp->kernel != nullptr) kernel_turns(*lp, regs.data() + base);
  else if (lp->text != nullptr) text_fold_turns(*lp->text, regs.data() + base);
  return 0;
}

// Runs the register code of the frame on top from its instruction, until the function returns
// to the general path (Ret: its value in `val`) or leaves a node to it (Eval: `code` and `env`
// set, the frame waiting for the value).
// Each instruction ends in a jump of its own to the next one's code: without cross-jumping
// and global common subexpressions the compiler keeps those jumps apart rather than merging
// them into a few shared ones, so each is predicted from the instruction it ends (a quarter
// fewer mispredicted jumps on nfib). Other compilers keep their own jumps apart or not.
#if defined(__GNUC__) && !defined(__clang__)
#define ZORV_OWN_JUMPS [[gnu::optimize("no-crossjumping", "no-gcse")]]
#else
#define ZORV_OWN_JUMPS
#endif
ZORV_OWN_JUMPS Mode Engine::run_regs() {
  // The loop's own state is the instruction and the slots. The rest is the frame on top's,
  // the register frame that runs: its index (the frames number fi + 1), its register code,
  // its first slot and its closure's environment, read from it where they are needed. Kept in
  // locals of their own, the compiler kept them on the host stack, stored and reloaded at
  // every call and return. Where a call out of line pushes a frame above this one and leaves
  // the loop (`regs_computed_call`), what the loop records in this frame is taken before.
#define fi (fr.size() - 1)
#define rf (static_cast<const Reg_fn*>(fr.back().p))
#define base (size_t(fr.back().v.small()))
#define E (fr.back().env)
  Value* R = regs.data() + base;
  // The program counter: the instruction's index is its distance from the code's start.
  const Rin* inp = rf->code + fr.back().i;
#define ZORV_PC uint32_t(inp - rf->code)
  // Leaves `at`'s node to the general path, the frame on top waiting at `pc`. The loop's own
  // state is passed by value: a lambda holding it by reference, called out of line, made the
  // compiler keep the program counter, the frame and its slots in memory all through the loop.
  auto to_tree = [this](const Rin& at, uint32_t pc, const Value* R, Env outer) {
    fr.back().i = pc;
    fr.back().code = at.node;
    code = at.node;
    env = regs_env(R, at, outer);
    return Mode::Eval;
  };
#define ZORV_TO_TREE(at) to_tree(at, ZORV_PC, R, E)
  // The steps of a call whose arguments are at hand (`Ri::At_hand_call`, or a Call so
  // marked): the application's and its head's, or one for each argument, taken at once.
  auto at_hand_steps = [this](const Rin& at) __attribute__((always_inline)) {
    const Code* app = at.node;
    if (at.flags & rf_quick) {
      if (__builtin_expect(steps - 3 <= step_mark, 0)) {
        step_check(app->span);
        step_check(app->fun->span);
        step_check(app->arg->span);
      } else {
        steps -= 3;
      }
    } else if (__builtin_expect(steps - int64_t(at.n) - 1 <= step_mark, 0)) {
      step_check(app->span);
      for (uint32_t k = 0; k < at.n; ++k) step_check(app->kids[k]->arg->span);
    } else {
      steps -= int64_t(at.n) + 1;
    }
  };
  const auto mod_fails = [](int64_t x, int64_t y, int64_t* r) { return !int_div_mod(x, y, *r, false); };
  // The slots a call's arguments read for the last time are emptied as it is made.
  auto clear_last_reads = [](const Rin& at, Value* R) __attribute__((always_inline)) {
    if (const uint16_t one = at.last_reads; one != 0) {
      if (one != Rin::several_last_reads) {
        R[one - 1] = Value();
      } else {
        const auto* clr = static_cast<const uint16_t*>(at.aux);
        for (uint32_t k = 1; k <= clr[0]; ++k) R[clr[k]] = Value();
      }
    }
  };
  // The caller's slots from a call's first argument up to its frame's end, emptied as the call
  // returns. The arguments lie in the caller's frame, so the run is never empty (and its first
  // slot, the callee's, has room in any case). The first two are written apart from the loop:
  // a loop alone was given a dozen instructions of set-up for its count.
  const auto empty_slots = [](Value* from, Value* end) __attribute__((always_inline)) {
    from[0] = Value();
    if (from + 1 < end) {
      from[1] = Value();
      for (Value* s = from + 2; s < end; ++s) *s = Value();
    }
  };
  // The instruction after the call `at` whose value `v` came back into its slot: past the
  // Demand of that value when it is computed (`Rin::then_demand`; `computed` when the caller
  // knows it is), and past the Step_demand before it when its steps, taken at once, reach no
  // check (the Step's code otherwise).
  auto after_call = [this](const Rin* at, const Value& v, bool computed) __attribute__((always_inline)) {
    const uint8_t td = at->then_demand;
    if (td == 0 || (!computed && v.is(VKind::Thunk))) return at + 1;
    if (td == Rin::then_demand_next) return at + 2;
    const int64_t left = steps - int64_t(at[1].cost);
    if (__builtin_expect(left <= step_mark, 0)) return at + 1;
    steps = left;
    return at + 3;
  };
  // Threaded dispatch: each instruction jumps to the next one's code itself.
  static void* const labels[] = {&&i_Step, &&i_Step_branch_k, &&i_Step_branch_ss, &&i_Step_branch_ss_eq, &&i_Step_sub_k, &&i_Step_add_ss,
                                 &&i_Step_sub_ss, &&i_Step_match_two, &&i_Step_mod_ss_branch_k, &&i_Step_hole_self,
                                 &&i_Step_sub_k_call, &&i_Step_demand, &&i_Mov,
                                 &&i_Mov_demand, &&i_Const, &&i_Const_prim_add, &&i_Const_prim_add_ret, &&i_Const_ret,
                                 &&i_Outer, &&i_Glob, &&i_Leaf, &&i_Add_k, &&i_Sub_k, &&i_Add_ss, &&i_Sub_ss,
                                 &&i_Mod_ss, &&i_Mod_ss_branch_k,
                                 &&i_Add_ss_branch_ss, &&i_Sub_ss_branch_ss,
                                 &&i_Add_ss_branch_ss_eq, &&i_Sub_ss_branch_ss_eq, &&i_Add_k_call, &&i_Sub_k_call, &&i_Demand,
                                 &&i_Prim, &&i_Prim_add, &&i_Prim_add_ret, &&i_Prim_add_sum_ret, &&i_Match, &&i_Match_tag,
                                 &&i_Match_two, &&i_Con,
                                 &&i_Callee, &&i_Call, &&i_At_hand_call, &&i_Known_call, &&i_Ret, &&i_Tree, &&i_Tree_tail,
                                 &&i_Jmp, &&i_Branch, &&i_Branch_k, &&i_Branch_ss, &&i_Branch_ss_eq, &&i_Computed_call, &&i_Concat,
                                 &&i_Loop_call, &&i_Num, &&i_Step_walk, &&i_Int_rec};
  static_assert(sizeof labels / sizeof labels[0] == size_t(Ri::Int_rec) + 1);
  Value ret_v;    // the value a Ret gives back
  int64_t sum_x = 0;  // a sum given back at once (`rs_sum_ret`): the literal's other operand
  Value call_fv;  // a call's function and its register code (null: `general_callee`)
  const Reg_fn* call_cf = nullptr;
#define in (*inp)
#define ZORV_NEXT goto* labels[int(inp->op)]
  ZORV_NEXT;
  {
    {
// The steps at once when none reaches a check (one compare, whatever their number); otherwise
// one by one at their nodes, out of line (`regs_steps_at`).
#define ZORV_STEP                                                               \
  if (__builtin_expect(steps - in.cost <= step_mark, 0)) regs_steps_at(in);     \
  else steps -= in.cost;
#define ZORV_MOV                                     \
  if (in.cost != 0) step_check(in.node->span);       \
  R[in.dst] = R[in.a];                               \
  if (in.flags & rf_clear) R[in.a] = Value();
#define ZORV_CONST                               \
  if (in.cost != 0) step_check(in.node->span);   \
  R[in.dst] = in.k;
// A superinstruction goes on into the next instruction's code, without a dispatch.
#define ZORV_THEN(label) \
  ++inp;                 \
  goto label;
      i_Step:
        ZORV_STEP
        ++inp;
        ZORV_NEXT;
      i_Step_branch_k: ZORV_STEP ZORV_THEN(i_Branch_k)
      i_Step_branch_ss: ZORV_STEP ZORV_THEN(i_Branch_ss)
      i_Step_branch_ss_eq: ZORV_STEP ZORV_THEN(i_Branch_ss_eq)
      i_Step_sub_k: ZORV_STEP ZORV_THEN(i_Sub_k)
      i_Step_add_ss: ZORV_STEP ZORV_THEN(i_Add_ss)
      i_Step_sub_ss: ZORV_STEP ZORV_THEN(i_Sub_ss)
      i_Step_match_two: ZORV_STEP ZORV_THEN(i_Match_two)
      // A walk's turns that pass its tests at once; the turn after them as the code makes it.
      i_Step_walk:
        if (walk_turns(*reinterpret_cast<const Rwalk*>(uintptr_t(in.k.small())), rf, fi, base, E)) {
          tail_gives_back(fi, rf->lam);
          fr[fi].code = rf->lam;
        }
        goto i_Step_match_two;
      // A recursion over small Ints made at once, its value given back by a Ret of the code;
      // otherwise the instruction it stands on.
      i_Int_rec: {
        const auto* d = reinterpret_cast<const Rintrec*>(uintptr_t(in.k.small()));
        int64_t v;
        if (int_rec(*d, rf, fi, R, E, v)) {
          inp = rf->code + d->ret;
          R[in.a] = Value::int_(v);
          goto i_Ret;
        }
        goto* labels[int(d->first)];
      }
      i_Step_mod_ss_branch_k: ZORV_STEP ZORV_THEN(i_Mod_ss_branch_k)
      i_Step_hole_self: {
        // The call's callee found by its cache, the function itself; nothing between the
        // Step and the call can reach a check of the steps or the depth, and the fields to
        // demand are computed: the moves and the call as the instructions make them.
        const auto* d = reinterpret_cast<const Rhole_self*>(uintptr_t(in.k.small()));
        const int64_t left = steps - int64_t(d->steps);
        if (left <= step_mark || depth >= lim.max_depth) goto i_Step;
        const Call_cache* cc = self_hole_callee(*d, rf, fi, R, E);
        if (cc == nullptr) goto i_Step;
        Hole& h = holes.back();
        // The counts and tables in locals: the slots' stores cannot change them.
        const Rhole_src* const fs = d->fields;
        // A field's value; false for a cell to demand that is not computed yet.
        const auto field = [R](const Rhole_src& s, Value& x) __attribute__((always_inline)) {
          x = s.literal ? s.k : R[s.slot];
          if (!s.demand || !x.is(VKind::Thunk)) return true;
          const Value* dv = x.done_value();
          if (dv != nullptr) x = *dv;
          return dv != nullptr;
        };
        Value first;  // a list cell's head: the first field, the one before the call's
        if (!field(fs[0], first)) goto i_Step;
        if (d->cell) {
          // A list cell's shape (see `Rhole_self::cell`): straight on, no count read.
          steps = left;
          ++depth;
          code = d->con;  // the node a heap stop names, as on the general path
          auto* built = static_cast<Value*>(Gc_heap::alloc_small(2));
          R = regs.data() + base;
          built[0] = first;
          built[1] = Value();
          *h.field = Value::con_of_word(d->word, built);
          h.field = built + 1;
          R[d->cell_move[0]] = R[d->cell_move[1]];
          R[d->cell_clear[0]] = Value();
          R[d->cell_clear[1]] = Value();
        } else {
          // The counts and tables in locals: the slots' stores cannot change them.
          const uint32_t nf = d->nfields, nm = d->nmoves, nl = d->nliterals, nc = d->nclear;
          const Rhole_src* const ms = d->moves;
          const Rhole_src* const ls = d->literals;
          const uint16_t* const cl = d->clear;
          for (uint32_t k = 1; k < nf; ++k) {
            Value x;
            if (!field(fs[k], x)) goto i_Step;
          }
          steps = left;
          ++depth;
          code = d->con;  // the node a heap stop names, as on the general path
          auto* built = static_cast<Value*>(Gc_heap::alloc_small(nf + 1));
          R = regs.data() + base;
          built[0] = first;
          for (uint32_t k = 1; k < nf; ++k) field(fs[k], built[k]);
          built[nf] = Value();
          *h.field = Value::con_of_word(d->word, built);
          h.field = built + nf;
          for (uint32_t k = 0; k < nm; ++k) R[ms[k].dst] = R[ms[k].slot];
          for (uint32_t k = 0; k < nl; ++k) R[ls[k].dst] = ls[k].k;
          for (uint32_t k = 0; k < nc; ++k) R[cl[k]] = Value();
        }
        h.con = d->con;
        ++h.levels;
        ++hole_fns.back().levels;
        Frame& f = fr.back();
        f.code = rf->lam;
        f.env = cc->fv.closure()->env;
        inp = rf->code;
        if (d->filter != nullptr) {
          filter_turns(*d, rf, fi, base, E);
          R = regs.data() + base;
        }
        ZORV_NEXT;
      }
      i_Step_sub_k_call: ZORV_STEP ZORV_THEN(i_Sub_k_call)
      i_Step_demand: ZORV_STEP ZORV_THEN(i_Demand)
      i_Mov:
        ZORV_MOV
        ++inp;
        ZORV_NEXT;
      i_Mov_demand: ZORV_MOV ZORV_THEN(i_Demand)
      i_Const:
        ZORV_CONST
        ++inp;
        ZORV_NEXT;
      i_Const_prim_add: ZORV_CONST ZORV_THEN(i_Prim_add)
      i_Const_prim_add_ret:
        if (in.shape == rs_sum_ret) {
          // The literal's step; the other operand a small Int: the sum is the function's value.
          if (in.cost != 0) step_check(in.node->span);
          if (!R[in.a].is_small_int()) goto sum_past;
          sum_x = R[in.a].small();
        sum_add_ret:
          int64_t r;
          if (!__builtin_add_overflow(sum_x, in.k.small(), &r)) {
            ret_v = Value::int_(r);
            inp += 2;
            goto ret_value;
          }
          // The other operand in its slot, for the Prim: a Prim_add_sum_ret's sum is written only
          // here, since the frame ends at the return and nothing reads that slot before.
          R[in.a] = Value::int_(sum_x);
        sum_past:
          R[in.dst] = in.k;  // the Prim's operands, in their slots
          ++inp;
          goto i_Prim;
        }
        ZORV_CONST ZORV_THEN(i_Prim_add_ret)
      i_Const_ret: ZORV_CONST ZORV_THEN(i_Ret)
#undef ZORV_STEP
#undef ZORV_MOV
#undef ZORV_CONST
#undef ZORV_THEN
      i_Outer:
        if (in.cost != 0) step_check(in.node->span);
        R[in.dst] = cell_in(E.locals, uint32_t(in.k.small()))->value;
        ++inp;
        ZORV_NEXT;
      i_Glob:
        if (in.cost != 0) step_check(in.node->span);
        R[in.dst] = E.globals->slots[in.n];
        ++inp;
        ZORV_NEXT;
      i_Leaf: {
        Value v;
        bool done;
        if (in.shape != 0) {
          // Two operands, each a slot or the literal: the common `n - 1`, `i < n`.
          v = in.shape == 3 ? in.k : R[in.b];
          done = small_int_prim(Op(in.node->small_int_op - 1), in.shape == 2 ? in.k : R[in.a], v);
        } else {
          done = regs_leaf(in.node, v, R, static_cast<const uint16_t*>(in.aux));
        }
        if (!done) {
          const Rin* at = inp;
          while (at->up) at = &rf->code[at->alt];
          if (at->flags & rf_alt) {
            inp = rf->code + at->alt;
            ZORV_NEXT;
          }
          inp = at;
          return ZORV_TO_TREE(*at);
        }
        if (in.cost != 0) step_check(in.node->span);
        R[in.dst] = v;
        ++inp;
        ZORV_NEXT;
      }
      // Two small Ints summed or subtracted at once; anything else is the Leaf's.
#define ZORV_INT2(label, x_expr, y_expr, overflow, general, then)           \
      label: {                                                              \
        const Value x = (x_expr), y = (y_expr);                             \
        int64_t r;                                                          \
        if (!x.is_small_int() || !y.is_small_int() || overflow(x.small(), y.small(), &r)) goto general; \
        if (in.cost != 0) step_check(in.node->span);                        \
        R[in.dst] = Value::int_(r);                                         \
        ++inp;                                                              \
        then;                                                               \
      }
#define ZORV_TO_BRANCH_SS goto i_Branch_ss
#define ZORV_TO_CALL goto i_Known_call
#define ZORV_TO_RET goto i_Ret
      ZORV_INT2(i_Add_k, R[in.a], in.k, __builtin_add_overflow, i_Leaf, ZORV_NEXT)
      ZORV_INT2(i_Sub_k, R[in.a], in.k, __builtin_sub_overflow, i_Leaf, ZORV_NEXT)
      ZORV_INT2(i_Add_ss, R[in.a], R[in.b], __builtin_add_overflow, i_Leaf, ZORV_NEXT)
      ZORV_INT2(i_Sub_ss, R[in.a], R[in.b], __builtin_sub_overflow, i_Leaf, ZORV_NEXT)
      ZORV_INT2(i_Mod_ss, R[in.a], R[in.b], mod_fails, i_Leaf, ZORV_NEXT)
      i_Mod_ss_branch_k: {
        // The remainder compared with the Branch_k's literal (a small Int) picks the arm.
        const Value x = R[in.a], y = R[in.b];
        int64_t r;
        if (!x.is_small_int() || !y.is_small_int() || mod_fails(x.small(), y.small(), &r)) goto i_Leaf;
        if (in.cost != 0) step_check(in.node->span);
        const uint16_t to = in.dst;
        ++inp;
        const int64_t q = in.k.small();
        const int32_t t = in.arms[1 + (r > q) - (r < q)];
        if (t == 0) {
          R[to] = Value::int_(r);  // the Branch's operand: the arm it picks reads no temporary
          goto i_Branch;
        }
        inp += t;
        ZORV_NEXT;
      }
      ZORV_INT2(i_Add_ss_branch_ss, R[in.a], R[in.b], __builtin_add_overflow, i_Leaf, ZORV_TO_BRANCH_SS)
      ZORV_INT2(i_Sub_ss_branch_ss, R[in.a], R[in.b], __builtin_sub_overflow, i_Leaf, ZORV_TO_BRANCH_SS)
      ZORV_INT2(i_Add_ss_branch_ss_eq, R[in.a], R[in.b], __builtin_add_overflow, i_Leaf, goto i_Branch_ss_eq)
      ZORV_INT2(i_Sub_ss_branch_ss_eq, R[in.a], R[in.b], __builtin_sub_overflow, i_Leaf, goto i_Branch_ss_eq)
      ZORV_INT2(i_Prim_add, R[in.a], R[in.a + 1], __builtin_add_overflow, i_Prim, ZORV_NEXT)
      ZORV_INT2(i_Add_k_call, R[in.a], in.k, __builtin_add_overflow, i_Leaf, ZORV_TO_CALL)
      ZORV_INT2(i_Sub_k_call, R[in.a], in.k, __builtin_sub_overflow, i_Leaf, ZORV_TO_CALL)
      ZORV_INT2(i_Prim_add_ret, R[in.a], R[in.a + 1], __builtin_add_overflow, i_Prim, ZORV_TO_RET)
#undef ZORV_TO_BRANCH_SS
#undef ZORV_TO_CALL
#undef ZORV_TO_RET
#undef ZORV_INT2
      i_Prim_add_sum_ret: {
        const Value x = R[in.a], y = R[in.a + 1];
        if (!x.is_small_int() || !y.is_small_int() || __builtin_add_overflow(x.small(), y.small(), &sum_x)) goto i_Prim;
        ++inp;  // the Const_prim_add_ret, whose other operand the sum is: its step
        if (in.cost != 0) step_check(in.node->span);
        goto sum_add_ret;
      }
      i_Demand: {
        Value& v = R[in.a];
        if (v.is(VKind::Thunk)) {
          Thunk_obj* t = v.thunk();
          if (t->state != ThunkState::Done) {
            fr.back().i = ZORV_PC;
            fr.back().code = in.node;
            // Under library code inlined into a user's code, the user's call is recorded while
            // the cell is computed, as the general path records it there (see `resume_regs`).
            if (in.aux != nullptr) enter_user_call(static_cast<const Code*>(in.aux));
            // A `force x` names the variable when its cell is the one being computed.
            return demand_cell(t, in.node->span, in.node->op == Rt_op::Force ? in.node : nullptr);
          }
          v = t->value;
        }
        ++inp;
        ZORV_NEXT;
      }
      i_Prim: {
        const Code* p = in.node;
        if (p->small_int_op != 0) {
          Value b = R[in.a + in.n - 1];
          if (small_int_prim(Op(p->small_int_op - 1), R[in.a], b)) {
            R[in.dst] = b;
            ++inp;
            ZORV_NEXT;
          }
        }
        fr.back().i = ZORV_PC;
        fr.back().code = p;
        code = in.n != 0 ? p->kids[in.n - 1] : p;  // the node a heap stop names, as on the general path
        if (in.shape == rp_join && R[in.a].is(VKind::String) && R[in.a + 1].is(VKind::String)) {
          const Value joined = Value::str_append(R[in.a], R[in.a + 1]);
          R[in.dst] = joined;
          ++inp;
          ZORV_NEXT;
        }
        // The arguments are read in the frame's slots: these primitives only compute.
        if (finish_prim(p->span, *p->prim, R + in.a, in.n) == Mode::Eval) return Mode::Eval;
        R = regs.data() + base;
        R[in.dst] = val;
        ++inp;
        ZORV_NEXT;
      }
      i_Match_tag: {
        // The rows' constructors against the scrutinees' words: no pattern is walked.
        const auto* m = static_cast<const Rmatch*>(in.aux);
        const Rtag_row* row = m->tags;
        if (const Value s = R[m->cols[0]]; m->ncols == 1 && !s.is(VKind::Thunk)) {
          // One scrutinee, computed (a list's `[]` / `x :: xs`): each row at most one compare
          // of its words, the fields read from one place.
          const auto* fields = reinterpret_cast<const Value*>(uintptr_t(s.raw0()));
          for (uint32_t a = 0; a < m->narms; ++a, ++row) {
            if (row->nchecks != 0) {
              const Rtag_check& k = row->checks[0];
              if (s.raw1() != k.w1 || (k.nullary && s.raw0() != k.w0)) continue;
            }
            Value* out = R + row->bind;
            for (uint32_t b = 0; b < row->nbinds; ++b) out[b] = row->binds[b].field >= 0 ? fields[row->binds[b].field] : s;
            if (m->clear != 0) R[m->cols[0]] = Value();
            inp = rf->code + row->target;
            ZORV_NEXT;
          }
          goto i_Match;  // no row takes it: the general matcher says so
        }
        for (uint32_t a = 0; a < m->narms; ++a, ++row) {
          uint32_t c = 0;
          for (; c < row->nchecks; ++c) {
            const Rtag_check& k = row->checks[c];
            Value v = R[k.col];
            if (v.is(VKind::Thunk)) {
              const Value* d = v.done_value();
              if (d == nullptr) goto i_Match;  // demanded there
              v = *d;
            }
            if (v.raw1() != k.w1 || (k.nullary && v.raw0() != k.w0)) break;
          }
          if (c != row->nchecks) continue;
          Value* out = R + row->bind;
          for (uint32_t b = 0; b < row->nbinds; ++b) {
            const Rtag_bind& k = row->binds[b];
            Value v = R[k.col];
            if (k.field != Rtag_bind::itself) {
              if (v.is(VKind::Thunk)) v = *v.done_value();  // evaluated: checked above
              // A constructor held in the value's words points at its fields.
              if (k.field >= 0) v = reinterpret_cast<const Value*>(uintptr_t(v.raw0()))[k.field];
            }
            *out++ = v;
          }
          clear_columns(R, m);
          inp = rf->code + row->target;
          ZORV_NEXT;
        }
        goto i_Match;  // no row takes it: the general matcher says so
      }
      i_Match_two: {
        // One scrutinee, two constructors: its words pick the row, which takes its fields.
        const auto* m = static_cast<const Rmatch*>(in.aux);
        const Rtag_row* row = m->tags;
        Value v = R[row->checks[0].col];
        if (v.is(VKind::Thunk)) {
          const Value* d = v.done_value();
          if (d == nullptr) goto i_Match;  // demanded there
          v = *d;
        }
        // The value's words read once, in registers (a lambda holding the value by reference
        // kept it on the host stack).
        const uint64_t w0 = v.raw0(), w1 = v.raw1();
        const auto takes = [w0, w1](const Rtag_check& k) { return w1 == k.w1 && (!k.nullary || w0 == k.w0); };
        if (!takes(row->checks[0]) && !takes((++row)->checks[0])) goto i_Match;  // the general matcher says so
        const auto* fields = reinterpret_cast<const Value*>(uintptr_t(v.raw0()));
        Value* out = R + row->bind;
        if (row->run_from != Rtag_row::no_run) {
          // A list's one or two fields, one by one: a loop here costs more than the copies.
          const Value* from = fields + row->run_from;
          out[0] = from[0];
          if (row->nbinds > 1) {
            out[1] = from[1];
            for (uint32_t b = 2; b < row->nbinds; ++b) out[b] = from[b];
          }
        } else {
          for (uint32_t b = 0; b < row->nbinds; ++b) {
            const Rtag_bind& k = row->binds[b];
            out[b] = k.field >= 0 ? fields[k.field] : k.field == Rtag_bind::itself ? R[k.col] : v;
          }
        }
        if (const uint32_t cl = m->clear; cl == 1) R[m->cols[0]] = Value();  // one scrutinee, read for the last time
        else if (cl != 0) clear_columns(R, m);
        inp = rf->code + row->target;
        ZORV_NEXT;
      }
      i_Match: {
        const auto* m = static_cast<const Rmatch*>(in.aux);
        if (m->if_rows) {
          // Two rows of constructors without fields (the second maybe a wildcard): the
          // scrutinee's words pick the row, as `Engine::if_arm` does.
          if (const uint32_t t = m->if_target(R[m->cols[0]]); t != UINT32_MAX) {
            inp = rf->code + t;
            ZORV_NEXT;
          }
        }
        uint32_t next = UINT32_MAX;
        for (uint32_t a = 0; a < m->narms && next == UINT32_MAX; ++a) {
          const Rt_arm& arm = *m->arms[a].arm;
          if (arm.n != m->ncols) continue;
          if (!arm.flat) {
            // Nested or literal patterns: the general matcher, its names in its order.
            scratch.clear();
            Mr r = Mr::Yes;
            for (uint32_t j = 0; j < m->ncols && r == Mr::Yes; ++j) r = try_match(arm.pats[j], R[m->cols[j]]);
            if (r == Mr::No) continue;
            if (r == Mr::Blocked) {
              fr.back().i = ZORV_PC;
              fr.back().code = in.node;
              return block_on(in.node->span);
            }
            std::copy(scratch.begin(), scratch.end(), R + m->arms[a].bind);
            next = m->arms[a].target;
            break;
          }
          Mr r = Mr::Yes;
          for (uint32_t j = arm.lo; j < arm.hi && r == Mr::Yes; ++j) {
            const Rt_pat* p = arm.pats[j];
            if (p->k == Rt_pk::Wild || p->k == Rt_pk::Bind) continue;
            Value v = R[m->cols[j]];
            r = flat_check(p, v);
          }
          if (r == Mr::No) continue;
          if (r == Mr::Blocked) {
            fr.back().i = ZORV_PC;
            fr.back().code = in.node;
            return block_on(in.node->span);
          }
          Value* out = R + m->arms[a].bind;
          for (uint32_t j = arm.lo; j < arm.hi; ++j) {
            const Rt_pat* p = arm.pats[j];
            if (p->k == Rt_pk::Wild) continue;
            Value v = R[m->cols[j]];
            if (p->k == Rt_pk::Bind) {
              *out++ = v;
              continue;
            }
            if (v.is(VKind::Thunk)) v = *v.done_value();
            if (p->k == Rt_pk::As) {
              *out++ = v;
              p = p->sub;
            }
            if (p->n == 0) continue;
            const Value* fields = v.con_args().data();
            for (uint32_t i = 0; i < p->n; ++i)
              if (p->subs[i]->k == Rt_pk::Bind) *out++ = fields[i];
          }
          next = m->arms[a].target;
        }
        clear_columns(R, m);
        if (next == UINT32_MAX) fail(in.node->span, "non_exhaustive_case");
        inp = rf->code + next;
        ZORV_NEXT;
      }
      i_Con: {
        const Code* c = in.node;
        code = c;  // the node a heap stop names, as on the general path
        Value* fields = new_fields(c->name, c->count);
        R = regs.data() + base;
        for (uint32_t k = 0; k < in.n; ++k) fields[k] = R[in.a + k];  // a few: no call of memmove
        R[in.dst] = Value::con_sealed(c->name, fields, c->count);
        ++inp;
        ZORV_NEXT;
      }
      i_Callee: {
        const Value head = (in.flags & rf_local)   ? R[in.a]
                           : (in.flags & rf_outer) ? cell_in(E.locals, uint32_t(in.k.small()))->value
                                                   : E.globals->slots[size_t(in.k.small())];
        Value fv;
        const Reg_fn* cf = nullptr;
        // A tail call's head holding the words the last one found: its callee at once.
        const Call_cache* cc = __atomic_load_n(&in.cache, __ATOMIC_ACQUIRE);
        if (cc != nullptr && head.raw0() == cc->head.raw0() && head.raw1() == cc->head.raw1() &&
            (!(in.flags & rf_at_hand) || user_call_depth <= fr.size())) {
          fv = cc->fv;
          cf = cc->cf;
        } else {
          fv = head;
          if (fv.is(VKind::Thunk)) {
            const Value* d = fv.done_value();
            fv = d != nullptr ? *d : Value();
          }
          if (!fv.is(VKind::Closure) || ((in.flags & rf_at_hand) && user_call_depth > fr.size()) ||
              ((cf = regs_callee(fv, in.node, in.n)) == nullptr && !general_callee(fv, in))) {
            inp = rf->code + in.alt;
            ZORV_NEXT;
          }
          // A loop's tail call (`Ri::Loop_call`) finds it there, and so does the next call here.
          if (cf != nullptr && in.cache == nullptr && (in.flags & rf_tail)) remember_callee(in, head, fv, cf);
        }
        R[in.dst] = fv;
        R[in.dst + 1] = Value::int_(int64_t(reinterpret_cast<uintptr_t>(cf)));
        if (!(in.flags & rf_at_hand)) {
          step_check(in.node->span);
          if (in.flags & rf_quick) step_check(in.node->fun->span);
        }
        ++inp;
        ZORV_NEXT;
      }
      i_At_hand_call: {
        // Callee's reads and checks, the arguments being in the window already.
        const Value head = (in.flags & rf_local)   ? R[in.b]
                           : (in.flags & rf_outer) ? cell_in(E.locals, uint32_t(in.k.small()))->value
                                                   : E.globals->slots[size_t(in.k.small())];
        // A head whose words are those the last call found: its callee at once.
        if (const Call_cache* cc = __atomic_load_n(&in.cache, __ATOMIC_ACQUIRE)) {
          // (`fi` is the frame on top: the frames number fi + 1.)
          if (head.raw0() == cc->head.raw0() && head.raw1() == cc->head.raw1() && user_call_depth <= fi + 1) {
            call_fv = cc->fv;
            call_cf = cc->cf;
            // A tail call of the function itself, not a constructor's field, from a frame that
            // stands for a call's return (no cells to give back): as the general call makes
            // it, without its tests of the flags and the callee.
            if (call_cf == rf && (in.flags & (rf_tail | rf_hole)) == rf_tail && fr.back().ph != 0) {
              at_hand_steps(in);
              clear_last_reads(in, R);
              Value* args = R + in.a;
              for (uint32_t k = 0; k < in.n; ++k) {
                R[k] = args[k];
                args[k] = Value();
              }
              Frame& f = fr.back();
              f.code = rf->lam;
              f.env = call_fv.closure()->env;
              inp = rf->code;
              ZORV_NEXT;
            }
            goto call;
          }
        }
        call_fv = head;
        if (call_fv.is(VKind::Thunk)) {
          const Value* d = call_fv.done_value();
          call_fv = d != nullptr ? *d : Value();
        }
        call_cf = nullptr;
        if (!call_fv.is(VKind::Closure) || user_call_depth > fr.size() ||
            ((call_cf = regs_callee(call_fv, in.node, in.n)) == nullptr && !general_callee(call_fv, in))) {
          // A library's wrapper of a primitive (`compare`, `show` at Int), not in tail
          // position, is computed here; any other such call goes to the general path.
          if (call_fv.is(VKind::Closure) && user_call_depth <= fr.size() && !(in.flags & rf_tail) &&
              regs_wrapper_call(call_fv, in.node, in.n, R + in.a, 0, R + in.dst)) {
            std::fill(R + in.a, R + in.a + in.n, Value());
            clear_last_reads(in, R);
            ++inp;
            ZORV_NEXT;
          }
          inp = rf->code + in.alt;
          ZORV_NEXT;
        }
        if (call_cf != nullptr && in.cache == nullptr) remember_callee(in, head, call_fv, call_cf);
        goto call;
      }
      i_Known_call: {
        // The callee the last call found, when the head holds it still: the call's steps, last
        // reads, depth and frame as the general one makes them, in its order.
        const Call_cache* cc = __atomic_load_n(&in.cache, __ATOMIC_ACQUIRE);
        const Value head = (in.flags & rf_outer) ? cell_in(E.locals, uint32_t(in.k.small()))->value
                                                 : E.globals->slots[size_t(in.k.small())];
        // (No recorded user call, `user_call_depth` 0, is the common case: the frames are not
        // counted then, here, at the leaf's return and at the Ret.)
        if (cc == nullptr || head.raw0() != cc->head.raw0() || head.raw1() != cc->head.raw1() ||
            (user_call_depth != 0 && user_call_depth > fi + 1))
          goto i_At_hand_call;
        const Reg_fn* cf = cc->cf;
        uint32_t entry = 0;  // the callee's first instruction
        if (const Rleaf* lf = cf->leaf) {
          // The callee's test on its argument, as its Branch_k makes it; an arm that gives its
          // value back at once, with every step of the call short of a check, the depth short
          // of its limit and no recorded user call ending at the return: the value at once;
          // another arm, with those steps and depth: the frame entered at that arm.
          // (The call's window and the steps left after the call's, in locals: fewer values live
          // across the test for the compiler to keep on the host stack.)
          Value* const win = R + in.a;
          const Value x = win[lf->slot];
          if (x.is_small_int()) {
            const uint32_t outcome = 1 + (x.small() > lf->k) - (x.small() < lf->k);
            // The arm's word read once, its fields taken from it (see `Rleaf::arms`).
            const uint64_t arm = lf->arms[outcome];
            const int64_t left = steps - (int64_t(Rleaf::steps(arm)) + in.call_steps);
            const uint32_t at = Rleaf::at(arm);
            if (arm & Rleaf::returns_bit) {
              // The value: a small Int literal held in the word itself, another literal (never a
              // cell), or the parameter, which must be computed.
              Value v;
              bool ready = true;
              if (arm & Rleaf::int_bit) {
                v = Value::int_(int32_t(at));
              } else {
                v = (arm & Rleaf::literal_bit) ? lf->ks[outcome] : win[at];
                ready = !v.is(VKind::Thunk);
              }
              if (ready && left > step_mark && depth < lim.max_depth &&
                  (user_call_depth == 0 || user_call_depth <= fi)) {
                steps = left;
                clear_last_reads(in, R);
                empty_slots(win, R + rf->nslots);  // as the callee's return empties them
                R[in.dst] = v;
                inp = after_call(inp, v, true);
                ZORV_NEXT;
              }
            } else if (at != 0 && left > step_mark && depth < lim.max_depth) {
              steps = left;
              clear_last_reads(in, R);
              ++depth;
              entry = at;
            }
          }
        }
        const Env cg = cc->fv.closure()->env;
        if (entry == 0) {
          // The call's own steps from the instruction; near a check, one at a time as any call.
          if (__builtin_expect(steps - int64_t(in.call_steps) > step_mark, 1)) steps -= in.call_steps;
          else at_hand_steps(in);
          clear_last_reads(in, R);
          depth_up(cf->lam->inner->span);
        }
        fr.back().i = in.b;  // ZORV_PC, kept in the instruction
        const size_t from = base + in.a;
        push_window_frame(cf, cg, from);
        R = regs.data() + from;
        inp = cf->code + entry;
        ZORV_NEXT;
      }
      i_Call:
        call_fv = R[in.b];
        call_cf = reinterpret_cast<const Reg_fn*>(uintptr_t(R[in.b + 1].small()));
      call: {
        const Code* app = in.node;
        const Env cg = call_fv.closure()->env;
        const Reg_fn* cf = call_cf;
        if (in.flags & rf_at_hand) at_hand_steps(in);
        const size_t from = base + in.a;  // the arguments, in the caller's frame
        clear_last_reads(in, R);
        if (__builtin_expect(cf == nullptr, 0)) {
          // A function without register code (`general_callee`): its body runs on the general
          // path, the frame waiting for its value.
          fr.back().i = ZORV_PC;
          fr.back().code = app;
          code = app;
          if (in.op == Ri::Call) R[in.b] = Value();
          return enter_general(call_fv, R + in.a, in.n);
        }
        const Code* lam = cf->lam;
        if (in.flags & rf_tail) {
          if (in.flags & rf_hole) {
            depth_up(lam->inner->span);
            // An At_hand_call's constructor is the Con after it (its `k` is the head's).
            const Code* con = in.op == Ri::At_hand_call ? inp[1].node : reinterpret_cast<const Code*>(uintptr_t(in.k.small()));
            hole_call(con, R + in.dst, lam->fn);
            R = regs.data() + base;
          }
          tail_gives_back(fi, lam);
          // The arguments move down to the frame's first slots (each to a lower slot).
          if (cf == rf) {
            // The same function again: its slots are written before they are read, and only
            // the arguments' slots (above the first ones) would keep a value twice.
            Value* to = regs.data() + base;
            Value* args = regs.data() + from;
            for (uint32_t k = 0; k < in.n; ++k) {
              to[k] = args[k];
              args[k] = Value();
            }
          } else {
            if (cf->nslots > rf->nslots) regs.resize(base + cf->nslots);
            std::copy(regs.data() + from, regs.data() + from + in.n, regs.data() + base);
            if (cf->nslots < rf->nslots) regs.resize(base + cf->nslots);
            // The rest of the frame is the callee's to write: it keeps nothing of the caller's.
            std::fill(regs.data() + base + in.n, regs.data() + base + cf->nslots, Value());
          }
        } else {
          depth_up(lam->inner->span);
          fr.back().i = ZORV_PC;
          if (in.op == Ri::Call) R[in.b] = Value();  // the caller's frame does not keep the function
          push_window_frame(cf, cg, from);
        }
        if (in.flags & rf_tail) {  // a pushed frame has them already
          Frame& f = fr.back();
          f.p = const_cast<Reg_fn*>(cf);
          f.code = lam;
          f.env = cg;
        }
        R = regs.data() + base;
        inp = cf->code;
        ZORV_NEXT;
      }
      i_Ret:
        ret_v = R[in.a];
      ret_value: {
        Value v = ret_v;
        if (__builtin_expect(holes_at(fi), 0)) {
          // The innermost constructor's field takes the value, demanded first as the
          // constructor's frame demands it; the cell's value comes back here.
          const Code* con = holes.back().con;
          if (v.is(VKind::Thunk) && con->demand[con->count - 1]) {
            const Value* d = v.done_value();
            if (d == nullptr) {
              fr.back().i = ZORV_PC;
              fr.back().code = con;
              return demand_cell(v.thunk(), con->span, nullptr);
            }
            v = *d;
          }
          v = fill_holes(v);
        }
        const bool returns = fr.back().ph != 0;
        const size_t callee_base = base;
        fr.pop_back();
        if (!returns) {  // the call the general path entered: its return frame is below
          regs.resize(callee_base);
          val = v;
          return Mode::Ret;
        }
        // Back into the register code of the caller: this frame stood for the call's return.
        --depth;
        if (__builtin_expect(user_call_depth != 0 && fr.size() <= user_call_depth, 0)) leave_user_calls();
        inp = rf->code + fr.back().i;
        // The callee's frame started in the caller's: the stack ends where the caller's does.
        // The caller's slots from the call's arguments up, free there, are emptied so that
        // they keep nothing of the call alive while the caller goes on (the collector reads
        // every slot up to the top); those above the caller's frame are the next callee's to
        // write (`push_window_frame`).
        // That top was the stack's before the call: there is room for it.
        regs.move_top_within(base + rf->nslots);
        R = regs.data() + base;
        empty_slots(regs.data() + callee_base, R + rf->nslots);
        R[inp->dst] = v;
        inp = after_call(inp, v, false);
        ZORV_NEXT;
      }
      i_Tree:
        return ZORV_TO_TREE(in);
      i_Tree_tail: {
        // Constructors pending: the value comes back into a slot and fills them (the Ret after).
        if (holes_at(fi)) return ZORV_TO_TREE(in);
        env = regs_env(R, in, E);
        code = in.node;
        Frame& f = fr.back();
        if (f.ph == 0) {
          regs.resize(base);
          fr.pop_back();
        } else {
          // Its slots started in the caller's frame below, which stays whole.
          const Frame& caller = fr.end()[-2];
          regs.resize(size_t(caller.v.small()) + static_cast<const Reg_fn*>(caller.p)->nslots);
          // The frame stood for its call's return: it becomes that return frame, under which
          // the general path goes on (its calls there are tail calls).
          const auto* fn = static_cast<const Fn_info*>(f.q);
          f = Frame{};
          f.k = Fk::Return;
          f.p = const_cast<Fn_info*>(fn);
        }
        return Mode::Eval;
      }
      i_Computed_call: {
        // The function computed (`computed_call`): slot b, its argument in slot a.
        bool done = in.shape == rc_shown && regs_shown_call(R + in.b, R + in.a);
        if (done) R[in.dst] = R[in.a];  // the Int, whose digits the Concat writes
        // A call the general path makes pushes its frame above this one: this frame's index
        // and program counter are taken before.
        const size_t at = fi;
        const uint32_t pc = ZORV_PC;
        if (!done) done = regs_computed_call(in.node, R + in.b, R + in.a, R + in.dst);
        R[in.a] = Value();
        R[in.b] = Value();
        if (!done) {
          fr[at].i = pc;
          fr[at].code = in.node;
          return Mode::Ret;  // the general path applies the function, its value comes back here
        }
        ++inp;
        ZORV_NEXT;
      }
      i_Concat: {
        // Texts, and small Ints at the shown parts (`alt`'s bits, whose digits the join
        // writes): joined at once. Anything else is `concat_parts`'s.
        fr.back().i = ZORV_PC;
        fr.back().code = in.node;
        code = static_cast<const Code* const*>(in.aux)[in.n - 2]->kids[1];  // the node a heap stop names
        Value joined;
        bool texts = in.alt == 0;
        for (uint32_t k = 0; texts && k < in.n; ++k) texts = R[in.a + k].is(VKind::String);
        if (texts) joined = Value::str_concat(R + in.a, in.n);
        else if (in.alt != 0) texts = Value::str_concat_shown(R + in.a, in.n, in.alt, joined);
        if (!texts) {
          if (concat_parts(in, base) == Mode::Eval) return Mode::Eval;
          R = regs.data() + base;
        } else {
          R[in.dst] = joined;
        }
        ++inp;
        ZORV_NEXT;
      }
      i_Loop_call:
        inp = rf->code + loop_call(in, rf, fi, base, E);
        R = regs.data() + base;
        ZORV_NEXT;
      i_Jmp: inp = rf->code + in.n; ZORV_NEXT;
      // A comparison of two small Ints picks its arm at once; anything else is the Branch's.
#define ZORV_BRANCH2(label, y_expr, outcome)                                                         \
      label: {                                                                                     \
        const Value x = R[in.a], y = (y_expr);                                                     \
        if (x.is_small_int() && y.is_small_int()) {                                                \
          const int64_t p = x.small(), q = y.small();                                              \
          const int32_t t = in.arms[outcome];                                                      \
          if (t != 0) {                                                                            \
            inp += t;                                                                              \
            ZORV_NEXT;                                                                             \
          }                                                                                        \
        }                                                                                          \
        goto i_Branch;                                                                             \
      }
      ZORV_BRANCH2(i_Branch_k, in.k, 1 + (p > q) - (p < q))
      ZORV_BRANCH2(i_Branch_ss, R[in.b], 1 + (p > q) - (p < q))
      ZORV_BRANCH2(i_Branch_ss_eq, R[in.b], p == q)
#undef ZORV_BRANCH2
      i_Branch: {
        if (in.true_when != 0) {
          // A comparison of two small Ints goes to its arm at once, without making the Bool.
          const Value x = in.shape == 2 ? in.k : R[in.a], y = in.shape == 3 ? in.k : R[in.b];
          if (x.is_small_int() && y.is_small_int()) {
            const int64_t p = x.small(), q = y.small();
            const auto* m = static_cast<const Rmatch*>(inp[1].aux);
            const uint32_t t = (in.true_when >> (1 + (p > q) - (p < q))) & 1 ? m->on_true : m->on_false;
            if (t != UINT32_MAX) {
              inp = rf->code + t;
              ZORV_NEXT;
            }
          }
        }
        Value v = in.shape == 3 ? in.k : R[in.b];
        if (!small_int_prim(Op(in.node->small_int_op - 1), in.shape == 2 ? in.k : R[in.a], v)) return ZORV_TO_TREE(in);
        if (const uint32_t t = static_cast<const Rmatch*>(inp[1].aux)->if_target(v); t != UINT32_MAX) {
          inp = rf->code + t;
          ZORV_NEXT;
        }
        R[in.dst] = v;
        ++inp;
        ZORV_NEXT;
      }
      i_Num: {
        // The tree at once, its steps short of a check; else its code, after this.
        Value v;
        if (steps - int64_t(in.alt) > step_mark &&
            Regs_num::run(*static_cast<const Rnum*>(in.aux), R, v)) {
          steps -= int64_t(in.alt);
          R[in.dst] = v;
          inp = rf->code + in.n;
          ZORV_NEXT;
        }
        ++inp;
        ZORV_NEXT;
      }
    }
  }
}

#undef in
#undef fi
#undef rf
#undef base
#undef E
#undef ZORV_NEXT
#undef ZORV_PC
#undef ZORV_TO_TREE
#undef ZORV_OWN_JUMPS

// Small-Int arithmetic on leaves over register slots, as `Engine::leaf_int_prim` computes it
// over cells (the same shapes, the same nesting); false when it cannot.
bool Engine::regs_leaf(const Code* p, Value& out, const Value* R, const uint16_t* map) {
  auto plain = [&](const Code* k, Value& v) {
    if (k->op == Rt_op::Local) {
      v = R[map[k->index]];
      return !v.is(VKind::Thunk);
    }
    if (k->op == Rt_op::Int) {
      v = k->lit;
      return true;
    }
    return false;
  };
  auto on = [&](const Code* q, Value& o, const auto& operand) { return int_prim_on(q, o, operand); };
  // int_operand with `nest` levels left, and leaf_value under nested arithmetic.
  auto int_operand = [&](auto&& self, const Code* k, Value& v, int nest) -> bool {
    if (k->op != Rt_op::Prim) return plain(k, v);
    if (k->small_int_op != 0 && k->count == 2 && (k->kids[0]->op == Rt_op::Prim || k->kids[1]->op == Rt_op::Prim)) {
      const int inner = nest - 1;
      return on(k, v, [&](const Code* x, Value& y) {
        if (x->op == Rt_op::Prim) return inner > 0 && self(self, x, y, inner);
        return plain(x, y);
      });
    }
    return on(k, v, plain);
  };
  return on(p, out, [&](const Code* k, Value& v) { return int_operand(int_operand, k, v, nested_leaf_depth); });
}

}  // namespace zorv::Eval::machine_detail
