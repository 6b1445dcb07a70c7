// One step of the reducer: which sub-expression is rewritten next, and why. Operands,
// arguments, conditions and scrutinees are reduced before use, left to right; `let` and
// `where` bindings, lazy fields and by-need parameters are shared through cells.
#include "common/qname.h"
#include "trace/trace.h"

namespace zorv::Trace {

using namespace Surface;

namespace {

StepResult blocked(const char* key) { return Blocked{key}; }

// The built-in operators look for a bare literal or constructor, so an operand such as `(3)` has
// to lose its parentheses and annotations first.
SurfaceExpr un_paren(SurfaceExpr e) {
  for (;;) {
    if (const auto* p = std::get_if<EParen>(&e->desc)) e = p->inner;
    else if (const auto* a = std::get_if<EAnnot>(&e->desc)) e = a->expr;
    else return e;
  }
}

SurfaceExpr at_span(ExprDesc d, const SurfaceExpr& like) { return mk_expr(std::move(d), like->span); }

// Works on a copy, so the argument list of the expression being stepped stays as it was. The index
// must be in range.
std::vector<SurfaceExpr> with_item(const std::vector<SurfaceExpr>& xs, size_t i, const SurfaceExpr& x) {
  std::vector<SurfaceExpr> out = xs;
  out[i] = x;
  return out;
}

std::vector<SurfaceExpr> concat(std::vector<SurfaceExpr> a, const std::vector<SurfaceExpr>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The arguments of a named function or primitive, from the left: a by-need argument is put
// into a cell silently, a value is passed over, the first other one is stepped in place.
// Nothing when every argument is ready.
std::optional<StepResult> prepare_args(const TraceEnv& env, const Locals& locals, const SurfaceExpr& head,
                                       const std::vector<SurfaceExpr>& args, bool by_need) {
  for (size_t i = 0; i < args.size(); ++i) {
    const SurfaceExpr& a = args[i];
    if (is_value(env, a)) continue;
    if (by_need && pending_arg(head, a))
      return StepResult(Stepped{mk_app(head, with_item(args, i, mk_thunk(a))), {}});
    // Returning here leaves the later arguments alone: for `1`, `2 + 3`, `4 + 5` only the middle
    // one moves in this step.
    return in_ctx(env, locals, a, [&](const SurfaceExpr& a2) { return mk_app(head, with_item(args, i, a2)); });
  }
  return std::nullopt;
}

// An instance equation is cited by method and type head, and `shown` is then not used.
Justification eq_just(const std::string& shown, int k, const std::optional<std::pair<std::string, std::string>>& inst) {
  if (inst) return Just::EqInst{inst->first, k, inst->second};
  return Just::Eq{shown, k};
}

// The equations of one definition against the first `arity` arguments; the extra ones are
// applied to the chosen right-hand side. `inst` is (method, type head) for an instance.
StepResult try_eqs(const TraceEnv& env, const Locals& locals, const SurfaceExpr& whole, const std::string& shown,
                   const FunctionDef& d, const std::vector<SurfaceExpr>& args,
                   const std::optional<std::pair<std::string, std::string>>& inst = std::nullopt) {
  // A call with too few arguments is a partial application, which has nothing to rewrite.
  if (static_cast<int>(args.size()) < d.arity) return NoStep{};
  // The clamp keeps a negative arity from turning into a huge unsigned count.
  auto [taken, rest] = take(static_cast<size_t>(std::max(d.arity, 0)), args);
  // Counts from 1 and includes the equations passed over, so if the first mismatches and the
  // second binds, the step cites equation 2.
  int k = 0;
  for (const auto& [pats, rhs] : d.equations) {
    ++k;
    PatternOutcome r = match_list(pats, taken);
    if (std::holds_alternative<Mismatch>(r)) continue;
    // An undecided pattern stops the search. Going on could pick a later equation although this
    // one is the right match.
    if (std::holds_alternative<Undecided>(r)) return blocked("trace_unsupported");
    // Only the cell moves in this step. The call remains, and a later step tries the equations
    // again from the first.
    if (auto* f = std::get_if<NeedsForce>(&r)) return force_for_pattern(env, locals, whole, f->cell);
    const auto& b = std::get<Bound>(r);
    // With arity 1 and arguments `a b`, the equation consumes `a` and its right-hand side is
    // applied to `b`.
    return Stepped{mk_app(subst(b.binds, rhs), rest), {eq_just(shown, k, inst)}};
  }
  return blocked("trace_no_equation");
}

// Prepares the arguments, then tries the meanings of the name in a fixed order: built-in operator,
// definition found by `resolve_fn`, interface method, base candidates. The first that applies
// decides, so moving a block changes which definition wins.
StepResult step_named(const TraceEnv& env, const Locals& locals, const SurfaceExpr& e, const SurfaceExpr& head,
                      const Ref& ref, const std::vector<SurfaceExpr>& args) {
  if (auto r = prepare_args(env, locals, head, args, true)) return *r;
  const std::string& n = ref.name;
  std::optional<SurfaceExpr> v;
  if (args.size() == 2 && is_delta_op(n)) v = delta2(n, un_paren(args[0]), un_paren(args[1]), struct_eq);
  else if (args.size() == 1 && is_delta1_op(n)) v = delta1(n, un_paren(args[0]));
  // The built-in rules give nothing for operands they do not cover, such as a zero divisor. The
  // name is then looked up like any other.
  if (v) return Stepped{*v, {Just::Arith{}}};
  if (auto def = resolve_fn(env, locals, ref)) return try_eqs(env, locals, e, n, *def->second, args);
  if (ref.path.empty()) {
    if (auto m = env.methods.find(n); m != env.methods.end()) {
      const auto& [iface, index] = m->second;
      // `index` is the zero-based position of the argument that selects the instance, so at least
      // `index + 1` arguments are needed; with fewer the call is still partial.
      if (static_cast<int>(args.size()) < index + 1) return NoStep{};
      const SurfaceExpr& dispatch = args[static_cast<size_t>(index)];
      // Looks through a cell, since the dispatch argument may have been suspended by
      // `prepare_args`. A function has no type head to select an instance by.
      if (std::holds_alternative<ELambda>(un_thunk(dispatch)->desc)) return blocked("trace_iface_fn");
      auto h = value_ty_head(env, dispatch);
      if (!h) return blocked("trace_iface_fn");
      // The key joins interface, type head and method with newlines. An instance for the exact
      // head is preferred, and the `*` entry is the fallback.
      auto it = env.impls.find(iface + "\n" + *h + "\n" + n);
      if (it == env.impls.end()) it = env.impls.find(iface + "\n*\n" + n);
      if (it == env.impls.end()) return blocked("trace_iface_no_instance");
      // Cites the head of the actual argument, even when the `*` entry supplied the equations.
      return try_eqs(env, locals, e, n, it->second, args, std::pair{n, *h});
    }
  }
  // Base candidates are consulted for bare names only; a qualified name that did not resolve is
  // reported as free.
  if (!ref.path.empty()) return Free{n};
  auto cands = base_candidates(env, n);
  if (!cands) return Free{n};
  return std::visit(overloaded{
      [&](const One& o) { return try_eqs(env, locals, e, n, *o.def, args); },
      [](const NoMatch&) { return blocked("trace_no_equation"); },
      [](const Partial&) { return StepResult(NoStep{}); },
      [](const Ambiguous&) { return blocked("trace_ambiguous"); }},
      pick_by_patterns(args, cands->defs));
}

// Runs the primitive through the hook kept in the run state. A hook that is not set and a hook
// that gives no result are blocked under different keys. The callers pass the whole expression,
// arguments included.
StepResult call_prim(const std::string& name, const SurfaceExpr& e) {
  const auto& prim = state().prim;
  if (!prim) return blocked("trace_unsupported");
  auto v = prim(e);
  if (!v) return blocked("trace_prim_opaque");
  return Stepped{*v, {Just::Prim{name}}};
}

// Reduces the body first and the bound expression only once the body asks for it. In `let x = 1 +
// 2 in x * x` the body reports `x` free, the bound side steps to 3 under a demand, and the next
// step substitutes 3 for both uses, so the sum is computed once.
StepResult step_let(const TraceEnv& env, const Locals& locals, const SurfaceExpr& e, const ELet& l) {
  const std::string& x = l.binder.text;
  std::vector<Justification> share;
  // A binder introduced for a section argument has no name worth citing, so its substitution
  // carries no justification.
  if (l.binder.origin.kind != Binder_origin::Kind::Section_arg) share.push_back(Just::Share{x});
  if (is_value(env, l.bound)) return Stepped{subst({{x, l.bound}}, l.body), share};
  // `x` is not added to `locals`, which is why a demand for it comes back as `Free` with its name.
  StepResult r = step(env, locals, l.body);
  // The body is finished without needing `x`, for example a lambda that mentions it. The bound
  // expression goes in as one cell, so it stays unevaluated and its copies remain shared.
  if (std::holds_alternative<NoStep>(r)) return Stepped{subst({{x, mk_thunk(l.bound)}}, l.body), share};
  if (auto* s = std::get_if<Stepped>(&r)) return Stepped{at_span(ELet{l.binder, l.annot, l.bound, s->expr}, e), s->why};
  if (auto* f = std::get_if<Free>(&r); f && f->name == x) {
    StepResult b = step(env, locals, l.bound);
    // The bound expression cannot move any further, so it is substituted as it stands.
    if (std::holds_alternative<NoStep>(b)) return Stepped{subst({{x, l.bound}}, l.body), {Just::Share{x}}};
    if (auto* s = std::get_if<Stepped>(&b)) {
      // The demand comes first in the list, followed by the reasons of the step it caused.
      std::vector<Justification> why{Just::Demand{x}};
      why.insert(why.end(), s->why.begin(), s->why.end());
      return Stepped{at_span(ELet{l.binder, l.annot, s->expr, l.body}, e), std::move(why)};
    }
    // Here `b` is blocked or names another free variable. Passing it out unchanged lets an
    // enclosing `let` answer for its own variable.
    return b;
  }
  // A block, or a free name other than `x`, is not this binding's concern and goes to the caller.
  return r;
}

// Works in two phases. The first step moves the parameterless bindings into the body by
// substitution; while local functions remain, later steps reduce the body with them in scope, and
// the `where` is dropped when the body is finished.
StepResult step_where(const TraceEnv& env, const Locals& locals, const SurfaceExpr& e, const EWhere& w) {
  const Justification share = Just::Share{"where"};
  if (auto r = where_values(env, w.decls, w.body)) {
    // With no declarations left over there is nothing to keep in scope, so the `where` disappears
    // at once.
    if (r->second.empty()) return Stepped{r->first, {share}};
    return Stepped{at_span(EWhere{r->first, r->second}, e), {share}};
  }
  const Locals inner = locals_of_where(locals, w.decls);
  if (is_value(env, w.body)) return Stepped{w.body, {share}};
  StepResult r = step(env, inner, w.body);
  if (std::holds_alternative<NoStep>(r)) return Stepped{w.body, {share}};
  // The declarations are passed on untouched, so the next step finds the same first declaration
  // and reuses the definitions grouped by `locals_of_where`.
  if (auto* s = std::get_if<Stepped>(&r)) return Stepped{at_span(EWhere{s->expr, w.decls}, e), s->why};
  return r;
}

// The cell c at a forcing site: its contents take one step in place, or the cell gives way to
// its finished contents silently.
StepResult force_here(const TraceEnv& env, const Locals& locals, const SurfaceExpr& c) {
  // The caller must have checked that `c` is a cell, because the result is dereferenced without a
  // test. `step` does so before calling.
  auto [name, x] = *thunk_of(c);
  if (!is_value(env, x)) {
    StepResult r = step(env, locals, x);
    if (auto* s = std::get_if<Stepped>(&r)) {
      // Logs the new contents, so that `apply_thunk_news` can bring the other copies of this cell
      // up to date.
      note_thunk(name, s->expr);
      // The cell keeps its name after the step; the name is what ties its copies together.
      return Stepped{at_span(EKeyword{name, {s->expr}}, c), s->why};
    }
    // A free name or a block inside the cell stops the step. Contents that merely cannot move
    // count as finished and fall through.
    if (!std::holds_alternative<NoStep>(r)) return r;
  }
  // An empty update means the cell is finished and its copies should be replaced by their
  // contents.
  note_thunk(name, std::nullopt);
  return Stepped{x, {}};
}

}  // namespace

// Steps `sub` and puts the result back into its surroundings through `rebuild`. Callers use it for
// a part that still has to be reduced, so no step at all is reported as an internal error. Free
// names and blocks pass through without being rebuilt.
StepResult in_ctx(const TraceEnv& env, const Locals& locals, const SurfaceExpr& sub,
                  const std::function<SurfaceExpr(const SurfaceExpr&)>& rebuild) {
  StepResult r = step(env, locals, sub);
  if (std::holds_alternative<NoStep>(r)) return blocked("trace_internal");
  if (auto* s = std::get_if<Stepped>(&r)) return Stepped{rebuild(s->expr), std::move(s->why)};
  return r;
}

// Reduces the leftmost item that is not yet a value. No step means that the list is empty or that
// every item is ready.
StepResult step_first_arg(const TraceEnv& env, const Locals& locals, const std::vector<SurfaceExpr>& items,
                          const std::function<SurfaceExpr(const std::vector<SurfaceExpr>&)>& rebuild) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (is_value(env, items[i])) continue;
    return in_ctx(env, locals, items[i], [&](const SurfaceExpr& x) { return rebuild(with_item(items, i, x)); });
  }
  return NoStep{};
}

