// Written types to Core types: names resolved against the unit's scope, aliases expanded,
// built-in names turned into basic types, constraints into dictionary arrows, IO and
// `with` into computation types, elided scope arguments filled in.
//
// Diagnostics made here:
// diag-keys: E0099 type_hole_unsupported unexpanded_notation cyclic_type_alias type_alias_arity type_in_module unknown_type.
// diag-keys: E0200 hidden_by_import.

#include <algorithm>
#include <functional>

#include "common/qname.h"
#include "common/suggest.h"
#include "core/core_term.h"
#include "elaborator/constraints.h"
#include "elaborator/elaborator.h"
#include "elaborator/name_scope.h"
#include "elaborator/surface_ty_map.h"
#include "support/overloaded.h"

namespace zorv::Elaborator {
namespace {

using namespace Surface;

// The settings of a nested part: same names, aliases and scope; already checked; a fresh
// kind table, expected kind 0, position "elsewhere".
Ty_settings nested(const Ty_settings& s, bool keep_ifaces) {
  // What is not copied falls back to its default on purpose: the expectation, the Lazy position
  // and the spine-head mark belong to the enclosing type, not to its part.
  Ty_settings n;
  n.known = s.known;
  // Without interfaces, constraints found further in are not widened by their superclasses.
  n.ifaces = keep_ifaces ? s.ifaces : nullptr;
  n.expanding = s.expanding;
  // The outermost call has walked the whole type, so checking the parts again would repeat work
  // and judge them without their surroundings.
  n.checked = true;
  n.scope = s.scope;
  return n;
}

// These names are settled before any scope lookup. The first four become basic types, while the
// other three stay named types but skip the known-types test.
std::optional<CoreType> builtin_basic(std::string_view n) {
  if (n == "Int") return Core::ty_int();
  if (n == "Double") return Core::ty_double();
  if (n == "Char") return Core::ty_char();
  if (n == "String") return Core::ty_string();
  if (n == "Array" || n == "Vector" || n == "MutRef") return Core::ty_named(Sym(n));
  return std::nullopt;
}

bool is_named(const SurfaceType& t, std::string_view name) {
  const auto* c = std::get_if<TCon>(&ungroup_ty(t)->desc);
  return c && c->name == name;
}

// The order of the tests decides which meaning or error wins: built-in names, then built-ins with
// a home module, then associated families, and only then the unit's scope and the known types.
Elab<CoreType> elaborate_type_name(const Ty_settings& s, const SurfaceType& t1, const std::string& n) {
  if (auto basic = builtin_basic(n)) return *basic;
  const Span& at = t1->span;
  const std::string_view unit = at.file.view();
  HomeVerdict verdict = builtin_home_verdict(at, n);
  if (const auto* b = std::get_if<Home_verdict::Builtin>(&verdict)) return Core::ty_named(Sym(b->bare));
  if (const auto* a = std::get_if<Home_verdict::Absent>(&verdict))
    return elab_error(at, "type_in_module", {{"name", a->bare}, {"module", a->home}});
  const Sym written(n);
  // An associated family is returned under its written name, before scope resolution could change
  // it.
  if (registries().assoc_families.contains(written)) return Core::ty_named(written);
  std::string r = Name_scope::resolve_type_name(unit, n);
  Name_scope::note_type_capture(unit, n);
  if (Name_scope::type_name_is_hidden(unit, n))
    return elab_error(at, "hidden_by_import",
                      {{"name", n}, {"module", Name_scope::hidden_qualifier(unit, n).value_or("Prelude")}},
                      with_code("E0200"));
  const Sym resolved = r == n ? written : Sym(r);
  // A null or empty set of known types turns the unknown-type error off. Otherwise either the
  // resolved or the written spelling is enough.
  if (!s.known || s.known->empty() || s.known->contains(resolved) || s.known->contains(written))
    return Core::ty_named(resolved);
  std::vector<std::string> candidates = {"Int", "Double", "Char", "String"};
  for (Sym k : s.known->names()) candidates.push_back(k.str());
  Error_extras extras;
  if (auto fix = Suggest::closest(n, candidates)) extras.fixes.push_back({at, *fix});
  return elab_error(at, "unknown_type", {{"name", n}}, std::move(extras));
}

// Checks on the head of a spine, and alias expansion: nothing when the type is not an
// alias and passes the checks.
Elab<std::optional<CoreType>> elaborate_head(const Ty_settings& s, const SurfaceType& t1) {
  auto [head, args] = peel_surface_ty(t1);
  const auto* c = std::get_if<TCon>(&head->desc);
  if (!c) return std::optional<CoreType>{};
  const std::string& n = c->name;
  const std::string_view unit = head->span.file.view();
  // Reach is tested before the alias registry is consulted, so an alias the unit cannot reach is
  // refused instead of being expanded.
  if (auto modules = Name_scope::type_out_of_reach(unit, n))
    return Err(Diags{Constraints::out_of_reach_diag("type_in_module", "unknown_type", head->span,
                                                    Qname::bare_of(n), *modules)});
  const Sym name(n);
  // A family is reachable only through its interface, so it is the interface that is tested. If no
  // more precise diagnostic can be made, the family is reported as an unknown type.
  if (const AssocInfo* fam = registries().assoc_families.find(name)) {
    if (auto modules = Name_scope::interface_out_of_reach(unit, fam->iface.view())) {
      if (auto d = Constraints::member_out_of_reach_diag(head->span, n, fam->iface.view(), *modules))
        return Err(Diags{*d});
      return elab_error(head->span, "unknown_type", {{"name", n}});
    }
  }
  const AliasDef* alias = registries().aliases.find(name);
  if (!alias) return std::optional<CoreType>{};
  // The expanding list holds the aliases whose bodies enclose this one. With A defined as B and B
  // as A, the list grows from empty to [A] to [B, A], and meeting A again stops what would be
  // endless recursion.
  for (const auto& e : s.expanding)
    if (e == n) return elab_error(t1->span, "cyclic_type_alias", {{"name", n}});
  // An alias must be given exactly its parameters. This works because the whole spine arrives here
  // at once: an alias of two parameters is seen with both arguments, not first with one.
  if (alias->params.size() != args.size())
    return elab_error(t1->span, "type_alias_arity",
                      {{"name", n},
                       {"expected", std::to_string(alias->params.size())},
                       {"got", std::to_string(args.size())}});
  // Arguments are paired as written types and are elaborated only as part of the substituted body.
  // One whose parameter the body does not use is therefore never elaborated.
  std::vector<std::pair<std::string, SurfaceType>> subst;
  for (size_t i = 0; i < args.size(); ++i) subst.emplace_back(alias->params[i], args[i]);
  // The body starts with settings of its own: the caller's kind table, expected kind, Lazy
  // position and scope describe the place of use and are not carried over.
  Ty_settings inner;
  inner.known = s.known;
  inner.ifaces = s.ifaces;
  inner.expanding = s.expanding;
  // The name must be on the list before the body is elaborated, or a direct self-reference would
  // go unnoticed.
  inner.expanding.insert(inner.expanding.begin(), n);
  SurfaceType body = alias->body;  // the registry may change while the body is elaborated
  ZORV_TRY(expanded, elaborate_ty(inner, subst_ty_params(subst, body)));
  return std::optional<CoreType>(expanded);
}

}  // namespace

// Preparation comes first: grouping removed, scopes filled in, names made bare, checks run,
// aliases expanded. Only then is the type translated by its form, with parts going back through
// this function under nested settings.
Elab<CoreType> elaborate_ty(const Ty_settings& s, const SurfaceType& written) {
  Core::check_depth(written->span);
  SurfaceType t1 = ungroup_ty(written);
  // Runs before the kind check so that the filled-in arguments are there to be counted. Nested
  // parts are marked checked and so are not filled in a second time.
  if (s.scope && !s.checked) t1 = elide_type_scopes(*s.scope, t1);
  bool renamed = false;
  if (const auto* c = std::get_if<TCon>(&t1->desc)) {
    // A dotted name with no type identity of its own in this unit is replaced by its last part,
    // keeping the span so that errors still point at the source.
    if (Qname::namespace_dot(c->name) && !Name_scope::has_type_identity(t1->span.file.view(), c->name)) {
      t1 = mk_type(TCon{Qname::bare_of(c->name)}, t1->span);
      renamed = true;
    }
  }
  if (!s.checked) {
    // Both checks look at the type as written, before an alias in it is replaced by its body.
    ZORV_CHECK(kind_check_surface_ty(s.kinds, s.expected_kind, t1));
    ZORV_CHECK(lazy_position_check(s.lazy_pos, t1));
  }
  // The head of an application has the head the whole spine passed the checks with: they
  // would pass again unless its name was just made bare.
  if (!s.spine_head || renamed) {
    ZORV_TRY(expanded, elaborate_head(s, t1));
    // The expansion has been through this function already and covers the arguments too, so it is
    // the final result.
    if (expanded) return *expanded;
  }
  return std::visit(
      overloaded{
          [&](const TWild&) -> Elab<CoreType> { return elab_error(t1->span, "type_hole_unsupported"); },
          [&](const TCon& c) -> Elab<CoreType> { return elaborate_type_name(s, t1, c.name); },
          [&](const TVar& v) -> Elab<CoreType> { return Core::ty_var(Sym(v.name)); },
          [&](const Surface::TApp& a) -> Elab<CoreType> {
            // Lazy and IO are recognised before the general application, since they become a lazy
            // type and a computation type and not an applied name.
            if (is_named(a.head, "Lazy")) {
              ZORV_TRY(inner, elaborate_ty(nested(s, false), a.arg));
              return Core::ty_lazy(inner);
            }
            if (is_named(a.head, "IO")) {
              ZORV_TRY(result, elaborate_ty(nested(s, true), a.arg));
              // IO a is treated as a computation whose only effect is IO. The effect is a fresh
              // node at the span of the written head, so an error in the row points at the word
              // itself.
              SurfaceType io = mk_type(TCon{"IO"}, ungroup_ty(a.head)->span);
              ZORV_TRY(row, elaborate_effect_row(Row_settings{s.known, s.ifaces, s.scope}, {io}));
              return Core::ty(Ty::Comp{std::move(row), result});
            }
            Ty_settings head = nested(s, false);
            // The mark is set again at each step down, so in F a b neither F a nor F is taken
            // through elaborate_head again. The argument gets settings without the mark, because
            // its head has not been looked at yet.
            head.spine_head = true;
            ZORV_TRY(f, elaborate_ty(head, a.head));
            ZORV_TRY(x, elaborate_ty(nested(s, false), a.arg));
            return Core::ty_app(f, x);
          },
          [&](const TArrow& a) -> Elab<CoreType> {
            ZORV_TRY(dom, elaborate_ty(nested(s, false), a.domain));
            ZORV_TRY(cod, elaborate_ty(nested(s, false), a.codomain));
            return Core::ty_arrow(dom, cod);
          },
          [&](const TTuple&) -> Elab<CoreType> { return elab_error(t1->span, "unexpanded_notation"); },
          [&](const TParen& p) -> Elab<CoreType> { return elaborate_ty(nested(s, true), p.inner); },
          [&](const TKinded& k) -> Elab<CoreType> {
            // The annotated part is not marked as checked, so the kind and Lazy checks run again,
            // now with an outermost Lazy accepted.
            Ty_settings again;
            again.known = s.known;
            again.ifaces = s.ifaces;
            again.scope = s.scope;
            again.lazy_pos = Lazy_pos::Lambda_param;
            return elaborate_ty(again, k.kind);
          },
          [&](const TQual& q) -> Elab<CoreType> {
            // Constraints are checked before the body, so an error in them is the one reported
            // when both are wrong.
            ZORV_CHECK(Constraints::check_constraints(family_arity, t1->span, q.constraints));
            ZORV_TRY(body, elaborate_ty(nested(s, true), q.body));
            // Superclasses are added only when the settings carry interfaces; otherwise the
            // constraints are used just as written.
            std::vector<Constraint> cs =
                s.ifaces ? Constraints::expand_superclasses(*s.ifaces, q.constraints) : q.constraints;
            CoreType out = body;
            // Wrapping from the last constraint makes the first one outermost: C and D over T give
            // D -> T, then C -> D -> T. The dictionary parameters thus follow the order of the
            // constraint list.
            for (auto it = cs.rbegin(); it != cs.rend(); ++it)
              out = Core::ty_arrow(Constraints::constraint_dict_type(*it), out);
            return out;
          },
          [&](const TForall& f) -> Elab<CoreType> {
            ZORV_TRY(body, elaborate_ty(nested(s, true), f.body));
            std::vector<Sym> vars;
            for (const auto& v : f.vars) vars.emplace_back(v);
            return Core::ty(Ty::Forall{std::move(vars), body});
          },
          [&](const TWith& w) -> Elab<CoreType> {
            // The result type is elaborated before the effect row, so its error comes first.
            ZORV_TRY(result, elaborate_ty(nested(s, true), w.ty));
            ZORV_TRY(row, elaborate_effect_row(Row_settings{s.known, s.ifaces, s.scope}, w.effects));
            return Core::ty(Ty::Comp{std::move(row), result});
          },
      },
      static_cast<const Surface::TypeDesc::Base&>(t1->desc));
}

Elab<std::optional<CoreType>> elaborate_ty_opt(const std::optional<SurfaceType>& written, const Known_types* known,
                                               Lazy_pos pos) {
  // An absent type is a success with no value, which callers must tell apart from an error.
  if (!written) return std::optional<CoreType>{};
  Ty_settings s;
  s.known = known;
  s.lazy_pos = pos;
  s.scope = std::string(Core::region_var);
  ZORV_TRY(t, elaborate_ty(s, *written));
  return std::optional<CoreType>(t);
}

// Grouping is removed at every level, so (F a) b peels like F a b. The loop collects b, then a,
// and the reversal gives F with [a, b]. A type that is not an application comes back as the head
// with no arguments.
std::pair<SurfaceType, std::vector<SurfaceType>> peel_surface_ty(const SurfaceType& t) {
  SurfaceType u = ungroup_ty(t);
  std::vector<SurfaceType> args;
  // Walk down the function side, collecting arguments from the last one.
  while (const auto* a = std::get_if<Surface::TApp>(&u->desc)) {
    args.push_back(a->arg);
    u = ungroup_ty(a->head);
  }
  std::reverse(args.begin(), args.end());
  return {u, std::move(args)};
}

// Substitution is simultaneous: a replacement is not searched again. With a standing for b and b
// for Int, a -> b becomes b -> Int. If a name is listed twice, the first entry wins.
SurfaceType subst_ty_params(const std::vector<std::pair<std::string, SurfaceType>>& subst, const SurfaceType& t) {
  if (subst.empty()) return t;
  Core::check_depth(t->span);
  if (const auto* v = std::get_if<TVar>(&t->desc)) {
    for (const auto& [name, ty] : subst)
      if (name == v->name) return ty;
    return t;
  }
  if (const auto* f = std::get_if<TForall>(&t->desc)) {
    // The names a forall binds are not substituted under it.
    std::vector<std::pair<std::string, SurfaceType>> inner;
    // With entries for a and b, a forall over a passes on only b. If nothing remains, the call for
    // the body returns it at once.
    for (const auto& b : subst)
      if (std::find(f->vars.begin(), f->vars.end(), b.first) == f->vars.end()) inner.push_back(b);
    return mk_type(TForall{f->vars, subst_ty_params(inner, f->body)}, t->span);
  }
  // Subtrees without a substituted variable keep their nodes, unless they contain a forall, which
  // is rebuilt above.
  return map_surface_ty_parts(t, [&](const SurfaceType& x) { return subst_ty_params(subst, x); });
}

std::pair<CoreType, std::vector<CoreType>> peel_ty_app(const CoreType& t) { return Core::ty_spine(t); }

// Gathers variable names in order of first appearance over the whole list, each once: a -> b
// followed by b -> c gives a, b, c. The linear search keeps that order, which a set would not
// promise.
std::vector<Sym> free_tvars_core(const std::vector<CoreType>& types) {
  std::vector<Sym> out;
  // A std::function is used so that the lambda can call itself by name.
  std::function<void(const CoreType&)> go = [&](const CoreType& t) {
    std::visit(overloaded{
                   [&](const Ty::Var& v) {
                     if (std::find(out.begin(), out.end(), v.name) == out.end()) out.push_back(v.name);
                   },
                   [&](const Ty::Lazy& l) { go(l.type); },
                   [&](const Ty::TApp& a) {
                     go(a.head);
                     go(a.arg);
                   },
                   [&](const Ty::Arrow& a) {
                     go(a.arg);
                     go(a.result);
                   },
                   [&](const Ty::Dict& d) {
                     for (const auto& x : d.args) go(x);
                   },
                   [&](const Ty::Forall& f) { go(f.body); },
                   [&](const Ty::Comp& c) {
                     // Effect labels are visited before the result, which matters for the order of
                     // the output.
                     for (const auto& l : c.row.labels) go(l);
                     go(c.result);
                   },
                   [&](const Ty::Int&) {},
                   [&](const Ty::Double&) {},
                   [&](const Ty::Char&) {},
                   [&](const Ty::String&) {},
                   [&](const Ty::Named&) {},
               },
               t->desc);
  };
  for (const auto& t : types) go(t);
  return out;
}

}  // namespace zorv::Elaborator
