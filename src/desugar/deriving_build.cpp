// The construction operations of the derived-implementation generators.
#include "desugar/deriving_build.h"

#include <optional>

#include "support/big_stack.h"

namespace zorv::Deriving::Build {

namespace {
// Filled on first use; lives as long as the process, like the deriving pass's state.
std::optional<Fixed_nodes> fixed_nodes_cell;
}  // namespace

Span fresh_span() { return Span::fresh_in(state().current_file); }

SurfaceExpr var(const std::string& name) { return mk_expr(EVar{name}, fresh_span()); }
SurfaceExpr con(const std::string& name) { return mk_expr(ECon{name}, fresh_span()); }
SurfaceExpr known(Known_names k) { return mk_expr(EKnown{k}, fresh_span()); }
SurfaceExpr app1(const SurfaceExpr& f, const SurfaceExpr& x) { return mk_expr(EApp{f, x}, fresh_span()); }

// Application takes one argument at a time, so this folds to the left: f with {a, b} becomes
// app1(app1(f, a), b). An empty list returns `f` itself, with no new node.
SurfaceExpr appN(const SurfaceExpr& f, const std::vector<SurfaceExpr>& xs) {
  SurfaceExpr e = f;
  for (const auto& x : xs) e = app1(e, x);
  return e;
}

SurfaceExpr app2(Known_names k, const SurfaceExpr& a, const SurfaceExpr& b) { return appN(known(k), {a, b}); }

SurfaceExpr lam(const std::string& name, const SurfaceExpr& body) {
  return mk_expr(ELambda{ln_syn(name), std::nullopt, body}, fresh_span());
}

SurfaceExpr strlit(const std::string& text) { return mk_expr(ELit{LString{text}}, fresh_span()); }
// The cast fixes the width at 64 bits, since `long` has only 32 on some platforms.
SurfaceExpr intlit(long n) { return mk_expr(ELit{LInt{Big_int(int64_t(n))}}, fresh_span()); }
SurfaceExpr tup(const SurfaceExpr& a, const SurfaceExpr& b) { return mk_expr(ETuple{{a, b}}, fresh_span()); }

SurfaceExpr ejust(const SurfaceExpr& e) {
  SurfaceExpr just = con("Just");
  return app1(just, e);
}

// Marked as Fabricated, so that later code can tell this case from one with another origin.
SurfaceExpr ecase(const SurfaceExpr& scrutinee, std::vector<Branch> branches) {
  return mk_expr(ECase{scrutinee, std::move(branches), Case_origin::Kind::Fabricated}, fresh_span());
}

SurfacePattern pat_var(const std::string& name) {
  return mk_pat(PVar{name, Binder_origin::written()}, fresh_span());
}

// `names` must match the constructor's arguments in number and order; an empty list gives a bare
// constructor pattern, as compare_args uses for EQ.
SurfacePattern pat_con(const std::string& c, const std::vector<std::string>& names) {
  std::vector<SurfacePattern> args;
  for (const auto& n : names) args.push_back(pat_var(n));
  return mk_pat(PCon{ln_syn(c), std::move(args)}, fresh_span());
}

SurfacePattern pat_con_wild(const std::string& c, size_t k) {
  // The k arguments all use the shared wildcard, so only the constructor pattern gets a fresh
  // span. `k` must be the constructor's arity: 2 gives C _ _.
  std::vector<SurfacePattern> args(k, fixed().wildcard);
  return mk_pat(PCon{ln_syn(c), std::move(args)}, fresh_span());
}

SurfacePattern pat_tup(const SurfacePattern& a, const SurfacePattern& b) {
  return mk_pat(PTuple{{a, b}}, fresh_span());
}

SurfacePattern pjust(const SurfacePattern& p) { return mk_pat(PCon{ln_syn("Just"), {p}}, fresh_span()); }

std::vector<std::string> arg_names(const std::string& prefix, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// Type application nests to the left as well: T with parameters a and b becomes TApp(TApp(T, a),
// b), and a type without parameters is just the TCon.
SurfaceType ty_of_data(const std::string& type_name, const std::vector<std::string>& params) {
  SurfaceType t = mk_type(TCon{type_name}, fresh_span());
  for (const auto& p : params) {
    SurfaceType v = mk_type(TVar{p}, fresh_span());
    t = mk_type(TApp{t, v}, fresh_span());
  }
  return t;
}

// Each parameter is constrained, whether or not a constructor uses it: Eq with a and b gives Eq a
// and Eq b.
std::vector<Constraint> param_constraints(const std::string& iface, const std::vector<std::string>& params) {
  std::vector<Constraint> out;
  for (const auto& p : params) out.push_back(Constraint{ln_syn(iface), {CAVar{p}}});
  return out;
}

std::string dfresh(const std::string& prefix) {
  // Incremented before use, so numbering starts at 1. The counter is shared by all prefixes, so a
  // number is not handed out again under another prefix.
  state().fresh_counter += 1;
  return prefix + std::to_string(state().fresh_counter);
}

SurfaceDecl equation(const std::string& method, std::vector<SurfacePattern> params, const SurfaceExpr& body) {
  return mk_decl(DEquation{ln_syn(method), std::move(params), body}, fresh_span());
}

SurfaceDecl implementation(const std::string& home, const std::string& iface, const SurfaceType& ty,
                           std::vector<Constraint> constraints, std::vector<SurfaceDecl> methods) {
  return mk_decl(DImpl{ImplDecl{ln_syn(iface), {ty}, std::move(constraints), std::move(methods), home}}, fresh_span());
}

const Fixed_nodes& fixed() {
  if (!fixed_nodes_cell) {
    const Sym none("<none>");
    auto at = [&] { return Span::fresh_in(none); };
    Fixed_nodes f;
    f.wildcard = mk_pat(PWild{}, at());
    f.nothing_pat = mk_pat(PCon{ln_syn("Nothing"), {}}, at());
    f.nothing_expr = mk_expr(ECon{"Nothing"}, at());
    f.parse_paren = mk_expr(EKnown{Known_names::parseParen}, at());
    f.parse_name = mk_expr(EKnown{Known_names::parseName}, at());
    f.parse_or_else = mk_expr(EKnown{Known_names::parseOrElse}, at());
    // Stored only once every node is made, so an exception on the way leaves the cell empty and
    // the next call starts again.
    fixed_nodes_cell = std::move(f);
  }
  return *fixed_nodes_cell;
}

// A generator that recurses over a type must call this at each level before going deeper. The
// limit is the stack that is left, not a count of levels, and desugar_program turns the exception
// into a diagnostic.
void check_room(const SurfaceType& t) {
  if (!Big_stack::has_room()) throw Deriving_too_deep{t->span};
}

}  // namespace zorv::Deriving::Build