// Advances a cell that a pattern needs to look into. `force_here` replaces the one cell it was
// given, whereas this rewrites each copy of the cell inside `e`, and logs the change for copies
// elsewhere.
StepResult force_for_pattern(const TraceEnv& env, const Locals& locals, const SurfaceExpr& e,
                             const SurfaceExpr& cell) {
  auto t = thunk_of(cell);
  if (!t) return blocked("trace_internal");
  const auto& [name, x] = *t;
  if (!is_value(env, x)) {
    StepResult r = step(env, locals, x);
    if (auto* s = std::get_if<Stepped>(&r)) {
      note_thunk(name, s->expr);
      return Stepped{rewrite_thunks({{name, s->expr}}, e), s->why};
    }
    // Only contents that cannot move are treated as finished; a free name or block is handed back.
    if (!std::holds_alternative<NoStep>(r)) return r;
  }
  note_thunk(name, std::nullopt);
  // With the cell gone, the next attempt at matching sees the contents directly. The justification
  // list is empty, as no rule of the program was applied.
  return Stepped{rewrite_thunks({{name, std::nullopt}}, e), {}};
}

// Takes the first branch whose pattern binds, so branch order matters. An undecided pattern ends
// the search rather than letting a later branch win, and a pattern that needs a cell opened yields
// a step on the whole `case_expr`, which is matched afresh afterwards.
StepResult match_branches(const TraceEnv& env, const Locals& locals, const SurfaceExpr& case_expr,
                          const SurfaceExpr& scrutinee, const std::vector<Branch>& branches) {
  for (const auto& b : branches) {
    PatternOutcome r = match_pat(b.pat, scrutinee);
    if (std::holds_alternative<Mismatch>(r)) continue;
    if (std::holds_alternative<Undecided>(r)) return blocked("trace_unsupported");
    if (auto* f = std::get_if<NeedsForce>(&r)) return force_for_pattern(env, locals, case_expr, f->cell);
    return Stepped{subst(std::get<Bound>(r).binds, b.body), {Just::Case{pp_pat(b.pat)}}};
  }
  return blocked("trace_no_branch");
}

