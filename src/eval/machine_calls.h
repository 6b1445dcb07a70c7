// Calls: spine calls, quick calls and arguments at hand, the calls from a user's file into a
// library, a call's cells (set aside, kept, given back), application, continuations.
#pragma once

#include "eval/machine.h"

namespace zorv::Eval::machine_detail {

// The function a variable (local or global) holds, when it holds an evaluated one.
inline bool Engine::closure_in(const Code* var, Value& fv) {
  fv = var->op == Rt_op::Local ? local_value(var->index) : env.globals->slots[var->slot];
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
// A callee with register code is entered there (`m` its mode); else `m` is Eval.
[[gnu::always_inline]] inline bool Engine::start_spine_call(Mode& m) {
  const Code* const* apps = code->kids;
  const uint32_t n = code->spine;
  Value fv;
  if (!closure_in(apps[0]->fun, fv)) return false;
  const Code* lam = fv.closure()->code;
  for (uint32_t k = 0; k < n; ++k) {
    if (apps[k]->user_app && lam->library_lambda) return false;
    if (k + 1 < n) {
      if (lam->inner->op != Rt_op::Lambda) return false;
      lam = lam->inner;
    }
  }
  if (lam->inner->op == Rt_op::Prim && lam->inner->wrapper_body) return false;
  const bool at_hand = code->args_at_hand && args_at_hand && user_call_depth <= fr.size();
  // The callee's mark that it has no register code is read here, on the Lambda the walk
  // above found, so that a call of a function without it pays one compare for the tier.
  if (at_hand && use_regs && lam->regs != Regs::not_compiled) {
    forget_host_values();
    if (regs_spine_call(fv, lam, m)) return true;
  }
  m = Mode::Eval;
  // The arguments' cells, and the body block's after them: one allocation.
  Env_cell* cells = new_cells(n + body_cells(lam));
  if (at_hand && enter_args_at_hand(fv.closure(), lam, cells)) return true;
  push(Fk::Args, apps[0], env);
  Frame& f = fr.back();
  f.v = fv;
  f.p = cells;
  f.q = code;
  f.i = 0;
  code = apps[0]->arg;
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
inline bool Engine::args_at_hand_on() {
  static const bool on = std::getenv("ZORV_EVAL_NO_ARGS_AT_HAND") == nullptr;
  return on;
}

// The arguments of the spine call `code`, all at hand, computed into `out(k)` with the
// frame's steps and reads, in that order; false, with nothing counted or read, when some
// arithmetic cannot be computed here. Shared by the call into a body's cells and the call
// into a register frame.
template <class Slot>
[[gnu::always_inline]] inline bool Engine::take_args_at_hand(Slot&& out) {
  const Code* const* apps = code->kids;
  const uint32_t n = code->spine;
  bool arith = false;
  for (uint32_t k = 0; k < n; ++k) {
    const Code* x = apps[k]->arg;
    if (x->op != Rt_op::Prim) continue;
    if (!leaf_int_prim(x, out(k))) return false;
    arith = true;
  }
  if (__builtin_expect(steps - n <= step_mark, 0)) {
    for (uint32_t k = 0; k < n; ++k) step_check(apps[k]->arg->span);
  } else {
    steps -= n;
  }
  if (arith) wrap_body = nullptr;
  for (uint32_t k = 0; k < n; ++k) {
    const Code* x = apps[k]->arg;
    switch (x->op) {
      case Rt_op::Local: out(k) = read_local(x); break;
      case Rt_op::Global: out(k) = env.globals->slots[x->slot]; break;
      case Rt_op::Prim: break;
      default: out(k) = x->lit; break;
    }
  }
  return true;
}

inline bool Engine::enter_args_at_hand(const Closure_obj* c, const Code* lam, Env_cell* cells) {
  const uint32_t n = code->spine;
  if (!take_args_at_hand([cells](uint32_t k) -> Value& { return cells[k].value; })) return false;
  for (uint32_t k = 0; k < n; ++k) cells[k].next = k == 0 ? c->env.locals : &cells[k - 1];
  Env_cell* last = cells + (n - 1);
  const uint32_t m = body_cells(lam);
  if (m != 0) hold_cells(lam->inner, cells + n, m, last);
  env = Env{last, c->env.globals};
  code = lam->inner;
  count_call(lam, cells, n + m);
  return true;
}

// A sub-expression whose one step gives its value, with nothing else done: a variable
// (its cell as it is, evaluated or not), a literal, small-Int arithmetic on leaves. `out`
// is what evaluating it returns; false leaves it to the loop. The caller counts the step.
[[gnu::always_inline]] inline bool Engine::value_at_hand(const Code* k, Value& out) {
  switch (k->op) {
    case Rt_op::Local: out = read_local(k); return true;
    case Rt_op::Global: out = env.globals->slots[k->slot]; return true;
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
// user calls at its height: the call is left to it when one is recorded there. A callee with
// register code is entered there (`m` its mode); else `m` is Eval.
[[gnu::always_inline]] inline bool Engine::start_quick_call(Mode& m) {
  const Code* app = code;
  const Code* head = app->fun;
  if (head->op != Rt_op::Local && head->op != Rt_op::Global) return false;
  Value fv, x;
  if (user_call_depth > fr.size() || !closure_in(head, fv)) return false;
  if (!value_at_hand(app->arg, x)) return false;
  step_check(head->span);
  step_check(app->arg->span);
  Closure_obj* c = fv.closure();
  // A user's call into a library is recorded first: the general path takes it.
  if (use_regs && c->code->regs != Regs::not_compiled && !(app->user_app && c->code->library_lambda)) {
    forget_host_values();
    if (regs_quick_call(fv, x, m)) return true;
  }
  m = Mode::Eval;
  const Code* body = c->code->inner;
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
inline bool Engine::evaluated_global(const Code* var) const {
  const Value v = env.globals->slots[var->slot];
  return !v.is(VKind::Thunk) || v.done_value() != nullptr;
}

inline bool Engine::all_locals(const Code* c) {
  for (uint32_t i = 0; i < c->count; ++i)
    if (c->kids[i]->op != Rt_op::Local) return false;
  return true;
}

// ---- calls from a user's file into a library ----
// A call's result returns to the frames below `depth`; a call still on record at that
// depth or above has ended (returned, or replaced by a tail call).
inline void Engine::enter_user_call(const Code* app) {
  leave_user_calls(fr.size());
  user_calls.push_back(User_call{app, fr.size()});
  user_call_depth = fr.size();
}

inline void Engine::leave_user_calls(size_t depth) {
  while (!user_calls.empty() && user_calls.back().depth >= depth) user_calls.pop_back();
  user_call_depth = user_calls.empty() ? 0 : user_calls.back().depth;
}

// A run-time error raised in a library's code is reported in the user's file, with the
// library's line as a note: at the innermost call the user's file made into the library
// that has not returned, or, when the optimiser inlined that call, at the innermost user
// code still running (a function of theirs the library called back, an expression
// waiting for the result). The limits stop the whole run and keep their span.
inline void Engine::place_in_user_file(Diagnostic& d) const {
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

// `n` cells in one allocation for a call: given back ones when there are, else new ones.
inline Env_cell* Engine::new_cells(uint32_t n) {
  if (n < spare_sizes) {
    if (Env_cell* c = spare[n]; c != nullptr) {
      spare[n] = c->next;
      --spare_n[n];
      return c;
    }
  }
  return static_cast<Env_cell*>(Gc_heap::alloc_exact(n * sizeof(Env_cell)));
}

inline void Engine::hold_cells(const Code* body, Env_cell* cells, uint32_t n, const Env_cell* arg) {
  pre_do = body;
  pre_for = arg;
  pre_cells = cells;
  pre_end = cells + n;
}

inline void Engine::drop_held_cells() {
  pre_do = nullptr;
  pre_for = nullptr;
  pre_cells = nullptr;
  pre_end = nullptr;
}

// `cells`: those of an earlier call of the same function whose run has ended and kept
// nothing over them (a loop's body, see loop_step), bound again instead of new ones.
inline Env Engine::bind_arg(Value x, const Closure_obj* c, Env_cell* cells) {
  const Code* body = c->code->inner;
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
inline void Engine::take_block_cells(Frame& f) {
  if (pre_for != f.env.locals || pre_do != f.code || pre_for == nullptr) {
    if (f.code->outer_block != nullptr) take_enclosing_cells(f);
    return;
  }
  f.p = pre_cells;
  f.q = pre_cells + f.code->block_cells;
  drop_held_cells();
}

inline void Engine::take_enclosing_cells(Frame& f) {
  const size_t k = fr.size();
  const uint32_t n = f.code->block_cells;
  if (n == 0 || k < 3 || fr[k - 2].k != Fk::Run) return;
  Frame& g = fr[k - 3];
  if (g.k != Fk::Seq || g.code != f.code->outer_block) return;
  auto* c = static_cast<Env_cell*>(g.p);
  if (c == nullptr) {
    c = static_cast<Env_cell*>(Gc_heap::alloc_exact(g.code->block_cells * sizeof(Env_cell)));
    g.q = c + g.code->block_cells;
  }
  if (static_cast<const Env_cell*>(g.q) - c < ptrdiff_t(n)) return;
  f.p = c;
  f.q = c + n;
  g.p = c + n;
}

// ---- calls ----
inline Mode Engine::enter_closure(Value f, Value x) {
  Closure_obj* c = f.closure();
  env = bind_arg(x, c);
  code = c->code->inner;
  count_bound_call(c->code);
  return Mode::Eval;
}

// `cells`: the `n` cells the call bound its arguments in (and set aside for its body).
inline void Engine::count_call(const Code* lambda, Env_cell* cells, uint32_t n) {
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
    if (top.k == Fk::Con && top.i + 1 == top.code->count && user_call_depth != fr.size()) {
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
inline void Engine::keep_cells(Frame& r, const Code* lambda, Env_cell* cells, uint32_t n) {
  Env_cell* kept = lambda->owns_cells && n < spare_sizes ? cells : nullptr;
  if (r.k == Fk::Return) {
    r.q = kept;
    r.i = n;
  } else {
    r.env.locals = kept;
    r.ph = uint8_t(n);
  }
}

inline Env_cell* Engine::kept_cells(const Frame& r) {
  return r.k == Fk::Return ? static_cast<Env_cell*>(const_cast<void*>(r.q)) : r.env.locals;
}

// The cells a frame keeps for its call go to the spare lists; the frame keeps none after.
inline void Engine::give_back_kept_cells(Frame& r) {
  give_back_cells(kept_cells(r), kept_count(r));
  if (r.k != Fk::Return) {
    r.env.locals = nullptr;
    return;
  }
  r.q = nullptr;
  if (r.env.locals != nullptr) give_back_let_cell(r);
}

// The cell a return frame keeps for a let of its call's body (see call_let_cell).
inline void Engine::give_back_let_cell(Frame& r) {
  give_back_cells(r.env.locals, 1);
  r.env.locals = nullptr;
}

// The cell of a `let` whose value has come (`locals`: where the let is evaluated), when the
// let is in the body of a call that keeps its cells (a return frame a few frames down,
// with `locals` among its cells: nothing made during the call keeps its environment, so
// nothing keeps the let's cell either). That frame keeps one such cell, in its
// environment's locals, and gives it back with the others; null leaves the let to bind1.
// `nfib (n - 1) + nfib (n - 2)` then allocates nothing a call.
inline Env_cell* Engine::call_let_cell(const Env_cell* locals) {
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

inline void Engine::give_back_cells(Env_cell* c, uint32_t n) {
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

inline Mode Engine::apply1(Value f, Value x, const Span& span) {
  if (f.is(VKind::Thunk)) f = force_value(span, f);
  if (f.is(VKind::Closure)) return enter_closure(f, x);
  return apply_cold(f, x, span);
}

inline Mode Engine::apply_cold(Value f, Value x, const Span& span) {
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

inline Mode Engine::resume(Mcont* k, Value x) {
  if (k->used) fail(k->span, "resume_twice");
  k->used = true;
  fr.append(k->frames, k->frames + k->n);
  depth += k->returns;
  if (depth > lim.max_depth) depth_fail(k->span, "max_depth");
  val = x;
  return Mode::Ret;
}

inline Mcont* Engine::capture(size_t j, const Span& span) {
  // One allocation: the frames follow the continuation's header.
  const size_t n = fr.size() - j;
  // Register frames keep their slots outside the frames: none lies between a handler and
  // the operation it accepts (register code runs no computation).
  for (size_t i = j; i < fr.size(); ++i)
    if (fr[i].k == Fk::Regs) throw InternalError("a continuation over register code");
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

inline void Engine::drop(size_t j) {
  for (size_t i = fr.size(); i-- > j;) {
    if (fr[i].k == Fk::Cell) Value::abandon(*static_cast<Thunk_obj*>(fr[i].p));
    if (fr[i].k == Fk::Regs) drop_regs_frame(fr[i], i);
    if (has_return(fr[i])) --depth;
  }
  fr.resize(j);
}

}  // namespace zorv::Eval::machine_detail
