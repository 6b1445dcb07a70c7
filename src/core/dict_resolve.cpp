// Core type matching services of dictionary resolution.
#include "core/dict_resolve.h"

#include <algorithm>

#include "support/overloaded.h"

namespace zorv::Dict_resolve {

namespace {

// Decides which interface implementations could apply to given types, by matching, unifying and
// renaming type variables, and picks a key naming the reason when none applies. At the centre is
// ty_unify: resolve looks through Lazy layers and earlier bindings, occurs is asked before a new
// binding, and bind_front returns an extended copy, so a failed attempt leaves the caller's
// substitution as it was. The caller's predicate says which variables may be bound; the others
// behave like constants. Both subsumes and the two implementation searches rename one side's
// variables first, so that a name used on both sides is not taken for one variable.
template <typename T>
const T* as(const CoreType& t) {
  return std::get_if<T>(&t->desc);
}

// The first binding from the front wins. The pointer leads into s, so it is good only while s is
// alive and unchanged.
const CoreType* bound(const TySubst& s, Sym v) {
  for (const auto& [name, t] : s)
    if (name == v) return &t;
  return nullptr;
}

// Stripped, and followed through bound variables.
CoreType resolve(const TySubst& s, CoreType t) {
  t = Core::strip_lazy(std::move(t));
  // Only the outermost type is resolved; its parts may still hold bound variables, so callers
  // resolve again as they descend. With a bound to b and b bound to Lazy Int, a gives Int. The
  // loop ends only if the bindings form no cycle, which is what the occurs tests in ty_unify are
  // for.
  while (const auto* v = as<Ty::Var>(t)) {
    const CoreType* b = bound(s, v->name);
    if (!b) break;
    t = Core::strip_lazy(*b);
  }
  return t;
}

// Adds each free variable once, in order of first appearance. A row's tail is a bare name, not a
// Var, and is not gathered.
void collect_free(const CoreType& t, std::vector<Sym>& bound_names, std::vector<Sym>& out) {
  std::visit(overloaded{
                 [&](const Ty::Lazy& x) { collect_free(x.type, bound_names, out); },
                 [&](const Ty::Var& x) {
                   if (std::find(bound_names.begin(), bound_names.end(), x.name) == bound_names.end() &&
                       std::find(out.begin(), out.end(), x.name) == out.end())
                     out.push_back(x.name);
                 },
                 [&](const Ty::TApp& x) {
                   collect_free(x.head, bound_names, out);
                   collect_free(x.arg, bound_names, out);
                 },
                 [&](const Ty::Arrow& x) {
                   collect_free(x.arg, bound_names, out);
                   collect_free(x.result, bound_names, out);
                 },
                 [&](const Ty::Dict& x) {
                   for (const CoreType& a : x.args) collect_free(a, bound_names, out);
                 },
                 [&](const Ty::Forall& x) {
                   // bound_names works as a stack that may hold duplicates. In a Forall over a,
                   // whose body is an Arrow from an inner Forall over a to a, the inner a is
                   // pushed second and cut off again, and the outer entry still shields the last
                   // a.
                   size_t mark = bound_names.size();
                   bound_names.insert(bound_names.end(), x.vars.begin(), x.vars.end());
                   collect_free(x.body, bound_names, out);
                   bound_names.resize(mark);
                 },
                 [&](const Ty::Comp& x) {
                   for (const CoreType& l : x.row.labels) collect_free(l, bound_names, out);
                   collect_free(x.result, bound_names, out);
                 },
                 [](const Ty::Named&) {},
                 [](const Ty::Int&) {},
                 [](const Ty::Double&) {},
                 [](const Ty::Char&) {},
                 [](const Ty::String&) {},
             },
             t->desc);
}

// These four forms carry no data, so ty_unify can compare two of them by variant index alone.
bool is_constant(const CoreType& t) {
  return as<Ty::Int>(t) || as<Ty::Double>(t) || as<Ty::Char>(t) || as<Ty::String>(t);
}

// Searches through the bindings in s, not just the type as written: with b bound to List a, a
// occurs in b. Binding a to b there would make a contain itself, and apply_ty_subst would never
// finish expanding it.
bool occurs(const TySubst& s, Sym v, const CoreType& type) {
  CoreType t = resolve(s, type);
  return std::visit(overloaded{
                        [&](const Ty::Var& x) { return x.name == v; },
                        [&](const Ty::TApp& x) { return occurs(s, v, x.head) || occurs(s, v, x.arg); },
                        [&](const Ty::Arrow& x) { return occurs(s, v, x.arg) || occurs(s, v, x.result); },
                        [&](const Ty::Dict& x) {
                          return std::any_of(x.args.begin(), x.args.end(),
                                             [&](const CoreType& a) { return occurs(s, v, a); });
                        },
                        [&](const Ty::Forall& x) { return occurs(s, v, x.body); },
                        [&](const Ty::Comp& x) { return occurs(s, v, x.result); },
                        [](const auto&) { return false; },
                    },
                    t->desc);
}

// Takes s by value, so the caller's list is untouched and can be used again after a failed branch.
// The new binding goes first, where bound looks first.
std::optional<TySubst> bind_front(TySubst s, Sym v, CoreType t) {
  s.insert(s.begin(), {v, std::move(t)});
  return s;
}

// Recognises the suffix that subsumes adds. The length is tested first because substr throws when
// its start lies past the end.
bool rigid_name(Sym n) { return n.size() >= 2 && n.view().substr(n.size() - 2) == "#r"; }

// Each variable gets the prefix once, since map_tvars does not walk into a replacement.
CoreType prefixed(const std::string& prefix, const CoreType& t) {
  return map_tvars([&](Sym v) -> std::optional<CoreType> { return Core::ty_var(Sym(prefix + v.str())); }, t);
}

// The prefixed head types of an implementation and the names of its prefixed variables.
std::pair<std::vector<CoreType>, std::vector<Sym>> prefixed_heads(const std::string& prefix, const ImplInfo& r) {
  std::vector<CoreType> heads;
  std::vector<Sym> vars;
  for (const CoreType& h : r.head_types) {
    CoreType p = prefixed(prefix, h);
    for (Sym v : free_ty_vars(p))
      if (std::find(vars.begin(), vars.end(), v) == vars.end()) vars.push_back(v);
    heads.push_back(std::move(p));
  }
  return {heads, vars};
}

bool contains(const std::vector<Sym>& names, Sym n) { return std::find(names.begin(), names.end(), n) != names.end(); }

// Scans the whole table for a one-argument implementation whose signature is the given head or
// "_", which counts for every head.
bool has_impl_for(const IfaceEnv& env, std::string_view iface, std::string_view head) {
  for (const auto& [key, r] : env.impls)
    if (r.iface == iface && r.head_sigs.size() == 1 && (r.head_sigs[0].view() == head || r.head_sigs[0].view() == "_"))
      return true;
  return false;
}

}  // namespace

std::vector<Sym> free_ty_vars(const CoreType& t) {
  std::vector<Sym> bound_names, out;
  collect_free(t, bound_names, out);
  return out;
}

// Substitutes throughout the type, following chains of bindings, and keeps Lazy layers, which
// resolve drops. With a bound to List b and b bound to Int, a becomes List b in the loop, and the
// walk below turns that into List Int. The bindings must be free of cycles.
CoreType apply_ty_subst(const TySubst& s, const CoreType& type) {
  CoreType t = type;
  while (const auto* v = as<Ty::Var>(t)) {
    const CoreType* b = bound(s, v->name);
    if (!b) return t;
    t = *b;
  }
  auto all = [&](const std::vector<CoreType>& ts) {
    std::vector<CoreType> out;
    for (const CoreType& x : ts) out.push_back(apply_ty_subst(s, x));
    return out;
  };
  return std::visit(
      overloaded{
          [&](const Ty::Lazy& x) { return Core::ty(Ty::Lazy{apply_ty_subst(s, x.type)}); },
          [&](const Ty::TApp& x) { return Core::ty(Ty::TApp{apply_ty_subst(s, x.head), apply_ty_subst(s, x.arg)}); },
          [&](const Ty::Arrow& x) {
            return Core::ty(Ty::Arrow{apply_ty_subst(s, x.arg), apply_ty_subst(s, x.result)});
          },
          [&](const Ty::Dict& x) { return Core::ty(Ty::Dict{x.iface, all(x.args)}); },
          [&](const Ty::Forall& x) { return Core::ty(Ty::Forall{x.vars, apply_ty_subst(s, x.body)}); },
          [&](const Ty::Comp& x) {
            return Core::ty(Ty::Comp{CoreEffectRow{all(x.row.labels), x.row.tail, x.row.flag}, apply_ty_subst(s, x.result)});
          },
          [&](const auto&) { return t; },  // constants, Named, unbound Var
      },
      t->desc);
}

// One-way matching that extends s: only variables of the pattern p are bound, and t is taken as it
// stands. Bindings already in s constrain the match.
std::optional<TySubst> match_ty(const CoreType& p, const CoreType& t, const TySubst& s) {
  if (const auto* v = as<Ty::Var>(p)) {
    // A repeated variable must meet structurally equal types each time. Pattern Pair a a against
    // Pair Int Char binds a to Int, then fails because Int and Char differ.
    if (const CoreType* b = bound(s, v->name)) return Core::ty_equal(*b, t) ? std::optional(s) : std::nullopt;
    return bind_front(s, v->name, t);
  }
  // Past this test both sides have the same form, so the as<...>(t) calls below cannot give null.
  // Lazy is not stripped here, so pattern Int does not match target Lazy Int; nor does it match a
  // variable in the target.
  if (p->desc.index() != t->desc.index()) return std::nullopt;
  return std::visit(overloaded{
                        [&](const Ty::Lazy& x) { return match_ty(x.type, as<Ty::Lazy>(t)->type, s); },
                        [&](const Ty::Named& x) {
                          return x.name == as<Ty::Named>(t)->name ? std::optional(s) : std::nullopt;
                        },
                        [&](const Ty::TApp& x) -> std::optional<TySubst> {
                          const auto* y = as<Ty::TApp>(t);
                          auto s1 = match_ty(x.head, y->head, s);
                          return s1 ? match_ty(x.arg, y->arg, *s1) : std::nullopt;
                        },
                        [&](const Ty::Arrow& x) -> std::optional<TySubst> {
                          const auto* y = as<Ty::Arrow>(t);
                          auto s1 = match_ty(x.arg, y->arg, s);
                          return s1 ? match_ty(x.result, y->result, *s1) : std::nullopt;
                        },
                        [&](const Ty::Dict& x) -> std::optional<TySubst> {
                          const auto* y = as<Ty::Dict>(t);
                          if (x.iface != y->iface || x.args.size() != y->args.size()) return std::nullopt;
                          std::optional<TySubst> cur = s;
                          for (size_t i = 0; cur && i < x.args.size(); ++i) cur = match_ty(x.args[i], y->args[i], *cur);
                          return cur;
                        },
                        [&](const Ty::Int&) { return std::optional(s); },
                        [&](const Ty::Double&) { return std::optional(s); },
                        [&](const Ty::Char&) { return std::optional(s); },
                        [&](const Ty::String&) { return std::optional(s); },
                        [](const Ty::Var&) -> std::optional<TySubst> { return std::nullopt; },  // handled above
                        [](const Ty::Forall&) -> std::optional<TySubst> { return std::nullopt; },
                        [](const Ty::Comp&) -> std::optional<TySubst> { return std::nullopt; },
                    },
                    p->desc);
}

// Returns s extended so that both types agree, or nothing. Both sides are resolved first, so an
// unbound variable is the only kind of Var seen below, and Lazy layers make no difference.
std::optional<TySubst> ty_unify(const Flexible& flexible, const TySubst& s, const CoreType& a0, const CoreType& b0) {
  CoreType a = resolve(s, a0);
  CoreType b = resolve(s, b0);
  // Binding the right side's variable, when it is a flexible one.
  auto right_var = [&]() -> std::optional<TySubst> {
    const auto* w = as<Ty::Var>(b);
    // A variable that is not flexible is left unbound, so here it can agree with nothing but
    // itself.
    if (!w || !flexible(w->name) || occurs(s, w->name, a)) return std::nullopt;
    return bind_front(s, w->name, a);
  };
  if (is_constant(a)) return a->desc.index() == b->desc.index() ? std::optional(s) : right_var();
  if (const auto* n = as<Ty::Named>(a)) {
    if (const auto* m = as<Ty::Named>(b)) return n->name == m->name ? std::optional(s) : std::nullopt;
    return right_var();
  }
  if (const auto* v = as<Ty::Var>(a)) {
    // This has to come before the flexible test: a variable occurs in itself, so occurs would turn
    // down the pair a and a.
    if (const auto* w = as<Ty::Var>(b); w && w->name == v->name) return s;
    if (flexible(v->name)) return occurs(s, v->name, b) ? std::nullopt : bind_front(s, v->name, b);
    return right_var();
  }
  if (const auto* x = as<Ty::TApp>(a)) {
    const auto* y = as<Ty::TApp>(b);
    // When b is not an application, the pair can still unify only if b is a flexible variable. The
    // same fallback serves the other compound forms.
    if (!y) return right_var();
    auto s1 = ty_unify(flexible, s, x->head, y->head);
    // The argument is unified under the bindings found for the head, so a variable shared by both
    // must get one consistent type.
    return s1 ? ty_unify(flexible, *s1, x->arg, y->arg) : std::nullopt;
  }
  if (const auto* x = as<Ty::Arrow>(a)) {
    const auto* y = as<Ty::Arrow>(b);
    if (!y) return right_var();
    auto s1 = ty_unify(flexible, s, x->arg, y->arg);
    return s1 ? ty_unify(flexible, *s1, x->result, y->result) : std::nullopt;
  }
  if (const auto* x = as<Ty::Dict>(a)) {
    const auto* y = as<Ty::Dict>(b);
    if (!y || x->iface != y->iface || x->args.size() != y->args.size()) return right_var();
    return ty_unify_lists(flexible, s, x->args, y->args);
  }
  if (const auto* x = as<Ty::Comp>(a)) {
    // Only the results are unified. Labels, tail and flag play no part, so computations with
    // different effects can unify.
    if (const auto* y = as<Ty::Comp>(b)) return ty_unify(flexible, s, x->result, y->result);
    return right_var();
  }
  return right_var();  // Forall: two Forall types never unify
}

// Unifies pairwise, carrying bindings from left to right: [a, a] against [Int, Char] binds a to
// Int and then fails on Char. Two empty lists give s back unchanged. The parameter named as hides
// the as<T> helper inside this function.
std::optional<TySubst> ty_unify_lists(const Flexible& flexible, const TySubst& s, const std::vector<CoreType>& as,
                                      const std::vector<CoreType>& bs) {
  if (as.size() != bs.size()) return std::nullopt;
  std::optional<TySubst> cur = s;
  for (size_t i = 0; cur && i < as.size(); ++i) cur = ty_unify(flexible, *cur, as[i], bs[i]);
  return cur;
}

// True when binding variables of general alone can turn it into specific. The variables of
// specific get the suffix "#r" and stay fixed. [List a] subsumes [List Int] with a bound to Int,
// but [List Int] does not subsume [List a], because a#r may not be bound.
bool subsumes(const std::vector<CoreType>& general, const std::vector<CoreType>& specific) {
  std::vector<CoreType> rigid;
  for (const CoreType& t : specific)
    rigid.push_back(map_tvars([](Sym v) -> std::optional<CoreType> { return Core::ty_var(Sym(v.str() + "#r")); }, t));
  return ty_unify_lists([](Sym n) { return !rigid_name(n); }, {}, general, rigid).has_value();
}

// Both directions are needed: [List a] and [List b] subsume each other, so neither is strictly
// more specific.
bool strictly_more_specific(const std::vector<CoreType>& a, const std::vector<CoreType>& b) {
  return subsumes(b, a) && !subsumes(a, b);
}

// Follows an application to its leftmost head, so F a b gives "F". Variables, arrows, Forall and
// Comp have no head name and give nothing.
std::optional<std::string> type_head_of_ty(const CoreType& type) {
  CoreType t = Core::strip_lazy(type);
  return std::visit(overloaded{
                        [](const Ty::Int&) -> std::optional<std::string> { return "Int"; },
                        [](const Ty::Double&) -> std::optional<std::string> { return "Double"; },
                        [](const Ty::Char&) -> std::optional<std::string> { return "Char"; },
                        [](const Ty::String&) -> std::optional<std::string> { return "String"; },
                        [](const Ty::Named& x) -> std::optional<std::string> {
                          // A skolem is reported under its written name, so $sk12$a gives "a", the
                          // same text a type named a would give.
                          if (auto w = Core::skolem_var_name(x.name.view())) return w;
                          return x.name.str();
                        },
                        [](const Ty::TApp& x) { return type_head_of_ty(x.head); },
                        [](const Ty::Dict& x) -> std::optional<std::string> { return "$Dict_" + x.iface.str(); },
                        [](const auto&) -> std::optional<std::string> { return std::nullopt; },
                    },
                    t->desc);
}

// Gives a name only for a skolem constant; an unresolved Var gives nothing, even though it has a
// name.
std::optional<std::string> written_tvar_name(const CoreType& type) {
  CoreType t = Core::strip_lazy(type);
  if (const auto* n = as<Ty::Named>(t)) return Core::skolem_var_name(n->name.view());
  return std::nullopt;
}

// Rebuilds the type with g asked about each Var; where g gives nothing the variable stays. A
// replacement is not mapped again, so g may return a type that mentions the same variable without
// looping.
CoreType map_tvars(const std::function<std::optional<CoreType>(Sym)>& g, const CoreType& t) {
  auto all = [&](const std::vector<CoreType>& ts) {
    std::vector<CoreType> out;
    for (const CoreType& x : ts) out.push_back(map_tvars(g, x));
    return out;
  };
  return std::visit(
      overloaded{
          [&](const Ty::Var& x) { return g(x.name).value_or(t); },
          [&](const Ty::Lazy& x) { return Core::ty(Ty::Lazy{map_tvars(g, x.type)}); },
          [&](const Ty::TApp& x) { return Core::ty(Ty::TApp{map_tvars(g, x.head), map_tvars(g, x.arg)}); },
          [&](const Ty::Arrow& x) { return Core::ty(Ty::Arrow{map_tvars(g, x.arg), map_tvars(g, x.result)}); },
          [&](const Ty::Dict& x) { return Core::ty(Ty::Dict{x.iface, all(x.args)}); },
          [&](const Ty::Forall& x) { return Core::ty(Ty::Forall{x.vars, map_tvars(g, x.body)}); },
          [&](const Ty::Comp& x) {
            return Core::ty(Ty::Comp{CoreEffectRow{all(x.row.labels), x.row.tail, x.row.flag}, map_tvars(g, x.result)});
          },
          [&](const auto&) { return t; },
      },
      t->desc);
}

// Lists names in reading order and keeps repeats, with skolems under their written names. A Forall
// adds its own variables before its body, so Forall a over a -> a gives a three times. Row tails
// are left out.
std::vector<std::string> displayed_tvar_names(const CoreType& t) {
  std::vector<std::string> out;
  std::function<void(const CoreType&)> walk = [&](const CoreType& u) {
    std::visit(overloaded{
                   [&](const Ty::Lazy& x) { walk(x.type); },
                   [&](const Ty::Named& x) {
                     if (auto w = Core::skolem_var_name(x.name.view())) out.push_back(*w);
                   },
                   [&](const Ty::Var& x) { out.push_back(x.name.str()); },
                   [&](const Ty::TApp& x) {
                     walk(x.head);
                     walk(x.arg);
                   },
                   [&](const Ty::Arrow& x) {
                     walk(x.arg);
                     walk(x.result);
                   },
                   [&](const Ty::Dict& x) {
                     for (const CoreType& a : x.args) walk(a);
                   },
                   [&](const Ty::Forall& x) {
                     for (Sym v : x.vars) out.push_back(v.str());
                     walk(x.body);
                   },
                   [&](const Ty::Comp& x) {
                     for (const CoreType& l : x.row.labels) walk(l);
                     walk(x.result);
                   },
                   [](const auto&) {},
               },
               u->desc);
  };
  walk(t);
  return out;
}

bool implementation_may_exist(const IfaceEnv& env, Sym iface, const std::vector<CoreType>& heads, int depth) {
  // The answer is only "may exist", so giving up has to mean true. The limit also ends searches
  // where a context keeps asking for further implementations without end.
  if (depth >= 8) return true;
  const std::optional<std::vector<std::string>> sigs = Core::impl_sigs_keyed(env, heads);
  // A direct hit on the key answers true at once, without unification and without looking at the
  // implementation's context.
  if (sigs && env.impls.contains(Sym(Core::impl_key(iface.view(), *sigs)))) return true;

  // The variables of the heads, gathered when unification first asks about a variable that
  // is not the implementation's: a ground head (a type nested thousands deep) is not walked.
  std::optional<std::vector<Sym>> names;
  auto head_var = [&](Sym n) {
    if (!names) {
      names.emplace();
      for (const CoreType& h : heads)
        for (Sym v : free_ty_vars(h)) names->push_back(v);
    }
    return contains(*names, n);
  };
  // The depth keeps nested levels apart. Arguments passed down can still contain $inst0$a, and the
  // next level names its own variables $inst1$a, so the same implementation can be tried again
  // without a clash.
  const std::string prefix = "$inst" + std::to_string(depth) + "$";
  for (const auto& [key, r] : env.impls) {
    if (r.iface != iface || r.head_types.size() != heads.size()) continue;
    const auto inst = prefixed_heads(prefix, r);
    const std::vector<Sym>& pvars = inst.second;
    // Variables on both sides may be bound, so a head that is still a variable can meet an
    // implementation for Int. The implementation's own variables are tested first, which puts off
    // gathering those of the heads.
    auto s = ty_unify_lists([&](Sym n) { return contains(pvars, n) || head_var(n); }, {}, inst.first, heads);
    if (!s) continue;
    bool all_contexts = true;
    for (const auto& [j, vs] : r.context) {
      std::vector<CoreType> args;
      // A context variable that unification left unbound comes back under its prefixed name. It is
      // then a variable of the nested call's heads, and so may be bound there.
      for (Sym v : vs) args.push_back(apply_ty_subst(*s, Core::ty_var(Sym(prefix + v.str()))));
      // Each requirement is tried separately, and bindings found inside the call are not handed
      // back. Two requirements on one open variable may thus be met by different types, which
      // still fits an answer of "may". One failure rules out this implementation only, and the
      // outer loop goes on.
      if (!implementation_may_exist(env, j, args, depth + 1)) {
        all_contexts = false;
        break;
      }
    }
    if (all_contexts) return true;
  }
  return false;
}

// Asks whether fixing the undetermined variables could make some implementation's heads fit;
// contexts are not examined. With t undetermined, List t fits an implementation for List Int. If t
// is not listed it stays fixed and does not.
bool satisfiable_if_determined(const IfaceEnv& env, Sym iface, const std::vector<CoreType>& args,
                               const std::vector<Sym>& undetermined) {
  for (const auto& [key, r] : env.impls) {
    if (r.iface != iface || r.head_types.size() != args.size()) continue;
    // One constant prefix is enough, as this search does not recurse.
    const auto inst = prefixed_heads("$inst$", r);
    const std::vector<Sym>& pvars = inst.second;
    if (ty_unify_lists([&](Sym n) { return contains(pvars, n) || contains(undetermined, n); }, {}, inst.first, args))
      return true;
  }
  return false;
}

std::string ground_unsatisfied_variant(const IfaceEnv& env, Sym iface, std::string_view head, bool on_action,
                                       bool on_function, bool in_tuple_call) {
  std::string_view i = iface.view();
  bool literal = i == "FromNat" || i == "FromDecimal";
  // The order of the tests is their priority, since several can hold at once. Being on an action
  // outranks everything, and a literal used as a function is reported as such even inside a tuple
  // call.
  if (on_action) return "no_implementation_on_action";
  if (literal && on_function) return "numeric_literal_applied";
  if (in_tuple_call) return "no_implementation_on_tuple_c_call";
  if (on_function) return "no_implementation_on_function";
  if (i == "AdditiveGroup" && head == "Nat") return "nat_never_negative";
  if (i == "Additive" && head == "String") return "string_plus_concat";
  if (i == "DivisionRing" && (head == "Integer" || head == "Nat" || head == "Int")) return "integer_true_division";
  if (literal && head == "String") return "numeric_literal_expected_string";
  if (literal && head == "Bool") return "numeric_literal_expected_bool";
  // These scans of the table are reached only after the fixed cases above have been ruled out.
  bool has_nat = has_impl_for(env, "FromNat", head);
  bool has_decimal = has_impl_for(env, "FromDecimal", head);
  if (literal && !has_nat && !has_decimal) return "numeric_literal_wrong_type";
  // For a literal at least one of the two flags is true by now. If the head has a FromNat
  // implementation and FromDecimal is what failed, the literal's decimal form is reported as the
  // problem; the next line is the mirror case.
  if (i == "FromDecimal" && has_nat) return "decimal_literal_wrong_type";
  if (i == "FromNat" && has_decimal) return "whole_literal_wrong_type";
  return "no_implementation";
}

// Refines only the general "no_implementation" key, when hidden_impls has an entry for this
// interface and head. The more specific keys are passed through unchanged.
std::string ground_variant(const IfaceEnv& env, Sym iface, std::string_view head, bool on_action, bool on_function,
                           bool in_tuple_call) {
  std::string key = ground_unsatisfied_variant(env, iface, head, on_action, on_function, in_tuple_call);
  if (key == "no_implementation" &&
      env.hidden_impls.contains(Sym(Core::impl_key(iface.view(), {std::string(head)}))))
    return "no_implementation_shadowed";
  return key;
}

}  // namespace zorv::Dict_resolve
