// Do-blocks and handlers in inference mode: the statements' effects gathered into the
// block's row, which is closed after the last statement, and the clauses of a handler
// typed against the operations they handle.
#include "core/con_key.h"
#include "support/overloaded.h"
#include "typechecker/checking/checker.h"
#include "typechecker/engine/schemes.h"
#include "typechecker/engine/unify.h"
#include "typechecker/resolution/constructors.h"

namespace zorv::Typechecker {

namespace tc_do_detail {

// The variable at the head of an application spine.
std::optional<Sym> spine_head_name(const CoreTerm& t) {
  CoreTerm cur = t;
  while (const auto* a = std::get_if<Kind::App>(&cur->kind)) cur = a->fn;
  if (const auto* v = std::get_if<Kind::Var>(&cur->kind)) return v->name;
  return std::nullopt;
}

// Matches a constructor node without arguments whose displayed key is "Nil"; the key is compared
// by its display form, not by its raw view.
bool is_bare_nil(const CoreTerm& t) {
  const auto* c = std::get_if<Kind::Con>(&t->kind);
  return c && c->args.empty() && Con_key::display(c->key.view()) == "Nil";
}

// `x <- []`, as an adapter application or as a list-literal site.
bool is_empty_list_statement(const Tcx& ctx, const CoreTerm& e) {
  if (const auto* a = std::get_if<Kind::App>(&e->kind)) {
    if (!is_bare_nil(a->arg)) return false;
    // Adapters are matched by node address, so a structurally equal function term built elsewhere
    // does not count as one.
    for (const CoreTerm& adapter : ctx->list_adapters)
      if (adapter.get() == a->fn.get()) return true;
    return false;
  }
  if (const auto* s = std::get_if<Kind::Site>(&e->kind))
    return std::holds_alternative<Sites::ListLiteral>(s->site) && is_bare_nil(s->term);
  return false;
}

// Pushes from the last pair to the first: for pairs a, b the pushes are b, then a.
TcEnv with_bindings(TcEnv env, const std::vector<std::pair<Sym, Scheme>>& bound) {
  for (auto it = bound.rbegin(); it != bound.rend(); ++it) env = env.push(*it);
  return env;
}

// What the statements of one do-block share. The methods are const yet still change the block,
// because unification binds the cells behind `row`. `ctx` is a reference, so a Block must not
// outlive the context it was built from.
struct Block {
  const Tcx& ctx;
  int level;
  Span span;
  Irow row;  // the block's row

  // Checks e as one executed statement; the labels of its own row.
  TcResult<std::vector<Ity>> check_absorb(bool run_positions_flag, const TcEnv& env, const CoreTerm& e,
                                          const Ity& t) const {
    // The statement gets a fresh row of its own instead of the block's, so that its labels can be
    // told apart from those of earlier statements.
    Irow r = fresh_row_absorb(ctx, level);
    TcResult<Unit> checked = [&] {
      if (!run_positions_flag) return check(ctx, level, env, e, Itys::comp(r, t));
      // The recorded positions hold just for this check: the old list comes back when the lambda
      // returns, on failure too.
      Restore<PList<CoreTerm>> saved(ctx->absorbed_positions);
      std::vector<CoreTerm> positions = run_positions(e);
      for (auto it = positions.rbegin(); it != positions.rend(); ++it)
        ctx->absorbed_positions = ctx->absorbed_positions.push(*it);
      return check(ctx, level, env, e, Itys::comp(r, t));
    }();
    if (!checked.ok()) return Err(checked.error());
    // Read before the rows are joined. Once `r` is unified with the block's row, its labels would
    // include those of earlier statements, and the empty-labels test in the Bind case would no
    // longer speak of this statement alone.
    std::vector<Ity> labels = normalize_row(ctx, r).labels;
    TcResult<Unit> joined = unify_row(std::nullopt, ctx, span, r, row);
    if (!joined.ok()) return Err(joined.error());
    return labels;
  }

