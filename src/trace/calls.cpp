// The call tree of one function: a big-step evaluator over the tracer's expressions (same
// names, cells, built-ins and matching as the reducer) that records every call of the
// function with its arguments and result, nested by who called whom.
#include <memory>

#include "trace/trace.h"

namespace zorv::Trace {

using namespace Surface;

namespace {

// An expression is evaluated to a value while calls of one named function are collected in a
// forest of records, which is then drawn as indented lines. The eval loop hands applications to
// app, which passes named heads to named; there a call of the target opens a record, evaluates its
// body recursively and closes the record. Delayed arguments travel as named cells that are forced
// on demand and remembered. Failures met by the evaluator are thrown and become an Untraceable
// outcome in calls_run.
constexpr int64_t max_entries = 1'000'000;

// Children are held by unique_ptr so that the raw pointers in Evaluator::open stay valid when the
// vectors grow. An argument may still hold an unforced cell.
struct CallRecord {
  std::vector<SurfaceExpr> args;  // as they stood when the call was entered
  std::vector<std::unique_ptr<CallRecord>> children;
  std::optional<SurfaceExpr> result;
};

// Ends the run: a chrome key with its slots.
struct Calls_give_up {
  std::string key;
  Slots slots;
};

// Being noreturn, it can end a visitor case that would otherwise have to return an expression.
[[noreturn]] void give_up(std::string key, Slots slots = {}) { throw Calls_give_up{std::move(key), std::move(slots)}; }

// Every copy of the cell named `name` in e replaced by v.
SurfaceExpr replace_cell(const std::string& name, const SurfaceExpr& v, const SurfaceExpr& e) {
  check_depth();
  // Cells are compared by name, not by address. A cell with another name is returned whole,
  // without a search inside it.
  if (auto t = thunk_of(e)) return t->first == name ? v : e;
  const auto all = [&](const std::vector<SurfaceExpr>& xs) {
    std::vector<SurfaceExpr> out;
    for (const auto& x : xs) out.push_back(replace_cell(name, v, x));
    return out;
  };
  // Descends only into the node kinds listed here. Others, such as lambdas and case expressions,
  // come back unchanged, as the same node.
  return std::visit(overloaded{
      [&](const EApp& a) { return mk_expr(EApp{replace_cell(name, v, a.fn), replace_cell(name, v, a.arg)}, e->span); },
      [&](const EParen& p) { return mk_expr(EParen{replace_cell(name, v, p.inner)}, e->span); },
      [&](const EKeyword& k) { return mk_expr(EKeyword{k.keyword, all(k.args)}, e->span); },
      [&](const ETuple& t) { return mk_expr(ETuple{all(t.elems)}, e->span); },
      [&](const EList& l) { return mk_expr(EList{all(l.elems)}, e->span); },
      [&](const auto&) { return e; }},
      static_cast<const ExprDesc::Base&>(e->desc));
}

// Holds references to the environment and the target name, so both must outlive it. The counter,
// the memo and the stack of open calls are shared by the nested evaluations of one run.
struct Evaluator {
  const TraceEnv& env;
  const std::string& target;
  int64_t counter = max_entries;
  std::vector<std::unique_ptr<CallRecord>> roots;
  std::vector<CallRecord*> open;  // innermost last
  std::unordered_map<std::string, SurfaceExpr> memo;  // forced cells by name

  // Returns an expression that is not a cell as it is, and evaluates a cell at most once per name.
  // Later uses read the memo and so record no further calls.
  SurfaceExpr force(const Locals& locals, const SurfaceExpr& e) {
    auto t = thunk_of(e);
    if (!t) return e;
    if (auto it = memo.find(t->first); it != memo.end()) return it->second;
    // Calls of the target made here are recorded under whichever call is open when the cell is
    // first forced, not under the one that created it.
    SurfaceExpr v = eval(locals, t->second);
    // eval may hand back a cell unforced, so a chain is followed to its end: if cell a holds cell
    // b and b holds 3, the memo gets b = 3 and then a = 3.
    if (is_thunk(v)) v = force(locals, v);
    memo.emplace(t->first, v);
    return v;
  }