// Substitutes the parameterless bindings into the body and the local functions, and returns the
// new body with the declarations still needed. Nothing is returned when there is no such binding,
// which tells `step_where` to go on with the body.
std::optional<std::pair<SurfaceExpr, std::vector<SurfaceDecl>>> where_values(const TraceEnv& env,
                                                                             const std::vector<SurfaceDecl>& decls,
                                                                             const SurfaceExpr& body) {
  Subst s;
  for (const auto& d : decls) {
    const auto* eq = std::get_if<DEquation>(&strip_pub(d)->desc);
    if (!eq || !eq->params.empty()) continue;
    // Earlier bindings reach later ones: with `a = 1` and `b = a + 1`, `b` is bound to a cell
    // holding `1 + 1`. A binding written further down is not seen here.
    SurfaceExpr rhs = subst(s, eq->body);
    // The cell is made once, before substitution, so each use of the name receives the same cell
    // and the work is shared.
    s.emplace_back(eq->name.text, is_value(env, rhs) ? rhs : mk_thunk(rhs));
  }
  if (s.empty()) return std::nullopt;
  // Subst lets the first pair of a name win; a later simple binding of the same name wins here.
  Subst latest(s.rbegin(), s.rend());
  std::vector<SurfaceDecl> rest;
  for (const auto& d : decls) {
    const SurfaceDecl x = strip_pub(d);
    const auto* eq = std::get_if<DEquation>(&x->desc);
    // Declarations that are not equations are kept exactly as written.
    if (!eq) {
      rest.push_back(d);
      continue;
    }
    // Simple bindings are dropped, since their values now stand wherever the names were used.
    if (eq->params.empty()) continue;
    // A parameter hides an outer binding of the same name. With `a` and `b` bound, `f a = a + b`
    // has only its `b` replaced.
    std::vector<std::string> own;
    for (const auto& p : eq->params)
      for (auto& n : pat_binds(p)) own.push_back(std::move(n));
    Subst kept;
    for (const auto& pair : latest)
      if (std::find(own.begin(), own.end(), pair.first) == own.end()) kept.push_back(pair);
    rest.push_back(mk_decl(DEquation{eq->name, eq->params, subst(kept, eq->body)}, x->span));
  }
  return std::pair{subst(latest, body), std::move(rest)};
}

