// Derived Functor, Foldable and Traversable: over the last type parameter, walking each
// constructor argument's declared type to where that parameter occurs.
#include <algorithm>
#include <optional>

#include "desugar/deriving_build.h"

namespace zorv::Deriving {

using namespace Build;

namespace {

// The parameter the class is about (the last one) and the parameters of the implemented
// type (the others). A type without parameters is refused.
std::pair<std::string, std::vector<std::string>> split_param(const std::vector<std::string>& params) {
  if (params.empty()) throw Field_not_derivable{};
  return {params.back(), std::vector<std::string>(params.begin(), params.end() - 1)};
}

// Decides whether a field has to be touched at all: the three field walkers below ask it first,
// and functorial asks it of an application's head and argument separately.
bool ty_occurs(const std::string& a, const SurfaceType& t) {
  check_room(t);
  return std::visit(overloaded{
                        [](const TWild&) { return false; },
                        [](const TCon&) { return false; },
                        [&](const TVar& v) { return v.name == a; },
                        [&](const TApp& x) { return ty_occurs(a, x.head) || ty_occurs(a, x.arg); },
                        [&](const TArrow& x) { return ty_occurs(a, x.domain) || ty_occurs(a, x.codomain); },
                        [&](const TTuple& x) {
                          return std::any_of(x.elems.begin(), x.elems.end(),
                                             [&](const SurfaceType& e) { return ty_occurs(a, e); });
                        },
                        [&](const TParen& x) { return ty_occurs(a, x.inner); },
                        [&](const TKinded& x) { return ty_occurs(a, x.kind); },
                        [&](const TQual& x) { return ty_occurs(a, x.body); },
                        [&](const TForall& x) {
                          // A forall that rebinds the name hides the outer parameter, so in forall
                          // a. List a the inner a is another variable and does not count.
                          if (std::find(x.vars.begin(), x.vars.end(), a) != x.vars.end()) return false;
                          return ty_occurs(a, x.body);
                        },
                        [&](const TWith& x) {
                          return ty_occurs(a, x.ty) ||
                                 std::any_of(x.effects.begin(), x.effects.end(),
                                             [&](const SurfaceType& e) { return ty_occurs(a, e); });
                        },
                    },
                    t->desc);
}

// F u, with `a` in u but not in F: u.
std::optional<SurfaceType> functorial(const std::string& a, const SurfaceType& t) {
  SurfaceType bare = ungroup_ty(t);
  const auto* app = std::get_if<TApp>(&bare->desc);
  // Either e a yields a. Pair a a yields nothing, because its head Pair a already holds the
  // parameter and mapping the last argument alone would miss it. Function and tuple types are not
  // applications, so they yield nothing too.
  if (app && !ty_occurs(a, app->head) && ty_occurs(a, app->arg)) return app->arg;
  return std::nullopt;
}

bool is_direct(const std::string& a, const SurfaceType& u) {
  SurfaceType bare = ungroup_ty(u);
  const auto* v = std::get_if<TVar>(&bare->desc);
  return v && v->name == a;
}

// Builds the expression that maps field e of type t, leaving f free for functor_impl's equation to
// bind. For Maybe (List a) and field x, functorial gives List a, the recursive call turns y into
// map f y, and the result is map (\y -> map f y) x.
SurfaceExpr map_field(const std::string& a, const SurfaceExpr& e, const SurfaceType& t) {
  check_room(t);
  // This test must come before functorial, which also returns nothing for a type without the
  // parameter; a constant field such as Int would otherwise be refused.
  if (!ty_occurs(a, t)) return e;
  if (is_direct(a, t)) {
    SurfaceExpr f = var("f");
    return app1(f, e);
  }
  std::optional<SurfaceType> u = functorial(a, t);
  if (!u) throw Field_not_derivable{};
  if (is_direct(a, *u)) {
    SurfaceExpr f = var("f");
    return app2(Known_names::map, f, e);
  }
  std::string y = dfresh("y");
  SurfaceExpr y_value = var(y);
  SurfaceExpr inner = map_field(a, y_value, *u);
  SurfaceExpr fn = lam(y, inner);
  return app2(Known_names::map, fn, e);
}

// F(e, t, acc) of the fold method `method` (called recursively by its own name).
SurfaceExpr fold_field(const std::string& a, const std::string& method, const SurfaceExpr& e, const SurfaceType& t,
                       const SurfaceExpr& acc) {
  check_room(t);
  // A field without the parameter adds nothing to the fold, so the accumulator passes through and
  // e is dropped.
  if (!ty_occurs(a, t)) return acc;
  if (is_direct(a, t)) {
    SurfaceExpr g = var("g");
    return appN(g, {e, acc});
  }
  std::optional<SurfaceType> u = functorial(a, t);
  if (!u) throw Field_not_derivable{};
  if (is_direct(a, *u)) {
    SurfaceExpr m = var(method);
    SurfaceExpr g = var("g");
    return appN(m, {g, acc, e});
  }
  std::string en = dfresh("e");
  std::string acm = dfresh("ac");
  SurfaceExpr e_value = var(en);
  SurfaceExpr acc_value = var(acm);
  // Each element of the outer structure is itself folded, with the outer accumulator as its start.
  // For Maybe (List a) under foldr the result is foldr (\e -> \ac -> foldr g ac e) acc x.
  SurfaceExpr inner = fold_field(a, method, e_value, *u, acc_value);
  SurfaceExpr inner_acc = lam(acm, inner);
  SurfaceExpr step = lam(en, inner_acc);
  SurfaceExpr m = var(method);
  return appN(m, {step, acc, e});
}

SurfaceExpr trav_field(const std::string& a, const SurfaceExpr& e, const SurfaceType& t) {
  check_room(t);
  // Unlike in map_field, a constant field cannot be returned bare: traversable_impl joins the
  // results with op_ap, so this one has to be wrapped by pure.
  if (!ty_occurs(a, t)) {
    SurfaceExpr pure = known(Known_names::pure);
    return app1(pure, e);
  }
  if (is_direct(a, t)) {
    SurfaceExpr g = var("g");
    return app1(g, e);
  }
  std::optional<SurfaceType> u = functorial(a, t);
  if (!u) throw Field_not_derivable{};
  if (is_direct(a, *u)) {
    SurfaceExpr g = var("g");
    return app2(Known_names::traverse, g, e);
  }
  std::string y = dfresh("y");
  SurfaceExpr y_value = var(y);
  SurfaceExpr inner = trav_field(a, y_value, *u);
  SurfaceExpr fn = lam(y, inner);
  return app2(Known_names::traverse, fn, e);
}

}  // namespace

// Writes one map equation per constructor, which rebuilds that constructor from its mapped fields.
// For C x0 x1 with types a and Int the equation is map f (C x0 x1) = C (f x0) x1.
SurfaceDecl functor_impl(const std::string& home, const std::string& type_name,
                         const std::vector<std::string>& params, const std::vector<ConDef>& cons) {
  auto [a, rest] = split_param(params);
  std::vector<SurfaceDecl> methods;
  for (const ConDef& c : cons) {
    std::vector<std::string> xs = arg_names("x", c.args.size());
    SurfacePattern f = pat_var("f");
    SurfacePattern value = pat_con(c.name.text, xs);
    std::vector<SurfaceExpr> mapped;
    for (size_t i = 0; i < xs.size(); ++i) {
      SurfaceExpr x = var(xs[i]);
      mapped.push_back(map_field(a, x, c.args[i]));
    }
    SurfaceExpr head = con(c.name.text);
    SurfaceExpr body = appN(head, mapped);
    methods.push_back(equation("map", {f, value}, body));
  }
  // Only the parameters before the last are applied, so T e a is implemented as T e, the form a
  // Functor needs.
  SurfaceType ty = ty_of_data(type_name, rest);
  return implementation(home, "Functor", ty, {}, std::move(methods));
}

SurfaceDecl foldable_impl(const std::string& home, const std::string& type_name,
                          const std::vector<std::string>& params, const std::vector<ConDef>& cons) {
  auto [a, rest] = split_param(params);
  std::vector<SurfaceDecl> methods;
  // Both methods get the same equations, except that nested fields recurse through the method
  // being defined. Having the constructor loop inside keeps the equations of one method together.
  for (const std::string method : {"foldrLazy", "foldr"}) {
    for (const ConDef& c : cons) {
      std::vector<std::string> xs = arg_names("x", c.args.size());
      SurfacePattern g = pat_var("g");
      SurfacePattern z = pat_var("z");
      SurfacePattern value = pat_con(c.name.text, xs);
      // Folded from the right, starting from z.
      SurfaceExpr body = var("z");
      // Starting at the last field puts the first one outermost: for C x0 x1 with both fields of
      // type a, body goes from z to g x1 z to g x0 (g x1 z). A constructor without fields skips
      // the loop and returns z.
      for (size_t i = xs.size(); i-- > 0;) {
        SurfaceExpr x = var(xs[i]);
        body = fold_field(a, method, x, c.args[i], body);
      }
      methods.push_back(equation(method, {g, z, value}, body));
    }
  }
  // foldl g z t = foldr (\x -> \k -> \a -> k (g a x)) (\a -> a) t z
  SurfacePattern g = pat_var("g");
  SurfacePattern z = pat_var("z");
  SurfacePattern t = pat_var("t");
  SurfaceExpr g_value = var("g");
  SurfaceExpr a_value = var("a");
  SurfaceExpr x_value = var("x");
  // The fold builds a function from accumulator to result, which is why foldr receives z as a
  // fourth argument. For elements 1 and 2, step 1 (step 2 identity) z becomes step 2 identity (g z
  // 1), then g (g z 1) 2.
  SurfaceExpr g_a_x = appN(g_value, {a_value, x_value});
  SurfaceExpr k_value = var("k");
  SurfaceExpr k_app = app1(k_value, g_a_x);
  SurfaceExpr lam_a = lam("a", k_app);
  SurfaceExpr lam_k = lam("k", lam_a);
  SurfaceExpr step = lam("x", lam_k);
  SurfaceExpr a_again = var("a");
  SurfaceExpr identity = lam("a", a_again);
  SurfaceExpr t_value = var("t");
  SurfaceExpr z_value = var("z");
  SurfaceExpr foldr = known(Known_names::foldr);
  SurfaceExpr body = appN(foldr, {step, identity, t_value, z_value});
  methods.push_back(equation("foldl", {g, z, t}, body));
  SurfaceType ty = ty_of_data(type_name, rest);
  return implementation(home, "Foldable", ty, {}, std::move(methods));
}

SurfaceDecl traversable_impl(const std::string& home, const std::string& type_name,
                             const std::vector<std::string>& params, const std::vector<ConDef>& cons) {
  auto [a, rest] = split_param(params);
  std::vector<SurfaceDecl> methods;
  for (const ConDef& c : cons) {
    size_t k = c.args.size();
    // Without a field there is no r0 for map to start from, so the constructor itself is wrapped
    // by pure, and the function argument is a wildcard because the body has no use for it.
    if (k == 0) {
      SurfacePattern value = pat_con(c.name.text, {});
      SurfaceExpr pure = known(Known_names::pure);
      SurfaceExpr bare = con(c.name.text);
      SurfaceExpr body = app1(pure, bare);
      methods.push_back(equation("traverse", {fixed().wildcard, value}, body));
      continue;
    }
    std::vector<std::string> xs = arg_names("x", k);
    SurfacePattern g = pat_var("g");
    SurfacePattern value = pat_con(c.name.text, xs);
    // ((map C r0) <*> r1) <*> ... <*> r(k-1)
    SurfaceExpr x0 = var(xs[0]);
    SurfaceExpr r0 = trav_field(a, x0, c.args[0]);
    SurfaceExpr head = con(c.name.text);
    SurfaceExpr body = app2(Known_names::map, head, r0);
    // Results are combined in field order. For C x0 x1 with types a and Int the loop turns map C
    // (g x0) into map C (g x0) <*> pure x1.
    for (size_t i = 1; i < k; ++i) {
      SurfaceExpr x = var(xs[i]);
      SurfaceExpr r = trav_field(a, x, c.args[i]);
      body = app2(Known_names::op_ap, body, r);
    }
    methods.push_back(equation("traverse", {g, value}, body));
  }
  SurfaceType ty = ty_of_data(type_name, rest);
  return implementation(home, "Traversable", ty, {}, std::move(methods));
}

}  // namespace zorv::Deriving