  // Patterns against values, forcing the cells a pattern must look into.
  std::optional<Subst> match(const Locals& locals, const std::vector<SurfacePattern>& pats,
                             std::vector<SurfaceExpr>& vals) {
    // match_list names one cell it has to see, the cell is forced and put in place, and the match
    // starts again. `vals` belongs to the caller, so what was forced for one equation or branch
    // stays forced for the next.
    for (;;) {
      PatternOutcome r = match_list(pats, vals);
      if (std::holds_alternative<Mismatch>(r)) return std::nullopt;
      // An undecided match ends the run, because going on to the next equation could choose the
      // wrong one.
      if (std::holds_alternative<Undecided>(r)) give_up("trace_unsupported");
      if (auto* b = std::get_if<Bound>(&r)) return std::move(b->binds);
      const SurfaceExpr cell = std::get<NeedsForce>(r).cell;
      const std::string name = thunk_of(cell)->first;
      const SurfaceExpr v = force(locals, cell);
      // The same cell may occur in several values, so its copies are replaced in each of them.
      for (auto& x : vals) x = replace_cell(name, v, x);
    }
  }

  // Delays an argument only when pending_arg asks for it and it is not a value yet; otherwise it
  // is evaluated at once.
  SurfaceExpr call_arg(const Locals& locals, const SurfaceExpr& head, const SurfaceExpr& a) {
    if (pending_arg(head, a) && !is_value(env, a)) return mk_thunk(a);
    return eval(locals, a);
  }