// Groups the equations of a `where` by name and puts the resulting definitions in front of the
// outer locals. The grouping is memoised by the address of the first declaration, so repeated
// steps under one `where` do not build it again.
Locals locals_of_where(const Locals& locals, const std::vector<SurfaceDecl>& decls) {
  // An empty list has no first declaration to serve as the memo key.
  if (decls.empty()) return locals;
  auto& memo = state().where_defs;
  auto it = memo.find(decls.front().get());
  if (it == memo.end()) {
    std::vector<std::pair<std::string, FunctionDef>> defs;
    for (const auto& d : decls) {
      const auto* eq = std::get_if<DEquation>(&strip_pub(d)->desc);
      if (!eq) continue;
      auto found = std::find_if(defs.begin(), defs.end(), [&](const auto& p) { return p.first == eq->name.text; });
      if (found == defs.end()) {
        FunctionDef f;
        // The arity comes from the first equation of the name; later equations are only appended.
        f.arity = static_cast<int>(eq->params.size());
        defs.emplace_back(eq->name.text, std::move(f));
        found = defs.end() - 1;
      }
      // Written order is kept, because `try_eqs` takes the first match and cites the equation by
      // its position.
      found->second.equations.emplace_back(eq->params, eq->body);
    }
    // Stores the declaration beside the definitions, so the node whose address is the key is held
    // by the entry.
    it = memo.emplace(decls.front().get(), std::pair{decls.front(), std::move(defs)}).first;
  }
  Locals out;
  // These pointers lead into the memo entry, not to copies, so the locals must not be used after
  // the entry is gone.
  for (const auto& [name, def] : it->second.second) out.emplace_back(name, &def);
  out.insert(out.end(), locals.begin(), locals.end());
  return out;
}

