// Multi-equation definitions: a signature and its equations to one lambda chain over
// compiler-named parameters around a Case (one parameter) or CaseMulti (several), after
// every check has passed; the shortcut for one equation of plain variables; stubs; `once`.
// diag-keys: E0099 type_sig_without_equations multiple_clauses_no_params.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/core_term.h"
#include "elaborator/constraints.h"
#include "elaborator/core_nodes.h"
#include "elaborator/elaborator.h"
#include "elaborator/equation_shapes.h"
#include "elaborator/pattern_shapes.h"

namespace zorv::Elaborator {

using namespace Surface;

namespace {

// The compiler's name of an equation's i-th parameter, `$arg0`, `$arg1`, …: made once per
// position, since every definition of several parameters names them again.
Sym equation_param(size_t i) {
  // Each thread has its own list, so growing it needs no lock. It is filled up to the position
  // asked for: a first request for 2 makes $arg0, $arg1 and $arg2.
  thread_local std::vector<Sym> made;
  while (made.size() <= i) made.push_back(Sym("$arg" + std::to_string(made.size())));
  return made[i];
}

}  // namespace

SurfaceType strip_constraints(const SurfaceType& t) {
  SurfaceType cur = t;
  while (const auto* q = std::get_if<TQual>(&ungroup_ty(cur)->desc)) cur = q->body;
  return cur;
}

// Drops up to n arguments, looking through parentheses. For Int -> Bool -> IO a, n = 2 gives IO a;
// n = 3 gives the same, since the walk stops when there is no arrow left.
SurfaceType result_after(int n, const SurfaceType& t) {
  SurfaceType cur = t;
  for (int i = 0; i < n; ++i) {
    SurfaceType bare = ungroup_ty(cur);
    const auto* arrow = std::get_if<TArrow>(&bare->desc);
    if (!arrow) return cur;
    cur = arrow->codomain;
  }
  return cur;
}

// An effect is a type with a row, or IO applied to an argument. IO standing alone does not count,
// nor does an effect further inside the type, such as in the result of a function.
bool is_effect(const SurfaceType& t) {
  SurfaceType bare = ungroup_ty(t);
  if (std::holds_alternative<TWith>(bare->desc)) return true;
  const auto* app = std::get_if<TApp>(&bare->desc);
  if (!app) return false;
  const auto* con = std::get_if<TCon>(&app->head->desc);
  return con && con->name == "IO";
}

namespace {

// Arrows at the top of a type's chain of results.
int sig_arrows(const CoreType& t) {
  int n = 0;
  CoreType cur = t;
  while (const auto* a = std::get_if<Ty::Arrow>(&cur->desc)) {
    ++n;
    cur = a->result;
  }
  return n;
}

Binder_origin equation_arg_origin() { return Binder_origin{Binder_origin::Kind::Equation_arg, 0}; }

// Under an effectful result type, a do-block right-hand side runs as a statement block.
// Nothing when no right-hand side is a do-block: the group's equations stand as they are.
std::optional<std::vector<Equation>> effect_blocks(const DefinitionGroup& g) {
  // Without a signature the result type is unknown, so do-blocks are left as they are.
  if (!g.signature) return std::nullopt;
  const bool any_do = std::any_of(g.equations.begin(), g.equations.end(),
                                  [](const Equation& eq) { return std::holds_alternative<EDo>(eq.second->desc); });
  if (!any_do) return std::nullopt;
  SurfaceType stripped = strip_constraints(*g.signature);
  std::vector<Equation> out;
  for (const Equation& eq : g.equations) {
    const auto* d = std::get_if<EDo>(&eq.second->desc);
    // The number of patterns tells how many arrows to drop. For f : Int -> IO a and f n = do ...,
    // one arrow is dropped, IO a remains and the do becomes a block; under a result that is no
    // effect it stays a do.
    if (d && is_effect(result_after(static_cast<int>(eq.first.size()), stripped)))
      out.emplace_back(eq.first, mk_expr(EBlock{d->stmts}, eq.second->span));
    else
      out.push_back(eq);
  }
  return out;
}

}  // namespace

Elab<CoreTerm> elaborate_def(const PrimTable& prims, const DataEnv& data, const DefinitionGroup& group,
                             const IfaceEnv* ifaces, const CoreType* declared) {
  std::optional<IfaceEnv> fresh;  // made only when none is given
  if (!ifaces) ifaces = &fresh.emplace(Core::empty_iface_env());
  // Unless a block is rewritten, the group's own equations are read in place.
  const std::optional<std::vector<Equation>> rewritten = effect_blocks(group);
  const std::vector<Equation>& equations = rewritten ? *rewritten : group.equations;
  // The elaborated signature starts with one arrow per constraint, and this count is what must be
  // peeled off before the first written parameter. For Show a => a -> String with one dictionary,
  // peeling one arrow leaves a -> String.
  const int dicts = group.signature ? static_cast<int>(Constraints::extract_constraints(*group.signature, ifaces).size()) : 0;
  // A failed signature is held here and not returned at once, so that faults in the equations
  // checked earlier are reported before it.
  std::optional<Elab<CoreType>> sig_type;  // absent: no signature
  if (group.signature && declared) {
    sig_type.emplace(*declared);
  } else if (group.signature) {
    Known_types known = known_types_of_data(data);
    Ty_settings s;
    s.known = &known;
    s.ifaces = ifaces;
    s.lazy_pos = Lazy_pos::Definition;
    s.scope = "$region";
    sig_type.emplace(elaborate_ty(s, *group.signature));
  }
  auto sig_error = [&]() -> std::optional<Diags> {
    // Must be asked before param_types or any other use of sig_type->value(), which need a
    // signature that elaborated.
    if (sig_type && !sig_type->ok()) return sig_type->error();
    return std::nullopt;
  };
  // The signature's parameter types after its dictionary arrows.
  auto param_types = [&](int k) {
    // Parameters beyond the signature's arrows keep an empty type: with k = 3 and two arrows, the
    // third lambda has no annotation.
    std::vector<std::optional<CoreType>> out(static_cast<size_t>(k));
    if (sig_type) {
      auto peeled = peel_arrow_types(dicts, sig_type->value()).second;
      auto args = peel_arrow_types(k, peeled).first;
      for (size_t i = 0; i < args.size(); ++i) out[i] = args[i];
    }
    return out;
  };

  for (const Equation& eq : equations) ZORV_CHECK(check_pattern_linearity(eq.first));

  const bool any_params =
      std::any_of(equations.begin(), equations.end(), [](const Equation& e) { return !e.first.empty(); });
  if (any_params) {
    if (auto err = sig_error()) return Err(std::move(*err));
    std::optional<int> arity;
    // The arity counts the arrows left after the dictionaries, and is absent without a signature.
    if (sig_type) arity = sig_arrows(peel_arrow_types(dicts, sig_type->value()).second);
    for (const Equation& eq : equations) ZORV_CHECK(Pattern_shapes::check(data, arity, eq.first));
    ZORV_CHECK(Equation_shapes::check(group.name, arity, equations));
  }

  // A local function, so that each of its ways out, stubs included, comes back to the one place
  // below where once is applied.
  auto build = [&]() -> Elab<CoreTerm> {
    if (equations.empty()) {
      if (group.signature) return core_at(Kind::Hole{Holes::Stub{group.name}}, group.span);
      return elab_error(group.span, "type_sig_without_equations", {{"name", group.name}});
    }
    if (equations.size() == 1) {
      if (auto binders = simple_params(equations.front().first)) {
        if (auto err = sig_error()) return Err(std::move(*err));
        const auto& params = equations.front().first;
        std::vector<std::optional<CoreType>> types = param_types(static_cast<int>(params.size()));
        for (size_t i = 0; i < params.size(); ++i) Binders::record(group.span, (*binders)[i].name.view(), params[i]->span);
        ZORV_TRY(body, elaborate(prims, data, equations.front().second, ifaces));
        // Wrapping goes from the last parameter to the first, which leaves the first one
        // outermost: f x y = b becomes a lambda over x around a lambda over y around b.
        for (size_t i = binders->size(); i-- > 0;)
          body = core_at(Kind::Lam{(*binders)[i], types[i], body}, group.span);
        return body;
      }
    }
    const size_t n = equations.front().first.size();
    // The error points at the last equation, the one that repeats a definition without parameters.
    if (n == 0) return elab_error(equations.back().second->span, "multiple_clauses_no_params", {{"name", group.name}});
    if (auto err = sig_error()) return Err(std::move(*err));
    const Span body_span = equations_span(group, equations);
    if (n == 1) {
      std::optional<CoreType> type;
      if (sig_type) {
        CoreType rest = peel_arrow_types(dicts, sig_type->value()).second;
        if (const auto* a = std::get_if<Ty::Arrow>(&rest->desc)) type = a->arg;
      }
      std::vector<CaseArm> arms;
      // Arms keep the order of the equations. The first pattern or body that fails ends the
      // elaboration.
      for (const Equation& eq : equations) {
        ZORV_TRY(pat, elaborate_pattern(eq.first.front(), &data));
        ZORV_TRY(body, elaborate(prims, data, eq.second, ifaces));
        arms.push_back(CaseArm{std::move(pat), std::move(body)});
      }
      Sym arg("$arg");
      // The equations not True = False and not False = True become a lambda over $arg whose body
      // is a Case on $arg with those two arms.
      CoreTerm match = core_at(
          Kind::Case{core_at(Kind::Var{arg}, group.span), std::move(arms), Case_origin::Kind::Equations}, body_span);
      return core_at(Kind::Lam{CoreBinder{arg, equation_arg_origin()}, type, match}, group.span);
    }
    std::vector<std::optional<CoreType>> types = param_types(static_cast<int>(n));
    std::vector<CaseRow> rows;
    for (const Equation& eq : equations) {
      std::vector<CorePattern> pats;
      for (const SurfacePattern& p : eq.first) {
        ZORV_TRY(pat, elaborate_pattern(p, &data));
        pats.push_back(std::move(pat));
      }
      ZORV_TRY(body, elaborate(prims, data, eq.second, ifaces));
      rows.push_back(CaseRow{std::move(pats), std::move(body)});
    }
    // The names are kept apart from the scrutinees because the scrutinees are moved into the
    // CaseMulti before the lambdas that bind the same names are built.
    std::vector<Sym> names;
    std::vector<CoreTerm> scrutinees;
    for (size_t i = 0; i < n; ++i) {
      names.push_back(equation_param(i));
      scrutinees.push_back(core_at(Kind::Var{names.back()}, group.span));
    }
    CoreTerm t = core_at(Kind::CaseMulti{std::move(scrutinees), std::move(rows), Case_origin::Kind::Equations}, body_span);
    for (size_t i = n; i-- > 0;) t = core_at(Kind::Lam{CoreBinder{names[i], equation_arg_origin()}, types[i], t}, group.span);
    return t;
  };

  ZORV_TRY(term, build());
  // The wrapper goes around the finished term, outside its lambdas, and takes over the span of
  // that term.
  if (!group.once) return term;
  Span span = term->span;
  return core_at(Kind::Prim{Core::prim(Prim::Op::once), {term}}, span);
}

}  // namespace zorv::Elaborator