  // Cases that continue with another expression set `next` and loop instead of recursing, so long
  // chains of tail steps do not deepen the C++ stack. Both parameters are copies because the loop
  // overwrites them.
  SurfaceExpr eval(Locals locals, SurfaceExpr e) {
    for (;;) {
      check_depth();
      // The budget covers the whole run, nested evaluations included. Starting from 1,000,000, the
      // counter reaches 0 on the millionth pass, which gives up.
      if (--counter <= 0) give_up("trace_interrupted");
      std::optional<SurfaceExpr> next;
      std::optional<Locals> next_locals;
      SurfaceExpr done = std::visit(overloaded{
          [&](const ELit&) { return e; },
          [&](const ECon&) { return e; },
          [&](const ELambda&) { return e; },
          [&](const EParen& p) {
            next = p.inner;
            return e;
          },
          [&](const EAnnot& a) {
            next = a.expr;
            return e;
          },
          [&](const EVar& v) {
            // A definition of arity 0 whose first equation has no patterns is replaced by its
            // body. A function that takes arguments remains a name, which is a value here.
            if (auto d = resolve_fn(env, locals, Ref{{}, v.name})) {
              if (d->second->arity == 0 && !d->second->equations.empty() && d->second->equations[0].first.empty())
                next = d->second->equations[0].second;
              return e;
            }
            // Operators, methods and names known only qualified are values as names.
            if (is_delta_op(v.name) || is_delta1_op(v.name) || env.methods.count(v.name) ||
                base_candidates(env, v.name))
              return e;
            give_up("trace_free_var", {{"x", v.name}});
          },
          [&](const EQualVar& q) {
            auto d = resolve_fn(env, locals, Ref{q.path, q.name});
            if (!d) give_up("trace_free_var", {{"x", q.name}});
            if (d->second->arity == 0 && !d->second->equations.empty() && d->second->equations[0].first.empty())
              next = d->second->equations[0].second;
            return e;
          },
          [&](const EHole& h) -> SurfaceExpr { give_up("trace_free_var", {{"x", "?" + h.name.value_or("")}}); },
          [&](const ENeg& n) -> SurfaceExpr {
            // Only integer and float literals can be negated; parentheses around the value are
            // peeled off first.
            SurfaceExpr v = eval(locals, n.operand);
            while (const auto* p = std::get_if<EParen>(&v->desc)) v = p->inner;
            if (const auto* l = std::get_if<ELit>(&v->desc)) {
              if (const auto* i = std::get_if<LInt>(&l->lit)) return ghost(ELit{LInt{i->value.negated()}});
              if (const auto* f = std::get_if<LFloat>(&l->lit)) return ghost(ELit{LFloat{-f->value}});
            }
            give_up("trace_bad_neg");
          },
          [&](const ETuple& t) {
            std::vector<SurfaceExpr> items;
            for (const auto& x : t.elems) items.push_back(eval(locals, x));
            return ghost(ETuple{std::move(items)});
          },
          [&](const EList& l) {
            const std::string cons = con_key(env, e->span, "::");
            std::vector<SurfaceExpr> vals(l.elems.size());
            // Elements are evaluated from last to first, which shows in the records: with f as the
            // target, [f 1, f 2] records f 2 before f 1.
            for (size_t i = l.elems.size(); i-- > 0;) vals[i] = eval(locals, l.elems[i]);
            SurfaceExpr out = ghost(ECon{con_key(env, e->span, "Nil")});
            // Builds the chain from its end, so [1, 2] becomes 1 :: (2 :: Nil).
            for (size_t i = vals.size(); i-- > 0;) out = mk_app(ghost(ECon{cons}), {vals[i], out});
            return out;
          },
          [&](const ELet& l) {
            // The bound expression is not evaluated here. The body receives copies of one cell, so
            // it is computed at most once, and not at all if the body never needs it.
            next = subst({{l.binder.text, mk_thunk(l.bound)}}, l.body);
            return e;
          },
          [&](const EWhere& w) {
            // On success, where_values supplies both the body to go on with and the declarations
            // to add to the locals. Otherwise the original body and declarations are used.
            if (auto r = where_values(env, w.decls, w.body)) {
              next_locals = locals_of_where(locals, r->second);
              next = r->first;
            } else {
              next_locals = locals_of_where(locals, w.decls);
              next = w.body;
            }
            return e;
          },
          [&](const ECase& c) {
            // Declared outside the loop so that cells forced while trying one branch remain forced
            // for the following ones.
            std::vector<SurfaceExpr> v{eval(locals, c.scrutinee)};
            for (const auto& b : c.branches)
              if (auto binds = match(locals, {b.pat}, v)) {
                next = subst(*binds, b.body);
                return e;
              }
            give_up("trace_no_branch");
          },
          [&](const EKeyword& k) {
            if (k.keyword == "if" && k.args.size() == 3) {
              SurfaceExpr c = eval(locals, k.args[0]);
              while (const auto* p = std::get_if<EParen>(&c->desc)) c = p->inner;
              auto b = as_bool(c);
              if (!b) give_up("trace_bad_if");
              next = *b ? k.args[1] : k.args[2];
              return e;
            }
            // Cells are keyword nodes too. Outside a forcing site a cell is returned as it stands,
            // so callers of eval must expect one.
            if (is_thunk(e)) return is_forcing_site(e) ? force(locals, e) : e;
            give_up("trace_unsupported");
          },
          [&](const EApp&) { return app(locals, e, next); },
          [&](const auto&) -> SurfaceExpr { give_up("trace_unsupported"); }},
          static_cast<const ExprDesc::Base&>(e->desc));
      if (!next) return done;
      // Done after the visit because the cases still read the old node and the old locals;
      // replacing them inside a case could free what it is reading.
      e = *next;
      if (next_locals) locals = std::move(*next_locals);
    }
  }