// Flattens the application and lets the head decide. A lambda takes one argument, a constructor
// readies its fields, a name goes to `step_named` or to a primitive, and another kind of head is
// reduced first.
StepResult step_app(const TraceEnv& env, const Locals& locals, const SurfaceExpr& e) {
  // Named, not a structured binding: the lambdas below capture them.
  const auto sp = spine(e);
  const SurfaceExpr& head = sp.first;
  const std::vector<SurfaceExpr>& args = sp.second;
  if (args.empty()) return step(env, locals, head);
  return std::visit(overloaded{
      [&](const ELambda& l) -> StepResult {
        const SurfaceExpr& a = args[0];
        const std::vector<SurfaceExpr> rest(args.begin() + 1, args.end());
        if (!is_value(env, a)) {
          // A by-need parameter gets its argument in a cell, with no justification; the beta step
          // itself comes later.
          if (pending_arg(head, a)) return Stepped{mk_app(head, concat({mk_thunk(a)}, rest)), {}};
          return in_ctx(env, locals, a, [&](const SurfaceExpr& a2) { return mk_app(head, concat({a2}, rest)); });
        }
        // Only the first argument is consumed. The others are applied to the result, so a curried
        // lambda takes one step per argument.
        return Stepped{mk_app(subst({{l.binder.text, a}}, l.body), rest), {Just::Beta{}}};
      },
      [&](const ECon& c) -> StepResult {
        auto it = env.con_arity.find(c.name);
        // Having fewer arguments than the arity is allowed; having more, or an unknown name, is
        // blocked.
        if (it == env.con_arity.end() || static_cast<int>(args.size()) > it->second)
          return blocked("trace_unknown_con");
        for (size_t i = 0; i < args.size(); ++i) {
          const SurfaceExpr& a = args[i];
          // A lazy field is suspended instead of reduced, and this is shown as a step of its own,
          // unlike the silent cells made for by-need parameters.
          if (is_lazy_field(a)) {
            if (is_thunk(a)) continue;
            return Stepped{mk_app(head, with_item(args, i, mk_thunk(a))), {Just::Suspend{}}};
          }
          if (is_value(env, a)) continue;
          return in_ctx(env, locals, a, [&](const SurfaceExpr& a2) { return mk_app(head, with_item(args, i, a2)); });
        }
        // Each field is a value or a cell, so the constructor application is finished.
        return NoStep{};
      },
      [&](const EQualVar& q) -> StepResult {
        if (q.path.size() == 1 && q.path[0] == "prim") {
          // Primitives get their arguments by value: no cells are made here, and the call runs
          // only once every argument is ready.
          if (auto r = prepare_args(env, locals, head, args, false)) return *r;
          return call_prim(q.name, e);
        }
        return step_named(env, locals, e, head, Ref{q.path, q.name}, args);
      },
      [&](const EVar& v) -> StepResult { return step_named(env, locals, e, head, Ref{{}, v.name}, args); },
      [&](const auto&) -> StepResult {
        return in_ctx(env, locals, head, [&](const SurfaceExpr& h2) { return mk_app(h2, args); });
      }},
      static_cast<const ExprDesc::Base&>(head->desc));
}

