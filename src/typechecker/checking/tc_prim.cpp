// Typing rules of Core primitives: the polymorphic, effect-polymorphic and higher-rank
// rules made afresh for every request, the argument check of a primitive call, and the
// lambda that only wraps a rank-N primitive.
#include "support/overloaded.h"
#include "typechecker/checking/checker.h"
#include "typechecker/checking/prim_types.h"

namespace zorv::Typechecker {

namespace tc_prim_detail {

// Each typing rule is a PrimSig, a list of parameter types paired with a result type. prim_rule
// picks the rule by the kind of primitive, fills its polymorphic places with variables made at the
// requested level, and turns to prim_type for the rest. check_prim_args walks such a parameter
// list against the actual arguments, while eta_rank_n_prim asks prim_rule whether a wrapped
// primitive takes a quantified parameter. Using one variable or row twice within a rule is what
// ties its parts together, so it must be made once and reused.
Ity named(const char* n) { return Itys::con(Sym(n)); }
Ity thunk(const Ity& result) { return Itys::arrow(named("Unit"), result); }

// runMut and runConcur: the thunk runs with the discharged label in front of a rest row
// and the call keeps the rest. A label with scope parameters quantifies the region.
PrimSig native_runner_rule(const Tcx& ctx, int level, std::string_view label) {
  Ity a = fresh_var(ctx, level);
  Irow rho = fresh_row_rest(ctx, level);
  Sym name(label);
  Ity label_ty = Itys::con(name);
  size_t scopes = 0;
  // A label without an entry leaves scopes at zero, and the thunk parameter then stays
  // unquantified.
  if (const Positions* p = ctx->iface_env.effect_scope_params.find(name)) scopes = p->size();
  // With two scope parameters the label becomes the label applied to $region and then to $region
  // again. The repeated name is why a single quantifier is enough below.
  for (size_t i = 0; i < scopes; ++i) label_ty = Itys::app(label_ty, named("$region"));
  Ity th = thunk(Itys::comp(Itys::extend(label_ty, rho), a));
  // The quantifier covers the parameter alone. The result variable a is made outside it, so a
  // region leaking through the thunk's result would show up in a, the kind of escape check_sigma
  // looks for.
  Ity param = scopes > 0 ? Itys::forall({Sym("$region")}, th) : th;
  return {{param}, Itys::comp(rho, a)};
}

PrimSig basic_rule(const Tcx& ctx, int level, const CorePrim& p, Prim::Op op) {
  using O = Prim::Op;
  auto fresh = [&] { return fresh_var(ctx, level); };
  switch (op) {
    case O::catch_: {
      Ity a = fresh();
      Ity b = fresh();
      return {{b}, a};
    }
    case O::renderScene:
    case O::runUniverse: {
      Ity a = fresh();
      return {{named("Bool"), a}, io_comp(named("Unit"))};
    }
    case O::runMut:
    case O::runConcur:
      // The dereference requires native_runner_discharges to yield a label for both of these
      // operations.
      return native_runner_rule(ctx, level, *Core::native_runner_discharges(p));
    case O::bracket: {
      Ity a = fresh();
      Ity b = fresh();
      Ity c = fresh();
      Irow rho = fresh_row_var(ctx, level);
      // The value a from the first thunk goes to both functions. The second argument's result c
      // appears nowhere else, so it is dropped, while the third argument's b becomes the result of
      // the call. Sharing rho makes the effects of all three parts appear in the call's row.
      return {{thunk(Itys::comp(rho, a)), Itys::arrow(a, Itys::comp(rho, c)), Itys::arrow(a, Itys::comp(rho, b))},
              Itys::comp(rho, b)};
    }
    case O::concurCancel: {
      Ity a = fresh();
      Irow rho = fresh_row_var(ctx, level);
      // There are no parameters, and the result variable is tied to nothing, so the expression can
      // take the type its context asks for as long as the row has Concur.
      return {{}, Itys::comp(Itys::extend(named("Concur"), rho), a)};
    }
    case O::arrOfList: {
      Ity a = fresh();
      return {{Itys::app(named("List"), a)}, Itys::app(named("Vector"), a)};
    }
    case O::arrToList: {
      Ity a = fresh();
      return {{Itys::app(named("Vector"), a)}, Itys::app(named("List"), a)};
    }
    case O::arrLookup: {
      Ity a = fresh();
      return {{Itys::app(named("Vector"), a), named("Nat")}, Itys::app(named("Maybe"), a)};
    }
    case O::arrLen: {
      Ity a = fresh();
      return {{Itys::app(named("Vector"), a)}, named("Nat")};
    }
    case O::marrLen: {
      Ity a = fresh();
      Ity b = fresh();
      return {{Itys::apps(named("Array"), {b, a})}, named("Nat")};
    }
    case O::panic: return {{Itys::string_ty()}, fresh()};
    case O::claimEqual: {
      Ity a = fresh();
      return {{Itys::string_ty(), a, a}, named("Bool")};
    }
    case O::claimShow: return {{fresh()}, Itys::string_ty()};
    case O::once: {
      Ity a = fresh();
      return {{a}, a};
    }
    case O::loopWhile: {
      Irow rho = fresh_row_var(ctx, level);
      return {{thunk(Itys::comp(rho, named("Bool"))), thunk(Itys::comp(rho, named("Unit")))},
              Itys::comp(rho, named("Unit"))};
    }
    case O::forList: {
      Ity a = fresh();
      Irow rho = fresh_row_var(ctx, level);
      return {{Itys::app(named("List"), a), Itys::arrow(a, Itys::comp(rho, named("Unit")))},
              Itys::comp(rho, named("Unit"))};
    }
    // prim_type receives neither the context nor the level, so an operation that needs variables
    // made at this level must have its own case above.
    default: return prim_type(p);
  }
}

}  // namespace tc_prim_detail

PrimSig prim_rule(const Tcx& ctx, int level, const CorePrim& p) {
  using namespace tc_prim_detail;
  return std::visit(overloaded{
                        [&](const Prim::Basic& b) { return basic_rule(ctx, level, p, b.op); },
                        [&](const Prim::Sys& s) -> PrimSig {
                          if (s.name == Sym("pure")) {
                            Ity a = fresh_var(ctx, level);
                            return {{a}, fs_comp(a)};
                          }
                          if (s.name == Sym("exit")) return {{Itys::int_ty()}, io_comp(fresh_var(ctx, level))};
                          return prim_type(p);
                        },
                        [&](const Prim::Perform& e) -> PrimSig {
                          std::vector<Ity> params;
                          // An arity of 2 gives two parameters and a result with three unrelated
                          // variables: this rule fixes the number of arguments and nothing about
                          // their types.
                          for (int i = 0; i < e.arity; ++i) params.push_back(fresh_var(ctx, level));
                          Ity result = fresh_var(ctx, level);
                          return {std::move(params), result};
                        },
                        [&](const Prim::ArrOfList&) -> PrimSig {
                          Ity a = fresh_var(ctx, level);
                          return {{Itys::app(named("List"), a)}, Itys::app(named("Vector"), a)};
                        },
                        [&](const auto&) { return prim_type(p); },
                    },
                    p);
}

TcResult<Unit> check_prim_args(const Tcx& ctx, int level, const Span& span, const TcEnv& env, const CorePrim& p,
                               const std::vector<CoreTerm>& args, const std::vector<Ity>& params) {
  // The index outlives the loop so the lengths can be compared afterwards. With three arguments
  // and two parameters it stops at 2, and 2 < 3 reports the arity error. A type error in a shared
  // position is returned first.
  size_t i = 0;
  for (; i < args.size() && i < params.size(); ++i) {
    TcResult<Unit> r = check(ctx, level, env, args[i], params[i]);
    if (!r.ok()) return r;
  }
  if (i < args.size() || i < params.size())
    return type_error(span, "prim_arity_mismatch", {{"op", Core::prim_name(p)}});
  return Unit{};
}

std::optional<Ity> eta_rank_n_prim(const Tcx& ctx, int level, const CoreBinder& binder, const CoreTerm& body) {
  CoreTerm inner = Wrapper_body::unannotated(body);
  const auto* prim = std::get_if<Kind::Prim>(&inner->kind);
  if (!prim || prim->args.size() != 1) return std::nullopt;
  const auto* v = std::get_if<Kind::Var>(&prim->args[0]->kind);
  // The argument must be the lambda's own binder; another variable means the lambda does more than
  // wrap the primitive.
  if (!v || v->name != binder.name) return std::nullopt;
  PrimSig rule = prim_rule(ctx, level, prim->prim);
  if (rule.first.size() == 1 && std::holds_alternative<It::IForall>(deref(rule.first[0])->desc)) return rule.first[0];
  return std::nullopt;
}

}  // namespace zorv::Typechecker