  // Picks the rule from the head of the application. It either returns a finished value or sets
  // `next`, in which case eval ignores the returned expression.
  SurfaceExpr app(const Locals& locals, const SurfaceExpr& e, std::optional<SurfaceExpr>& next) {
    auto [head, args] = spine(e);
    if (const auto* c = std::get_if<ECon>(&head->desc)) {
      // Fewer arguments than the arity are accepted as a partial constructor; more, or an unknown
      // constructor, end the run.
      auto it = env.con_arity.find(c->name);
      if (it == env.con_arity.end() || static_cast<int>(args.size()) > it->second) give_up("trace_unknown_con");
      std::vector<SurfaceExpr> vals;
      for (const auto& a : args)
        vals.push_back(is_lazy_field(a) ? (is_thunk(a) ? a : mk_thunk(a)) : eval(locals, a));
      return mk_app(head, vals);
    }
    if (const auto* l = std::get_if<ELambda>(&head->desc)) {
      // Consumes one argument per step: a lambda applied to 1 and 2 becomes its body with 1
      // substituted, applied to 2.
      const SurfaceExpr a = call_arg(locals, head, args[0]);
      next = mk_app(subst({{l->binder.text, a}}, l->body), std::vector<SurfaceExpr>(args.begin() + 1, args.end()));
      return e;
    }
    const auto* q = std::get_if<EQualVar>(&head->desc);
    if (q && q->path.size() == 1 && q->path[0] == "prim") {
      // Primitives receive evaluated arguments and run through a hook. A hook that is not set and
      // a hook that returns no value give up with different keys.
      std::vector<SurfaceExpr> vals;
      for (const auto& a : args) vals.push_back(eval(locals, a));
      const auto& prim = state().prim;
      if (!prim) give_up("trace_unsupported");
      auto v = prim(mk_app(head, vals));
      if (!v) give_up("trace_prim_opaque");
      return *v;
    }
    if (q) return named(locals, head, Ref{q->path, q->name}, args, next);
    if (const auto* v = std::get_if<EVar>(&head->desc)) return named(locals, head, Ref{{}, v->name}, args, next);
    SurfaceExpr h = eval(locals, head);
    // With an unchanged head, the next pass would meet the same application again.
    if (h.get() == head.get()) give_up("trace_internal");
    next = mk_app(h, args);
    return e;
  }