// Performs at most one rewrite of `e`. The result is the new expression with its reasons, no step
// when nothing is left to do, a free name the caller may be able to supply, or a block with a
// message key.
StepResult step(const TraceEnv& env, const Locals& locals, const SurfaceExpr& e) {
  check_depth();
  // Tested before `is_value`, so a cell at a forcing site is worked on even if it would otherwise
  // pass for a value.
  if (is_thunk(e) && is_forcing_site(e)) return force_here(env, locals, e);
  if (is_value(env, e)) return NoStep{};
  // Handles a name standing without arguments. Only a definition of arity 0 unfolds, to its first
  // equation; a function with parameters is left alone until it is applied.
  const auto unfold = [&](const Ref& ref, bool operator_value) -> StepResult {
    if (auto def = resolve_fn(env, locals, ref)) {
      const FunctionDef& d = *def->second;
      if (d.arity == 0 && !d.equations.empty() && d.equations.front().first.empty())
        return Stepped{d.equations.front().second, {Just::Eq{ref.name, 1}}};
      return NoStep{};
    }
    // A bare operator, method or base function is a function waiting for arguments, not a free
    // variable.
    if (operator_value) return NoStep{};
    return Free{ref.name};
  };
  return std::visit(overloaded{
      [](const ELit&) -> StepResult { return NoStep{}; },
      [](const ECon&) -> StepResult { return NoStep{}; },
      [](const ELambda&) -> StepResult { return NoStep{}; },
      [&](const EVar& v) -> StepResult {
        const bool known = is_delta_op(v.name) || is_delta1_op(v.name) || env.methods.count(v.name) ||
                           base_candidates(env, v.name).has_value();
        return unfold(Ref{{}, v.name}, known);
      },
      [&](const EQualVar& q) -> StepResult {
        if (q.path.size() == 1 && q.path[0] == "prim") return call_prim(q.name, e);
        return unfold(Ref{q.path, q.name}, false);
      },
      [&](const EApp&) { return step_app(env, locals, e); },
      [&](const ELet& l) { return step_let(env, locals, e, l); },
      [](const EOpChain&) { return blocked("trace_internal"); },
      [&](const EParen& p) -> StepResult {
        StepResult r = step(env, locals, p.inner);
        if (auto* s = std::get_if<Stepped>(&r)) {
          // Parentheses go away once their contents are a value and stay otherwise: `(1 + 2)`
          // becomes `3`, while `((1 + 2) * 4)` becomes `(3 * 4)`.
          if (is_value(env, s->expr)) return r;
          return Stepped{at_span(EParen{s->expr}, e), std::move(s->why)};
        }
        return r;
      },
      [&](const ENeg& n) -> StepResult {
        if (!is_value(env, n.operand))
          return in_ctx(env, locals, n.operand, [&](const SurfaceExpr& x) { return at_span(ENeg{x}, e); });
        // The operand may still be wrapped, as in `-(5)`, and only a bare literal can be negated.
        SurfaceExpr x = n.operand;
        while (const auto* p = std::get_if<EParen>(&x->desc)) x = p->inner;
        if (const auto* l = std::get_if<ELit>(&x->desc)) {
          if (const auto* i = std::get_if<LInt>(&l->lit)) return Stepped{ghost(ELit{LInt{i->value.negated()}}), {Just::Arith{}}};
          if (const auto* f = std::get_if<LFloat>(&l->lit)) return Stepped{ghost(ELit{LFloat{-f->value}}), {Just::Arith{}}};
        }
        return blocked("trace_bad_neg");
      },
      [&](const ECase& c) -> StepResult {
        // Matching starts only when the scrutinee is a value; until then the step happens inside
        // it and the branches are carried along unchanged.
        if (is_value(env, c.scrutinee)) return match_branches(env, locals, e, c.scrutinee, c.branches);
        return in_ctx(env, locals, c.scrutinee,
                      [&](const SurfaceExpr& x) { return at_span(ECase{x, c.branches, c.origin}, e); });
      },
      [&](const EAnnot& a) { return step(env, locals, a.expr); },
      [&](const EKeyword& k) -> StepResult {
        if (k.keyword == "if" && k.args.size() == 3) {
          const SurfaceExpr& c = k.args[0];
          // Only the condition is reduced. The two branches stay untouched, and the one not chosen
          // is discarded without being evaluated.
          if (!is_value(env, c))
            return in_ctx(env, locals, c,
                          [&](const SurfaceExpr& x) { return at_span(EKeyword{"if", {x, k.args[1], k.args[2]}}, e); });
          // The condition may be a parenthesised or annotated constructor, which `as_bool` would
          // not recognise.
          auto b = as_bool(un_paren(c));
          if (!b) return blocked("trace_bad_if");
          return Stepped{*b ? k.args[1] : k.args[2], {Just::If{*b}}};
        }
        // Cells at forcing sites were dealt with at the top, so a cell that gets here is not
        // demanded and stays suspended.
        if (is_thunk(e)) return NoStep{};
        return blocked("trace_unsupported");
      },
      [&](const ETuple& t) {
        return step_first_arg(env, locals, t.elems,
                              [&](const std::vector<SurfaceExpr>& xs) { return at_span(ETuple{xs}, e); });
      },
      [](const EList&) { return blocked("trace_internal"); },
      [](const EHole& h) -> StepResult { return Free{"?" + h.name.value_or("")}; },
      [&](const EWhere& w) { return step_where(env, locals, e, w); },
      [](const auto&) { return blocked("trace_unsupported"); }},
      static_cast<const ExprDesc::Base&>(e->desc));
}

