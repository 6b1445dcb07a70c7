// Constructors applied to fewer arguments than they have fields (which homonym is meant and
// how many arguments are missing, then an eta-expansion in place), and list literals: their
// elements, whether the list constructors in scope build the expected container, and the
// adapter that converts a literal list into another container.
#include "typechecker/resolution/constructors.h"
#include "typechecker/resolution/dict_holes.h"

namespace zorv::Typechecker {

namespace con_saturation_detail {

// Decides how a constructor given too few arguments can still match its expected type, and
// rewrites it as a function. The missing count found by resolve_con_saturation is what
// eta_expand_con takes to build its lambdas. For list literals, list_literal_adapter records each
// adapter node in the context's list_adapters, which is_list_adapter later searches.
int arrow_depth(const Ity& t) {
  int d = 0;
  Ity cur = deref(t);
  while (const auto* a = std::get_if<It::IArrow>(&cur->desc)) {
    ++d;
    cur = deref(a->result);
  }
  return d;
}

bool has_owner(const Tcx& ctx, Sym con, Sym owner, const Span& span) {
  for (const ConstructorInfo* c : con_records(span, true, ctx, con))
    if (c->type_name == owner) return true;
  return false;
}

}  // namespace con_saturation_detail

// Constraints count as arguments here: with one constraint and two fields, a given of 2 still
// answers true.
bool con_may_be_undersaturated(const Tcx& ctx, Sym name, int given, const Span& span) {
  for (const ConstructorInfo* c : con_records(span, true, ctx, name))
    if (static_cast<int>(c->constraints.size() + c->fields.size()) > given) return true;
  return false;
}

std::optional<std::pair<ConstructorInfo, int>> resolve_con_saturation(const Tcx& ctx, int level, Sym name, int given,
                                                                      const Ity& expected, const Span& span) {
  std::vector<ConstructorInfo> cands = con_infos(ctx, name, span, true);
  int depth = con_saturation_detail::arrow_depth(expected);
  // Here k is the number of missing arguments, tried from none upwards. With given 1 and expected
  // type A -> B -> C, the rounds test arity 1 against the whole type, 2 against B -> C and 3
  // against C. The first k with exactly one fit wins; no fit or several both move on to the next
  // k.
  for (int k = 0; k <= depth; ++k) {
    std::vector<ConstructorInfo> fit =
        con_candidates_that_fit(ctx, level, given + k, std::nullopt, drop_arrows(k, expected), cands);
    if (fit.size() == 1) return std::make_pair(fit.front(), k);
  }
  return std::nullopt;
}

void eta_expand_con(const CoreTerm& term, Sym name, const std::vector<CoreTerm>& args, int missing) {
  if (missing <= 0) return;
  const Span span = term->span;
  std::vector<CoreBinder> binders;
  for (int i = 0; i < missing; ++i) {
    int n = ++globals().eta_counter;
    binders.push_back(Core::fab(Sym("$eta" + std::to_string(n))));
  }
  // Copied before the node's kind is replaced below, so args may refer to the term's own argument
  // list.
  std::vector<CoreTerm> full = args;
  for (const CoreBinder& b : binders) full.push_back(Core::mk(Kind::Var{b.name}, span));
  CoreTerm body = Core::mk(Kind::Con{name, std::move(full)}, span);
  // Lambdas are built from the inside out, stopping before binder 0, which goes into the existing
  // node so that its holders see the expansion.
  for (int i = missing - 1; i >= 1; --i) body = Core::mk(Kind::Lam{binders[i], std::nullopt, body}, span);
  term->kind = Kind::Lam{binders[0], std::nullopt, body};
}

// The chain 1 :: 2 :: Nil gives [1, 2] and a lone Nil gives an empty list, while a tail that is
// not a constructor gives none.
std::optional<std::vector<CoreTerm>> list_literal_elements(const CoreTerm& t) {
  std::vector<CoreTerm> elems;
  CoreTerm cur = t;
  while (true) {
    const auto* c = std::get_if<Kind::Con>(&cur->kind);
    if (!c) return std::nullopt;
    if (c->key.view() == "Nil" && c->args.empty()) return elems;
    if (c->key.view() != "::" || c->args.size() != 2) return std::nullopt;
    elems.push_back(c->args[0]);
    cur = c->args[1];
  }
}

bool owns_list_cons(const Tcx& ctx, Sym type_name, const Span& span) {
  return con_saturation_detail::has_owner(ctx, Sym("::"), type_name, span) &&
         con_saturation_detail::has_owner(ctx, Sym("Nil"), type_name, span);
}

// Leaves the literal's node unchanged; the returned kind is for the caller to store.
CoreKind list_literal_adapter(const Tcx& ctx, const Span& span, const CoreTerm& literal) {
  int64_t hole = Core::fresh_dict_hole();
  CoreTerm head = Core::mk(Kind::Known{Known_names::fromListLit}, span);
  CoreTerm adapter = Core::mk(Kind::App{head, Core::mk(Kind::DictHole{hole}, span)}, span);
  ctx->list_adapters = ctx->list_adapters.push(adapter);
  // The literal's node will hold the application: its old contents move to a new node.
  CoreTerm inner = make_rc<TermNode>(literal->kind, literal->span, literal->node_type);
  return Kind::App{adapter, inner};
}

bool is_list_adapter(const Tcx& ctx, const CoreTerm& t) {
  // Compares node addresses, so a structurally equal copy of an adapter is not recognised.
  for (const CoreTerm& a : ctx->list_adapters)
    if (a.get() == t.get()) return true;
  return false;
}

}  // namespace zorv::Typechecker