  // Tries built-in operators first, then resolved functions. Only for unqualified names does it go
  // on to methods and base candidates.
  SurfaceExpr named(const Locals& locals, const SurfaceExpr& head, const Ref& ref, const std::vector<SurfaceExpr>& args,
                    std::optional<SurfaceExpr>& next) {
    const std::string& n = ref.name;
    std::vector<SurfaceExpr> prepared;
    for (const auto& a : args) prepared.push_back(call_arg(locals, head, a));
    // An operator that yields no value for these operands is not an error; the name then goes
    // through the ordinary lookup.
    if (prepared.size() == 2 && is_delta_op(n)) {
      if (auto v = delta2(n, prepared[0], prepared[1], struct_eq)) return *v;
    } else if (prepared.size() == 1 && is_delta1_op(n)) {
      if (auto v = delta1(n, prepared[0])) return *v;
    }
    const FunctionDef* def = nullptr;
    if (auto r = resolve_fn(env, locals, ref)) def = r->second;
    if (!def && ref.path.empty()) {
      // The argument at `index` selects the implementation by the head of its type. For interface
      // I, head T and method m the key is I, T, m joined by newlines, and then "*" stands in for
      // T.
      if (auto m = env.methods.find(n); m != env.methods.end() && static_cast<int>(prepared.size()) > m->second.second) {
        const auto& [iface, index] = m->second;
        if (auto h = value_ty_head(env, prepared[static_cast<size_t>(index)])) {
          auto it = env.impls.find(iface + "\n" + *h + "\n" + n);
          if (it == env.impls.end()) it = env.impls.find(iface + "\n*\n" + n);
          if (it != env.impls.end()) def = &it->second;
        }
      }
      // Accepted only when the patterns single out one candidate.
      if (!def)
        if (auto c = base_candidates(env, n))
          if (auto choice = pick_by_patterns(prepared, c->defs); std::holds_alternative<One>(choice))
            def = std::get<One>(choice).def;
    }
    if (!def) give_up("trace_free_var", {{"x", n}});
    // Too few arguments make a partial application, which is a value and leaves no record.
    if (static_cast<int>(prepared.size()) < def->arity) return mk_app(head, prepared);
    // Surplus arguments are applied to the chosen body: with arity 2 and three arguments, the
    // third goes into `rest`. The max keeps a negative arity from turning into a huge size.
    auto [taken, rest] = take(static_cast<size_t>(std::max(def->arity, 0)), prepared);
    // A copy, because matching replaces cells by their values while `taken` must keep the
    // arguments as they were on entry.
    std::vector<SurfaceExpr> vals = taken;
    std::optional<SurfaceExpr> body;
    for (const auto& [pats, rhs] : def->equations)
      if (auto binds = match(locals, pats, vals)) {
        body = mk_app(subst(*binds, rhs), rest);
        break;
      }
    if (!body) give_up("trace_no_equation");
    // Other functions continue in eval's loop. The comparison uses the bare name, so a qualified
    // call of the target is recorded too.
    if (n != target) {
      next = *body;
      return head;
    }
    // A call of the target is evaluated here rather than through `next`, because its record can be
    // closed only once the result is known.
    auto rec = std::make_unique<CallRecord>();
    rec->args = std::move(taken);
    CallRecord* r = rec.get();
    (open.empty() ? roots : open.back()->children).push_back(std::move(rec));
    // The record is attached to its parent before the body runs, which keeps siblings in order of
    // entry. If the body throws, the pop is skipped, but the run is over then.
    open.push_back(r);
    SurfaceExpr v = eval(locals, *body);
    r->result = v;
    open.pop_back();
    return v;
  }
};

// Writes the call, then its children one bar deeper, then the result: f 2 calling f 1 gives "f 2",
// "│ f 1", "│ = …" and "= …".
void draw(const TraceEnv& env, bool colour, const std::string& name, const CallRecord& r, const std::string& prefix,
          std::vector<std::string>& out) {
  check_depth();
  std::string line = prefix + name;
  for (const auto& a : r.args) line += " " + pp_expr(env, a, 2);
  out.push_back(std::move(line));
  for (const auto& c : r.children) draw(env, colour, name, *c, prefix + "│ ", out);
  if (r.result) out.push_back(meta(colour, prefix + "= " + pp_expr(env, *r.result, 0)));
}

}  // namespace

// Turns both kinds of exception from the evaluation into an Untraceable outcome, so a partial
// forest is never drawn.
TraceOutcome calls_run(const errors::Catalog& cat, bool colour, const std::string& function, const TraceEnv& env,
                       const SurfaceExpr& e) {
  Evaluator ev{env, function, max_entries, {}, {}, {}};
  SurfaceExpr value;
  try {
    value = ev.eval({}, e);
  } catch (const Calls_give_up& g) {
    return Outcome::Untraceable{chrome(cat, g.key, g.slots, "construction non traçable")};
  } catch (const Too_deep&) {
    // Deeper than the stack allows: as if the evaluation budget were spent.
    return Outcome::Untraceable{chrome(cat, "trace_interrupted", {}, "construction non traçable")};
  }
  Outcome::Traced t;
  // Drawing recurses as deep as the calls are nested, so it can run out of depth even after an
  // evaluation that succeeded.
  try {
    for (const auto& r : ev.roots) draw(env, colour, function, *r, "", t.lines);
  } catch (const Too_deep&) {
    return Outcome::Untraceable{chrome(cat, "trace_interrupted", {}, "construction non traçable")};
  }
  // A run without a call of the function still succeeds, with this message as its single line.
  if (ev.roots.empty()) t.lines.push_back(chrome(cat, "trace_no_calls", {{"f", function}}, "aucun appel de " + function));
  // The value may still contain cells, so it is forced throughout before being shown. If that
  // yields nothing, the call lines are returned without a final value.
  if (auto v = force_deep(env, value)) {
    Bridge b = new_bridge();
    t.final_value.push_back(to_value(b, *v));
    t.final_text = render_expr(env, *v);
  }
  return t;
}

}  // namespace zorv::Trace
