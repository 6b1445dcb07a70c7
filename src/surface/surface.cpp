// The small operations on the surface tree that the parser and the later phases share.
#include "support/strf.h"
#include "surface/surface.h"

#include <unordered_set>

#include "common/num_lit.h"

namespace zorv::Surface {

LocatedName ln(Name text, const Span& span) { return LocatedName{text, span, Binder_origin::written()}; }

LocatedName ln_syn(Name text) { return LocatedName{text, std::nullopt, Binder_origin::written()}; }

LocatedName ln_fab(Binder_origin origin, Name text) { return LocatedName{text, std::nullopt, origin}; }

bool ln_eq(const LocatedName& a, const LocatedName& b) { return a.text == b.text; }

std::string qual_string(const std::vector<std::string>& path, std::string_view name) {
  return Qname::qualify(Qname::path(path), name);
}

SurfacePattern ungroup_pat(const SurfacePattern& p) {
  const Located<PatternDesc>* n = p.get();
  while (const auto* g = std::get_if<PParen>(&n->desc)) n = g->inner.get();
  if (n == p.get()) return p;
  return mk_pat(n->desc, p->span);
}

SurfaceType ungroup_ty(const SurfaceType& t) {
  const Located<TypeDesc>* n = t.get();
  while (const auto* g = std::get_if<TParen>(&n->desc)) n = g->inner.get();
  if (n == t.get()) return t;
  return mk_type(n->desc, t->span);
}

std::vector<std::string> con_arg_vars(const ConstraintArg& a) {
  return std::visit(overloaded{
                        [](const CAVar& v) { return std::vector<std::string>{v.var}; },
                        [](const CAApp& app) { return app.vars; },
                    },
                    a);
}

std::vector<std::string> constraint_vars(const Constraint& c) {
  std::vector<std::string> out;
  for (const auto& a : c.args)
    for (auto& v : con_arg_vars(a)) out.push_back(std::move(v));
  return out;
}

std::string con_arg_text(const ConstraintArg& a) {
  return std::visit(overloaded{
                        [](const CAVar& v) { return v.var; },
                        [](const CAApp& app) {
                          std::string s = "(" + app.head.text;
                          for (const auto& v : app.vars) s += " " + v;
                          return s + ")";
                        },
                    },
                    a);
}

ConstraintArg map_con_arg_vars(const std::function<std::string(const std::string&)>& f,
                               const ConstraintArg& a) {
  return std::visit(overloaded{
                        [&](const CAVar& v) -> ConstraintArg { return CAVar{f(v.var)}; },
                        [&](const CAApp& app) -> ConstraintArg {
                          CAApp r = app;
                          for (auto& v : r.vars) v = f(v);
                          return r;
                        },
                    },
                    a);
}

namespace {

void collect_vars(const SurfacePattern& p, std::vector<std::pair<std::string, Span>>& out) {
  std::visit(overloaded{
                 [](const PWild&) {},
                 [](const PInt&) {},
                 [](const PFloat&) {},
                 [&](const PVar& v) { out.emplace_back(v.name, p->span); },
                 [&](const PCon& c) {
                   for (const auto& a : c.args) collect_vars(a, out);
                 },
                 [&](const PTuple& t) {
                   for (const auto& e : t.elems) collect_vars(e, out);
                 },
                 [&](const PList& l) {
                   for (const auto& e : l.elems) collect_vars(e, out);
                 },
                 // Through the ungrouped node, so a lone variable takes the outer span.
                 [&](const PParen&) { collect_vars(ungroup_pat(p), out); },
                 [](const PString&) {},
                 [](const PChar&) {},
                 [&](const PAs& a) {
                   out.emplace_back(a.name, p->span);
                   collect_vars(a.inner, out);
                 },
                 [&](const PAnnot& a) { collect_vars(a.pat, out); },
                 [&](const PRecord& r) {
                   for (const auto& f : r.fields) collect_vars(f.second, out);
                 },
             },
             p->desc);
}


}  // namespace

std::vector<std::pair<std::string, Span>> pat_var_spans(const SurfacePattern& p) {
  std::vector<std::pair<std::string, Span>> out;
  collect_vars(p, out);
  return out;
}

std::vector<std::string> pat_vars(const SurfacePattern& p) {
  std::vector<std::string> out;
  for (auto& [name, span] : pat_var_spans(p)) out.push_back(std::move(name));
  return out;
}

std::optional<std::pair<std::string, Span>> first_nonlinear_binder(
    const std::vector<SurfacePattern>& pats) {
  std::unordered_set<std::string> seen;
  for (const auto& p : pats)
    for (auto& b : pat_var_spans(p))
      if (!seen.insert(b.first).second) return b;
  return std::nullopt;
}

std::string pp_pattern(const SurfacePattern& p, const Name_show& show) {
  auto shown = [&](const std::string& name) { return show ? show(name) : name; };
  auto many = [&](const std::vector<SurfacePattern>& ps) {
    std::vector<std::string> parts;
    for (const auto& q : ps) parts.push_back(pp_pattern(q, show));
    return parts;
  };
  return std::visit(
      overloaded{
          [](const PWild&) -> std::string { return "_"; },
          [](const PInt& i) { return i.value.decimal(); },
          [](const PFloat& f) { return Num_lit::decimal(f.value); },
          [](const PVar& v) -> std::string { return v.name; },
          [&](const PCon& c) {
            std::string name = shown(c.con.text);
            if (c.args.empty()) return name;
            if (c.args.size() == 2 && Qname::is_operator_name(name))
              return pp_pattern(c.args[0], show) + " " + name + " " + pp_pattern(c.args[1], show);
            return "(" + name + " " + join(many(c.args), " ") + ")";
          },
          [&](const PTuple& t) { return "(" + join(many(t.elems), ", ") + ")"; },
          [&](const PList& l) { return "[" + join(many(l.elems), ", ") + "]"; },
          [&](const PParen& g) { return pp_pattern(g.inner, show); },
          [](const PString& s) { return "\"" + s.text + "\""; },
          [](const PChar& c) {
            if (c.code_point >= 0 && c.code_point < 128)
              return std::string("'") + char(c.code_point) + "'";
            return std::string("'?'");
          },
          [&](const PAs& a) { return a.name + "@" + pp_pattern(a.inner, show); },
          [&](const PAnnot& a) { return pp_pattern(a.pat, show); },
          [](const PRecord&) { return std::string("\xE2\x80\xA6"); },  // U+2026 …
      },
      p->desc);
}

SurfaceExpr let_expr(const Span& start, const std::vector<SurfaceDecl>& decls,
                     const SurfaceExpr& body) {
  Span span = Span::merge(start, body->span);
  if (decls.size() == 1)
    if (const auto* eq = std::get_if<DEquation>(&decls[0]->desc); eq && eq->params.empty())
      return mk_expr(ELet{eq->name, std::nullopt, eq->body, body}, span);
  return mk_expr(EWhere{body, decls}, span);
}

// The statements' later runs of definitions are built here too, last first, each as the
// `where` over the statements after it, standing as the last statement of what comes before
// it. A walker of the block (elaboration, free names, scopes) treats a run of definitions by
// walking exactly that `where` and stopping, and a last statement by walking it, so it meets
// the same expressions; but the statements are copied once, where building each run's rest
// when the walker meets it copied the rest of the block once per run (a block alternating
// binds and definitions was quadratic in time and memory).
SurfaceExpr defs_over_rest(const Span& span, const std::vector<SurfaceDecl>& decls,
                           const std::vector<SurfaceStmt>& stmts) {
  auto where = [&](const std::vector<SurfaceDecl>& defs, std::vector<SurfaceStmt> rest, bool later) {
    SurfaceExpr body;
    if (!later && rest.size() == 1 && std::holds_alternative<SExpr>(rest[0]))
      body = std::get<SExpr>(rest[0]).expr;
    else
      body = mk_expr(EBlock{std::move(rest)}, span);
    return mk_expr(EWhere{std::move(body), defs}, span);
  };
  SurfaceExpr later;  // the `where` of the last run met so far, over what follows it
  size_t end = stmts.size();
  for (size_t k = stmts.size(); k-- > 0;) {
    const auto* run = std::get_if<SDefs>(&stmts[k]);
    if (!run) continue;
    std::vector<SurfaceStmt> rest(stmts.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                                  stmts.begin() + static_cast<std::ptrdiff_t>(end));
    // Built in place: g++ 12 reads a moved statement's other cases as uninitialised.
    if (later) rest.emplace_back(SExpr{later});
    later = where(run->decls, std::move(rest), static_cast<bool>(later));
    end = k;
  }
  std::vector<SurfaceStmt> first(stmts.begin(), stmts.begin() + static_cast<std::ptrdiff_t>(end));
  if (later) first.emplace_back(SExpr{later});
  return where(decls, std::move(first), static_cast<bool>(later));
}

std::vector<SurfaceExpr> range_terms(const Range& r) {
  std::vector<SurfaceExpr> out{r.from};
  if (r.then_) out.push_back(*r.then_);
  if (r.upto) out.push_back(r.upto->first);
  return out;
}

Range map_range(const std::function<SurfaceExpr(const SurfaceExpr&)>& f, const Range& r) {
  // Sequenced: f may have effects whose order shows (fresh names, recorded sites).
  SurfaceExpr from = f(r.from);
  std::optional<SurfaceExpr> then_;
  if (r.then_) then_ = f(*r.then_);
  std::optional<std::pair<SurfaceExpr, bool>> upto;
  if (r.upto) upto = std::make_pair(f(r.upto->first), r.upto->second);
  return Range{std::move(from), std::move(then_), std::move(upto), r.open_span};
}

bool closes_guard_chain(const SurfaceExpr& e) {
  const auto* v = std::get_if<EVar>(&e->desc);
  return v && v->name == "otherwise";
}

bool guards_fall(const std::vector<Guard>& guards) {
  return guards.empty() || !closes_guard_chain(guards.back().first);
}

namespace {

// The innermost alternative of a guard chain, and how many guards wrap it as
// if-then-else: a closing last guard is its body alone, otherwise the chain ends in the
// empty EGuarded at the fall span.
std::pair<SurfaceExpr, size_t> chain_end(const std::vector<Guard>& guards, const Span& fall) {
  if (!guards.empty() && closes_guard_chain(guards.back().first))
    return {guards.back().second, guards.size() - 1};
  return {mk_expr(EGuarded{{}, fall}, fall), guards.size()};
}

}  // namespace

// Built from the end so that long guard lists need no recursion.
SurfaceExpr guard_chain(const std::vector<Guard>& guards, const Span& fall) {
  auto [r, n] = chain_end(guards, fall);
  for (size_t i = n; i-- > 0;) {
    const auto& [c, b] = guards[i];
    Span s = Span::merge(c->span, r->span);
    r = mk_expr(EKeyword{"if", {c, b, r}}, s);
  }
  return r;
}

SurfaceExpr guarded(const std::vector<Guard>& guards, const Span& fall) {
  if (guards.empty()) return mk_expr(EGuarded{{}, fall}, fall);
  // The span guard_chain would give, folded without building the chain.
  Span s = fall;
  size_t n = guards.size();
  if (closes_guard_chain(guards.back().first)) {
    s = guards.back().second->span;
    n -= 1;
  }
  for (size_t i = n; i-- > 0;) s = Span::merge(guards[i].first->span, s);
  return mk_expr(EGuarded{guards, fall}, Span::merge(guards.front().first->span, s));
}

Span spec_seg_span(const ClaimSegment& s) {
  return std::visit(overloaded{
                        [](const SegExpr& e) { return e.expr->span; },
                        [](const SegText& t) { return t.span; },
                    },
                    s);
}

Span spec_test_stop(const SpecTest& t) {
  Span best = t.name_span;
  for (const auto& item : t.items)
    if (item.span.stop.offset > best.stop.offset) best = item.span;
  return best;
}

}  // namespace zorv::Surface
