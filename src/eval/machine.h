// The evaluation machine's private declarations: its frames, the objects it makes (computations,
// continuations, fibres), the process-wide state of runs, and the engine with its registers.
// The engine's member functions are defined by concern in the headers included at the end,
// inline, so that the step loop (`machine_loop.cpp`) is compiled with all of them in view.
#pragma once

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
#include "eval/machine_regs.h"
#include "eval/matcher.h"
#include "eval/mut_state.h"
#include "eval/pp_value.h"
#include "eval/prims.h"
#include "eval/spec_equal.h"
#include "eval/sys_host.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "unicode/utf8.h"

namespace zorv::Eval::machine_detail {


using Op = Prim::Op;

// ---- frames ---------------------------------------------------------------------------
enum class Fk : uint8_t {
  Base, Let, Top, Fun, Call, Apply, Con, Prim, Case, Cases, Force, Demand, Cell, Return,
  Run, Seq, Handle, Catch, Bracket, Once, While, For, Sched, Fiber, Args,
  Regs,  // a call running register code: its `Reg_fn` in `p`, first slot in `v`, next instruction in `i`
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
inline const Sym& no_name() {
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
  Sym new_ref = Sym("newRef");
};
inline const Keys& keys() {
  static const Keys k;
  return k;
}

inline std::function<void()>& end_of_run_hook() {
  static std::function<void()> h = [] {};
  return h;
}
inline RunLimits& last_limits() {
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
inline Run_clock& last_run() {
  static Run_clock c;
  return c;
}

inline double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Set from a signal handler, read by the running engine.
// diag-keys: E0100 interrupted.
struct Interrupt_state {
  volatile std::sig_atomic_t requested = 0;
};
inline Interrupt_state the_interrupt;

[[noreturn]] inline void fail(const Span& span, std::string key, Slots slots = {}) {
  throw Rt_err{runtime_error(span, std::move(key), std::move(slots))};
}

// The stop of a run whose values outgrew the heap limit.
inline Diagnostic heap_limit_error(const Span& span) {
  const RunLimits& lim = last_limits();
  Slots s{{"max_heap_mb", std::to_string(lim.max_heap_mb)}};
  for (auto& kv : Limits::slots(LimitKind::run_max_heap_mb, lim.host, lim.max_heap_mb, lim.heap_origin))
    s.push_back(kv);
  return runtime_error(span, "heap_limit", std::move(s));
}

enum class Mode : uint8_t { Eval, Ret };
using Mr = Matcher::Mr;

// The general path's step loop enters register code through a host call that lasts as long
// as the register code runs, and the collector scans the host stack as it finds it: a
// register the loop saved there, or a slot of a frame that ended before (the register code
// that returned the pair a case then took apart), that still holds a value the run has done
// with would keep that value alive all along (the pair's halves, while they are sorted). So
// just before such a call the registers a callee saves are emptied (the compiler keeps what
// the loop still needs elsewhere around it) and so is the stack where the call's frames are
// about to lie.
void clear_host_stack_below();  // machine_regs.cpp
[[gnu::always_inline]] inline void forget_host_values() {
#if defined(__x86_64__)
  asm volatile("xor %%ebx, %%ebx\n\txor %%r12d, %%r12d\n\txor %%r13d, %%r13d\n\txor %%r14d, %%r14d\n\txor %%r15d, %%r15d"
               :
               :
               : "rbx", "r12", "r13", "r14", "r15");
#endif
  clear_host_stack_below();
}

// ---- the engine -----------------------------------------------------------------------

struct Loop_exit;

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
  const Value v_unit = Value::unit();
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
  }
  static Engine*& active() {
    static Engine* e = nullptr;
    return e;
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

  void step_check(const Span& span);
  void set_step_mark() { step_mark = steps > 0 ? (steps - 1) & ~int64_t(1023) : INT64_MAX; }
  [[gnu::always_inline]] void steps_check(const Span& span, int n);
  [[gnu::noinline]] inline void step_limits(const Span& span);
  double elapsed_ms() const { return (now_seconds() - start_s) * 1000.0 - paused_ms; }
  bool check_ahead(int64_t at, int64_t turn);

  const Fn_info* culprit();
  [[noreturn]] void depth_fail(const Span& at, const char* key);
  void depth_up(const Span& at);

  static const Fn_info* returning_fn(const Frame& f);
  static bool has_return(const Frame& f) { return f.k == Fk::Return || f.ret; }

  [[gnu::always_inline]] void push(Fk k, const Code* c, Env e);

  void hole_check(const Span& at, const Code* c);
  Mode demand_cell(Thunk_obj* t, const Span& at, const Code* force_code);

  static Env_cell* cell_in(Env_cell* locals, uint32_t i);
  // The value of local variable `i` in environment `e`.
  static Value local_in(Env e, uint32_t i) { return cell_in(e.locals, i)->value; }
  Value local_value(uint32_t i) const { return local_in(env, i); }
  Value read_local(const Code* k) const;
  // A leaf operand: a variable already evaluated, an Int literal, or small-Int arithmetic
  // on leaves (nested at most `nested_leaf_depth` deep: `3 * k + 1`, `mod k 2 == 0`).
  static constexpr int nested_leaf_depth = 3;
  [[gnu::always_inline]] bool leaf_value(const Code* k, Value& out, int nest = nested_leaf_depth);
  bool nested_int_prim(const Code* p, Value& out, int nest);
  template <typename Operand>
  [[gnu::always_inline]] bool int_prim_on(const Code* p, Value& out, const Operand& operand);
  [[gnu::always_inline]] bool leaf_int_prim(const Code* p, Value& out);
  [[gnu::always_inline]] bool int_operand(const Code* k, Value& out, int nest);
  [[gnu::always_inline]] bool plain_leaf(const Code* k, Value& out) { return leaf_in(env.locals, k, out); }
  [[gnu::always_inline]] static bool leaf_in(Env_cell* locals, const Code* k, Value& out);
  [[gnu::always_inline]] bool field_at_hand(const Code* k, Value& out);
  [[gnu::noinline]] inline bool start_con();
  bool closure_in(const Code* var, Value& fv);
  [[gnu::always_inline]] bool start_spine_call(Mode& m);
  static bool args_at_hand_on();
  const bool args_at_hand = args_at_hand_on();
  bool enter_args_at_hand(const Closure_obj* c, const Code* lam, Env_cell* cells);
  template <class Slot>
  bool take_args_at_hand(Slot&& out);
  [[gnu::always_inline]] bool value_at_hand(const Code* k, Value& out);
  [[gnu::always_inline]] bool start_quick_call(Mode& m);
  bool evaluated_global(const Code* var) const;
  static bool all_locals(const Code* c);

  // ---- matching ----
  Thunk_obj* blocked = nullptr;
  Mr try_match(const Rt_pat* p, Value v) { return Matcher::try_match(p, v, scratch, blocked); }
  [[gnu::always_inline]] Mr select1(const Code* c, const Value& v, uint32_t& from, Env base);
  [[gnu::always_inline]] bool choose_if_arm(const Code* c, Value v);
  [[gnu::always_inline]] static const Code* if_arm(const Code* c, Value v);
  Mr select(const Code* c, const Value* vals, uint32_t nvals, uint32_t& from, Env base);
  [[gnu::noinline]] inline Mr match_flat_row(const Code* c, const Rt_arm& arm, const Value* vals, Env base);
  [[gnu::always_inline]] Mr match_flat_column(const Code* c, const Rt_arm& arm, Value v, Env base);
  [[gnu::always_inline]] Env_cell* enter_row(const Code* c, const Rt_arm& arm, Env base);
  [[gnu::always_inline]] Mr flat_check(const Rt_pat* p, Value& v);
  [[gnu::always_inline]] static Env_cell* flat_bind(const Rt_pat* p, Value v, Env_cell* cell);
  [[gnu::always_inline]] Mr flat_env(Env_cell* cells, Env_cell* end, Env base);
  [[gnu::always_inline]] Env_cell* row_cells(const Code* c, const Rt_arm& arm, uint32_t k, Env base);
  Mode block_on(const Span& at);

  [[gnu::always_inline]] bool small_int_prim(Op op, Value a, Value& b);
  [[gnu::always_inline]] static bool int_div_mod(int64_t x, int64_t y, int64_t& r, bool div);

  void enter_user_call(const Code* app);
  void leave_user_calls(size_t depth);
  void leave_user_calls() { leave_user_calls(fr.size()); }

  void place_in_user_file(Diagnostic& d) const;

  // ---- a call's cells ----
  // A function whose body is a do-block binds its argument and then, as the block runs, the
  // block's single-name binders: their cells come from one allocation. The block's cells
  // wait here until the Seq frame of that very call (its body, over the argument's cell)
  // takes them; any other run of the block allocates its own.
  // A function whose body is a case on its parameters sets cells aside the same way for the
  // names that case binds, and the cases of its arms after it (the innermost Lambda's `set_aside`):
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
  Env_cell* new_cells(uint32_t n);
  static uint32_t block_cells(const Code* body) { return body->op == Rt_op::Do ? body->block_cells : 0; }
  // The cells after a call's arguments: its body block's, or its body case's.
  static uint32_t body_cells(const Code* lambda) { return block_cells(lambda->inner) + lambda->set_aside; }
  void hold_cells(const Code* body, Env_cell* cells, uint32_t n, const Env_cell* arg);
  void drop_held_cells();
  Env bind_arg(Value x, const Closure_obj* c, Env_cell* cells = nullptr);
  void take_block_cells(Frame& f);
  void take_enclosing_cells(Frame& f);

  Mode enter_closure(Value f, Value x);
  // A call's body starts: its result returns through a return frame, which counts the call's
  // depth and names it in errors. A call whose result goes straight to a return frame (a
  // tail call) adds none. On a constructor frame's last field the return is folded into that
  // frame, unless a user's call into a library was entered right there: its record's frame
  // count must keep telling which frames came after it.
  // A call whose one argument bind_arg has just bound (its cells start at env.locals).
  void count_bound_call(const Code* lambda) { count_call(lambda, env.locals, 1 + body_cells(lambda)); }
  void count_call(const Code* lambda, Env_cell* cells, uint32_t n);
  static void keep_cells(Frame& r, const Code* lambda, Env_cell* cells, uint32_t n);
  static Env_cell* kept_cells(const Frame& r);
  static uint32_t kept_count(const Frame& r) { return r.k == Fk::Return ? r.i : r.ph; }
  // Whether the return frame `r` below a frame that makes a tail call keeps cells, which the
  // first tail call gives back.
  static bool keeps_cells(const Frame& r) {
    return kept_cells(r) != nullptr || kept_count(r) != 0 || (r.k == Fk::Return && r.env.locals != nullptr);
  }
  void give_back_kept_cells(Frame& r);
  void give_back_let_cell(Frame& r);
  Env_cell* call_let_cell(const Env_cell* locals);
  void give_back_cells(Env_cell* c, uint32_t n);
  Mode apply1(Value f, Value x, const Span& span);
  Mode apply_cold(Value f, Value x, const Span& span);
  Mode resume(Mcont* k, Value x);
  Mcont* capture(size_t j, const Span& span);
  void drop(size_t j);

  Mode run_value(Value c, const Code* span_src);
  Mode apply_then_run(Value f, Value x, const Span& span, const Code* span_src);
  Mode run_block_body(Closure_obj* c, Value x);
  void open_block_body(const Closure_obj* c);
  Mode loop_step(Value fn, Value x, const Span& span, bool cond);
  static bool block_fn(Value fn) { return fn.is(VKind::Closure) && fn.closure()->code->inner->op == Rt_op::Do; }
  void open_loop_block(Value fn, Value x, bool cond);
  void open_kept_block(const Closure_obj* c, Value x, Env_cell* kept);
  size_t run_frame_below() const;
  [[gnu::always_inline]] size_t comp_runner_below() const;
  Mode start_block(const Code* blk, Env e);
  void open_block(const Code* blk, Env e);
  [[gnu::always_inline]] bool quick_stmt(const Rt_stmt& s, Value& out);
  bool quick_mut(const Code* c, Value& out);
  [[gnu::always_inline]] Value mut_now(const Span& span, Sym op, const Value* args, uint32_t n);
  [[gnu::noinline]] inline Value mut_by_runner(const Span& span, Sym op, const Value* args, uint32_t n);
  static bool block_chains_on();
  const bool chain_blocks = block_chains_on();
  Mode seq_next();
  static bool plain_stmt(Rt_quick q);
  [[gnu::always_inline]] bool plain_operand(Env_cell* locals, const Code* k, Value& v);
  [[gnu::always_inline]] bool plain_value(Env_cell* locals, const Rt_stmt& s, Value& v);
  [[gnu::always_inline]] void run_plain_stmts(Frame& f, const Code* d);
  [[gnu::noinline]] inline bool run_plain_if(Frame& f, const Code* d);
  [[gnu::cold, gnu::noinline]] inline void enter_arm_frames(Frame& f, const Code* d, uint32_t i, Env_cell* outer,
                                                           Env_cell* arm_cells, const Code* arm, uint32_t j,
                                                           Env_cell* arm_locals, Env_cell* arm_next, int64_t left);
  bool block_done();
  [[gnu::noinline]] inline bool block_tail_call(const Code* c, const Code* blk);
  static Env_cell* own_call_cells(const Frame& f, const Code* body, const Closure_obj* callee);
  bool next_loop_block(Frame& g);
  bool enter_branch();
  [[gnu::always_inline]] static Env seq_bind(Frame& f, Value v);
  [[gnu::noinline]] static inline Env seq_bind_first(Frame& f, Value v);
  // A statement that performs an operation (Rt_quick::Effect_op), in machine_effects.cpp.
  enum class Effect_stmt : uint8_t { Left, Done, Went_on };
  Effect_stmt effect_stmt(Frame& f, const Rt_stmt& s, const Code* d, Mode& m);
  // A statement's operation with its operands read (stmt_operation).
  struct Stmt_op {
    const Sym* effect;
    const Sym* op;
    const Value* operands;
    uint32_t n;
  };
  [[gnu::always_inline]] inline bool stmt_operation(const Code* c, Value* args, Stmt_op& o);
  // The innermost handler frames found for the operations of a run of statements, and their
  // clauses (see effect_stmt).
  struct Clause_at {
    Sym effect, op;
    size_t j;
    const Rt_clause* cl;
  };
  static constexpr uint32_t clause_memo_size = 4;
  [[gnu::always_inline]] inline bool answer_stmt_op(const Stmt_op& o, Clause_at* memo, uint32_t& memo_n);
  static bool state_turns_on();
  const bool state_turns = state_turns_on();
  static bool block_self_calls_on();
  const bool block_self_calls = block_self_calls_on();
  [[gnu::always_inline]] static inline bool one_step_leaf(const Code* c);
  [[gnu::always_inline]] static inline Value leaf_in(const Code* c, Env e);
  static bool state_clauses_on();
  const bool state_clauses = state_clauses_on();
  [[gnu::always_inline]] inline bool answer_state_clause(size_t j, const Rt_clause& cl, const Value* args);
  // The cells of the environment the last state clause answered in place made, and how many.
  Env_cell* state_cells = nullptr;
  uint32_t state_cells_n = 0;

  Mode start_comp(Mcomp* c, const Span& span);
  Mode perform(Sym effect, Sym op, const Value* args, uint32_t n, size_t base, const Span& span);
  Mode finish_prim(const Span& span, const CorePrim& prim, const Value* args, uint32_t n);
  Mcomp* new_comp(Ck k, const Span& span, const CorePrim& prim, const Value* args, uint32_t n);
  Mode host_sort(const Code* c);
  Mode do_io(Mcomp* c);

  // ---- fibers ----
  Value handle_of(Sym key, int64_t id) { return Value::con(key, std::vector<Value>{Value::int_(id)}); }
  Value go(Value v) { return Value::con(keys().go, std::vector<Value>{v}); }
  Value stop() { return Value::con(keys().stop); }
  Fiber_obj* new_fiber(Sched* s, int64_t group);
  int64_t handle_id(Sched* s, Value h, Sym key, size_t count);
  Fiber_obj* fiber_of(Sched* s, Value h) { return s->fibers[size_t(handle_id(s, h, keys().fiber, s->fibers.size()))]; }
  Group_obj* group_of(Sched* s, Value h) { return s->groups[size_t(handle_id(s, h, keys().group, s->groups.size()))]; }
  void enqueue(Sched* s, Task t) { s->q.push_back(t); }
  Waker_obj* setup_resume(Fiber_obj* f, Mcont* k);
  void wake(Sched* s, Waker_obj* w, Value x);
  void cancel_fiber(Sched* s, Fiber_obj* f);
  void cancel_group(Sched* s, Group_obj* g);
  void cancel_losers(Sched* s, Group_obj* g, int64_t winner);
  void resolve_group(Sched* s, Group_obj* g);
  void settle(Sched* s, Fiber_obj* f, Fstate st, Value v);
  void handle_op(Sched* s, Fiber_obj* f, Sym op, const Value* a, uint32_t n, Mcont* k);
  Mode sched_next();

  // ---- register code (machine_regs.h) ----
  // The slots of the register frames, read by the collector up to its top.
  Root_stack<Value> regs;
  static bool registers_on();
  static bool loop_calls_on();
  void fold_turns(const struct Rfold& f, Value* R);
  static bool join_ready(const struct Rloop_join& j, const Value* R);
  void loop_join(const struct Rloop_join& j, Value* R);
  void text_fold_turns(const struct Rtext_fold& f, Value* R);
  const struct Call_cache* self_hole_callee(const struct Rhole_self& d, const struct Reg_fn* rf, size_t fi,
                                            const Value* R, const Env& E);
  void filter_turns(const struct Rhole_self& d, const struct Reg_fn* rf, size_t fi, size_t base, const Env& E);
  bool walk_turns(const struct Rwalk& w, const struct Reg_fn* rf, size_t fi, size_t base, const Env& E);
  bool int_rec(const struct Rintrec& d, const struct Reg_fn* rf, size_t fi, const Value* R, const Env& E, int64_t& out);
  // Int_rec: the rows of the calls' words and their returns, kept from run to run; the step
  // count at which the last one gave up (no other is tried before the code reaches it).
  std::vector<int64_t> int_rec_words;
  std::vector<const struct Rir_op*> int_rec_rets;
  int64_t int_rec_until = INT64_MAX;
  void tail_gives_back(size_t fi, const Code* lam);
  uint32_t loop_call(const struct Rin& in, const struct Reg_fn* rf, size_t fi, size_t base, const Env& E);
  void kernel_turns(const struct Rloop& lp, Value* R);
  void cell_turns(const struct Rkernel& k, const struct Rloop_branch& br, int64_t turn, Value* V, Value* R);
  Mode concat_parts(const struct Rin& in, size_t base);
  bool loop_turn(const struct Rloop& lp, const struct Reg_fn* rf, size_t base, const Env& E, Value fv);
  const bool use_regs = registers_on();
  bool regs_spine_call(Value fv, const Code* lam, Mode& m);
  bool regs_quick_call(Value fv, Value& x, Mode& m);
  Mode enter_regs(const Reg_fn* rf, Value fv, Value* args, uint32_t n);
  Mode regs_args_call(const Reg_fn* rf, Value fv, Env_cell* cells, uint32_t n);
  Mode enter_general(Value fv, Value* args, uint32_t n);
  // A library's wrapper of a primitive called from register code, computed in place
  // (machine_regs_calls.cpp); a call whose function is computed (a class's method).
  bool regs_wrapper_call(Value fv, const Code* app, uint32_t n, const Value* args, int64_t taken, Value* out);
  bool regs_computed_call(const Code* app, const Value* fv, const Value* x, Value* out);
  bool regs_shown_call(const Value* fv, const Value* x);
  // A constructor in tail position whose last field is a call (`x :: merge xt ys`): the
  // register frame builds the constructor with that field empty, makes the call in place as
  // a tail call, and the value the frame returns fills the field; the first constructor
  // built is then its value. One record per frame with such fields pending, innermost last:
  // the first constructor, the field to fill and its constructor, its frame, its levels and
  // where their functions start in `hole_fns` (the function each level's call entered, in
  // runs of the same one: a level counts in the depth and for the culprit as the general
  // path's constructor frame with its return folded in does; a recursion of one function a
  // million levels deep keeps one run).
  struct Hole {
    Value root;
    Value* field;
    const Code* con;
    size_t frame;
    size_t levels;
    size_t fns_start;
  };
  struct Hole_run {
    const Fn_info* fn;
    size_t levels;
  };
  Root_stack<Hole> holes;
  std::vector<Hole_run> hole_fns;
  bool holes_at(size_t i) const { return !holes.empty() && holes.back().frame == i; }
  void hole_call(const Code* con, const Value* fields, const Fn_info* fn);
  Value fill_holes(Value v);
  void drop_holes();
  void drop_regs_frame(const Frame& f, size_t i);
  void push_regs_frame(const Reg_fn* f, Env e);
  void push_window_frame(const Reg_fn* f, Env e, size_t base);
  Mode run_regs();
  [[gnu::noinline, gnu::cold]] void regs_steps_at(const Rin& in);
  Mode resume_regs();
  // A `while` loop's turns as register code (machine_regs_blocks.cpp).
  bool loop_regs(Mode& m);
  bool loop_may_start(int64_t turn, int64_t at, size_t frames);
  // A `while` statement of a block whose loop starts in register code, without its frames.
  static bool loop_starts_on();
  const bool loop_starts = loop_starts_on();
  static bool while_stmt(const Code* c);
  Effect_stmt loop_stmt(Frame& f, const Rt_stmt& s, const Code* d, Mode& m);
  bool last_loop_stmt(const Rt_stmt& s, Mode& m);
  bool loop_to_general(Mode& m, const Value* S, const Loop_exit& exit, bool cond);
  // Whether the loop whose condition is `cond` (a block's function) has register code.
  static bool has_loop_regs(Value cond) { return uintptr_t(cond.closure()->code->inner->regs) > 1; }
  bool regs_leaf(const Code* p, Value& out, const Value* R, const uint16_t* map);

  // ---- the loop ----
  size_t current_base = 0;
  void run_steps(size_t base, Mode mode);
  std::optional<Mode> unwind(size_t base, const std::exception_ptr& ep);

  std::exception_ptr heap_stop(const Span& at);

  template <typename Setup>
  Value invoke(const Span& at, Setup setup);
  Value machine(Env e, const Code* c);

  Value force_value(const Span& span, Value v);

  Value deep_force(const Span& span, Value v);
};

// Runs a computation in an engine that goes on with the counters of the current run.
Value run_in_fresh_engine(Value v);

}  // namespace zorv::Eval::machine_detail

// The engine's parts, by concern.
#include "eval/machine_frames.h"
#include "eval/machine_leaves.h"
#include "eval/machine_calls.h"
#include "eval/machine_match.h"
#include "eval/machine_blocks.h"
#include "eval/machine_run.h"