  TcResult<TcEnv> process_stmt(const TcEnv& env, const CoreStmt& stmt) const {
    return std::visit(
        overloaded{
            [&](const Stmt::Line& s) -> TcResult<TcEnv> {
              // Nothing constrains `t` beyond the check itself, so a line before the end may
              // produce a value of any type, which is then dropped.
              Ity t = fresh_var(ctx, level);
              auto labels = check_absorb(true, env, s.term, t);
              if (!labels.ok()) return Err(labels.error());
              return env;
            },
            [&](const Stmt::LetStmt& s) -> TcResult<TcEnv> {
              // A let is inferred, not run: its term does not go through check_absorb, so nothing
              // is joined to the block's row here. The name is pushed after inference, so the term
              // cannot see it, and its type is kept monomorphic.
              TcResult<Ity> t = infer(ctx, level, env, s.term);
              if (!t.ok()) return Err(t.error());
              ctx->binding_origins.set(s.name, BindingOrigin{s.term->span, spine_head_name(s.term), t.value()});
              return env.push({s.name, mono(t.value())});
            },
            [&](const Stmt::Bind& s) -> TcResult<TcEnv> {
              Ity t = fresh_var(ctx, level);
              auto labels = check_absorb(true, env, s.term, t);
              if (!labels.ok()) return Err(labels.error());
              const auto* v = std::get_if<Kind::Var>(&s.term->kind);
              Ity seen = deref(t);
              // Catches `x <- f` where `f` still waits for an argument: the statement showed no
              // effect label, its term is a plain variable, and the type it yielded is an arrow.
              // With `f : Int -> String`, `x` would be the function itself. `pure` is exempt. This
              // warns without failing the statement.
              if (labels.value().empty() && v && v->name != Sym("pure") &&
                  std::holds_alternative<It::IArrow>(seen->desc)) {
                emit_warning(ctx, Diagnostic::make("W0009", "bind_nude_function", Severity::Warning, s.term->span,
                                                   {{"name", v->name.str()}, {"ty", pp_ity(ctx, seen)}}));
              }
              if (is_empty_list_statement(ctx, s.term)) mark_islist_stmt_bare(ctx, s.term->span);
              if (const auto* pv = std::get_if<Pat::Var>(&s.pattern->desc))
                ctx->binding_origins.set(pv->binder.name, BindingOrigin{s.pattern->span, spine_head_name(s.term), t});
              // The pattern is typed after the term, against the type the term produced, and its
              // names enter the environment returned for later statements; the term itself was
              // checked without them.
              TcResult<PatBindings> bound = pat_infer(ctx, level, s.pattern, t);
              if (!bound.ok()) return Err(bound.error());
              return with_bindings(env, bound.value());
            },
        },
        stmt);
  }