// Uses the catalogue's text for the key and falls back to the given one when the catalogue has no
// label for it.
std::string chrome(const errors::Catalog& cat, std::string_view key, const Slots& slots, const std::string& fallback) {
  return errors::Catalog::chrome_label(cat, key, slots).value_or(fallback);
}

// Turns a justification into display text. The slots passed to the catalogue and the built-in
// French wording carry the same data, so a change to one has to be made in the other.
std::string just_label(const errors::Catalog& cat, const Justification& j) {
  return std::visit(overloaded{
      [&](const Just::Arith&) { return chrome(cat, "trace_arith", {}, "arithmétique"); },
      [&](const Just::Beta&) { return chrome(cat, "trace_beta", {}, "fonction anonyme appliquée"); },
      [&](const Just::Suspend&) {
        return chrome(cat, "trace_suspend", {}, "champ Lazy suspendu (évalué à la demande)");
      },
      [&](const Just::Eq& q) {
        const std::string k = std::to_string(q.equation);
        return chrome(cat, "trace_eq", {{"f", q.function}, {"k", k}}, "équation " + k + " de " + q.function);
      },
      [&](const Just::Case& c) { return chrome(cat, "trace_case", {{"pat", c.pattern}}, "case : " + c.pattern); },
      [&](const Just::If& i) {
        return i.condition ? chrome(cat, "trace_if_true", {}, "condition vraie")
                           : chrome(cat, "trace_if_false", {}, "condition fausse");
      },
      [&](const Just::Demand& d) { return chrome(cat, "trace_demand", {{"x", d.variable}}, "demande de " + d.variable); },
      [&](const Just::Share& s) { return chrome(cat, "trace_share", {{"x", s.variable}}, "partage de " + s.variable); },
      [&](const Just::EqInst& q) {
        const std::string k = std::to_string(q.equation);
        return chrome(cat, "trace_eq_inst", {{"f", q.method}, {"k", k}, {"ty", q.instance_type}},
                      "équation " + k + " de " + q.method + " — instance " + q.instance_type);
      },
      [&](const Just::Prim& p) { return chrome(cat, "trace_prim", {{"p", p.name}}, "primitive " + p.name); }},
      j);
}

}  // namespace zorv::Trace
