// Conditions: a Bool term as a C truth expression with the statements it needs before and
// after, without building a boxed Bool. Every form outside the list below is refused (none),
// and the caller compiles the term the ordinary way and tests the boxed value.
#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "optimiser/binding_audit.h"

namespace zorv::C_backend {

namespace {

// Drops every entry for x, shadowed ones included, and keeps the order of the rest. cc_cond needs
// it where a let rebinds x, and where x is replaced by its term, so that the term is not expanded
// under its own name again.
Generator::Benv without(const Generator::Benv& env, Sym x) {
  Generator::Benv out;
  for (const auto& b : env)
    if (b.first != x) out.push_back(b);
  return out;
}

// The primitives whose boxed Bool result the primitive table writes as MK_BOOL(c).
bool bool_valued(Prim::Op op) {
  using enum Prim::Op;
  switch (op) {
    case eq: case ne: case lt: case gt: case le: case ge: case strIsEmpty: case strEq: case strLt: case strLe:
    case chrEq: case chrLt: case chrLe: case chrIsDigit: case natEq: case natLt: case natLe:
      return true;
    default:
      return false;
  }
}

// |n| needs at most 62 bits.
bool fits62(const Big_int& n) {
  auto v = n.to_int64();
  // Both bounds are exclusive: 2^62 - 1 passes, while 2^62 and -2^62 do not.
  constexpr int64_t limit = int64_t{1} << 62;
  return v && *v > -limit && *v < limit;
}

bool is_bare_con(const CorePattern& p, std::string_view key) {
  const auto* c = std::get_if<Pat::Con>(&p->desc);
  return c && c->args.empty() && c->key.view() == key;
}

}  // namespace

// Works by recursion on the term and returns none as soon as a part is refused. env maps row
// variables to the terms they stand for; such a variable has no C variable, so its term is
// compiled wherever the name is tested. The caller must run pre, then the test, then post, with
// the names declared in pre still in scope.
std::optional<Cond> Generator::cc_cond(const Benv& env, const CoreTerm& t0) {
  const CoreTerm t = strip(t0);
  Core::check_depth(t->span);
  // No variable of the environment occurs free in e.
  auto no_benv = [&](const CoreTerm& e) {
    // Terms handed to cc or prim_args are compiled without env, so a variable of env left in them
    // would come out as a C name that was never declared.
    if (env.empty()) return true;
    const NameSet& fv = free_of(e);
    for (const auto& b : env)
      if (fv.count(b.first)) return false;
    return true;
  };
  // Both branch conditions plain: (scrutinee's set-up, "(s?a:b)", scrutinee's clean-up).
  auto choice = [](const std::optional<Cond>& s, const std::optional<Cond>& a,
                   const std::optional<Cond>& b) -> std::optional<Cond> {
    if (!s || !a || !b) return std::nullopt;
    // Only one branch of a C ?: runs, so a branch's own statements cannot be moved in front of it:
    // they would run on both paths.
    if (!a->pre.empty() || !a->post.empty() || !b->pre.empty() || !b->post.empty()) return std::nullopt;
    return Cond{s->pre, fill("(%s?%s:%s)", {s->test, a->test, b->test}), s->post};
  };
  // A let of x to rhs around body.
  auto let_cond = [&](Sym x, const CoreTerm& rhs, const CoreTerm& body) -> std::optional<Cond> {
    // The body goes first, so a refusal returns before rhs is compiled. Inside it x means the new
    // binding, hence the entry dropped from env.
    auto inner = cc_cond(without(env, x), body);
    if (!inner) return std::nullopt;
    const std::string c = cname_of(x);
    // x is released last, since the body's set-up, test and clean-up may all still use it.
    return Cond{fill("zorv %s=%s;%s", {c, cc(rhs), inner->pre}), inner->test, inner->post + dec(c)};
  };
  const CoreKind& k = t->kind;
  if (const auto* v = std::get_if<Kind::Var>(&k)) {
    for (const auto& b : env)
      if (b.first == v->name) return cc_cond(without(env, v->name), b.second);
    // The test below takes the C name as a zorv value that can be forced and compared with the
    // True singleton, so names in these tables are refused.
    if (top_arity.count(v->name) || long_locals.count(v->name) || dbl_locals.count(v->name)) return std::nullopt;
    return Cond{"", fill("(zorv_force(%s)==%s)", {cname_of(v->name), C_emit::csing("True")}), ""};
  }
  if (const auto* c = std::get_if<Kind::Con>(&k)) {
    if (!c->args.empty()) return std::nullopt;
    if (c->key.view() == "True") return Cond{"", "1", ""};
    if (c->key.view() == "False") return Cond{"", "0", ""};
    return std::nullopt;
  }
  if (const auto* d = std::get_if<Kind::Delay>(&k)) return cc_cond(env, d->term);
  if (const auto* f = std::get_if<Kind::Force>(&k)) return cc_cond(env, f->term);
  if (const auto* l = std::get_if<Kind::Let>(&k)) {
    if (!no_benv(l->rhs)) return std::nullopt;
    return let_cond(l->name, l->rhs, l->body);
  }
  if (const auto* r = std::get_if<Kind::LetRec>(&k)) {
    if (r->bindings.size() != 1) return std::nullopt;
    const CoreBinding& b = r->bindings[0];
    // let_cond computes the right side at once, before the body. That suits only a single binding
    // that is no function and does not mention itself, and the audit below must also agree to
    // evaluating it early.
    if (C_ownership::arity_of(b.rhs) != 0 || free_of(b.rhs).count(b.name) || !no_benv(b.rhs)) return std::nullopt;
    const NameSet demand = Binding_audit::demanded(binding_ctx.arities, r->body);
    if (!Binding_audit::value_eager_safe(binding_ctx, demand, b.name, b.rhs)) return std::nullopt;
    return let_cond(b.name, b.rhs, r->body);
  }
  if (const auto* p = std::get_if<Kind::Prim>(&k)) {
    const auto* op = std::get_if<Prim::Basic>(&p->prim);
    if (!op || p->args.size() != 2 || !no_benv(t)) return std::nullopt;
    // A Double comparison tests its two raw operands.
    if (const char* cmp = dbl_cmp_op(op->op)) {
      Prim_args r = raw_in_order({cc_dbl(Move_set{}, p->args[0]), cc_dbl(Move_set{}, p->args[1])}, p->args,
                                 {"double", "double"});
      return Cond{r.pre, fill("(%s %s %s)", {r.texts[0], cmp, r.texts[1]}), r.post};
    }
    if (op->op == Prim::Op::eq || op->op == Prim::Op::natEq || op->op == Prim::Op::ne) {
      const std::string_view cmp = op->op == Prim::Op::ne ? "!=" : "==";
      // Equality is symmetric, so the literal may stand on either side, the right one tried first:
      // x == 5 and 5 == x both give (x==MK_INT(5)). A literal that fails fits62 falls through to
      // the general primitive path.
      for (int lit = 1; lit >= 0; --lit) {
        const auto* z = std::get_if<Kind::IntLit>(&strip(p->args[static_cast<size_t>(lit)])->kind);
        if (z && fits62(z->value)) return cond_cmp_lit(p->args[static_cast<size_t>(1 - lit)], z->value, cmp);
      }
    }
    if (!bool_valued(op->op)) return std::nullopt;
    Prim_args a = prim_args(Move_set{}, p->prim, p->args);
    auto c = C_match::unbox_bool_cond(cc_prim(t->span, p->prim, a.texts));
    if (!c) return std::nullopt;
    // Arguments computed in order, with nothing to release: the test computes them itself,
    // so that it stays a plain condition that a choice between two can hold.
    if (!a.pre.empty() && a.post.empty()) return Cond{"", fill("({%s%s;})", {a.pre, *c}), ""};
    // Anything to release must wait until after the test, so post stays separate, and choice then
    // refuses this condition as a branch.
    return Cond{a.pre, *c, a.post};
  }
  if (const auto* c = std::get_if<Kind::Case>(&k)) {
    auto b = bool_if(c->arms);
    if (!b) return std::nullopt;
    auto s = cc_cond(env, c->scrutinee);
    if (!s) return std::nullopt;
    auto a = cc_cond(env, b->first);
    if (!a) return std::nullopt;
    return choice(s, a, cc_cond(env, b->second));
  }
  if (const auto* c = std::get_if<Kind::CaseMulti>(&k)) {
    if (!sw.match_tree_on || c->scrutinees.size() != 2 || c->rows.size() != 2) return std::nullopt;
    const CoreTerm& s2 = c->scrutinees[1];
    const CoreKind& k2 = strip(s2)->kind;
    const auto* con2 = std::get_if<Kind::Con>(&k2);
    // The second scrutinee is put in place of the row variable, so it may be evaluated late,
    // repeatedly or not at all. Only these forms are accepted for that.
    if (!std::holds_alternative<Kind::Var>(k2) && !std::holds_alternative<Kind::Delay>(k2) &&
        !(con2 && con2->args.empty()))
      return std::nullopt;
    // (is the True row, the bound variable, the body) of a row.
    struct View {
      bool is_true;
      std::optional<Sym> var;
      CoreTerm body;
    };
    auto row_view = [](const CaseRow& row) -> std::optional<View> {
      if (row.patterns.size() != 2) return std::nullopt;
      const bool t = is_bare_con(row.patterns[0], "True");
      if (!t && !is_bare_con(row.patterns[0], "False")) return std::nullopt;
      const PatDesc& d = row.patterns[1]->desc;
      if (const auto* v = std::get_if<Pat::Var>(&d)) return View{t, v->binder.name, row.body};
      if (std::holds_alternative<Pat::Wild>(d)) return View{t, std::nullopt, row.body};
      return std::nullopt;
    };
    auto v0 = row_view(c->rows[0]), v1 = row_view(c->rows[1]);
    // One row must be for True and the other for False, in either order. For scrutinees a and b,
    // the rows (True, y) -> y and (False, _) -> False give (a?b:0), where b is tested only if a
    // holds.
    if (!v0 || !v1 || v0->is_true == v1->is_true) return std::nullopt;
    const View& yes = v0->is_true ? *v0 : *v1;
    const View& no = v0->is_true ? *v1 : *v0;
    auto benv_row = [&](const View& v) {
      if (!v.var) return env;
      // Placed in front, because the lookup takes the first match and this binding must hide an
      // outer one of the same name.
      Benv out{{*v.var, s2}};
      out.insert(out.end(), env.begin(), env.end());
      return out;
    };
    auto s = cc_cond(env, c->scrutinees[0]);
    if (!s) return std::nullopt;
    auto a = cc_cond(benv_row(yes), yes.body);
    if (!a) return std::nullopt;
    return choice(s, a, cc_cond(benv_row(no), no.body));
  }
  return std::nullopt;
}

// The caller must have checked n with fits62. The operand's own set-up and clean-up pass through
// unchanged.
Cond Generator::cond_cmp_lit(const CoreTerm& operand, const Big_int& n, std::string_view op) {
  const Triple o = raw_operand(Move_set{}, operand);
  return Cond{o.pre, fill("(%s%sMK_INT(%s))", {o.expr, op, n.decimal()}), o.post};
}

// Accepts a do-block of `x <- readRef r` statements closed by one plain line; a term that is no
// do-block goes straight to cc_cond.
std::optional<Cond> Generator::cc_cond_run(const CoreTerm& t0) {
  const CoreTerm t = strip(t0);
  const auto* d = std::get_if<Kind::Do>(&t->kind);
  if (!d) return cc_cond({}, t);
  // Compiles the statements from i on, then wraps the read at i around that result, so reads run
  // in source order and releases in reverse. Running off the end, as an empty block does, is a
  // refusal.
  std::function<std::optional<Cond>(size_t)> walk = [&](size_t i) -> std::optional<Cond> {
    if (i >= d->stmts.size()) return std::nullopt;
    const CoreStmt& st = d->stmts[i];
    if (const auto* line = std::get_if<Stmt::Line>(&st)) {
      if (i + 1 != d->stmts.size()) return std::nullopt;
      return cc_cond({}, line->term);
    }
    const auto* bind = std::get_if<Stmt::Bind>(&st);
    if (!bind) return std::nullopt;
    const auto* x = std::get_if<Pat::Var>(&bind->pattern->desc);
    const CoreTerm term = strip(bind->term);
    const auto* p = std::get_if<Kind::Prim>(&term->kind);
    const auto* perform = p ? std::get_if<Prim::Perform>(&p->prim) : nullptr;
    if (!x || !perform || perform->effect.view() != "Mut" || perform->op.view() != "readRef" || p->args.size() != 1)
      return std::nullopt;
    const auto* r = std::get_if<Kind::Var>(&strip(p->args[0])->kind);
    if (!r) return std::nullopt;
    auto rest = walk(i + 1);
    if (!rest) return std::nullopt;
    const std::string cx = cname_of(x->binder.name);
    // Here the cell's C variable is copied directly, and as the type is all immortal, no release
    // is added to post.
    if (sw.rc_bool_cell_elide_on && localized_cells.count(r->name) &&
        (ty_all_immortal(bind->term->node_type) || ty_all_immortal(term->node_type)))
      return Cond{fill("zorv %s=%s;%s", {cx, cname_of(r->name), rest->pre}), rest->test, rest->post};
    return Cond{fill("zorv %s=%s;%s", {cx, cc_run(bind->term), rest->pre}), rest->test, rest->post + dec(cx)};
  };
  return walk(0);
}

// The flag is false when the ordinary text was already a boxed condition that could be unwrapped,
// and true when cc_cond built the result, which may then carry set-up and clean-up. On refusal the
// text already compiled goes to `compiled`, if given, so the caller can reuse it.
std::optional<std::pair<Cond, bool>> Generator::cond_view(const Move_set& m, const CoreTerm& t, std::optional<std::string>* compiled) {
  std::string text = cc(m, t);
  if (auto c = C_match::unbox_bool_cond(text)) return std::make_pair(Cond{"", *c, ""}, false);
  auto refuse = [&]() -> std::optional<std::pair<Cond, bool>> {
    if (compiled) *compiled = std::move(text);
    return std::nullopt;
  };
  if (!bool_cond_on) return refuse();
  for (Sym x : free_of(t))
    if (m.count(cname_of(x))) return refuse();
  auto c = cc_cond({}, t);
  if (!c) return refuse();
  return std::make_pair(std::move(*c), true);
}

}  // namespace zorv::C_backend