  // After the last statement: the labels found, closed by a rest tail (or the empty row),
  // unless the tail became an ordinary variable that must stay open.
  TcResult<Unit> close() const {
    NormalRow n = normalize_row(ctx, row);
    Irow tail = row_repr(n.tail);
    if (const auto* v = std::get_if<Ir::RVar>(&tail->desc)) {
      const auto* u = std::get_if<RUnbound>(&v->cell->state);
      if (u && u->kind == RowKind::Ordinary) return Unit{};
    }
    // With no labels the row is closed to the empty row, so the block is pure. With labels, say
    // one label L, it becomes L followed by a fresh rest tail.
    Irow closing = n.labels.empty() ? Itys::empty_row() : fresh_row_rest(ctx, level);
    return unify_row(std::nullopt, ctx, span, row, build_row(n.labels, closing));
  }
};

// One bind of a do-block's chain, `(>>=) m (\x -> rest)` with m marked as a bind: m and
// the lambda, or nothing when the node is anything else.
std::optional<std::pair<CoreTerm, Kind::Lam>> chained_bind(const CoreTerm& t) {
  // The shape looked for is App(App(Known op_bind, Site(bind mark, m)), Lam). A `>>=` whose left
  // side lacks the mark fails the match, as does a lambda whose binder carries a type.
  const auto* outer = std::get_if<Kind::App>(&t->kind);
  if (!outer) return std::nullopt;
  const auto* lam = std::get_if<Kind::Lam>(&outer->arg->kind);
  const auto* inner = std::get_if<Kind::App>(&outer->fn->kind);
  if (!lam || lam->type || !inner) return std::nullopt;
  const auto* op = std::get_if<Kind::Known>(&inner->fn->kind);
  const auto* site = std::get_if<Kind::Site>(&inner->arg->kind);
  if (!op || op->name != Known_names::op_bind || !site) return std::nullopt;
  const auto* mark = std::get_if<Sites::Mark>(&site->site);
  if (!mark || mark->mark != Notation_mark::bind) return std::nullopt;
  // The lambda is returned as a copy, so the caller may overwrite the term it came from while
  // still reading the binder and body.
  return std::make_pair(site->term, *lam);
}

// The arm of the case a bind with a refutable-looking pattern made over its fresh binder.
const CaseArm* bound_pattern_arm(const Kind::Lam& k) {
  // All three conditions matter: a case that is not fabricated, has several arms, or examines
  // something other than the lambda's binder remains an ordinary body, and its pattern is not
  // lifted into the statement.
  const auto* c = std::get_if<Kind::Case>(&k.body->kind);
  if (!c || c->origin != CaseOrigin::Fabricated || c->arms.size() != 1) return nullptr;
  const auto* v = std::get_if<Kind::Var>(&c->scrutinee->kind);
  return v && v->name == k.binder.name ? &c->arms[0] : nullptr;
}

std::optional<Scheme> lexical_lookup(const TcEnv& env, Sym name) {
  for (const auto& [n, s] : env)
    if (n == name) return s;
  return std::nullopt;
}

}  // namespace tc_do_detail

bool run_binds_as_block(const CoreTerm& node) {
  using namespace tc_do_detail;
  // Walks down the chain, one statement per bind, then rewrites the node. `m >>= \x -> (n >>= \y
  // -> e)`, with both binds marked, becomes the statements `x <- m`, `y <- n`, `e`.
  std::vector<CoreStmt> stmts;
  CoreTerm rest = node;
  while (std::optional<std::pair<CoreTerm, Kind::Lam>> bind = chained_bind(rest)) {
    const auto& [action, k] = *bind;
    const CoreBinder& x = k.binder;
    if (const CaseArm* arm = bound_pattern_arm(k)) {
      stmts.push_back(Stmt::Bind{arm->pattern, action});
      rest = arm->body;
      continue;
    }
    // A fabricated underscore stands for a plain line, while any other underscore remains a bind
    // with a wildcard pattern. The difference shows in process_stmt, where a Bind can raise the
    // unapplied-function warning and mark an empty list, and a Line does neither.
    if (x.name == Sym("_") && x.origin.kind == Binder_origin::Kind::Fabricated)
      stmts.push_back(Stmt::Line{action});
    else if (x.name == Sym("_"))
      stmts.push_back(Stmt::Bind{Core::mk_pat(Pat::Wild{}, rest->span), action});
    else
      stmts.push_back(Stmt::Bind{Core::mk_pat(Pat::Var{x}, rest->span), action});
    rest = k.body;
  }
  // With no bind found, `rest` is still `node` itself; going on would make the block contain
  // itself. The node is left untouched.
  if (stmts.empty()) return false;
  stmts.push_back(Stmt::Line{rest});
  // The node is changed in place, so whoever holds it now sees a Do, which is the form infer_do
  // requires.
  node->kind = Kind::Do{std::move(stmts)};
  return true;
}

TcResult<Ity> infer_do(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node) {
  using namespace tc_do_detail;
  const auto& stmts = std::get<Kind::Do>(node->kind).stmts;
  Block block{ctx, level, node->span, fresh_row_absorb(ctx, level)};
  // Remains the block's type when there are no statements or when the last one is a let or a bind.
  Ity result = Itys::con(Sym("Unit"));
  TcEnv scope = env;
  for (size_t i = 0; i < stmts.size(); ++i) {
    const CoreStmt& s = stmts[i];
    // A final line gives the block its type, so its result variable is kept instead of dropped,
    // and it is checked without registering run positions.
    if (i + 1 == stmts.size()) {
      if (const auto* line = std::get_if<Stmt::Line>(&s)) {
        result = fresh_var(ctx, level);
        auto labels = block.check_absorb(false, scope, line->term, result);
        if (!labels.ok()) return Err(labels.error());
        break;
      }
    }
    TcResult<TcEnv> next = block.process_stmt(scope, s);
    if (!next.ok()) return Err(next.error());
    scope = next.value();
  }
  // Closing has to wait for the last statement: a row closed earlier could not take in labels from
  // the statements that follow.
  TcResult<Unit> closed = block.close();
  if (!closed.ok()) return Err(closed.error());
  return Itys::comp(block.row, result);
}

TcResult<Ity> infer_handler(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& result,
                            const Irow& rest, const Ity& body_result, const Irow& body_row) {
  using namespace tc_do_detail;
  const auto& h = std::get<Kind::Handle>(node->kind);
  const Span& span = node->span;
  OrderedMap<Sym, Ity> seen;
  Restore<PList<TypeCell>> answers(ctx->handler_answers);
  // Recorded when `result` is itself a variable node, tested without deref; the saved list is
  // restored on leaving the function.
  if (const auto* v = std::get_if<It::IVar>(&result->desc)) ctx->handler_answers = ctx->handler_answers.push(v->cell);
  for (const HandlerClause& clause : h.clauses) {
    std::optional<Scheme> scheme = lexical_lookup(env, clause.op_binding);
    if (!scheme) return type_error<Ity>(span, "unbound_variable", {{"name", clause.op_binding.str()}});
    // Each clause gets its own instance of the operation's type, so clauses of one effect start
    // with unrelated type variables; the `seen` table ties them together below.
    Ity op = instantiate(ctx, level, *scheme);
    std::vector<Ity> params;
    for (size_t k = 0; k < clause.params.size(); ++k) {
      Ity d = deref(op);
      if (const auto* f = std::get_if<It::IArrow>(&d->desc)) {
        params.push_back(f->arg);
        op = f->result;
        continue;
      }
      // The type is not visibly an arrow: unifying it with a fresh one either solves a variable
      // into a function type or reports that the clause has more parameters than the operation
      // accepts.
      Ity a1 = fresh_var(ctx, level);
      Ity b1 = fresh_var(ctx, level);
      TcResult<Unit> split = unify(ctx, span, Itys::arrow(a1, b1), op);
      if (!split.ok()) return Err(split.error());
      params.push_back(a1);
      op = b1;
    }
    // What remains after the parameters must be a computation: `e` carries the handled effect's
    // label and `c` is the operation's answer, which `resume` takes as its argument.
    Irow e = fresh_row_var(ctx, level);
    Ity c = fresh_var(ctx, level);
    TcResult<Unit> as_comp = unify(ctx, span, Itys::comp(e, c), op);
    if (!as_comp.ok()) return Err(as_comp.error());
    std::vector<Ity> labels = normalize_row(ctx, e).labels;
    if (!labels.empty()) {
      if (const Ity* earlier = seen.find(clause.effect)) {
        // Clauses of the same effect must agree on its arguments. If one gives the label `State a`
        // and the next `State b`, this makes a and b one type.
        TcResult<Unit> agree = unify(ctx, span, *earlier, labels[0]);
        if (!agree.ok()) return Err(agree.error());
      } else {
        seen.set(clause.effect, labels[0]);
      }
    }
    TcEnv scope = env;
    for (size_t k = 0; k < clause.params.size(); ++k) scope = scope.push({clause.params[k], mono(params[k])});
    scope = scope.push({clause.resume, mono(Itys::arrow(c, result))});
    // Clause bodies run in `rest`, outside the handled labels, so an effect performed there
    // belongs to the handler's surroundings.
    TcResult<Unit> body = check(ctx, level, scope, clause.body, Itys::comp(rest, result));
    if (!body.ok()) return Err(body.error());
  }
  if (h.value) {
    TcResult<Unit> v = check(ctx, level, env.push({h.value->binder, mono(body_result)}), h.value->body,
                             Itys::comp(rest, result));
    if (!v.ok()) return Err(v.error());
  } else {
    // Without a value clause the body's result passes through unchanged, so both types must be
    // equal.
    TcResult<Unit> same = unify(ctx, span, result, body_result);
    if (!same.ok()) return Err(same.error());
  }
  std::vector<Ity> handled;
  for (const auto& [name, label] : seen) handled.push_back(label);
  // Splits the body's row into the handled labels and `rest`. For a body with effects A and B and
  // clauses for A, B lands in `rest` and so in the type returned, while A is gone from it.
  TcResult<Unit> rows = unify_row(std::nullopt, ctx, span, body_row, build_row(handled, rest));
  if (!rows.ok()) return Err(rows.error());
  return Itys::comp(rest, result);
}

}  // namespace zorv::Typechecker
