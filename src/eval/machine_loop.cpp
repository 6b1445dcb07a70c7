// The evaluation machine: one loop over runtime code with frames as data.
#include "eval/eval.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/qname.h"
#include "eval/big_num.h"
#include "eval/matcher.h"
#include "eval/mut_state.h"
#include "eval/pp_value.h"
#include "eval/prims.h"
#include "eval/spec_equal.h"
#include "eval/sys_host.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "unicode/utf8.h"

namespace zorv::Eval {

namespace machine_detail {

using Op = Prim::Op;

// ---- frames ---------------------------------------------------------------------------
enum class Fk : uint8_t {
  Base, Let, Top, Fun, Call, Apply, Con, Prim, Case, Cases, Force, Demand, Cell, Return,
  Run, Seq, Handle, Catch, Bracket, Once, While, For, Sched, Fiber, Args,
};

struct Frame {
  Fk k;
  uint8_t ph = 0;   // phase or flag of the frame
  // A constructor frame on its last field: the call whose result that field is has its
  // return frame folded into this one (its `Fn_info` in `q`, which a constructor frame does
  // not use otherwise). A non-tail recursion such as `x :: merge xt ys` then keeps one frame
  // a level, not two. See `count_call`.
  bool ret = false;
  uint32_t i = 0;   // next argument, arm, statement or item
  const Code* code = nullptr;
  // Where the frame's next sub-expressions are evaluated. A constructor, primitive or call
  // frame clears it as its last one starts: the pending frames of a deep non-tail recursion
  // (`x :: merge xt ys`) then keep no level's bindings alive.
  Env env;
  Value v;
  void* p = nullptr;
  const void* q = nullptr;
};

// ---- computations and continuations ---------------------------------------------------
// Default-made spans and names intern their text: the machine's objects copy these instead.
const Sym& no_name() {
  static const Sym s;
  return s;
}

enum class Ck : uint8_t { Seq, Io, Once, While, For, Perform, Cancel };

struct Mcomp final : Comp_obj {
  Mcomp() { machine = true; }
  Ck k = Ck::Seq;
  const Code* code = nullptr;  // Seq: the Do node; Io: the primitive node (span source) or null
  const CorePrim* prim = nullptr;
  Env env;
  Value a, b;  // While: cond, body; For: list, body; Once: the computation; Io: arguments
  Value memo;
  bool has_memo = false;
  Value* args = nullptr;
  uint32_t n = 0;
  Span span = Span::none;
  Sym effect = no_name(), op = no_name();
  Value run() override;
};

struct Mcont final : Cont_obj {
  Mcont() { machine = true; }
  Frame* frames = nullptr;
  size_t n = 0;
  int64_t returns = 0;
  bool used = false;
  Span span = Span::none;
  Value resume(Value v) override;
};
static_assert(sizeof(Mcont) % alignof(Frame) == 0, "the frames of a continuation follow its header");

struct Bracket_obj {
  Value release, use, a;
};
struct Perform_obj {
  Sym effect, op;
  Value* args;
  uint32_t n;
};

// ---- fibers ---------------------------------------------------------------------------
enum class Fstate : uint8_t { Running, Cancelled, Done, Failed };
struct Fiber_obj;
struct Waker_obj {
  Fiber_obj* f;
  Mcont* k;
  bool used;
};
struct Wlist {
  Waker_obj* w;
  Wlist* next;
};
struct Ilist {
  int64_t id;
  Ilist* next;
};
struct Fiber_obj {
  int64_t id;
  Fstate st = Fstate::Running;
  Value result;
  Wlist* waiters = nullptr;
  bool cancel = false;
  Waker_obj* waker = nullptr;
  int64_t group = -1;
  int64_t owned = -1;
};
struct Group_obj {
  int64_t id;
  Ilist* members = nullptr;
  int64_t pending = 1;
  bool has_fail = false;
  Value fail;
  int64_t body = 0;
  bool has_body_val = false;
  Value body_val;
  Waker_obj* caller = nullptr;
  Waker_obj* race = nullptr;
  bool resolved = false;
};
enum class Tk : uint8_t { Run, Resume, Call_waiter };
struct Task {
  explicit Task(Tk kind = Tk::Run) : k(kind) {}
  Tk k;
  bool check = false;
  Fiber_obj* f = nullptr;
  Value a, b;
  Mcont* cont = nullptr;
  Waker_obj* w = nullptr;
};
struct Sched {
  Gc_vector<Task> q;
  size_t head = 0;
  Gc_vector<Fiber_obj*> fibers;
  Gc_vector<Group_obj*> groups;
  Span span = Span::none;
};

struct Keys {
  Sym throw_eff = Sym("Throw"), throw_op = Sym("throw"), mut = Sym("Mut"), concur = Sym("Concur");
  Sym ok = Sym("Ok"), error = Sym("Error"), fiber = Sym("Fiber,MkFiber"), group = Sym("Group,MkGroup");
  Sym go = Sym("Reply,Go"), stop = Sym("Reply,Stop");
  Sym spawn = Sym("spawn"), spawn_in = Sym("spawnIn"), yield = Sym("__yield"), await = Sym("__await");
  Sym run_group = Sym("runGroup"), first_of = Sym("firstOf"), exit = Sym("exit");
  Sym read_ref = Sym("readRef"), write_ref = Sym("writeRef"), get_arr = Sym("getArr"), set_arr = Sym("setArr");
};
const Keys& keys() {
  static const Keys k;
  return k;
}

std::function<void()>& end_of_run_hook() {
  static std::function<void()> h = [] {};
  return h;
}
RunLimits& last_limits() {
  static RunLimits r = default_limits();
  return r;
}

// Where the most recent run stands: what is left of its step budget and when its clock
// started. A computation made by a run is run later by an engine that continues these
// counters, so the run's limits hold over everything it does, not afresh for each action.
struct Run_clock {
  int64_t steps = 0;
  double start_s = 0.0;
  double paused_ms = 0.0;
};
Run_clock& last_run() {
  static Run_clock c;
  return c;
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Set from a signal handler, read by the running engine.
// diag-keys: E0100 interrupted.
struct Interrupt_state {
  volatile std::sig_atomic_t requested = 0;
};
Interrupt_state the_interrupt;

[[noreturn]] void fail(const Span& span, std::string key, Slots slots = {}) {
  throw Rt_err{runtime_error(span, std::move(key), std::move(slots))};
}

// The stop of a run whose values outgrew the heap limit.
Diagnostic heap_limit_error(const Span& span) {
  const RunLimits& lim = last_limits();
  Slots s{{"max_heap_mb", std::to_string(lim.max_heap_mb)}};
  for (auto& kv : Limits::slots(LimitKind::run_max_heap_mb, lim.host, lim.max_heap_mb, lim.heap_origin))
    s.push_back(kv);
  return runtime_error(span, "heap_limit", std::move(s));
}

enum class Mode : uint8_t { Eval, Ret };
using Mr = Matcher::Mr;

// ---- the engine -----------------------------------------------------------------------
struct Engine {
  RunLimits lim;
  int64_t steps;
  // The count at or below which the next step is checked out of line (step_limits): the
  // greatest multiple of 1024 below `steps`, so that a step costs one compare. It may be
  // higher than that (an inner engine took steps for this one: one check too many, which
  // sets it again), never lower by more than the one step a failed shortcut gives back.
  int64_t step_mark = 0;
  int64_t* steps_box;
  double start_s;
  double paused_ms = 0.0;
  int64_t depth = 0;
  Root_stack<Frame> fr;
  Root_stack<Value> scratch;
  std::vector<std::exception_ptr> errs;
  std::vector<std::unique_ptr<Sched>> scheds;
  // registers
  const Code* code = nullptr;
  Env env;
  Value val;
  const Code* wrap_body = nullptr;
  const Code* wrap_app = nullptr;
  // The calls a user's file made into a library that have not returned yet (an App, or the
  // Site of a call the optimiser inlined), innermost last, each with the frame count its
  // result returns at; `user_call_depth` is the last one's count (0 when there is none), so
  // that a return checks one number.
  struct User_call {
    const Code* app;
    size_t depth;
  };
  Gc_vector<User_call> user_calls;
  size_t user_call_depth = 0;
  const Value v_true = Value::boolean(true);
  const Value v_false = Value::boolean(false);
  const Keys& K = keys();

  bool continues = false;  // goes on with the counters of the run it was started in
  Engine* outer = nullptr;  // the engine running when this one started

  // A new run under the limits L; `box` receives the steps left when the engine ends.
  Engine(const RunLimits& l, int64_t* box) : lim(l), steps_box(box), start_s(now_seconds()), outer(active()) {
    steps = l.budget_steps;
    set_step_mark();
    if (box) *box = steps;
    last_limits() = l;
    active() = this;
    init_heap();
    if (!outer) Gc_heap::limit_to(l.max_heap_mb == unlimited ? 0 : size_t(l.max_heap_mb) << 20);
  }
  // The engine that runs a computation or resumes a continuation: it goes on with the
  // counters of the engine running when it starts, or of the last run when none is.
  struct Continue {};
  explicit Engine(Continue) : lim(last_limits()), steps_box(nullptr), continues(true), outer(active()) {
    const Run_clock& c = outer ? Run_clock{outer->steps, outer->start_s, outer->paused_ms} : last_run();
    steps = c.steps;
    set_step_mark();
    start_s = c.start_s;
    paused_ms = c.paused_ms;
    active() = this;
    init_heap();
  }
  static Engine*& active() {
    static Engine* e = nullptr;
    return e;
  }
  // The heap's first size is a floor of every run's peak memory: any program that allocates
  // a few megabytes touches all of it (4 MiB saved 1-5 % of the instructions of small
  // programs against 1 MiB, for 3 MB more of resident memory).
  void init_heap() {
    static const bool heap_reserved = (Gc_heap::reserve(size_t(1) << 20), true);
    (void)heap_reserved;
  }
  ~Engine() {
    if (steps_box) *steps_box = steps;
    active() = outer;
    if (continues && outer) {
      outer->steps = steps;
      outer->paused_ms = paused_ms;
    }
    last_run() = Run_clock{steps, start_s, paused_ms};
  }

  // ---- limits ----
  // One step: the budget and, every 1024 steps, the clock (the checks live out of line).
  void step_check(const Span& span) {
    if (__builtin_expect(--steps <= step_mark, 0)) step_limits(span);
  }
  void set_step_mark() { step_mark = steps > 0 ? (steps - 1) & ~int64_t(1023) : INT64_MAX; }
  // `n` steps at once, each checked as `step_check` would: at once when none of them reaches
  // the next point to check.
  void steps_check(const Span& span, int n) {
    if (__builtin_expect(steps - n <= step_mark, 0)) {
      for (int k = 0; k < n; ++k) step_check(span);
      return;
    }
    steps -= n;
  }
  [[gnu::noinline]] void step_limits(const Span& span) {
    if (steps <= 0) {
      LimitKind k = lim.test ? LimitKind::test_budget_steps : LimitKind::run_budget_steps;
      Slots s{{"budget_steps", std::to_string(lim.budget_steps)}};
      for (auto& kv : Limits::slots(k, lim.host, lim.budget_steps, lim.steps_origin)) s.push_back(kv);
      fail(span, "budget_steps", s);
    }
    if ((steps & 1023) == 0) {
      if (the_interrupt.requested) {
        the_interrupt.requested = 0;
        fail(span, "interrupted");
      }
      if (__builtin_expect(bool(lim.on_steps), 0)) lim.on_steps(lim.budget_steps - steps);
      double elapsed = (now_seconds() - start_s) * 1000.0 - paused_ms;
      if (elapsed > double(lim.budget_ms)) {
        LimitKind k = lim.test ? LimitKind::test_budget_ms : LimitKind::run_budget_ms;
        Slots s{{"budget_ms", std::to_string(lim.budget_ms)}};
        for (auto& kv : Limits::slots(k, lim.host, lim.budget_ms, lim.ms_origin)) s.push_back(kv);
        fail(span, "budget_time", s);
      }
    }
    set_step_mark();
  }

  // The function with the most user-file calls on the stacks (first met wins a tie).
  const Fn_info* culprit() {
    std::unordered_map<const Fn_info*, std::pair<int64_t, size_t>> counts;
    const Fn_info* best = nullptr;
    size_t order = 0;
    for (size_t j = fr.size(); j-- > 0;) {
      const Fn_info* fn = returning_fn(fr[j]);
      if (fn == nullptr) continue;
      if (!Provenance::is_user_file(fn->span.file)) continue;
      auto [it, fresh] = counts.try_emplace(fn, 0, order++);
      (void)fresh;
      ++it->second.first;
    }
    int64_t most = 0;
    size_t first = 0;
    for (auto& [fn, c] : counts) {
      if (c.first > most || (c.first == most && c.second < first)) {
        most = c.first;
        first = c.second;
        best = fn;
      }
    }
    return best;
  }
  [[noreturn]] void depth_fail(const Span& at, const char* key) {
    const Fn_info* c = culprit();
    std::string name = c ? Qname::shown_name(c->name.view()) : "";
    fail(c ? c->span : at, key, depth_slots(lim.host, lim.max_depth, lim.depth_origin, name));
  }
  void depth_up(const Span& at) {
    if (++depth > lim.max_depth) depth_fail(at, "max_depth");
  }

  // The function a return frame, or a frame with a return folded into it, stands for.
  static const Fn_info* returning_fn(const Frame& f) {
    if (f.k == Fk::Return) return static_cast<const Fn_info*>(f.p);
    return f.ret ? static_cast<const Fn_info*>(f.q) : nullptr;
  }
  static bool has_return(const Frame& f) { return f.k == Fk::Return || f.ret; }

  [[gnu::always_inline]] void push(Fk k, const Code* c, Env e) {
    Frame& f = fr.emplace_back();
    f.k = k;
    f.code = c;
    f.env = e;
  }

  // ---- cells ----
  // A missing definition is located where it is missing (the declaration or the hole),
  // wherever it is demanded from: a program and the same code batched with other files then
  // report one place.
  void hole_check(const Span& at, const Code* c) {
    if (c->op == Rt_op::Fall_hole) fail(c->span, "guard_no_match");
    if (c->op == Rt_op::Undefined) fail(c->span, "undefined_declaration", {{"name", c->name.str()}});
    if (c->op == Rt_op::Foreign)
      fail(at.file == c->span.file ? at : c->span, "foreign_unavailable", {{"symbol", c->name.str()}});
  }
  // An unevaluated cell is demanded: the waiting frame stays, the cell's code runs.
  Mode demand_cell(Thunk_obj* t, const Span& at, const Code* force_code) {
    switch (t->state) {
      case ThunkState::Delay_running: fail(at, "self_read_runtime_value");
      case ThunkState::Named_running: {
        if (force_code != nullptr) {
          const Code* inner = force_code->a;
          if (inner->op == Rt_op::Local || inner->op == Rt_op::Global) {
            std::string shown = Qname::shown_name(inner->name.view());
            if (!shown.empty()) fail(at, "self_read_runtime", {{"name", shown}});
          }
        }
        fail(at, "self_read_runtime_value");
      }
      default: break;
    }
    hole_check(at, t->code);
    Value::start(*t);
    push(Fk::Cell, t->code, Env{});
    fr.back().p = t;
    code = t->code;
    env = t->env;
    return Mode::Eval;
  }

  // The cell of local variable `i` (a de Bruijn index) among `locals`.
  static Env_cell* cell_in(Env_cell* locals, uint32_t i) {
    for (; i > 0; --i) locals = locals->next;
    return locals;
  }
  // The value of local variable `i` in environment `e`.
  static Value local_in(Env e, uint32_t i) { return cell_in(e.locals, i)->value; }
  Value local_value(uint32_t i) const { return local_in(env, i); }
  // A variable's read that commits to its value (never read again by a general path after
  // a quick one failed): at the last read of a cell its call owns (`Code::m`), the cell is
  // emptied, so that the frames still waiting in the call do not keep its value alive.
  Value read_local(const Code* k) const {
    Env_cell* c = cell_in(env.locals, k->n);
    const Value v = c->value;
    if (k->m != 0) c->value = Value();
    return v;
  }
  // A leaf operand: a variable already evaluated, an Int literal, or small-Int arithmetic
  // on leaves (nested at most `nested_leaf_depth` deep: `3 * k + 1`, `mod k 2 == 0`).
  static constexpr int nested_leaf_depth = 3;
  [[gnu::always_inline]] bool leaf_value(const Code* k, Value& out, int nest = nested_leaf_depth) {
    if (k->op == Rt_op::Prim) return nest > 0 && int_operand(k, out, nest);
    return plain_leaf(k, out);
  }
  // The general path evaluates again what fails here (an overflow, a zero divisor, an
  // operand that is not a small Int): the operands are pure, so nothing is done twice.
  bool nested_int_prim(const Code* p, Value& out, int nest) {
    return int_prim_on(p, out, [&](const Code* k, Value& v) __attribute__((always_inline)) { return leaf_value(k, v, nest); });
  }
  // Small-Int arithmetic or a comparison `p` whose operands `operand(kid, value)` computes,
  // false when one of them cannot (the general path then evaluates it again). The operand
  // lambdas are always inlined: these run on every loop turn and call, and the test build's
  // -O1 would otherwise call each of them out of line.
  template <typename Operand>
  [[gnu::always_inline]] bool int_prim_on(const Code* p, Value& out, const Operand& operand) {
    if (p->small_int_op == 0 || p->n != 2) return false;
    Value a, b;
    if (!operand(p->kids[0], a) || !operand(p->kids[1], b)) return false;
    if (!small_int_prim(Op(p->small_int_op - 1), a, b)) return false;
    out = b;
    return true;
  }
  // Small-Int arithmetic or a comparison on leaf operands (n - 1, k < 2, i + j), computed
  // without evaluating the operands through frames; false leaves it to the general path.
  // The usual operands (variables, literals, arithmetic on them) are computed here, inline;
  // deeper arithmetic goes through the recursive form.
  [[gnu::always_inline]] bool leaf_int_prim(const Code* p, Value& out) {
    return int_prim_on(p, out, [&](const Code* k, Value& v) __attribute__((always_inline)) { return int_operand(k, v, nested_leaf_depth); });
  }
  // An operand of small-Int arithmetic with `nest` (at least 1) levels of arithmetic left
  // under it: a leaf, or arithmetic on leaves computed here (`mod k 2` in `mod k 2 == 0`,
  // `3 * k` in `3 * k + 1`); deeper arithmetic goes through the recursive form, whose
  // answer this is in every case.
  [[gnu::always_inline]] bool int_operand(const Code* k, Value& out, int nest) {
    if (k->op != Rt_op::Prim) return plain_leaf(k, out);
    if (k->small_int_op != 0 && k->n == 2 && (k->kids[0]->op == Rt_op::Prim || k->kids[1]->op == Rt_op::Prim))
      return nested_int_prim(k, out, nest - 1);
    return int_prim_on(k, out, [&](const Code* x, Value& v) __attribute__((always_inline)) { return plain_leaf(x, v); });
  }
  [[gnu::always_inline]] bool plain_leaf(const Code* k, Value& out) { return leaf_in(env.locals, k, out); }
  // The same among `locals`.
  [[gnu::always_inline]] static bool leaf_in(Env_cell* locals, const Code* k, Value& out) {
    if (k->op == Rt_op::Local) {
      out = cell_in(locals, k->n)->value;
      return !out.is(VKind::Thunk);
    }
    if (k->op == Rt_op::Int) {
      out = k->lit;
      return true;
    }
    return false;
  }
  // A constructor's field whose value is at hand: an evaluated variable, a literal, a
  // constructor without fields. It takes the step its evaluation would have taken.
  [[gnu::always_inline]] bool field_at_hand(const Code* k, Value& out) {
    switch (k->op) {
      case Rt_op::Local:
        if (!plain_leaf(k, out)) return false;
        break;
      case Rt_op::Int: case Rt_op::Double: case Rt_op::Char: case Rt_op::String: out = k->lit; break;
      case Rt_op::Con:
        if (k->n != 0) return false;
        out = Value::con(k->name);
        break;
      default: return false;
    }
    step_check(k->span);
    return true;
  }
  // A constructor with fields: its leading fields at hand are stored at once and the frame
  // waits for the others (`code` is the next one); true when every field was at hand (the
  // value is in `val`). Out of line, so that the new object's address never sits in the
  // machine loop's own stack frame: the collector reads that frame as it is, and a copy
  // left there kept the last cell built (the head of a list made by a loop) alive as long
  // as the loop ran.
  [[gnu::noinline]] bool start_con() {
    Value* fields = Value::con_fields(code->name, code->n);
    uint32_t i = 0;
    while (i < code->n && field_at_hand(code->kids[i], fields[i])) ++i;
    if (i == code->n) {
      val = Value::con_sealed(code->name, fields, code->n);
      return true;
    }
    // What a return to the frame after a field at hand would have done.
    if (i > 0 && fr.size() + 1 <= user_call_depth) leave_user_calls(fr.size() + 1);
    push(Fk::Con, code, i + 1 < code->n ? env : Env{});
    fr.back().p = fields;
    fr.back().i = i;
    code = code->kids[i];
    return false;
  }
  // The function a variable (local or global) holds, when it holds an evaluated one.
  bool closure_in(const Code* var, Value& fv) {
    fv = var->op == Rt_op::Local ? local_value(var->n) : env.globals->slots[var->n];
    if (fv.is(VKind::Thunk)) {
      const Value* d = fv.done_value();
      if (d == nullptr) return false;
      fv = *d;
    }
    return fv.is(VKind::Closure);
  }
  // `f a1 .. an` where f names a closure of at least n curried lambdas: the arguments are
  // evaluated in turn and bound straight into the body's environment, without a closure for
  // each partial application. Calls the general path must see (a user's call entering a
  // library lambda, a library wrapper's body) are left to it; so are unevaluated cells.
  [[gnu::always_inline]] bool start_spine_call() {
    const Code* const* apps = code->kids;
    const uint32_t n = code->m;
    Value fv;
    if (!closure_in(apps[0]->a, fv)) return false;
    const Code* lam = fv.closure()->code;
    for (uint32_t k = 0; k < n; ++k) {
      if (apps[k]->user_app && lam->library_lambda) return false;
      if (k + 1 < n) {
        if (lam->a->op != Rt_op::Lambda) return false;
        lam = lam->a;
      }
    }
    if (lam->a->op == Rt_op::Prim && lam->a->wrapper_body) return false;
    // The arguments' cells, and the body block's after them: one allocation.
    Env_cell* cells = new_cells(n + body_cells(lam));
    if (code->args_at_hand && args_at_hand && user_call_depth <= fr.size() && enter_args_at_hand(fv.closure(), lam, cells)) return true;
    push(Fk::Args, apps[0], env);
    Frame& f = fr.back();
    f.v = fv;
    f.p = cells;
    f.q = code;
    f.i = 0;
    code = apps[0]->b;
    return true;
  }
  // `f a1 .. an` (start_spine_call) whose arguments are all at hand (`safe q (d + 1) rest`,
  // `Code::args_at_hand`): they are computed into the call's `cells` and the body is entered,
  // without the frame that would take them one by one through the loop, with that frame's
  // steps (one per argument, in order) and cells. Arithmetic is computed first: when it fails
  // (an unevaluated operand, an overflow) nothing has been counted or emptied, and the frame
  // evaluates every argument as before, in the same cells. Then the steps, then the reads
  // (a last read empties its cell, as the frame's would).
  // ZORV_EVAL_NO_ARGS_AT_HAND=1 sends every such call through the frame, to compare.
  static bool args_at_hand_on() {
    static const bool on = std::getenv("ZORV_EVAL_NO_ARGS_AT_HAND") == nullptr;
    return on;
  }
  const bool args_at_hand = args_at_hand_on();
  bool enter_args_at_hand(const Closure_obj* c, const Code* lam, Env_cell* cells) {
    const Code* const* apps = code->kids;
    const uint32_t n = code->m;
    bool arith = false;
    for (uint32_t k = 0; k < n; ++k) {
      const Code* x = apps[k]->b;
      if (x->op != Rt_op::Prim) continue;
      if (!leaf_int_prim(x, cells[k].value)) return false;
      arith = true;
    }
    if (__builtin_expect(steps - n <= step_mark, 0)) {
      for (uint32_t k = 0; k < n; ++k) step_check(apps[k]->b->span);
    } else {
      steps -= n;
    }
    if (arith) wrap_body = nullptr;
    for (uint32_t k = 0; k < n; ++k) {
      const Code* x = apps[k]->b;
      switch (x->op) {
        case Rt_op::Local: cells[k].value = read_local(x); break;
        case Rt_op::Global: cells[k].value = env.globals->slots[x->n]; break;
        case Rt_op::Prim: break;
        default: cells[k].value = x->lit; break;
      }
      cells[k].next = k == 0 ? c->env.locals : &cells[k - 1];
    }
    Env_cell* last = cells + (n - 1);
    const uint32_t m = body_cells(lam);
    if (m != 0) hold_cells(lam->a, cells + n, m, last);
    env = Env{last, c->env.globals};
    code = lam->a;
    count_call(lam, cells, n + m);
    return true;
  }
  // A sub-expression whose one step gives its value, with nothing else done: a variable
  // (its cell as it is, evaluated or not), a literal, small-Int arithmetic on leaves. `out`
  // is what evaluating it returns; false leaves it to the loop. The caller counts the step.
  [[gnu::always_inline]] bool value_at_hand(const Code* k, Value& out) {
    switch (k->op) {
      case Rt_op::Local: out = read_local(k); return true;
      case Rt_op::Global: out = env.globals->slots[k->n]; return true;
      case Rt_op::Int: case Rt_op::Double: case Rt_op::Char: case Rt_op::String: out = k->lit; return true;
      case Rt_op::Prim:
        if (!leaf_int_prim(k, out)) return false;
        wrap_body = nullptr;
        return true;
      default: return false;
    }
  }
  // `f x` where f is a variable holding a function and x a value at hand (`nfib (n - 1)`,
  // `go xs`): the call starts at once, counting the steps of the variable and of the
  // argument as the frames would, without the frame that waits for the function and then
  // for the argument. The general path's returns on that frame would end the recorded
  // user calls at its height: the call is left to it when one is recorded there.
  bool start_quick_call() {
    const Code* app = code;
    const Code* head = app->a;
    if (head->op != Rt_op::Local && head->op != Rt_op::Global) return false;
    Value fv, x;
    if (user_call_depth > fr.size() || !closure_in(head, fv)) return false;
    if (!value_at_hand(app->b, x)) return false;
    step_check(head->span);
    step_check(app->b->span);
    Closure_obj* c = fv.closure();
    const Code* body = c->code->a;
    const bool wrapper = body->op == Rt_op::Prim && body->wrapper_body;
    if (wrapper) {
      wrap_body = body;
      wrap_app = app;
    }
    env = bind_arg(x, c);
    code = body;
    if (!wrapper && app->user_app && c->code->library_lambda) enter_user_call(app);
    count_bound_call(c->code);
    return true;
  }
  // A global variable whose slot holds a value (or a cell that has one).
  bool evaluated_global(const Code* var) const {
    const Value v = env.globals->slots[var->n];
    return !v.is(VKind::Thunk) || v.done_value() != nullptr;
  }
  static bool all_locals(const Code* c) {
    for (uint32_t i = 0; i < c->n; ++i)
      if (c->kids[i]->op != Rt_op::Local) return false;
    return true;
  }

  // ---- matching ----
  Thunk_obj* blocked = nullptr;
  Mr try_match(const Rt_pat* p, Value v) { return Matcher::try_match(p, v, scratch, blocked); }
  // Matches case `c` on one scrutinee value `v` over `base`: on Yes, env and code are set.
  [[gnu::always_inline]] Mr select1(const Code* c, Value v, uint32_t& from, Env base) {
    if (choose_if_arm(c, v)) {
      env = base;
      return Mr::Yes;
    }
    return select(c, &v, 1, from, base);
  }
  // An `if` (`Code::if_rows`: two rows that are constructors without fields, the second
  // maybe a wildcard, binding nothing): the scrutinee's two words pick the row, as the
  // matcher would, and `code` becomes its body. False leaves every other case, and a
  // scrutinee that is an unevaluated cell, to `select`; so are the cells a call set aside
  // for this case (`row_cells` hands them on).
  [[gnu::always_inline]] bool choose_if_arm(const Code* c, Value v) {
    if (!c->if_rows || pre_do == c) return false;
    const Code* body = if_arm(c, v);
    if (body == nullptr) return false;
    code = body;
    return true;
  }
  // The body of the row of `if` `c` (Code::if_rows) that value `v` matches, by its words;
  // null when `v` is not a constructor the rows name (an unevaluated cell among others).
  [[gnu::always_inline]] static const Code* if_arm(const Code* c, Value v) {
    const Rt_arm* arms = c->arms;
    const Value first = Value::con(arms[0].pats[0]->key);
    if (v.raw0() == first.raw0() && v.raw1() == first.raw1()) return arms[0].body;
    if (!v.is(VKind::Con)) return nullptr;
    const Rt_pat* q = arms[1].pats[0];
    if (q->k != Rt_pk::Wild) {
      const Value second = Value::con(q->key);
      if (v.raw0() != second.raw0() || v.raw1() != second.raw1()) return nullptr;
    }
    return arms[1].body;
  }
  // Tries arms from `from` against the scrutinee values; on Yes, env and code are set.
  Mr select(const Code* c, const Value* vals, uint32_t nvals, uint32_t& from, Env base) {
    for (uint32_t a = from; a < c->m; ++a) {
      const Rt_arm& arm = c->arms[a];
      if (arm.n != nvals) continue;
      if (arm.flat) {
        const Mr r = arm.hi == arm.lo + 1 ? match_flat_column(c, arm, vals[arm.lo], base) : match_flat_row(c, arm, vals, base);
        if (r == Mr::Yes) return Mr::Yes;
        if (r == Mr::No) continue;
        from = a;
        return Mr::Blocked;
      }
      scratch.clear();
      Mr r = Mr::Yes;
      for (uint32_t j = 0; j < nvals && r == Mr::Yes; ++j) r = try_match(arm.pats[j], vals[j]);
      if (r == Mr::Yes) {
        const uint32_t k = uint32_t(scratch.size());
        Env_cell* cells = row_cells(c, arm, k, base);
        for (uint32_t i = 0; i < k; ++i) cells[i] = Env_cell{i + 1 < k ? &cells[i + 1] : base.locals, scratch[i]};
        env = k == 0 ? base : Env{cells, base.globals};
        code = arm.body;
        return Mr::Yes;
      }
      if (r == Mr::Blocked) {
        from = a;
        return Mr::Blocked;
      }
    }
    return Mr::No;
  }
  // A flat row (see Rt_arm): its columns are checked in order, as the general matcher
  // would (an unevaluated scrutinee a constructor pattern must look into blocks the match
  // there), and only then are its names bound, in the matcher's order: a column's `name@`
  // before the constructor's fields. On Yes, env and code are set.
  [[gnu::noinline]] Mr match_flat_row(const Code* c, const Rt_arm& arm, const Value* vals, Env base) {
    for (uint32_t j = arm.lo; j < arm.hi; ++j) {
      const Rt_pat* p = arm.pats[j];
      if (p->k == Rt_pk::Wild || p->k == Rt_pk::Bind) continue;
      Value v = vals[j];
      if (const Mr r = flat_check(p, v); r != Mr::Yes) return r;
    }
    Env_cell* const cells = enter_row(c, arm, base);
    if (cells == nullptr) return Mr::Yes;
    Env_cell* cell = cells;
    for (uint32_t j = arm.lo; j < arm.hi; ++j) {
      const Rt_pat* p = arm.pats[j];
      if (p->k == Rt_pk::Wild) continue;
      Value v = vals[j];
      if (p->k != Rt_pk::Bind && v.is(VKind::Thunk)) v = *v.done_value();  // evaluated: checked above
      cell = flat_bind(p, v, cell);
    }
    return flat_env(cells, cell, base);
  }
  // A flat row with one column to look at (most rows: the others are wildcards).
  [[gnu::always_inline]] Mr match_flat_column(const Code* c, const Rt_arm& arm, Value v, Env base) {
    const Rt_pat* p = arm.pats[arm.lo];
    if (p->k != Rt_pk::Bind) {
      if (const Mr r = flat_check(p, v); r != Mr::Yes) return r;
    }
    Env_cell* const cells = enter_row(c, arm, base);
    if (cells == nullptr) return Mr::Yes;
    return flat_env(cells, flat_bind(p, v, cells), base);
  }
  // A flat row has matched: its body is next, over the case's environment when it binds
  // nothing (no cells, null), over its cells otherwise (`flat_env`).
  [[gnu::always_inline]] Env_cell* enter_row(const Code* c, const Rt_arm& arm, Env base) {
    code = arm.body;
    env = base;
    return row_cells(c, arm, arm.names, base);
  }
  // Whether value `v` fits a flat row's constructor pattern `p` (maybe under `name@`); `v`
  // is left evaluated.
  [[gnu::always_inline]] Mr flat_check(const Rt_pat* p, Value& v) {
    if (p->k == Rt_pk::As) p = p->sub;
    if (v.is(VKind::Thunk)) {
      const Value* d = v.done_value();
      if (d == nullptr) {
        blocked = v.thunk();
        return Mr::Blocked;
      }
      v = *d;
    }
    if (p->n == 0) {  // True, False, Nil...: a constructor without fields is this very pair of words
      const Value want = Value::con(p->key);
      return v.raw0() == want.raw0() && v.raw1() == want.raw1() ? Mr::Yes : Mr::No;
    }
    return v.is(VKind::Con) && v.con_key() == p->key && v.con_arity() == p->n ? Mr::Yes : Mr::No;
  }
  // Puts what a flat row's pattern `p` names in `v` (evaluated unless `p` is a name) into the
  // cells from `cell` on, each chained to the next; gives the cell after them.
  [[gnu::always_inline]] static Env_cell* flat_bind(const Rt_pat* p, Value v, Env_cell* cell) {
    auto put = [&cell](Value x) {
      cell->value = x;
      cell->next = cell + 1;
      ++cell;
    };
    if (p->k == Rt_pk::Bind) {
      put(v);
      return cell;
    }
    if (p->k == Rt_pk::As) {
      put(v);
      p = p->sub;
    }
    if (p->n == 0) return cell;
    const Value* fields = v.con_args().data();
    for (uint32_t i = 0; i < p->n; ++i)
      if (p->subs[i]->k == Rt_pk::Bind) put(fields[i]);
    return cell;
  }
  // The row's cells, from `cells` to `end`, become the environment, the last one over `base`.
  [[gnu::always_inline]] Mr flat_env(Env_cell* cells, Env_cell* end, Env base) {
    end[-1].next = base.locals;
    env = Env{cells, base.globals};
    return Mr::Yes;
  }
  // The cells of a matched row's `k` names (none for k = 0): those its call set aside (see
  // `hold_cells`) when this case is the code they were set aside for, in the environment they
  // were set aside in, and enough are left; new ones otherwise. The cells left are held for
  // the row's body when it is a case too (the most a path binds was counted when compiled).
  [[gnu::always_inline]] Env_cell* row_cells(const Code* c, const Rt_arm& arm, uint32_t k, Env base) {
    if (pre_do == c && pre_for == base.locals) {
      Env_cell* cells = pre_cells;
      if (pre_end - cells >= ptrdiff_t(k)) {
        pre_cells = cells + k;
        const Rt_op op = arm.body->op;
        if (pre_cells == pre_end || (op != Rt_op::Case && op != Rt_op::Cases)) {
          drop_held_cells();
        } else {
          pre_do = arm.body;
          pre_for = k == 0 ? base.locals : cells;
        }
        return k == 0 ? nullptr : cells;
      }
      drop_held_cells();
    }
    return k == 0 ? nullptr : static_cast<Env_cell*>(Gc_heap::alloc_exact(k * sizeof(Env_cell)));
  }
  Mode block_on(const Span& at) {
    Thunk_obj* t = blocked;
    if (t->state == ThunkState::Named_running || t->state == ThunkState::Delay_running) fail(at, "self_read_runtime_value");
    return demand_cell(t, at, nullptr);
  }

  // Int arithmetic, comparisons (intCmp's ordering too) and toInt on small operands, without
  // the primitive table; false when an operand is not a small Int or the result overflows
  // (the table decides).
  [[gnu::always_inline]] bool small_int_prim(Op op, Value a, Value& b) {
    if (op == Op::toInt) {
      if (b.kind() > VKind::Nat || !b.is_small()) return false;
      b = Value::int_(b.small());
      return true;
    }
    if (!a.is_small_int() || !b.is_small_int()) return false;
    const int64_t x = a.small(), y = b.small();
    int64_t r = 0;
    switch (op) {
      case Op::add:
        if (__builtin_add_overflow(x, y, &r)) return false;
        break;
      case Op::sub:
        if (__builtin_sub_overflow(x, y, &r)) return false;
        break;
      case Op::mul:
        if (__builtin_mul_overflow(x, y, &r)) return false;
        break;
      case Op::div:
      case Op::mod: {
        // The remainder takes the divisor's sign away: never negative. A zero divisor is
        // left to the table, which reports it.
        if (y == 0 || (x == INT64_MIN && y == -1)) return false;
        int64_t q = x / y, m = x % y;
        if (m < 0) {
          if (y > 0) {
            q -= 1;
            m += y;
          } else {
            q += 1;
            m -= y;
          }
        }
        r = op == Op::div ? q : m;
        break;
      }
      case Op::eq: b = x == y ? v_true : v_false; return true;
      case Op::ne: b = x != y ? v_true : v_false; return true;
      case Op::lt: b = x < y ? v_true : v_false; return true;
      case Op::gt: b = x > y ? v_true : v_false; return true;
      case Op::le: b = x <= y ? v_true : v_false; return true;
      case Op::ge: b = x >= y ? v_true : v_false; return true;
      case Op::intCmp: b = Prims::ordering(x < y ? -1 : x == y ? 0 : 1); return true;
      default: return false;
    }
    b = Value::int_(r);
    return true;
  }

  // ---- calls from a user's file into a library ----
  // A call's result returns to the frames below `depth`; a call still on record at that
  // depth or above has ended (returned, or replaced by a tail call).
  void enter_user_call(const Code* app) {
    leave_user_calls(fr.size());
    user_calls.push_back(User_call{app, fr.size()});
    user_call_depth = fr.size();
  }
  void leave_user_calls(size_t depth) {
    while (!user_calls.empty() && user_calls.back().depth >= depth) user_calls.pop_back();
    user_call_depth = user_calls.empty() ? 0 : user_calls.back().depth;
  }
  void leave_user_calls() { leave_user_calls(fr.size()); }

  // A run-time error raised in a library's code is reported in the user's file, with the
  // library's line as a note: at the innermost call the user's file made into the library
  // that has not returned, or, when the optimiser inlined that call, at the innermost user
  // code still running (a function of theirs the library called back, an expression
  // waiting for the result). The limits stop the whole run and keep their span.
  void place_in_user_file(Diagnostic& d) const {
    const Span& at = d.primary.span;
    if (d.code != "E0100" || at.file == Span::none.file || Provenance::is_user_file(at.file)) return;
    if (wall_of_diagnostic(d)) return;
    size_t calls = user_calls.size();
    while (calls > 0 && user_calls[calls - 1].depth > fr.size()) --calls;  // ended, not yet cleared
    std::optional<Span> found;
    for (size_t i = fr.size(); i-- > 0 && !found;) {
      // A call whose result returns below frame i was made after frame i: it is inner.
      if (calls > 0 && user_calls[calls - 1].depth > i) {
        found = user_calls[calls - 1].app->span;
        break;
      }
      const Frame& f = fr[i];
      const Span* sp = nullptr;
      // A folded return stands above its frame: its function is met first.
      if (f.ret && f.q != nullptr && Provenance::is_user_file(static_cast<const Fn_info*>(f.q)->span.file)) {
        found = static_cast<const Fn_info*>(f.q)->span;
        break;
      }
      if (f.k == Fk::Return) sp = f.p != nullptr ? &static_cast<const Fn_info*>(f.p)->span : nullptr;
      else if (f.k == Fk::Prim) sp = f.q != nullptr ? &static_cast<const Code*>(f.q)->span : nullptr;
      else if (f.code != nullptr) sp = &f.code->span;
      if (sp != nullptr && Provenance::is_user_file(sp->file)) found = *sp;
    }
    if (!found && calls > 0) found = user_calls[calls - 1].app->span;
    if (!found) return;
    d.notes.push_back(DiagnosticNote{"library_origin", {}, at});
    d.primary = Diagnostic::labelled(*found);
  }

  // ---- a call's cells ----
  // A function whose body is a do-block binds its argument and then, as the block runs, the
  // block's single-name binders: their cells come from one allocation. The block's cells
  // wait here until the Seq frame of that very call (its body, over the argument's cell)
  // takes them; any other run of the block allocates its own.
  // A function whose body is a case on its parameters sets cells aside the same way for the
  // names that case binds, and the cases of its arms after it (the innermost Lambda's `m`):
  // the first match of the case in that call takes them (`row_cells`).
  const Code* pre_do = nullptr;
  const Env_cell* pre_for = nullptr;
  Env_cell* pre_cells = nullptr;
  const Env_cell* pre_end = nullptr;
  // Allocations of cells given back by returned calls (see give_back_cells), by their
  // number of cells (1 to spare_sizes - 1: up to eight arguments with the eight cells a
  // body's case may set aside; a merge onto an accumulator binds four and five), linked
  // through their first cell's `next`, at most spare_cap of each: a deep recursion leaves
  // the rest of its cells to the collector as it unwinds. The engine lives on a stack the collector reads, so the waiting cells
  // stay reserved for it.
  static constexpr uint32_t spare_sizes = 17, spare_cap = 64;
  Env_cell* spare[spare_sizes] = {};
  uint32_t spare_n[spare_sizes] = {};
  // `n` cells in one allocation for a call: given back ones when there are, else new ones.
  Env_cell* new_cells(uint32_t n) {
    if (n < spare_sizes) {
      if (Env_cell* c = spare[n]; c != nullptr) {
        spare[n] = c->next;
        --spare_n[n];
        return c;
      }
    }
    return static_cast<Env_cell*>(Gc_heap::alloc_exact(n * sizeof(Env_cell)));
  }
  static uint32_t block_cells(const Code* body) { return body->op == Rt_op::Do ? body->m : 0; }
  // The cells after a call's arguments: its body block's, or its body case's.
  static uint32_t body_cells(const Code* lambda) { return block_cells(lambda->a) + lambda->m; }
  void hold_cells(const Code* body, Env_cell* cells, uint32_t n, const Env_cell* arg) {
    pre_do = body;
    pre_for = arg;
    pre_cells = cells;
    pre_end = cells + n;
  }
  void drop_held_cells() {
    pre_do = nullptr;
    pre_for = nullptr;
    pre_cells = nullptr;
    pre_end = nullptr;
  }
  // `cells`: those of an earlier call of the same function whose run has ended and kept
  // nothing over them (a loop's body, see loop_step), bound again instead of new ones.
  Env bind_arg(Value x, const Closure_obj* c, Env_cell* cells = nullptr) {
    const Code* body = c->code->a;
    const uint32_t m = body_cells(c->code);
    if (cells == nullptr) cells = new_cells(1 + m);
    cells[0].value = x;
    cells[0].next = c->env.locals;
    if (m != 0) hold_cells(body, cells + 1, m, cells);
    return Env{cells, c->env.globals};
  }
  // A Seq frame just pushed for `code` in `env`: it takes the cells its call allocated, or,
  // run as a statement (or a statement's arm) of the block below its run frame, the cells
  // that block set aside for it.
  void take_block_cells(Frame& f) {
    if (pre_for != f.env.locals || pre_do != f.code || pre_for == nullptr) {
      if (f.code->a != nullptr) take_enclosing_cells(f);
      return;
    }
    f.p = pre_cells;
    f.q = pre_cells + f.code->m;
    drop_held_cells();
  }
  void take_enclosing_cells(Frame& f) {
    const size_t k = fr.size();
    const uint32_t n = f.code->m;
    if (n == 0 || k < 3 || fr[k - 2].k != Fk::Run) return;
    Frame& g = fr[k - 3];
    if (g.k != Fk::Seq || g.code != f.code->a) return;
    auto* c = static_cast<Env_cell*>(g.p);
    if (c == nullptr) {
      c = static_cast<Env_cell*>(Gc_heap::alloc_exact(g.code->m * sizeof(Env_cell)));
      g.q = c + g.code->m;
    }
    if (static_cast<const Env_cell*>(g.q) - c < ptrdiff_t(n)) return;
    f.p = c;
    f.q = c + n;
    g.p = c + n;
  }

  // ---- calls ----
  Mode enter_closure(Value f, Value x) {
    Closure_obj* c = f.closure();
    env = bind_arg(x, c);
    code = c->code->a;
    count_bound_call(c->code);
    return Mode::Eval;
  }
  // A call's body starts: its result returns through a return frame, which counts the call's
  // depth and names it in errors. A call whose result goes straight to a return frame (a
  // tail call) adds none. On a constructor frame's last field the return is folded into that
  // frame, unless a user's call into a library was entered right there: its record's frame
  // count must keep telling which frames came after it.
  // A call whose one argument bind_arg has just bound (its cells start at env.locals).
  void count_bound_call(const Code* lambda) { count_call(lambda, env.locals, 1 + body_cells(lambda)); }
  // `cells`: the `n` cells the call bound its arguments in (and set aside for its body).
  void count_call(const Code* lambda, Env_cell* cells, uint32_t n) {
    if (!fr.empty() && has_return(fr.back())) {
      Frame& r = fr.back();
      give_back_cells(kept_cells(r), kept_count(r));
      if (r.k == Fk::Return && r.env.locals != nullptr) give_back_let_cell(r);
      keep_cells(r, lambda, cells, n);
      return;
    }
    depth_up(code->span);
    if (!fr.empty()) {
      Frame& top = fr.back();
      if (top.k == Fk::Con && top.i + 1 == top.code->n && user_call_depth != fr.size()) {
        top.ret = true;
        top.q = lambda->fn;
        // A constructor right over a return frame (or a constructor frame with a return
        // folded in) is the end of that call's body: once its last field's call is entered,
        // nothing reads the call's cells, as after a tail call (kept, they would keep the
        // values its body never read, such as the other list of a merge, for as long as the
        // constructors' recursion runs). So `x :: merge xt ys` takes each level's cells
        // from the level before.
        if (fr.size() >= 2 && has_return(fr[fr.size() - 2])) give_back_kept_cells(fr[fr.size() - 2]);
        keep_cells(top, lambda, cells, n);
        return;
      }
    }
    push(Fk::Return, nullptr, Env{});
    fr.back().p = const_cast<Fn_info*>(lambda->fn);
    keep_cells(fr.back(), lambda, cells, n);
  }
  // A call's own cells, when its body makes nothing that keeps its environment
  // (`Code::owns_cells`), are read by nothing once it has returned or made its tail call:
  // its return frame keeps them (`q`, their number in `i`) and gives them back then, and a
  // later call of that many cells takes them again instead of new ones (`new_cells`).
  // A continuation that takes the frame carries them (it is resumed once at most); an
  // error's unwinding, a frame dropped, a function whose do-block runs in its call's place
  // or a call whose return is folded into a constructor's frame leaves them to the collector.
  // Cells too many to wait in a spare list are not kept: the frame would only keep them
  // alive.
  // A constructor frame with the call's return folded in keeps them in its environment's
  // locals (their number in `ph`): that frame lets go of its environment on its last field,
  // the one whose call it returns for.
  static void keep_cells(Frame& r, const Code* lambda, Env_cell* cells, uint32_t n) {
    Env_cell* kept = lambda->owns_cells && n < spare_sizes ? cells : nullptr;
    if (r.k == Fk::Return) {
      r.q = kept;
      r.i = n;
    } else {
      r.env.locals = kept;
      r.ph = uint8_t(n);
    }
  }
  static Env_cell* kept_cells(const Frame& r) {
    return r.k == Fk::Return ? static_cast<Env_cell*>(const_cast<void*>(r.q)) : r.env.locals;
  }
  static uint32_t kept_count(const Frame& r) { return r.k == Fk::Return ? r.i : r.ph; }
  // The cells a frame keeps for its call go to the spare lists; the frame keeps none after.
  void give_back_kept_cells(Frame& r) {
    give_back_cells(kept_cells(r), kept_count(r));
    if (r.k != Fk::Return) {
      r.env.locals = nullptr;
      return;
    }
    r.q = nullptr;
    if (r.env.locals != nullptr) give_back_let_cell(r);
  }
  // The cell a return frame keeps for a let of its call's body (see call_let_cell).
  void give_back_let_cell(Frame& r) {
    give_back_cells(r.env.locals, 1);
    r.env.locals = nullptr;
  }
  // The cell of a `let` whose value has come (`locals`: where the let is evaluated), when the
  // let is in the body of a call that keeps its cells (a return frame a few frames down,
  // with `locals` among its cells: nothing made during the call keeps its environment, so
  // nothing keeps the let's cell either). That frame keeps one such cell, in its
  // environment's locals, and gives it back with the others; null leaves the let to bind1.
  // `nfib (n - 1) + nfib (n - 2)` then allocates nothing a call.
  Env_cell* call_let_cell(const Env_cell* locals) {
    const size_t top = fr.size() - 1;  // the let's frame
    for (size_t j = top; j-- > 0 && top - j <= 3;) {
      Frame& r = fr[j];
      if (r.k != Fk::Return) {
        if (r.ret) return nullptr;
        continue;
      }
      const auto kept = reinterpret_cast<uintptr_t>(r.q), at = reinterpret_cast<uintptr_t>(locals);
      if (kept == 0 || r.env.locals != nullptr || at < kept || at >= kept + r.i * sizeof(Env_cell)) return nullptr;
      r.env.locals = new_cells(1);
      return r.env.locals;
    }
    return nullptr;
  }
  void give_back_cells(Env_cell* c, uint32_t n) {
    if (c == nullptr || spare_n[n] == spare_cap) return;
    // Cells set aside for a block or case that did not take them go with the others.
    const auto held = reinterpret_cast<uintptr_t>(pre_for);
    if (held >= reinterpret_cast<uintptr_t>(c) && held < reinterpret_cast<uintptr_t>(c + n)) drop_held_cells();
    // Cleared, as the collector hands cells out, so that waiting cells keep nothing alive.
    for (uint32_t k = 1; k < n; ++k) c[k] = Env_cell{nullptr, Value()};
    c[0] = Env_cell{spare[n], Value()};
    spare[n] = c;
    ++spare_n[n];
  }
  Mode apply1(Value f, Value x, const Span& span) {
    if (f.is(VKind::Thunk)) f = force_value(span, f);
    if (f.is(VKind::Closure)) return enter_closure(f, x);
    return apply_cold(f, x, span);
  }
  Mode apply_cold(Value f, Value x, const Span& span) {
    if (f.is(VKind::Builtin)) {
      Builtin_obj* b = f.builtin();
      Gc_vector<Value> args(b->args, b->args + b->n);
      args.push_back(x);
      if (int(args.size()) < Core::prim_arity(b->prim)) {
        val = Value::builtin(b->prim, args);
        return Mode::Ret;
      }
      for (Value& a : args) a = force_value(span, a);
      return finish_prim(span, b->prim, args.data(), uint32_t(args.size()));
    }
    if (f.is(VKind::Cont)) {
      if (f.cont()->machine) return resume(static_cast<Mcont*>(f.cont()), x);
      val = f.cont()->resume(x);
      return Mode::Ret;
    }
    if (std::getenv("ZORV_EVAL_DEBUG") != nullptr) {
      std::string d = f.is(VKind::Int)      ? "V_int"
                      : f.is(VKind::String) ? "V_string"
                      : f.is(VKind::Con)    ? "V_con " + f.con_key().str() + "/" + std::to_string(f.con_arity())
                                            : "V_other";
      std::fprintf(stderr, "[apply-non-fn] callee=%s\n", d.c_str());
      std::fflush(stderr);
    }
    fail(span, "apply_non_function");
  }
  Mode resume(Mcont* k, Value x) {
    if (k->used) fail(k->span, "resume_twice");
    k->used = true;
    fr.append(k->frames, k->frames + k->n);
    depth += k->returns;
    if (depth > lim.max_depth) depth_fail(k->span, "max_depth");
    val = x;
    return Mode::Ret;
  }
  Mcont* capture(size_t j, const Span& span) {
    // One allocation: the frames follow the continuation's header.
    const size_t n = fr.size() - j;
    void* mem = Gc_heap::alloc(sizeof(Mcont) + n * sizeof(Frame));
    auto* k = new (mem) Mcont();
    k->n = n;
    k->frames = reinterpret_cast<Frame*>(static_cast<char*>(mem) + sizeof(Mcont));
    std::copy(fr.begin() + j, fr.end(), k->frames);
    for (size_t i = 0; i < k->n; ++i)
      if (has_return(k->frames[i])) ++k->returns;
    depth -= k->returns;
    k->span = span;
    fr.resize(j);
    return k;
  }
  void drop(size_t j) {
    for (size_t i = fr.size(); i-- > j;) {
      if (fr[i].k == Fk::Cell) Value::abandon(*static_cast<Thunk_obj*>(fr[i].p));
      if (has_return(fr[i])) --depth;
    }
    fr.resize(j);
  }

  // ---- computations ----
  Mode run_value(Value c, const Code* span_src) {
    push(Fk::Run, span_src, Env{});
    val = c;
    return Mode::Ret;
  }
  Mode apply_then_run(Value f, Value x, const Span& span, const Code* span_src) {
    push(Fk::Run, span_src, Env{});
    if (f.is(VKind::Closure) && f.closure()->code->a->op == Rt_op::Do) return run_block_body(f.closure(), x);
    return apply1(f, x, span);
  }
  // A function whose body is a do-block, called to be run (a loop's condition and body, an
  // action given to a runner): its block runs at once over the bound argument, as the call
  // would have ended into it (see Rt_op::Do in the loop), with the same depth check and step.
  Mode run_block_body(Closure_obj* c, Value x) {
    env = bind_arg(x, c);
    open_block_body(c);
    return seq_next();
  }
  void open_block_body(const Closure_obj* c) {
    code = c->code->a;
    depth_up(code->span);
    --depth;
    step_check(code->span);
    if (fr.size() <= user_call_depth) leave_user_calls();
    open_block(code, env);
  }
  // A `while` loop's condition or body, or a `for` loop's body, on the loop's frame: a
  // function whose body is a do-block runs the block right over that frame, which then
  // runs the block's value as the run frame of the general path would (its flag `i`).
  // A block that keeps nothing over its cells (`Code::cells_reusable`) runs each turn over
  // the cells of the turn before, which the loop frame keeps: a `while`'s condition in the
  // frame's `env.locals`, a loop's body in its `q`.
  Mode loop_step(Value fn, Value x, const Span& span, bool cond) {
    if (block_fn(fn)) {
      open_loop_block(fn, x, cond);
      return seq_next();
    }
    return apply_then_run(fn, x, span, nullptr);
  }
  static bool block_fn(Value fn) { return fn.is(VKind::Closure) && fn.closure()->code->a->op == Rt_op::Do; }
  // The block of `fn` (see block_fn) opened over the loop frame on top, its statements not
  // started yet.
  void open_loop_block(Value fn, Value x, bool cond) {
    Frame& f = fr.back();
    f.i = 1;
    Closure_obj* c = fn.closure();
    if (!c->code->a->cells_reusable) {
      env = bind_arg(x, c);
    } else {
      Env_cell* kept = cond ? f.env.locals : static_cast<Env_cell*>(const_cast<void*>(f.q));
      if (kept != nullptr && body_cells(c->code) != 0) {
        open_kept_block(c, x, kept);
        return;
      }
      env = bind_arg(x, c, kept);
      if (cond) f.env.locals = env.locals;
      else f.q = env.locals;
    }
    open_block_body(c);
  }
  // A loop's block opened again over the cells of its turn before (`kept`: the argument's
  // cell, then the block's): what bind_arg, open_block_body and open_block do, the cells
  // handed straight to the block's frame rather than set aside for take_block_cells to find.
  void open_kept_block(const Closure_obj* c, Value x, Env_cell* kept) {
    kept[0].value = x;
    kept[0].next = c->env.locals;
    env = Env{kept, c->env.globals};
    drop_held_cells();
    code = c->code->a;
    depth_up(code->span);
    --depth;
    step_check(code->span);
    if (fr.size() <= user_call_depth) leave_user_calls();
    push(Fk::Seq, code, env);
    Frame& g = fr.back();
    g.p = kept + 1;
    g.q = kept + 1 + code->m;
  }
  // The frame count at which a computation returned now reaches a run frame with nothing
  // done on the way: past return frames and the Demand frames of blocks' last statements
  // (a computation is no cell: they pass it on as it is). 0 when another frame waits.
  size_t run_frame_below() const {
    size_t i = fr.size();
    while (i > 0 && (fr[i - 1].k == Fk::Return || fr[i - 1].k == Fk::Demand)) --i;
    return i > 0 && i < fr.size() && fr[i - 1].k == Fk::Run ? i : 0;
  }
  // The frame count at which a computation returned now is run with nothing done on the
  // way: past the Demand frames of blocks' last statements, a run frame or a loop frame
  // waiting for its condition's or body's value (see loop_block_value). 0 otherwise.
  [[gnu::always_inline]] size_t comp_runner_below() const {
    size_t i = fr.size();
    while (i > 0 && fr[i - 1].k == Fk::Demand) --i;
    if (i == 0) return 0;
    const Frame& g = fr[i - 1];
    return g.k == Fk::Run || ((g.k == Fk::While || g.k == Fk::For) && g.i == 1) ? i : 0;
  }
  // Runs a do-block over an environment: its statements' frame, holding the block's cells.
  Mode start_block(const Code* blk, Env e) {
    open_block(blk, e);
    return seq_next();
  }
  void open_block(const Code* blk, Env e) {
    push(Fk::Seq, blk, e);
    take_block_cells(fr.back());
  }
  // A statement whose value is at hand (its kind was decided when it was compiled): a leaf,
  // small-Int arithmetic on leaves, or a reference or array operation on leaves (what a loop
  // over `var`s is made of). It is computed here, without the frames that would evaluate it
  // and then run it; false leaves it to those frames.
  [[gnu::always_inline]] bool quick_stmt(const Rt_stmt& s, Value& out) {
    const Code* c = s.code;
    switch (s.quick) {
      case Rt_quick::None:
      case Rt_quick::Branch:
      case Rt_quick::Plain_if: return false;
      case Rt_quick::Leaf: return plain_leaf(c, out);
      case Rt_quick::Int_op: return leaf_int_prim(c, out);
      case Rt_quick::Read_ref: {
        Value r = local_value(c->kids[0]->n);
        if (r.is(VKind::Thunk)) return false;
        out = r.is(VKind::Ref) ? r.ref()->value : mut_by_runner(c->span, K.read_ref, &r, 1);
        return true;
      }
      case Rt_quick::Write_ref: {
        Value args[2];
        args[0] = local_value(c->kids[0]->n);
        if (args[0].is(VKind::Thunk) || !leaf_value(c->kids[1], args[1])) return false;
        if (!args[0].is(VKind::Ref)) {
          out = mut_by_runner(c->span, K.write_ref, args, 2);
          return true;
        }
        args[0].ref()->value = args[1];
        out = Value::unit();
        return true;
      }
      case Rt_quick::Mut_op: return quick_mut(c, out);
    }
    return false;
  }
  bool quick_mut(const Code* c, Value& out) {
    Value args[4];
    for (uint32_t i = 0; i < c->n; ++i)
      if (!leaf_value(c->kids[i], args[i])) return false;
    out = mut_now(c->span, std::get<Prim::Perform>(*c->prim).op, args, c->n);
    return true;
  }
  // A reference or array operation on evaluated arguments. Reading and writing a reference
  // (every use of a `var`), and reading and writing an array's element at an index within
  // its bounds, are done here, inline; the rest, and every error, by the mutable-state
  // runner.
  [[gnu::always_inline]] Value mut_now(const Span& span, Sym op, const Value* args, uint32_t n) {
    if (n >= 1 && args[0].is(VKind::Ref)) {
      if (n == 1 && op == K.read_ref) return args[0].ref()->value;
      if (n == 2 && op == K.write_ref) {
        args[0].ref()->value = args[1];
        return Value::unit();
      }
    }
    if (n >= 2 && args[0].is(VKind::Array) && args[1].is_small_int()) {
      Array_obj* a = args[0].array();
      const uint64_t i = uint64_t(args[1].small());
      if (i < a->n) {
        if (n == 2 && op == K.get_arr) return a->elems[i];
        if (n == 3 && op == K.set_arr) {
          a->set(i, args[2]);
          return Value::unit();
        }
      }
    }
    return mut_by_runner(span, op, args, n);
  }
  [[gnu::noinline]] Value mut_by_runner(const Span& span, Sym op, const Value* args, uint32_t n) {
    auto r = exec_mut_op(span, op.view(), std::span<const Value>(args, n));
    if (!r.ok()) throw Rt_err{r.error()};
    return r.value();
  }
  // ZORV_EVAL_NO_BLOCK_CHAINS=1 sends every block's end and every `if` statement through
  // the loop (to compare the two: same values, steps and stops).
  static bool block_chains_on() {
    static const bool on = std::getenv("ZORV_EVAL_NO_BLOCK_CHAINS") == nullptr;
    return on;
  }
  const bool chain_blocks = block_chains_on();
  // Runs the statements of the block frame on top. A block that ends into a frame that
  // goes on with another block at once (the statement of an enclosing block that ran it, a
  // loop's next condition or body: see block_done), and a statement that enters a block
  // (an `if` whose arm is a block: enter_branch), go on here with that block's frame, with
  // the frames, steps and cells the loop would have given them.
  Mode seq_next() {
  next_block:
    Frame& f = fr.back();
    const Code* d = f.code;
    env = f.env;
    for (;;) {
      if (f.i < d->n && plain_stmt(d->stmts[f.i].quick)) run_plain_stmts(f, d);
      if (f.i == d->n) {
        fr.pop_back();
        val = Value::unit();
        if (chain_blocks && block_done()) goto next_block;
        return Mode::Ret;
      }
      const Rt_stmt& s = d->stmts[f.i];
      // A bound or discarded value at hand (most statements of a loop over `var`s): computed
      // and bound here. A cell or a computation goes through the run frame below.
      if (s.quick != Rt_quick::None && (s.k != Rt_stmt_k::Expr || f.i + 1 < d->n)) {
        if (s.quick == Rt_quick::Branch || s.quick == Rt_quick::Plain_if) {
          if (s.quick == Rt_quick::Plain_if && run_plain_if(f, d)) goto next_block;
          // What the general path below does, then the case's evaluation.
          f.ph = s.k == Rt_stmt_k::Bind ? 1 : 2;
          code = s.code;
          push(Fk::Run, s.block != nullptr ? s.block : d, Env{});
          if (chain_blocks && enter_branch()) goto next_block;
          return Mode::Eval;
        }
        step_check(s.code->span);
        Value v;
        if (quick_stmt(s, v)) {
          if (__builtin_expect(!v.is(VKind::Thunk) && !v.is(VKind::Comp), 1)) {
            if (s.binds_cell) env = f.env = seq_bind(f, v);
            ++f.i;
            continue;
          }
          f.ph = s.k == Rt_stmt_k::Bind ? 1 : 2;
          code = s.code;
          push(Fk::Run, s.block != nullptr ? s.block : d, Env{});
          val = v;
          return Mode::Ret;
        }
        ++steps;  // the general path below counts this statement's step again
      }
      const Code* blk = s.block != nullptr ? s.block : d;
      code = s.code;
      switch (s.k) {
        case Rt_stmt_k::Let: f.ph = 0; return Mode::Eval;
        case Rt_stmt_k::Bind:
          f.ph = 1;
          break;
        case Rt_stmt_k::Expr:
          if (f.i + 1 < d->n) {
            f.ph = 2;
            break;
          }
          // The last value is returned forced but not run. A leaf or small-Int arithmetic
          // at hand (a loop's condition) is that value already, and is never a cell.
          if (s.quick == Rt_quick::Leaf || s.quick == Rt_quick::Int_op) {
            step_check(code->span);
            Value v;
            if (quick_stmt(s, v)) {
              fr.pop_back();
              val = v;
              if (chain_blocks && block_done()) goto next_block;
              return Mode::Ret;
            }
            ++steps;  // evaluated below, which counts this step again
          }
          f.k = Fk::Demand;
          f.code = blk;
          return Mode::Eval;
      }
      push(Fk::Run, blk, Env{});
      return Mode::Eval;
    }
  }
  // The statements run_plain_stmts may take.
  static bool plain_stmt(Rt_quick q) {
    return q == Rt_quick::Read_ref || q == Rt_quick::Int_op || q == Rt_quick::Write_ref || q == Rt_quick::Leaf;
  }
  // A leaf among `locals`, or small-Int arithmetic on such leaves.
  [[gnu::always_inline]] bool plain_operand(Env_cell* locals, const Code* k, Value& v) {
    auto leaf = [&](const Code* x, Value& w) __attribute__((always_inline)) { return leaf_in(locals, x, w); };
    return k->op == Rt_op::Prim ? int_prim_on(k, v, leaf) : leaf(k, v);
  }
  // The value `v` of statement `s` of a run of plain statements (see run_plain_stmts) over
  // `locals`: false when it is not computed here, or is a cell or a computation.
  [[gnu::always_inline]] bool plain_value(Env_cell* locals, const Rt_stmt& s, Value& v) {
    auto operand = [&](const Code* k, Value& w) __attribute__((always_inline)) { return plain_operand(locals, k, w); };
    const Code* c = s.code;
    switch (s.quick) {
      case Rt_quick::Read_ref: {
        const Value r = cell_in(locals, c->kids[0]->n)->value;
        if (!r.is(VKind::Ref)) return false;
        v = r.ref()->value;
        break;
      }
      case Rt_quick::Int_op:
        if (!int_prim_on(c, v, operand)) return false;
        break;
      case Rt_quick::Write_ref: {
        const Value r = cell_in(locals, c->kids[0]->n)->value;
        if (!r.is(VKind::Ref) || !operand(c->kids[1], v)) return false;
        r.ref()->value = v;
        v = Value::unit();
        break;
      }
      case Rt_quick::Leaf:
        if (!leaf_in(locals, c, v)) return false;
        break;
      default: return false;
    }
    return !v.is(VKind::Thunk) && !v.is(VKind::Comp);
  }
  // A run of the statements a loop over `var`s is made of (a reference read, small-Int
  // arithmetic, a reference write, a leaf), each bound into a cell the block has set aside
  // or discarded, computed with the frame's position, next free cell and environment and the
  // step count held in locals, written back once at the end. Each statement is what the
  // quick path of seq_next makes of it, with the same step; the run stops before the first
  // statement that needs anything else (another kind, an operand that is not a value at
  // hand, a value that is a cell or a computation, a reference that is not one, a cell to
  // allocate, a step that reaches the next point to check, the block's last value), which
  // seq_next then takes as before. The operands are pure, so nothing is done twice.
  [[gnu::always_inline]] void run_plain_stmts(Frame& f, const Code* d) {
    const uint32_t n = d->n;
    uint32_t i = f.i;
    Env_cell* locals = f.env.locals;
    auto* cell = static_cast<Env_cell*>(f.p);
    const auto* cells_end = static_cast<const Env_cell*>(f.q);
    int64_t left = steps;
    const int64_t mark = step_mark;
    for (; i < n && left - 1 > mark; ++i) {
      const Rt_stmt& s = d->stmts[i];
      if (s.k == Rt_stmt_k::Expr && i + 1 == n) break;
      if (s.binds_cell && (cell == nullptr || cell == cells_end)) break;
      Value v;
      // Expected to go on: the stops are laid out away from the loop, which is what loops
      // over `var`s and arrays spend their turns in.
      if (__builtin_expect(!plain_value(locals, s, v), 0)) break;
      --left;
      if (s.binds_cell) {
        cell->value = v;
        cell->next = locals;
        locals = cell++;
      }
    }
    f.i = i;
    f.env.locals = locals;
    env.locals = locals;
    f.p = cell;
    steps = left;
  }
  // An `if` statement whose arms are blocks of plain statements (Rt_quick::Plain_if), next
  // in the block of frame `f` (`d`), run as enter_branch and the arm's block would run it:
  // the case's step and the block's, the arm's statements over the cells the enclosing block
  // sets aside for it, then its value (its last line's, or unit) bound or discarded as the
  // statement's. It is taken only when all its steps come before the next point to check
  // and its cells and the statement's are at hand; false leaves the statement untouched, to
  // the general path. A statement of the arm that cannot be finished here leaves the frames
  // the general path would have at that point (enter_arm_frames). True: the frame on top
  // (`f` past the statement, or the arm's) goes on.
  [[gnu::noinline]] bool run_plain_if(Frame& f, const Code* d) {
    const uint32_t i = f.i;
    const Rt_stmt& s = d->stmts[i];
    const Code* c = s.code;
    if (!chain_blocks || pre_do == c || user_call_depth >= fr.size()) return false;
    Env_cell* const outer = f.env.locals;
    auto* const arm_cells = static_cast<Env_cell*>(f.p);
    const auto* cells_end = static_cast<const Env_cell*>(f.q);
    int64_t left = steps;
    // The scrutinee: a variable, or small-Int arithmetic on operands at hand.
    auto operand = [&](const Code* k, Value& w) __attribute__((always_inline)) { return plain_operand(outer, k, w); };
    Value x;
    if (!(c->a->op == Rt_op::Local ? leaf_in(outer, c->a, x) : int_prim_on(c->a, x, operand))) return false;
    const Code* arm = if_arm(c, x);
    if (arm == nullptr || left - 2 - int64_t(arm->n) <= step_mark) return false;
    const uint32_t held = arm->m + (s.binds_cell ? 1 : 0);
    if (held != 0 && (arm_cells == nullptr || cells_end - arm_cells < ptrdiff_t(held))) return false;
    Env_cell* locals = outer;
    Env_cell* cell = arm_cells;
    left -= 2;
    Value v;
    for (uint32_t j = 0; j < arm->n; ++j) {
      if (!plain_value(locals, arm->stmts[j], v)) {
        enter_arm_frames(f, d, i, outer, arm_cells, arm, j, locals, cell, left);
        return true;
      }
      --left;
      if (arm->stmts[j].binds_cell) {
        cell->value = v;
        cell->next = locals;
        locals = cell++;
      }
    }
    if (arm->n == 0 || arm->stmts[arm->n - 1].k != Rt_stmt_k::Expr) v = Value::unit();
    cell = arm_cells + arm->m;
    if (s.binds_cell) {
      cell->value = v;
      cell->next = outer;
      f.env.locals = cell++;
    }
    f.i = i + 1;
    f.p = cell;
    steps = left;
    return true;
  }
  // The state the general path reaches when statement `j` of the arm `arm` of the `if` that
  // is statement `i` of the block of frame `f` is next: the `if`'s run frame, and the arm's
  // block frame over the enclosing block's cells from `arm_cells` (`arm_locals` its
  // environment so far, `arm_next` its next cell), the enclosing block's frame at statement
  // `i` with its environment `outer`.
  [[gnu::cold, gnu::noinline]] void enter_arm_frames(Frame& f, const Code* d, uint32_t i, Env_cell* outer, Env_cell* arm_cells,
                                          const Code* arm, uint32_t j, Env_cell* arm_locals, Env_cell* arm_next,
                                          int64_t left) {
    const Rt_stmt& s = d->stmts[i];
    Globals_obj* const globals = f.env.globals;
    f.i = i;
    f.ph = s.k == Rt_stmt_k::Bind ? 1 : 2;
    f.env.locals = outer;
    f.p = arm_cells + arm->m;
    steps = left;
    code = arm;
    push(Fk::Run, s.block != nullptr ? s.block : d, Env{});
    push(Fk::Seq, arm, Env{arm_locals, globals});
    Frame& g = fr.back();
    g.i = j;
    if (arm->m != 0) {
      g.p = arm_next;
      g.q = arm_cells + arm->m;
    }
    env = g.env;
  }
  // A block's frame has just been popped with its value in `val`, a plain value (neither a
  // cell nor a computation). When the frame below would go on at once with another block,
  // it does so here as the loop would (`ret`: a run frame passes such a value to the
  // statement below it, which binds it; a loop frame takes its next condition or body),
  // and true leaves that block's frame on top. False when it would do anything else: the
  // loop takes the value, in the state it would have reached so far.
  bool block_done() {
    if (fr.size() <= user_call_depth) leave_user_calls();
    Frame& g = fr.back();
    if (g.k == Fk::Run) {
      Frame& h = fr[fr.size() - 2];
      if (h.k != Fk::Seq || (h.ph != 1 && h.ph != 2)) return false;
      const Rt_stmt& s = h.code->stmts[h.i];
      if (h.ph == 1 && !s.binds_cell && s.pat->k != Rt_pk::Wild) return false;
      fr.pop_back();
      if (fr.size() <= user_call_depth) leave_user_calls();
      if (s.binds_cell) h.env = seq_bind(h, val);
      ++h.i;
      return true;
    }
    if ((g.k == Fk::While || g.k == Fk::For) && g.i == 1) {
      g.i = 0;
      return next_loop_block(g);
    }
    return false;
  }
  // The loop frame `g` on top has received the value of its last condition or body (`val`,
  // plain): the next condition or body is opened when it is a block (true); otherwise
  // nothing is done and the loop frame's own case goes on.
  bool next_loop_block(Frame& g) {
    auto* c = static_cast<Mcomp*>(g.p);
    if (g.k == Fk::While) {
      if (g.ph == 1) {
        if (!block_fn(c->a)) return false;
        g.ph = 0;
        open_loop_block(c->a, Value::unit(), true);
        return true;
      }
      if (!(val.is(VKind::Con) && val.con_arity() == 0 && val.con_key() == Value::k_true()) || !block_fn(c->b)) return false;
      g.ph = 1;
      open_loop_block(c->b, Value::unit(), false);
      return true;
    }
    Value l = g.ph == 1 ? g.v : val;
    if (l.is(VKind::Thunk)) {
      const Value* done = l.done_value();
      if (done == nullptr || done->is(VKind::Thunk)) return false;
      l = *done;
    }
    if (!(l.is(VKind::Con) && l.con_key() == Value::k_cons() && l.con_arity() == 2) || !block_fn(c->b)) return false;
    g.v = l.con_args()[1];
    g.ph = 1;
    open_loop_block(c->b, l.con_args()[0], false);
    return true;
  }
  // A Branch statement's case, its run frame just pushed (`code`): when its scrutinee is at
  // hand and an arm matches, the case's step is taken and the arm chosen, as evaluating it
  // would; an arm that is a block is then opened over the run frame, with its own step
  // (true). False leaves `code` for the loop to evaluate: the case untouched, or the
  // chosen arm that is not a block.
  bool enter_branch() {
    const Code* c = code;
    Value v;
    if (!(c->a->op == Rt_op::Local ? plain_leaf(c->a, v) : leaf_int_prim(c->a, v))) return false;
    uint32_t from = 0;
    if (select1(c, v, from, env) != Mr::Yes) return false;
    step_check(c->span);
    if (code->op != Rt_op::Do) return false;
    step_check(code->span);
    open_block(code, env);
    return true;
  }
  // Binds a statement's value in a Seq frame. The cells of a block's single-name binders
  // come from one allocation made at its first bind (the count is the Do node's `m`); past
  // it, or for a block with one binder, a cell is allocated alone. The frame keeps the next
  // free cell in `p` and the end in `q`.
  [[gnu::always_inline]] static Env seq_bind(Frame& f, Value v) {
    auto* c = static_cast<Env_cell*>(f.p);
    if (__builtin_expect(c == nullptr || c == f.q, 0)) return seq_bind_first(f, v);
    c->value = v;
    c->next = f.env.locals;
    f.p = c + 1;
    return Env{c, f.env.globals};
  }
  [[gnu::noinline]] static Env seq_bind_first(Frame& f, Value v) {
    auto* c = static_cast<Env_cell*>(f.p);
    if (c == nullptr) {
      const uint32_t n = f.code->m;
      if (n < 2) return bind1(v, f.env);
      c = static_cast<Env_cell*>(Gc_heap::alloc_exact(n * sizeof(Env_cell)));
      f.q = c + n;
    } else if (c == f.q) {
      return bind1(v, f.env);
    }
    c->value = v;
    c->next = f.env.locals;
    f.p = c + 1;
    return Env{c, f.env.globals};
  }
  // ---- state-threading handler clauses ----
  // A value the machine reads without frames in one step: a variable (evaluated or not,
  // as a variable's step reads it), a literal, a constructor without fields.
  static bool one_step_leaf(const Code* c) {
    switch (c->op) {
      case Rt_op::Local: case Rt_op::Int: case Rt_op::Double: case Rt_op::Char: case Rt_op::String: return true;
      case Rt_op::Con: return c->n == 0;
      default: return false;
    }
  }
  static Value leaf_in(const Code* c, Env e) {
    if (c->op == Rt_op::Local) return local_in(e, c->n);
    return c->op == Rt_op::Con ? Value::con(c->name) : c->lit;
  }
  // A clause `op x.. -> \s -> resume a b` (a handler threading a state `s`, the handled
  // computation's value a function of it) whose previous resumption's application is still
  // pending just below the handler frame `j`: the frame that applies what the handled
  // computation gives to the state, `g s`, above the return frame of the clause that made it.
  // The general path would capture the frames above the handler, make the clause's function,
  // apply it to `s` there and resume with `a`, leaving the application of `resume a` to `b`
  // pending below the handler. That state is reached in place: nothing is captured (resume
  // is used once, at once, and nowhere else, so no continuation can outlive this), the
  // pending frame becomes the clause's application waiting for its function, over an
  // environment whose resumption cell is never read, and `a` returns to the performing
  // frame. The six steps of the general path are counted; anything it would do besides
  // (a depth or budget stop, a user's call into a library) sends it the general way.
  // ZORV_EVAL_NO_STATE_CLAUSES=1 sends every clause the general way (to compare the two).
  static bool state_clauses_on() {
    static const bool on = std::getenv("ZORV_EVAL_NO_STATE_CLAUSES") == nullptr;
    return on;
  }
  bool answer_state_clause(size_t j, const Rt_clause& cl, const Value* args) {
    constexpr int general_steps = 6;
    if (!state_clauses_on() || j < 2 || j - 1 <= user_call_depth || steps <= general_steps + 1) return false;
    Frame& pending = fr[j - 1];
    if (pending.k != Fk::Fun || !has_return(fr[j - 2])) return false;
    const Code* lam = cl.body;
    if (lam->op != Rt_op::Lambda || lam->a->op != Rt_op::App || lam->a->m != 2) return false;
    const Code* outer = lam->a;       // resume a b
    const Code* inner = outer->kids[0];  // resume a
    // Under the clause's function: the state is variable 0, the resumption variable 1.
    auto not_resume = [](const Code* c) { return one_step_leaf(c) && !(c->op == Rt_op::Local && c->n == 1); };
    if (inner->a->op != Rt_op::Local || inner->a->n != 1 || !not_resume(inner->b) || !not_resume(outer->b)) return false;
    const Code* app = pending.code;
    if (!one_step_leaf(app->b) || (app->user_app && lam->library_lambda)) return false;
    // The clause's environment: the handler's, the arguments, the resumption, the state.
    const uint32_t cells_n = cl.arity + 2;
    auto* cells = static_cast<Env_cell*>(Gc_heap::alloc_exact(cells_n * sizeof(Env_cell)));
    Env_cell* next = fr[j].env.locals;
    for (uint32_t i = cl.arity; i-- > 0; next = &cells[i + 2]) cells[i + 2] = Env_cell{next, args[i]};
    cells[1] = Env_cell{next, Value::unit()};
    cells[0] = Env_cell{&cells[1], leaf_in(app->b, pending.env)};
    Env clause_env{cells, fr[j].env.globals};
    steps_check(lam->span, general_steps);
    val = leaf_in(inner->b, clause_env);
    pending = Frame{};
    pending.k = Fk::Fun;
    pending.code = outer;
    pending.env = clause_env;
    return true;
  }

  Mode start_comp(Mcomp* c, const Span& span);
  Mode perform(Sym effect, Sym op, const Value* args, uint32_t n, size_t base, const Span& span);
  Mode finish_prim(const Span& span, const CorePrim& prim, const Value* args, uint32_t n);
  Mode do_io(Mcomp* c);

  // ---- fibers ----
  Value handle_of(Sym key, int64_t id) { return Value::con(key, std::vector<Value>{Value::int_(id)}); }
  Value go(Value v) { return Value::con(keys().go, std::vector<Value>{v}); }
  Value stop() { return Value::con(keys().stop); }
  Fiber_obj* new_fiber(Sched* s, int64_t group) {
    auto* f = gc_new<Fiber_obj>();
    f->id = int64_t(s->fibers.size());
    f->group = group;
    s->fibers.push_back(f);
    return f;
  }
  int64_t handle_id(Sched* s, Value h, Sym key, size_t count) {
    (void)s;
    if (!h.is(VKind::Con) || h.con_key() != key || h.con_arity() != 1) fail(s->span, "concur_bad_fiber");
    Value id = h.con_args()[0];
    if (id.is(VKind::Thunk) && id.done_value()) id = *id.done_value();
    if (!id.is(VKind::Int) || !id.is_small() || id.small() < 0 || size_t(id.small()) >= count) fail(s->span, "concur_bad_fiber");
    return id.small();
  }
  Fiber_obj* fiber_of(Sched* s, Value h) { return s->fibers[size_t(handle_id(s, h, keys().fiber, s->fibers.size()))]; }
  Group_obj* group_of(Sched* s, Value h) { return s->groups[size_t(handle_id(s, h, keys().group, s->groups.size()))]; }
  void enqueue(Sched* s, Task t) { s->q.push_back(t); }
  Waker_obj* setup_resume(Fiber_obj* f, Mcont* k) {
    auto* w = gc_new<Waker_obj>(Waker_obj{f, k, false});
    f->waker = w;
    return w;
  }
  void wake(Sched* s, Waker_obj* w, Value x) {
    if (w->used) return;
    w->used = true;
    w->f->waker = nullptr;
    Task t{Tk::Resume};
    t.check = true;
    t.f = w->f;
    t.cont = w->k;
    t.a = x;
    enqueue(s, t);
  }
  void cancel_fiber(Sched* s, Fiber_obj* f) {
    if (f->cancel || f->st != Fstate::Running) return;
    f->cancel = true;
    if (f->owned >= 0) cancel_group(s, s->groups[size_t(f->owned)]);
    if (f->waker) wake(s, f->waker, stop());
  }
  void cancel_group(Sched* s, Group_obj* g) {
    for (Ilist* m = g->members; m; m = m->next) cancel_fiber(s, s->fibers[size_t(m->id)]);
  }
  void cancel_losers(Sched* s, Group_obj* g, int64_t winner) {
    for (Ilist* m = g->members; m; m = m->next)
      if (m->id != winner && m->id != g->body) cancel_fiber(s, s->fibers[size_t(m->id)]);
  }
  void resolve_group(Sched* s, Group_obj* g) {
    if (g->resolved) return;
    g->resolved = true;
    Value r = g->has_fail ? Value::con(keys().error, std::vector<Value>{g->fail})
                          : Value::con(keys().ok, std::vector<Value>{g->has_body_val ? g->body_val : Value::unit()});
    if (g->caller) {
      Waker_obj* w = g->caller;
      g->caller = nullptr;
      wake(s, w, go(r));
    }
  }
  void settle(Sched* s, Fiber_obj* f, Fstate st, Value v) {
    if (f->st != Fstate::Running) return;
    f->st = st;
    f->result = v;
    if (st == Fstate::Done) {
      std::vector<Waker_obj*> ws;
      for (Wlist* w = f->waiters; w; w = w->next) ws.push_back(w->w);
      for (size_t i = ws.size(); i-- > 0;) {
        Task t{Tk::Call_waiter};
        t.w = ws[i];
        t.a = v;
        enqueue(s, t);
      }
    }
    f->waiters = nullptr;
    if (f->group >= 0) {
      Group_obj* g = s->groups[size_t(f->group)];
      if (f->id == g->body && st == Fstate::Done) {
        g->body_val = v;
        g->has_body_val = true;
      }
      --g->pending;
      if (st == Fstate::Failed && !g->has_fail) {
        g->fail = v;
        g->has_fail = true;
        cancel_group(s, g);
      }
      if (g->race && st == Fstate::Done && f->id != g->body) {
        Waker_obj* w = g->race;
        g->race = nullptr;
        cancel_losers(s, g, f->id);
        wake(s, w, go(v));
      }
      if (g->pending == 0) resolve_group(s, g);
    }
  }
  void handle_op(Sched* s, Fiber_obj* f, Sym op, const Value* a, uint32_t n, Mcont* k) {
    auto run_task = [&](Fiber_obj* c, Value g, Value arg) {
      Task t{Tk::Run};
      t.f = c;
      t.a = g;
      t.b = arg;
      enqueue(s, t);
    };
    if ((op == K.spawn && n == 1) || (op == K.spawn_in && n == 2)) {
      Fiber_obj* c;
      if (op == K.spawn) {
        c = new_fiber(s, -1);
      } else {
        Group_obj* g = group_of(s, a[0]);
        c = new_fiber(s, g->id);
        g->members = gc_new<Ilist>(Ilist{c->id, g->members});
        ++g->pending;
      }
      run_task(c, a[n - 1], Value::unit());
      Task t{Tk::Resume};
      t.f = f;
      t.cont = k;
      t.a = handle_of(K.fiber, c->id);
      enqueue(s, t);
    } else if (op == K.yield && n == 0) {
      Waker_obj* w = setup_resume(f, k);
      wake(s, w, f->cancel ? stop() : go(Value::unit()));
    } else if (op == K.await && n == 1) {
      Fiber_obj* t = fiber_of(s, a[0]);
      Waker_obj* w = setup_resume(f, k);
      if (f->cancel) {
        wake(s, w, stop());
      } else if (t->st == Fstate::Running) {
        t->waiters = gc_new<Wlist>(Wlist{w, t->waiters});
      } else if (t->st == Fstate::Done) {
        wake(s, w, go(t->result));
      } else {
        wake(s, w, stop());
      }
    } else if (op == K.run_group && n == 1) {
      int64_t gid = int64_t(s->groups.size());
      Fiber_obj* body = new_fiber(s, -1);
      auto* g = gc_new<Group_obj>();
      g->id = gid;
      g->members = gc_new<Ilist>(Ilist{body->id, nullptr});
      g->body = body->id;
      s->groups.push_back(g);
      body->group = gid;
      f->owned = gid;
      Waker_obj* w = setup_resume(f, k);
      g->caller = w;
      if (f->cancel) {
        cancel_group(s, g);
        wake(s, w, stop());
      } else {
        run_task(body, a[0], handle_of(K.group, gid));
      }
    } else if (op == K.first_of && n == 1) {
      Group_obj* g = group_of(s, a[0]);
      Waker_obj* w = setup_resume(f, k);
      if (f->cancel) {
        wake(s, w, stop());
        return;
      }
      for (Ilist* m = g->members; m; m = m->next) {
        Fiber_obj* c = s->fibers[size_t(m->id)];
        if (m->id != g->body && c->st == Fstate::Done) {
          cancel_losers(s, g, m->id);
          wake(s, w, go(c->result));
          return;
        }
      }
      g->race = w;
    } else {
      fail(s->span, "concur_bad_fiber");
    }
  }
  Mode sched_next() {
    auto* s = static_cast<Sched*>(fr.back().p);
    while (s->head < s->q.size()) {
      Task t = s->q[s->head++];
      if (s->head > 4096 && s->head * 2 > s->q.size()) {
        s->q.erase(s->q.begin(), s->q.begin() + std::ptrdiff_t(s->head));
        s->head = 0;
      }
      switch (t.k) {
        case Tk::Run:
          push(Fk::Fiber, nullptr, Env{});
          fr.back().p = t.f;
          fr.back().q = s;
          return apply_then_run(t.a, t.b, s->span, nullptr);
        case Tk::Resume: return resume(t.cont, t.check && t.f->cancel ? stop() : t.a);
        case Tk::Call_waiter: wake(s, t.w, go(t.a)); break;
      }
    }
    fr.pop_back();
    Fiber_obj* main = s->fibers[0];
    if (main->st == Fstate::Done) {
      val = main->result;
      return Mode::Ret;
    }
    if (main->st == Fstate::Failed) {
      Value e = main->result;
      return perform(keys().throw_eff, keys().throw_op, &e, 1, current_base, s->span);
    }
    fail(s->span, "concur_deadlock");
  }

  // ---- the loop ----
  size_t current_base = 0;
  void run_steps(size_t base, Mode mode);
  std::optional<Mode> unwind(size_t base, const std::exception_ptr& ep);

  // An allocation failed inside the run: when the collector refused to grow past the run's
  // limit, the run stops at the node it was evaluating; else the failure goes on as it is.
  std::exception_ptr heap_stop(const Span& at) {
    if (!Gc_heap::take_refusal() || lim.max_heap_mb == unlimited) return std::current_exception();
    Rt_err e{heap_limit_error(code ? code->span : at)};
    place_in_user_file(e.diagnostic);
    return std::make_exception_ptr(std::move(e));
  }

  // One machine invocation: runs until its base frame receives a value.
  template <typename Setup>
  Value invoke(const Span& at, Setup setup) {
    if (!Big_stack::has_room(512 * 1024)) depth_fail(Span::none, "max_depth_native");
    depth_up(at);
    size_t base = fr.size();
    push(Fk::Base, nullptr, Env{});
    size_t saved_base = current_base;
    current_base = base;
    Mode mode = Mode::Ret;
    std::exception_ptr ep;
    try {
      mode = setup();
    } catch (Rt_err& e) {
      place_in_user_file(e.diagnostic);
      ep = std::current_exception();
    } catch (std::bad_alloc&) {
      ep = heap_stop(at);
    } catch (...) {
      ep = std::current_exception();
    }
    std::exception_ptr out;
    for (;;) {
      try {
        if (ep) {
          auto e = ep;
          ep = nullptr;
          std::optional<Mode> m = unwind(base, e);
          if (!m) {
            out = e;
            break;
          }
          leave_user_calls();
          mode = *m;
        }
        run_steps(base, mode);
        fr.pop_back();
        --depth;
        current_base = saved_base;
        return val;
      } catch (Rt_err& e) {
        place_in_user_file(e.diagnostic);
        ep = std::current_exception();
      } catch (std::bad_alloc&) {
        ep = heap_stop(at);
      } catch (...) {
        ep = std::current_exception();
      }
    }
    fr.resize(base);
    leave_user_calls(base + 1);
    --depth;
    current_base = saved_base;
    std::rethrow_exception(out);
  }
  Value machine(Env e, const Code* c) {
    return invoke(c->span, [&] {
      env = e;
      code = c;
      return Mode::Eval;
    });
  }

  Value force_value(const Span& span, Value v) {
    if (!v.is(VKind::Thunk)) return v;
    // Collector-visible: a cell reached through another cell's result is held only here.
    Gc_vector<Thunk_obj*> started;
    try {
      while (v.is(VKind::Thunk)) {
        Thunk_obj* t = v.thunk();
        if (t->state == ThunkState::Done) {
          v = t->value;
          continue;
        }
        if (t->state != ThunkState::Named_idle && t->state != ThunkState::Delay_idle) fail(span, "self_read_runtime_value");
        hole_check(span, t->code);
        Value::start(*t);
        started.push_back(t);
        v = machine(t->env, t->code);
      }
    } catch (...) {
      for (Thunk_obj* t : started) Value::abandon(*t);
      throw;
    }
    for (Thunk_obj* t : started) {
      t->state = ThunkState::Done;
      t->value = v;
    }
    return v;
  }

  Value deep_force(const Span& span, Value v) {
    struct Item {
      Value orig;
      Thunk_obj* cell;
      Value* args;
      uint32_t i, n;
      bool changed;
    };
    Gc_vector<Item> work;
    auto open = [&](Value x, Value& result) -> bool {
      Thunk_obj* cell = x.is(VKind::Thunk) ? x.thunk() : nullptr;
      x = force_value(span, x);
      if (x.is(VKind::Con) && x.con_arity() > 0) {
        auto a = x.con_args();
        auto* args = static_cast<Value*>(Gc_heap::alloc(a.size() * sizeof(Value)));
        std::copy(a.begin(), a.end(), args);
        work.push_back(Item{x, cell, args, 0, uint32_t(a.size()), false});
        return false;
      }
      result = x;
      return true;
    };
    Value result;
    if (open(v, result)) return result;
    for (;;) {
      Item& it = work.back();
      if (it.i == it.n) {
        Value done = it.changed ? Value::con(it.orig.con_key(), std::span<const Value>(it.args, it.n)) : it.orig;
        if (it.cell) {
          it.cell->state = ThunkState::Done;
          it.cell->value = done;
        }
        work.pop_back();
        if (work.empty()) return done;
        Item& parent = work.back();
        Value& slot = parent.args[parent.i];
        if (slot.raw0() != done.raw0() || slot.raw1() != done.raw1()) parent.changed = true;
        slot = done;
        ++parent.i;
        continue;
      }
      Value x = it.args[it.i];
      Value r;
      if (open(x, r)) {
        Item& cur = work.back();
        if (cur.args[cur.i].raw0() != r.raw0() || cur.args[cur.i].raw1() != r.raw1()) cur.changed = true;
        cur.args[cur.i] = r;
        ++cur.i;
      }
    }
  }
};

// ---- computations run by the loop ------------------------------------------------------
Mode Engine::start_comp(Mcomp* c, const Span& span) {
  switch (c->k) {
    case Ck::Seq:
      return start_block(c->code, c->env);
    case Ck::Io: return do_io(c);
    case Ck::Once:
      if (c->has_memo) {
        val = c->memo;
        return Mode::Ret;
      }
      push(Fk::Once, nullptr, Env{});
      fr.back().p = c;
      return run_value(c->a, nullptr);
    case Ck::While:
      push(Fk::While, c->code, Env{});
      fr.back().p = c;
      return loop_step(c->a, Value::unit(), c->span, true);
    case Ck::For: {
      // The frame keeps the body and the rest of the list only: a computation that still
      // held the list's head would keep every element visited alive until the loop ends.
      auto* loop = gc_new<Mcomp>();
      loop->k = Ck::For;
      loop->b = c->b;
      loop->span = c->span;
      push(Fk::For, c->code, Env{});
      fr.back().p = loop;
      val = c->a;
      return Mode::Ret;
    }
    case Ck::Perform:
      if (c->effect == K.mut) {
        val = mut_now(c->span, c->op, c->args, c->n);
        return Mode::Ret;
      }
      return perform(c->effect, c->op, c->args, c->n, current_base, span);
    case Ck::Cancel: throw Zorv_cancel{};
  }
  return Mode::Ret;
}

Mode Engine::do_io(Mcomp* c) {
  const HostIo& io = lim.io;
  const CorePrim& p = *c->prim;
  if (auto* sys = std::get_if<Prim::Sys>(&p)) {
    if (lim.test && sys->name == keys().exit) {
      std::string status = c->n > 0 && (c->args[0].is(VKind::Int) || c->args[0].is(VKind::Nat)) ? Big_num::decimal(c->args[0]) : "?";
      fail(c->span, "exit_in_test", {{"status", status}});
    }
    val = io.sys(sys->name.view(), std::span<const Value>(c->args, c->n));
    return Mode::Ret;
  }
  switch (std::get<Prim::Basic>(p).op) {
    case Op::printLine: io.print_line(c->args[0].as_str()); break;
    case Op::putStr: io.put_str(c->args[0].as_str()); break;
    case Op::readLine: {
      double t0 = now_seconds();
      std::optional<std::string> line;
      try {
        line = io.read_line();
      } catch (...) {
        paused_ms += (now_seconds() - t0) * 1000.0;
        throw;
      }
      paused_ms += (now_seconds() - t0) * 1000.0;
      // An interrupt that ended the wait stops the run here, not with the line it cut short.
      if (the_interrupt.requested) {
        the_interrupt.requested = 0;
        fail(c->span, "interrupted");
      }
      if (!line) fail(c->span, "no_stdin");
      val = Value::str(*line);
      return Mode::Ret;
    }
    case Op::getArgs: val = v_string_list(io.get_args()); return Mode::Ret;
    case Op::clockMillis: val = io.clock_millis(); return Mode::Ret;
    case Op::renderScene: io.render_scene(c->args[0].is(VKind::Con) && c->args[0].con_key() == Value::k_true(), c->args[1]); break;
    case Op::runUniverse: io.run_universe(c->args[0].is(VKind::Con) && c->args[0].con_key() == Value::k_true(), c->args[1]); break;
    default: break;
  }
  val = Value::unit();
  return Mode::Ret;
}

Mode Engine::perform(Sym effect, Sym op, const Value* args, uint32_t n, size_t base, const Span& span) {
  bool is_throw = effect == K.throw_eff && op == K.throw_op;
  for (size_t j = fr.size(); j-- > base + 1;) {
    Frame& h = fr[j];
    switch (h.k) {
      case Fk::Handle: {
        const Code* hc = h.code;
        for (uint32_t c = 0; c < hc->m; ++c) {
          const Rt_clause& cl = hc->clauses[c];
          if (cl.effect != effect || cl.op != op) continue;
          if (cl.arity > n) throw InternalError("a handler clause takes more arguments than its operation carries");
          if (answer_state_clause(j, cl, args)) return Mode::Ret;
          // The clause body sees the resumption innermost, then the arguments in order.
          Env henv = h.env;
          Mcont* k = capture(j, hc->span);
          for (uint32_t i = cl.arity; i-- > 0;) henv = bind1(args[i], henv);
          env = bind1(Value::of(VKind::Cont, static_cast<Cont_obj*>(k)), henv);
          code = cl.body;
          return Mode::Eval;
        }
        break;
      }
      case Fk::Catch:
        if (is_throw && n == 1) {
          Value e = args[0];
          drop(j);
          val = Value::con(K.error, std::vector<Value>{e});
          return Mode::Ret;
        }
        break;
      case Fk::Bracket:
        if (is_throw && h.ph == 1) {
          auto* pe = gc_new<Perform_obj>(Perform_obj{effect, op, static_cast<Value*>(Gc_heap::alloc((n ? n : 1) * sizeof(Value))), n});
          std::copy(args, args + n, pe->args);
          drop(j + 1);
          Frame& b = fr.back();
          b.ph = 4;
          b.q = pe;
          auto* bo = static_cast<Bracket_obj*>(b.p);
          return apply_then_run(bo->release, bo->a, span, nullptr);
        }
        break;
      case Fk::Fiber: {
        auto* f = static_cast<Fiber_obj*>(h.p);
        auto* s = static_cast<Sched*>(const_cast<void*>(h.q));
        if (effect == K.concur) {
          Mcont* k = capture(j, s->span);  // args never point into the frames
          handle_op(s, f, op, args, n, k);
          return sched_next();
        }
        if (is_throw && n == 1) {
          Value e = args[0];
          drop(j);
          settle(s, f, Fstate::Failed, e);
          return sched_next();
        }
        break;
      }
      default: break;
    }
  }
  throw Unhandled_op{effect, op};
}

Mode Engine::finish_prim(const Span& span, const CorePrim& prim, const Value* args, uint32_t n) {
  auto make = [&](Ck k) {
    auto* c = gc_new<Mcomp>();
    c->k = k;
    c->prim = &prim;
    c->span = span;
    c->n = n;
    c->args = static_cast<Value*>(Gc_heap::alloc((n ? n : 1) * sizeof(Value)));
    std::copy(args, args + n, c->args);
    return c;
  };
  auto comp_val = [&](Mcomp* c) {
    val = Value::of(VKind::Comp, static_cast<Comp_obj*>(c));
    return Mode::Ret;
  };
  if (auto* b = std::get_if<Prim::Basic>(&prim)) {
    if (Prims::quick_basic(b->op, args, n, val)) return Mode::Ret;
    switch (b->op) {
      case Op::strFromList:
        if (n == 1) {
          Value a = deep_force(span, args[0]);
          auto r = Prims::exec_prim(span, prim, std::span<const Value>(&a, 1));
          if (!r.ok()) throw Rt_err{r.error()};
          val = r.value();
          return Mode::Ret;
        }
        break;
      case Op::printLine:
      case Op::putStr:
        if (n == 1 && args[0].is(VKind::String)) return comp_val(make(Ck::Io));
        break;
      case Op::readLine:
      case Op::getArgs:
      case Op::clockMillis:
        if (n == 0) return comp_val(make(Ck::Io));
        break;
      case Op::renderScene:
        if (n == 2) {
          Mcomp* c = make(Ck::Io);
          c->args[1] = deep_force(span, args[1]);
          return comp_val(c);
        }
        break;
      case Op::runUniverse:
        if (n == 2) return comp_val(make(Ck::Io));
        break;
      case Op::catch_:
        if (n == 1) {
          push(Fk::Catch, nullptr, Env{});
          return apply_then_run(args[0], Value::unit(), span, nullptr);
        }
        break;
      case Op::runAtBind:
        if (n == 1) return run_value(args[0], nullptr);
        break;
      case Op::runMut:
        if (n == 1) return apply_then_run(args[0], Value::unit(), span, nullptr);
        break;
      case Op::runConcur:
        if (n == 1) {
          scheds.push_back(std::make_unique<Sched>());
          Sched* s = scheds.back().get();
          s->span = span;
          Fiber_obj* main = new_fiber(s, -1);
          push(Fk::Sched, nullptr, Env{});
          fr.back().p = s;
          push(Fk::Fiber, nullptr, Env{});
          fr.back().p = main;
          fr.back().q = s;
          return apply_then_run(args[0], Value::unit(), span, nullptr);
        }
        break;
      case Op::bracket:
        if (n == 3) {
          auto* bo = gc_new<Bracket_obj>(Bracket_obj{args[1], args[2], Value()});
          push(Fk::Bracket, nullptr, Env{});
          fr.back().p = bo;
          return apply_then_run(args[0], Value::unit(), span, nullptr);
        }
        break;
      case Op::concurCancel:
        if (n == 0) return comp_val(make(Ck::Cancel));
        break;
      case Op::claimEqual:
        if (n == 3) {
          Value a = deep_force(span, args[1]);
          Value bb = deep_force(span, args[2]);
          auto out = Spec_equal::val_equal(a, bb);
          if (auto* inc = std::get_if<Spec_equal::Incomparable>(&out)) {
            Value label = deep_force(span, args[0]);
            std::string conn = label.is(VKind::String) ? std::string(label.as_str()) : "≡";
            throw Rt_err{Spec_equal::diagnostic(conn, span, inc->kind, inc->inside)};
          }
          val = Value::boolean(std::holds_alternative<Spec_equal::Same>(out));
          return Mode::Ret;
        }
        break;
      case Op::claimShow:
        if (n == 1) {
          val = Value::str(Pp_value::to_display(deep_force(span, args[0])));
          return Mode::Ret;
        }
        break;
      case Op::once:
        if (n == 1) {
          if (!args[0].is(VKind::Comp)) {
            val = args[0];
            return Mode::Ret;
          }
          Mcomp* c = make(Ck::Once);
          c->a = args[0];
          return comp_val(c);
        }
        break;
      case Op::loopWhile:
      case Op::forList:
        if (n == 2) {
          Mcomp* c = make(b->op == Op::loopWhile ? Ck::While : Ck::For);
          c->a = args[0];
          c->b = args[1];
          return comp_val(c);
        }
        break;
      case Op::arrOfList:
        if (n == 1) goto spine;
        break;
      default: break;
    }
  } else if (std::holds_alternative<Prim::ArrOfList>(prim)) {
    if (n == 1) goto spine;
  } else if (std::holds_alternative<Prim::Sys>(prim)) {
    Mcomp* c = make(Ck::Io);
    for (uint32_t i = 0; i < n; ++i) c->args[i] = deep_force(span, c->args[i]);
    return comp_val(c);
  } else if (auto* pf = std::get_if<Prim::Perform>(&prim)) {
    // An operation about to be run is done at once, without a computation value: the frame
    // that would run it is the run frame on top, or one under the Demand frames of blocks'
    // last statements (a loop body's last `j := j + i`), which would only pass the computation
    // on, and go first. A reference or array operation acts here; any other is performed with
    // the frame that would have run it staying in place (a handler's continuation takes it
    // along).
    if (n <= 4) {
      if (const size_t keep = comp_runner_below(); keep != 0) {
        Value forced[4];
        for (uint32_t i = 0; i < n; ++i) forced[i] = force_value(span, args[i]);
        if (keep < fr.size()) {
          fr.resize(keep);
          if (fr.size() <= user_call_depth) leave_user_calls();
        }
        if (pf->effect == K.mut) {
          val = mut_now(span, pf->op, forced, n);
          return Mode::Ret;
        }
        const Frame& g = fr.back();
        const Span& run_span = g.k == Fk::Run && g.code ? g.code->span : Span::none;
        return perform(pf->effect, pf->op, forced, n, current_base, run_span);
      }
    }
    Mcomp* c = make(Ck::Perform);
    for (uint32_t i = 0; i < n; ++i) c->args[i] = force_value(span, c->args[i]);
    c->effect = pf->effect;
    c->op = pf->op;
    return comp_val(c);
  }
  {
    auto r = Prims::exec_prim(span, prim, std::span<const Value>(args, n));
    if (r.ok()) {
      val = r.value();
      return Mode::Ret;
    }
    // Reported at the step's span, the user's call of a library wrapper (a division by
    // zero included): inlining keeps that span on the primitive, so the place is the same
    // at every optimisation level, which a span taken from the arguments would not be.
    throw Rt_err{r.error()};
  }
spine : {
  Gc_vector<Value> elems;
  Value l = force_value(span, args[0]);
  while (l.is(VKind::Con) && l.con_key() == Value::k_cons() && l.con_arity() == 2) {
    elems.push_back(l.con_args()[0]);
    l = force_value(span, l.con_args()[1]);
  }
  val = Value::array_of(elems);
  return Mode::Ret;
}
}

// Unwinds the frames of one invocation after an error: cells are abandoned, a bracket
// runs its release, a fiber takes its cancellation. Nothing when the base is reached.
std::optional<Mode> Engine::unwind(size_t base, const std::exception_ptr& ep) {
  bool cancel = false;
  try {
    std::rethrow_exception(ep);
  } catch (const Zorv_cancel&) {
    cancel = true;
  } catch (...) {
  }
  while (fr.size() > base + 1) {
    Frame& f = fr.back();
    if (f.ret) --depth;
    switch (f.k) {
      case Fk::Cell: Value::abandon(*static_cast<Thunk_obj*>(f.p)); break;
      case Fk::Return: --depth; break;
      case Fk::Bracket:
        if (f.ph == 1) {
          f.ph = 3;
          f.i = uint32_t(errs.size());
          errs.push_back(ep);
          auto* bo = static_cast<Bracket_obj*>(f.p);
          return apply_then_run(bo->release, bo->a, Span::none, nullptr);
        }
        break;
      case Fk::Fiber:
        if (cancel) {
          auto* s = static_cast<Sched*>(const_cast<void*>(f.q));
          auto* fb = static_cast<Fiber_obj*>(f.p);
          fr.pop_back();
          settle(s, fb, Fstate::Cancelled, Value());
          return sched_next();
        }
        break;
      default: break;
    }
    fr.pop_back();
  }
  return std::nullopt;
}

#define ZORV_DEMAND(span_expr, force_code)                                  \
  if (val.is(VKind::Thunk)) {                                               \
    Thunk_obj* t_ = val.thunk();                                            \
    if (t_->state == ThunkState::Done) {                                    \
      val = t_->value;                                                      \
    } else {                                                                \
      mode = demand_cell(t_, span_expr, force_code);                        \
      goto dispatch;                                                        \
    }                                                                       \
  }

void Engine::run_steps(size_t base, Mode mode) {
  (void)base;
dispatch:
  if (mode == Mode::Ret) goto ret;
eval:
  if (code->op != Rt_op::Force) step_check(code->span);
  switch (code->op) {
    case Rt_op::Dict_hole: fail(code->span, "unresolved_dict_hole");
    case Rt_op::Fall_hole: fail(code->span, "guard_no_match");
    case Rt_op::Int:
    case Rt_op::Double:
    case Rt_op::Char:
    case Rt_op::String: val = code->lit; goto ret;
    case Rt_op::Local: val = read_local(code); goto ret;
    case Rt_op::Global: val = env.globals->slots[code->n]; goto ret;
    case Rt_op::Unbound: fail(code->span, "unbound_variable", {{"name", code->name.str()}});
    case Rt_op::Lambda: val = Value::closure(code, code->closed ? Env{nullptr, env.globals} : env); goto ret;
    case Rt_op::App:
      if (code->m >= 2 && start_spine_call()) goto eval;
      if (start_quick_call()) goto eval;
      push(Fk::Fun, code, env);
      code = code->a;
      goto eval;
    case Rt_op::Site:
      enter_user_call(code);
      code = code->a;
      goto eval;
    case Rt_op::Let:
      push(Fk::Let, code, env);
      code = code->a;
      goto eval;
    case Rt_op::Letrec: {
      // Bind the cells in place (first cell innermost), then point each at the new frame.
      for (uint32_t i = code->n; i-- > 0;) env = bind1(Value::thunk(code->kids[i], Env{}, ThunkState::Named_idle), env);
      Env_cell* c = env.locals;
      for (uint32_t i = 0; i < code->n; ++i, c = c->next) c->value.thunk()->env = env;
      code = code->a;
      goto eval;
    }
    case Rt_op::Top: {
      Env g = make_globals(code->n);
      g.locals = env.locals;
      env = g;
      push(Fk::Top, code, env);
      fr.back().i = 0;
      goto top_items;
    }
    case Rt_op::Delay: val = Value::thunk(code->a, env, ThunkState::Delay_idle); goto ret;
    case Rt_op::Force:
      push(Fk::Force, code, env);
      code = code->a;
      goto eval;
    case Rt_op::Con: {
      if (code->n == 0) {
        val = Value::con(code->name);
        goto ret;
      }
      if (start_con()) goto ret;
      goto eval;
    }
    case Rt_op::Prim: {
      if (leaf_int_prim(code, val)) {
        wrap_body = nullptr;
        goto ret;
      }
      if (code->n == 0) {
        mode = finish_prim(code->span, *code->prim, nullptr, 0);
        goto dispatch;
      }
      const Code* span_src = wrap_body == code ? wrap_app : code;
      wrap_body = nullptr;
      push(Fk::Prim, code, code->n > 1 ? env : Env{});
      Frame& f = fr.back();
      f.i = 1;
      f.q = span_src;
      if (code->n > 2) f.p = Gc_heap::alloc(code->n * sizeof(Value));
      code = code->kids[0];
      if (!value_at_hand(code, val)) goto eval;
      step_check(code->span);
      goto ret;
    }
    case Rt_op::Case:
      // An `if` on a comparison of leaf operands decides at once.
      if (code->a->op == Rt_op::Prim) {
        Value v;
        uint32_t from = 0;
        if (leaf_int_prim(code->a, v) && select1(code, v, from, env) == Mr::Yes) goto eval;
      }
      // A case on a variable (most are) matches at once: no frame waits for the scrutinee.
      // A global (a class's dictionary: `show x` takes its method so) is read with its step,
      // when it holds a value.
      if (code->a->op == Rt_op::Local || (code->a->op == Rt_op::Global && evaluated_global(code->a))) {
        Value v;
        if (code->a->op == Rt_op::Local) {
          v = local_value(code->a->n);
        } else {
          v = env.globals->slots[code->a->n];
          step_check(code->a->span);
        }
        uint32_t from = 0;
        Mr r = select1(code, v, from, env);
        if (r == Mr::Yes) goto eval;
        if (r == Mr::No) fail(code->span, "non_exhaustive_case");
        push(Fk::Case, code, env);
        Frame& f = fr.back();
        f.v = v;
        f.ph = 1;
        f.i = from;
        mode = block_on(code->span);
        goto dispatch;
      }
      push(Fk::Case, code, env);
      code = code->a;
      goto eval;
    case Rt_op::Cases: {
      if (code->n == 0) {
        uint32_t from = 0;
        Mr r = select(code, nullptr, 0, from, env);
        if (r == Mr::Yes) goto eval;
        fail(code->span, "non_exhaustive_case");
      }
      // The cases of a function defined by equations look at its parameters: when every
      // scrutinee is a variable they are read and matched at once, without a frame.
      if (code->n <= 4 && all_locals(code)) {
        Value vals[4];
        for (uint32_t i = 0; i < code->n; ++i) vals[i] = local_value(code->kids[i]->n);
        uint32_t from = 0;
        Mr r = select(code, vals, code->n, from, env);
        if (r == Mr::Yes) goto eval;
        if (r == Mr::No) fail(code->span, "non_exhaustive_case");
        push(Fk::Cases, code, env);
        Frame& f = fr.back();
        auto* saved = static_cast<Value*>(Gc_heap::alloc(code->n * sizeof(Value)));
        std::copy(vals, vals + code->n, saved);
        f.p = saved;
        f.ph = 1;
        f.i = from;
        mode = block_on(code->span);
        goto dispatch;
      }
      push(Fk::Cases, code, env);
      fr.back().p = Gc_heap::alloc(code->n * sizeof(Value));
      code = code->kids[0];
      goto eval;
    }
    case Rt_op::Handle:
      push(Fk::Handle, code, env);
      push(Fk::Run, code, Env{});
      code = code->a;
      goto eval;
    case Rt_op::Foreign: fail(code->span, "foreign_unavailable", {{"symbol", code->name.str()}});
    case Rt_op::Undefined: fail(code->span, "undefined_declaration", {{"name", code->name.str()}});
    case Rt_op::Do: {
      // A do-block about to be run (the common case) runs at once: the computation value
      // would only be made to be taken apart by the frame below.
      if (fr.back().k == Fk::Run) {
        mode = start_block(code, env);
        goto dispatch;
      }
      // A function whose body is a do-block, called to be run (a loop's condition and body,
      // a bound call, a call ending a block that is run): the call would return the block's
      // computation through its return frame, and the Demand frames of blocks' last
      // statements, to the run frame below, which would start it at once. The call ends
      // here instead and the block runs in its place, with the frames and depth it would
      // have had.
      if (size_t keep = run_frame_below(); keep != 0) {
        while (fr.size() > keep) {
          if (fr.back().k == Fk::Return) --depth;
          fr.pop_back();
        }
        if (fr.size() <= user_call_depth) leave_user_calls();
        mode = start_block(code, env);
        goto dispatch;
      }
      auto* c = gc_new<Mcomp>();
      c->k = Ck::Seq;
      c->code = code;
      c->env = env;
      c->span = code->span;
      val = Value::of(VKind::Comp, static_cast<Comp_obj*>(c));
      goto ret;
    }
  }
  throw InternalError("unknown runtime node");

top_items : {
  Frame& f = fr.back();
  const Code* top = f.code;
  while (f.i < top->m) {
    const Rt_item& it = top->items[f.i++];
    if (!it.lazy) {
      f.ph = 1;
      f.v = Value::int_(it.slots[0]);
      code = it.codes[0];
      env = f.env;
      goto eval;
    }
    for (uint32_t j = 0; j < it.n; ++j) f.env.globals->slots[it.slots[j]] = Value::thunk(it.codes[j], f.env, ThunkState::Named_idle);
  }
  env = f.env;
  code = top->a;
  fr.pop_back();
  goto eval;
}

ret : {
  if (__builtin_expect(fr.size() <= user_call_depth, 0)) leave_user_calls();
  Frame& f = fr.back();
  switch (f.k) {
    case Fk::Base: return;
    case Fk::Let:
      if (Env_cell* cell = call_let_cell(f.env.locals); cell != nullptr) {
        cell->value = val;
        cell->next = f.env.locals;
        env = Env{cell, f.env.globals};
      } else {
        env = bind1(val, f.env);
      }
      code = f.code->b;
      fr.pop_back();
      goto eval;
    case Fk::Top:
      f.env.globals->slots[f.v.small()] = val;
      goto top_items;
    case Fk::Fun: {
      ZORV_DEMAND(f.code->span, nullptr);
      Frame& g = fr.back();
      if (val.is(VKind::Closure)) {
        g.k = Fk::Call;
        const Code* body = val.closure()->code->a;
        g.ph = body->op == Rt_op::Prim && body->wrapper_body             ? 1
               : g.code->user_app && val.closure()->code->library_lambda ? 2
                                                                         : 0;
      } else {
        g.k = Fk::Apply;
      }
      g.v = val;
      code = g.code->b;
      env = g.env;
      g.env = Env{};
      goto eval;
    }
    case Fk::Call: {
      Closure_obj* c = f.v.closure();
      const Code* app = f.code;
      const uint8_t ph = f.ph;
      if (ph == 1) {
        wrap_body = c->code->a;
        wrap_app = app;
      }
      env = bind_arg(val, c);
      code = c->code->a;
      fr.pop_back();
      if (ph == 2) enter_user_call(app);
      count_bound_call(c->code);
      goto eval;
    }
    case Fk::Args: {
      // Argument i fills cell i, chained to the one before it (the first to the closure's
      // environment): the body sees the same environment as after n single bindings.
      Closure_obj* c = f.v.closure();
      const Code* outer = static_cast<const Code*>(f.q);
      Env_cell* cells = static_cast<Env_cell*>(f.p);
      Env_cell* cell = cells + f.i;
      cell->value = val;
      cell->next = f.i == 0 ? c->env.locals : cell - 1;
      Env bound{cell, c->env.globals};
      Frame& g = fr.back();
      if (++g.i < outer->m) {
        g.code = outer->kids[g.i];
        code = g.code->b;
        env = g.env;
        if (g.i + 1 == outer->m) g.env = Env{};
        goto eval;
      }
      const Code* lam = c->code;
      for (uint32_t k = 1; k < outer->m; ++k) lam = lam->a;
      if (const uint32_t m = body_cells(lam); m != 0) hold_cells(lam->a, cells + outer->m, m, cell);
      env = bound;
      code = lam->a;
      fr.pop_back();
      count_call(lam, cells, outer->m + body_cells(lam));
      goto eval;
    }
    case Fk::Apply: {
      Value fv = f.v;
      const Code* app = f.code;
      fr.pop_back();
      mode = apply_cold(fv, val, app->span);
      goto dispatch;
    }
    case Fk::Con: {
      if (f.ret) {  // the last field's call has returned
        f.ret = false;
        --depth;
        give_back_kept_cells(f);
      }
      auto* fields = static_cast<Value*>(f.p);
      if (f.code->demand[f.i]) ZORV_DEMAND(f.code->span, nullptr);
      Frame& g = fr.back();
      fields[g.i++] = val;
      if (g.i < g.code->n) {
        code = g.code->kids[g.i];
        env = g.env;
        if (g.i + 1 == g.code->n) g.env = Env{};
        goto eval;
      }
      val = Value::con_sealed(g.code->name, fields, g.code->n);
      fr.pop_back();
      goto ret;
    }
    case Fk::Prim: {
      ZORV_DEMAND(static_cast<const Code*>(f.q)->span, nullptr);
      Frame& g = fr.back();
      const Code* pc = g.code;
      uint32_t n = pc->n;
      if (g.i < n) {
        if (n == 2) {
          g.v = val;
        } else {
          static_cast<Value*>(g.p)[g.i - 1] = val;
        }
        code = pc->kids[g.i++];
        env = g.env;
        if (g.i == n) g.env = Env{};
        if (!value_at_hand(code, val)) goto eval;
        step_check(code->span);
        goto ret;
      }
      if (pc->small_int_op != 0 && small_int_prim(Op(pc->small_int_op - 1), g.v, val)) {
        fr.pop_back();
        goto ret;
      }
      Value two[2];
      const Value* args;
      if (n == 1) {
        two[0] = val;
        args = two;
      } else if (n == 2) {
        two[0] = g.v;
        two[1] = val;
        args = two;
      } else {
        static_cast<Value*>(g.p)[n - 1] = val;
        args = static_cast<Value*>(g.p);
      }
      const Span& sp = static_cast<const Code*>(g.q)->span;
      fr.pop_back();
      mode = finish_prim(sp, *pc->prim, args, n);
      goto dispatch;
    }
    case Fk::Case:
      if (f.ph == 0) f.v = val;
      goto select_arm;
    case Fk::Cases:
      if (f.ph == 0) {
        static_cast<Value*>(f.p)[f.i++] = val;
        if (f.i < f.code->n) {
          code = f.code->kids[f.i];
          env = f.env;
          goto eval;
        }
      }
      goto select_arm;
    case Fk::Force:
      ZORV_DEMAND(f.code->span, f.code);
      fr.pop_back();
      goto ret;
    case Fk::Demand:
      ZORV_DEMAND(f.code->span, nullptr);
      fr.pop_back();
      goto ret;
    case Fk::Cell: {
      auto* t = static_cast<Thunk_obj*>(f.p);
      if (val.is(VKind::Thunk)) {
        Thunk_obj* inner = val.thunk();
        if (inner->state == ThunkState::Done) {
          val = inner->value;
        } else {
          if (inner->state != ThunkState::Named_idle && inner->state != ThunkState::Delay_idle)
            fail(t->code->span, "self_read_runtime_value");
          mode = demand_cell(inner, t->code->span, nullptr);
          goto dispatch;
        }
      }
      t->state = ThunkState::Done;
      t->value = val;
      fr.pop_back();
      goto ret;
    }
    case Fk::Return:
      --depth;
      give_back_cells(static_cast<Env_cell*>(const_cast<void*>(f.q)), f.i);
      if (f.env.locals != nullptr) give_back_cells(f.env.locals, 1);
      fr.pop_back();
      goto ret;
    case Fk::Run: {
      const Span& sp = f.code ? f.code->span : Span::none;
      ZORV_DEMAND(sp, nullptr);
      if (val.is(VKind::Comp)) {
        if (!val.comp()->machine) {
          val = val.comp()->run();
          goto ret;
        }
        mode = start_comp(static_cast<Mcomp*>(val.comp()), sp);
        goto dispatch;
      }
      fr.pop_back();
      goto ret;
    }
    case Fk::Seq: {
      const Rt_stmt& s = f.code->stmts[f.i];
      const Code* d = s.block != nullptr ? s.block : f.code;
      switch (f.ph) {
        case 0:
          f.env = seq_bind(f, val);
          ++f.i;
          mode = seq_next();
          goto dispatch;
        case 2:
          ++f.i;
          mode = seq_next();
          goto dispatch;
        default: {
          Value v = f.ph == 1 ? val : f.v;
          if (s.pat->k == Rt_pk::Bind) {  // `x <- e`, the usual bind, needs no matcher
            f.env = seq_bind(f, v);
            ++f.i;
            mode = seq_next();
            goto dispatch;
          }
          scratch.clear();
          Mr r = try_match(s.pat, v);
          if (r == Mr::No) fail(d->span, "non_exhaustive_case");
          if (r == Mr::Blocked) {
            f.ph = 3;
            f.v = v;
            mode = block_on(d->span);
            goto dispatch;
          }
          f.env = bindn(scratch, f.env);
          ++f.i;
          mode = seq_next();
          goto dispatch;
        }
      }
    }
    case Fk::Handle:
      if (f.code->b != nullptr) {
        env = bind1(val, f.env);
        code = f.code->b;
        fr.pop_back();
        goto eval;
      }
      fr.pop_back();
      goto ret;
    case Fk::Catch:
      val = Value::con(keys().ok, std::vector<Value>{val});
      fr.pop_back();
      goto ret;
    case Fk::Bracket: {
      auto* bo = static_cast<Bracket_obj*>(f.p);
      switch (f.ph) {
        case 0:
          bo->a = val;
          f.ph = 1;
          mode = apply_then_run(bo->use, bo->a, Span::none, nullptr);
          goto dispatch;
        case 1:
          f.v = val;
          f.ph = 2;
          mode = apply_then_run(bo->release, bo->a, Span::none, nullptr);
          goto dispatch;
        case 2:
          val = f.v;
          fr.pop_back();
          goto ret;
        case 3: {
          std::exception_ptr e = errs[f.i];
          fr.pop_back();
          std::rethrow_exception(e);
        }
        default: {
          auto* pe = static_cast<const Perform_obj*>(f.q);
          fr.pop_back();
          mode = perform(pe->effect, pe->op, pe->args, pe->n, current_base, Span::none);
          goto dispatch;
        }
      }
    }
    case Fk::Once: {
      auto* c = static_cast<Mcomp*>(f.p);
      c->memo = val;
      c->has_memo = true;
      fr.pop_back();
      goto ret;
    }
    case Fk::While: {
      if (f.i == 1) goto loop_block_value;
      auto* c = static_cast<Mcomp*>(f.p);
      if (f.ph == 1) {
        f.ph = 0;
        mode = loop_step(c->a, Value::unit(), c->span, true);
        goto dispatch;
      }
      if (val.is(VKind::Thunk)) val = force_value(c->span, val);
      if (val.is(VKind::Con) && val.con_arity() == 0 && val.con_key() == Value::k_false()) {
        val = Value::unit();
        fr.pop_back();
        goto ret;
      }
      if (!(val.is(VKind::Con) && val.con_arity() == 0 && val.con_key() == Value::k_true()))
        fail(c->span, "prim_type_error", {{"op", "while"}});
      f.ph = 1;
      mode = loop_step(c->b, Value::unit(), c->span, false);
      goto dispatch;
    }
    case Fk::For: {
      if (f.i == 1) goto loop_block_value;
      auto* c = static_cast<Mcomp*>(f.p);
      Value l = f.ph == 1 ? f.v : val;
      l = force_value(c->span, l);
      if (l.is(VKind::Con) && l.con_key() == Value::k_nil() && l.con_arity() == 0) {
        val = Value::unit();
        fr.pop_back();
        goto ret;
      }
      if (!(l.is(VKind::Con) && l.con_key() == Value::k_cons() && l.con_arity() == 2))
        fail(c->span, "prim_type_error", {{"op", "for"}});
      Frame& g = fr.back();
      g.v = l.con_args()[1];
      g.ph = 1;
      mode = loop_step(c->b, l.con_args()[0], c->span, false);
      goto dispatch;
    }
    case Fk::Sched: mode = sched_next(); goto dispatch;
    case Fk::Fiber: {
      auto* s = static_cast<Sched*>(const_cast<void*>(f.q));
      auto* fb = static_cast<Fiber_obj*>(f.p);
      fr.pop_back();
      settle(s, fb, Fstate::Done, val);
      mode = sched_next();
      goto dispatch;
    }
  }
  throw InternalError("unknown frame");

loop_block_value : {
  // A loop's condition or body block ran over the loop's frame (`loop_step`): its value
  // is demanded and run here as a run frame would, until it is a plain value.
  ZORV_DEMAND(Span::none, nullptr);
  if (val.is(VKind::Comp)) {
    if (!val.comp()->machine) {
      val = val.comp()->run();
      goto ret;
    }
    mode = start_comp(static_cast<Mcomp*>(val.comp()), Span::none);
    goto dispatch;
  }
  fr.back().i = 0;
  goto ret;
}

// A Case or multi-case frame holds all its scrutinees: the first matching arm runs; a
// scrutinee cell a pattern needs is demanded and the arms are tried again from where they
// stopped.
select_arm : {
  Frame& f = fr.back();
  const Code* c = f.code;
  const bool single = f.k == Fk::Case;
  uint32_t from = f.ph == 0 ? 0 : f.i;
  Mr r = single ? select1(c, f.v, from, f.env) : select(c, static_cast<const Value*>(f.p), c->n, from, f.env);
  if (r == Mr::Yes) {
    fr.pop_back();
    goto eval;
  }
  if (r == Mr::No) fail(c->span, "non_exhaustive_case");
  f.ph = 1;
  f.i = from;
  mode = block_on(c->span);
  goto dispatch;
}
}
}

#undef ZORV_DEMAND

// ---- host-level runs of computations and continuations ---------------------------------
Value run_in_fresh_engine(Value v) {
  Engine e(Engine::Continue{});
  return e.invoke(Span::none, [&] { return e.run_value(v, nullptr); });
}
Value Mcomp::run() { return run_in_fresh_engine(Value::of(VKind::Comp, static_cast<Comp_obj*>(this))); }
Value Mcont::resume(Value v) {
  Engine e(Engine::Continue{});
  return e.invoke(Span::none, [&] { return e.resume(this, v); });
}

template <typename F>
Eval_result guard(F f) {
  try {
    return f();
  } catch (std::bad_alloc&) {
    // The collector refused to grow past the run's limit; anything else is the tool itself
    // running out of memory, which the driver reports.
    if (!Gc_heap::take_refusal() || last_limits().max_heap_mb == unlimited) throw;
    return Err(heap_limit_error(Span::none));
  } catch (Rt_err& e) {
    return Err(std::move(e.diagnostic));
  } catch (Sys_host::Host_error& e) {
    return Err(std::move(e.diagnostic));
  } catch (Unhandled_op& u) {
    return Err(unhandled_effect_error(u.effect.view(), u.op.view()));
  } catch (Zorv_cancel&) {
    return Err(unhandled_effect_error("Concur", "cancel"));
  } catch (Core_too_deep& e) {
    return Err(Core::nesting_too_deep(e));
  }
}

template <typename F>
Eval_result ended(F f) {
  Eval_result r = guard(f);
  end_of_run_hook()();
  return r;
}

}  // namespace machine_detail

using namespace machine_detail;

Diagnostic runtime_error(const Span& span, std::string key, Slots slots) {
  return Diagnostic::make("E0100", std::move(key), Severity::Error, span, std::move(slots));
}

Diagnostic unhandled_effect_error(std::string_view effect, std::string_view op) {
  return runtime_error(Span::none, "unhandled_effect", {{"effect", std::string(effect)}, {"op", std::string(op)}});
}

Eval_result eval_code(const Code* code, const RunLimits& limits, int64_t* steps, bool deep) {
  return ended([&]() -> Eval_result {
    Engine e(limits, steps);
    Value v = e.machine(empty_env(), code);
    return deep ? e.deep_force(code->span, v) : e.force_value(code->span, v);
  });
}

namespace {
// The program's code, or the error of a program nested too deep to compile.
Result<const Code*, Diagnostic> compiled_or_error(const CoreTerm& program) {
  try {
    return Rt::compile_program(program);
  } catch (Core_too_deep& e) {
    return Err(Core::nesting_too_deep(e));
  }
}
}  // namespace

Eval_result eval(const CoreTerm& program, const RunLimits& limits, int64_t* steps, bool deep) {
  auto code = compiled_or_error(program);
  if (!code.ok()) return Err(code.error());
  return eval_code(code.value(), limits, steps, deep);
}

Eval_result eval_released(CoreTerm program, const RunLimits& limits, int64_t* steps, bool deep) {
  auto code = compiled_or_error(program);
  if (!code.ok()) return Err(code.error());
  program = CoreTerm();
  Rt::reset_cache();
  return eval_code(code.value(), limits, steps, deep);
}

Eval_result apply(const RunLimits& limits, Value f, std::span<const Value> args, bool deep) {
  return ended([&]() -> Eval_result {
    Engine e(limits, nullptr);
    Value cur = f;
    for (Value a : args) {
      cur = e.force_value(Span::none, cur);
      cur = e.invoke(Span::none, [&] { return e.apply1(cur, a, Span::none); });
    }
    return deep ? e.deep_force(Span::none, cur) : e.force_value(Span::none, cur);
  });
}

Eval_result deep_force_value(const RunLimits& limits, Value v) {
  return ended([&]() -> Eval_result {
    Engine e(limits, nullptr);
    return e.deep_force(Span::none, v);
  });
}

Eval_result run_computation(Value v) {
  return guard([&]() -> Eval_result {
    while (v.is(VKind::Comp)) v = v.comp()->run();
    return v;
  });
}

int64_t steps_left_of_last_run() { return last_run().steps; }

std::optional<Wall> wall_of_diagnostic(const Diagnostic& d) {
  if (d.code != "E0100") return std::nullopt;
  if (d.key == "budget_steps") return Wall::steps;
  if (d.key == "budget_time") return Wall::time;
  if (d.key == "max_depth") return Wall::depth;
  if (d.key == "max_depth_native") return Wall::host_stack;
  return std::nullopt;
}

void interrupt() { the_interrupt.requested = 1; }
bool interrupt_pending() { return the_interrupt.requested != 0; }
void clear_interrupt() { the_interrupt.requested = 0; }

void set_end_of_run_hook(std::function<void()> hook) { end_of_run_hook() = hook ? std::move(hook) : [] {}; }

}  // namespace zorv::Eval
