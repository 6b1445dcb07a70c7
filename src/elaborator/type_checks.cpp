// The three checks of written types: kinds (arities of constructors and variables), the
// positions where Lazy may stand, and variables a declaration head leaves unbound.
//
// Diagnostics made here:
// diag-keys: E0099 type_var_kind_conflict type_ctor_too_many_args type_ctor_needs_args.
// diag-keys: E0099 lazy_misplaced lazy_on_definition lazy_in_pattern.
// diag-keys: E0099 data_field_free_type_var data_field_free_effect_var alias_body_free_type_var alias_body_free_effect_var.

#include <algorithm>

#include "core/core_term.h"
#include "elaborator/elaborator.h"
#include "elaborator/name_scope.h"
#include "support/overloaded.h"

namespace zorv::Elaborator {
namespace {

using namespace Surface;

// The expected kind is the number of arguments the type must still be able to take: 0 for a
// complete type, 1 for one lacking an argument, and no value when nothing is demanded. The table
// maps variables to kinds and grows during the walk, so the order of visits decides which use sets
// a kind.
Checked kind_go(Kind_table& kinds, std::optional<int> expected, const SurfaceType& written);

// Used when the head says nothing about its parameters: the arguments are still walked for errors
// inside them, but with no demand on their own kinds.
Checked kind_args_free(Kind_table& kinds, const std::vector<SurfaceType>& args) {
  for (const auto& a : args) ZORV_CHECK(kind_go(kinds, std::nullopt, a));
  return {};
}

// A name, a variable or an application: judged by its spine's head.
Checked kind_spine(Kind_table& kinds, std::optional<int> expected, const SurfaceType& t) {
  auto [head, args] = peel_surface_ty(t);
  const int n = static_cast<int>(args.size());
  if (const auto* v = std::get_if<TVar>(&head->desc)) {
    if (expected) {
      // The variable's own kind is what is still expected plus what it has been given. For f a b
      // where a complete type is wanted, that is 0 + 2, so f has kind 2. Without an expectation
      // the variable is neither recorded nor compared.
      int k = *expected + n;
      auto it = kinds.find(v->name);
      // The first use fixes the kind, and a later use must agree with it. After f a has set 1, a
      // bare f where a complete type is wanted gives 0 and is refused.
      if (it == kinds.end()) kinds.emplace(v->name, k);
      else if (it->second != k)
        return elab_error(head->span, "type_var_kind_conflict",
                          {{"name", v->name}, {"k1", std::to_string(it->second)}, {"k2", std::to_string(k)}});
    }
    return kind_args_free(kinds, args);
  }
  if (const auto* c = std::get_if<TCon>(&head->desc)) {
    const Sym name(c->name);
    const ParamKinds* ks = registries().type_param_kinds.find(name);
    // No arity is judged for aliases, for names without registered kinds or for names out of
    // reach. Alias arity and reach are reported later by elaborate_head, with their own messages.
    if (registries().aliases.contains(name) || !ks ||
        Name_scope::type_out_of_reach(head->span.file.view(), c->name))
      return kind_args_free(kinds, args);
    const int a = static_cast<int>(ks->size());
    // With an expectation the count must match exactly; without one only an excess is an error.
    // Take a constructor with two parameters and one argument: expecting 1 gives 1 + 1 = 2 and
    // passes, expecting 0 gives 1 and needs more arguments, and no expectation passes.
    const int count = expected ? *expected + n : n;
    if (expected ? count != a : count > a)
      return elab_error(t->span, count > a ? "type_ctor_too_many_args" : "type_ctor_needs_args",
                        {{"name", c->name}, {"expected", std::to_string(a)}, {"got", std::to_string(count)}});
    // Each argument is held to the kind registered for the parameter in the same position, so a
    // constructor can itself demand a partly applied type.
    for (size_t i = 0; i < args.size(); ++i) {
      std::optional<int> e;
      if (i < ks->size()) e = (*ks)[i];
      ZORV_CHECK(kind_go(kinds, e, args[i]));
    }
    return {};
  }
  // The head is neither a variable nor a constructor here, for instance a grouped forall. Only the
  // arguments are walked.
  return kind_args_free(kinds, args);
}

// Grouping is removed first so that parentheses cannot hide an application from kind_spine.
// Wildcards and tuples are accepted under any expectation.
Checked kind_go(Kind_table& kinds, std::optional<int> expected, const SurfaceType& written) {
  Core::check_depth(written->span);
  SurfaceType t = ungroup_ty(written);
  return std::visit(
      overloaded{
          [&](const TWild&) -> Checked { return {}; },
          [&](const TTuple&) -> Checked { return {}; },
          [&](const TCon&) -> Checked { return kind_spine(kinds, expected, t); },
          [&](const TVar&) -> Checked { return kind_spine(kinds, expected, t); },
          [&](const Surface::TApp&) -> Checked { return kind_spine(kinds, expected, t); },
          [&](const TArrow& a) -> Checked {
            // Both sides of a function type must be complete types, whatever was expected of the
            // whole.
            ZORV_CHECK(kind_go(kinds, 0, a.domain));
            return kind_go(kinds, 0, a.codomain);
          },
          [&](const TParen& p) -> Checked { return kind_go(kinds, expected, p.inner); },
          [&](const TKinded& k) -> Checked { return kind_go(kinds, expected, k.kind); },
          [&](const TForall& f) -> Checked { return kind_go(kinds, expected, f.body); },
          [&](const TQual& q) -> Checked {
            // An interface's parameter kinds give its variables their kinds, first come first kept.
            for (const Constraint& c : q.constraints) {
              // This must run before the body is walked, so that the body's uses are compared with
              // the interface's kinds. If an interface gives its parameter kind 1, a body using
              // that variable as a complete type is a conflict. A variable already in the table
              // keeps its earlier kind, and an unregistered interface contributes nothing.
              const ParamKinds* ps = registries().iface_param_kinds.find(Sym(c.class_name.text));
              if (!ps) continue;
              for (size_t i = 0; i < c.args.size() && i < ps->size(); ++i)
                if (const auto* v = std::get_if<CAVar>(&c.args[i])) kinds.emplace(v->var, (*ps)[i]);
            }
            return kind_go(kinds, expected, q.body);
          },
          [&](const TWith& w) -> Checked { return kind_go(kinds, 0, w.ty); },
      },
      static_cast<const Surface::TypeDesc::Base&>(t->desc));
}

bool is_lazy_name(const SurfaceType& t) {
  const auto* c = std::get_if<TCon>(&t->desc);
  return c && c->name == "Lazy";
}

// The flag and key describe the outermost position only. They pass unchanged through parentheses,
// annotations, qualifiers, foralls and effect rows, and are reset on entering an argument, a tuple
// element or either side of an arrow. Errors are gathered in out, so one walk can report several.
void lazy_go(bool allowed, std::string_view key, const SurfaceType& written, Diags& out) {
  Core::check_depth(written->span);
  SurfaceType t = ungroup_ty(written);
  std::visit(overloaded{
                 [&](const TCon&) {
                   // Lazy without an argument is refused even where Lazy is allowed; the applied
                   // form is handled in the next case and does not reach this one.
                   if (is_lazy_name(t)) out.push_back(elab_diag(t->span, "lazy_misplaced"));
                 },
                 [&](const Surface::TApp& a) {
                   // The head is not walked when it is Lazy, since the constructor case would then
                   // report a properly applied Lazy as a bare one.
                   if (is_lazy_name(a.head)) {
                     if (!allowed) out.push_back(elab_diag(t->span, std::string(key)));
                   } else {
                     lazy_go(false, "lazy_misplaced", a.head, out);
                   }
                   // The argument is walked even below an accepted Lazy, so in Lazy (Lazy Int) the
                   // inner one is refused.
                   lazy_go(false, "lazy_misplaced", a.arg, out);
                 },
                 [&](const TArrow& a) {
                   // every parameter of a function type may be lazy
                   lazy_go(true, "lazy_misplaced", a.domain, out);
                   // A result may not be lazy, but in A -> Lazy B -> C the codomain is itself an
                   // arrow, and its own domain is allowed again.
                   lazy_go(false, "lazy_misplaced", a.codomain, out);
                 },
                 [&](const TTuple& tu) {
                   for (const auto& e : tu.elems) lazy_go(false, "lazy_misplaced", e, out);
                 },
                 [&](const TParen& p) { lazy_go(allowed, key, p.inner, out); },
                 [&](const TKinded& k) { lazy_go(allowed, key, k.kind, out); },
                 [&](const TQual& q) { lazy_go(allowed, key, q.body, out); },
                 [&](const TForall& f) { lazy_go(allowed, key, f.body, out); },
                 [&](const TWith& w) { lazy_go(allowed, key, w.ty, out); },
                 [&](const TVar&) {},
                 [&](const TWild&) {},
             },
             static_cast<const Surface::TypeDesc::Base&>(t->desc));
}

// State of one walk looking for variables that nothing binds. The params field serves only the
// message; what counts as bound travels as an argument of walk, because it changes under a forall.
struct Closed_walk {
  Closed_context context;
  std::string type_name;
  std::vector<std::string> params;
  std::vector<std::string> reported;
  Diags out;

  void refuse(const std::string& v, const Span& at, bool effect) {
    // A variable is reported once per walk, at its first unbound occurrence, and that occurrence
    // also decides whether the message speaks of a type or an effect variable.
    if (std::find(reported.begin(), reported.end(), v) != reported.end()) return;
    reported.push_back(v);
    std::string decl = type_name;
    // Spells the declaration head with the variable added: type T with parameter a and an unbound
    // b gives "T a b". Other variables already reported are not included.
    for (const auto& p : params) decl += " " + p;
    decl += " " + v;
    std::string key = std::string(context == Closed_context::Data_field ? "data_field_free_" : "alias_body_free_") +
                      (effect ? "effect_var" : "type_var");
    out.push_back(elab_diag(at, key, {{"var", v}, {"type", type_name}, {"decl", decl}}));
  }

  static bool bound_in(const std::vector<std::string>& bound, const std::string& v) {
    return std::find(bound.begin(), bound.end(), v) != bound.end();
  }

  void walk(const std::vector<std::string>& bound, const SurfaceType& t) {
    Core::check_depth(t->span);
    std::visit(overloaded{
                   [&](const TVar& v) {
                     if (!bound_in(bound, v.name)) refuse(v.name, t->span, false);
                   },
                   [&](const TWild&) {},
                   [&](const TCon&) {},
                   [&](const Surface::TApp& a) {
                     walk(bound, a.head);
                     walk(bound, a.arg);
                   },
                   [&](const TArrow& a) {
                     walk(bound, a.domain);
                     walk(bound, a.codomain);
                   },
                   [&](const TTuple& tu) {
                     for (const auto& e : tu.elems) walk(bound, e);
                   },
                   [&](const TParen& p) { walk(bound, p.inner); },
                   [&](const TKinded& k) { walk(bound, k.kind); },
                   [&](const TQual& q) { walk(bound, q.body); },
                   [&](const TForall& f) {
                     // The names are added to a copy, so they are in scope in the forall's body
                     // only and siblings visited later do not see them.
                     std::vector<std::string> more = bound;
                     more.insert(more.end(), f.vars.begin(), f.vars.end());
                     walk(more, f.body);
                   },
                   [&](const TWith& w) {
                     walk(bound, w.ty);
                     for (const auto& e : w.effects) {
                       // A variable standing directly in the effect list gets the effect wording.
                       // Any other effect is walked as a type, so an unbound variable among its
                       // arguments is reported as a type variable.
                       if (const auto* v = std::get_if<TVar>(&e->desc)) {
                         if (!bound_in(bound, v->name)) refuse(v->name, e->span, true);
                       } else {
                         walk(bound, e);
                       }
                     }
                   },
               },
               static_cast<const Surface::TypeDesc::Base&>(t->desc));
  }
};

}  // namespace

// A caller that passes a table lets several types share their variables' kinds, so a conflict
// between two of them is found. With null, the table lives for this one call.
Checked kind_check_surface_ty(Kind_table* kinds, std::optional<int> expected, const SurfaceType& t) {
  Kind_table fresh;
  return kind_go(kinds ? *kinds : fresh, expected, t);
}

Checked lazy_position_check(Lazy_pos pos, const SurfaceType& t) {
  // Only a lambda parameter may have Lazy outermost. The key chosen next affects just the wording
  // for that outermost place; deeper ones are reported as lazy_misplaced.
  const bool allowed = pos == Lazy_pos::Lambda_param;
  const char* key = pos == Lazy_pos::Definition ? "lazy_on_definition"
                    : pos == Lazy_pos::Pattern  ? "lazy_in_pattern"
                                                : "lazy_misplaced";
  Diags out;
  lazy_go(allowed, key, t, out);
  if (out.empty()) return {};
  return Err(std::move(out));
}

Checked closed_type_check(Closed_context context, std::string_view type_name, const std::vector<std::string>& params,
                          const std::vector<std::string>& extra, const SurfaceType& t) {
  Closed_walk w{context, std::string(type_name), params, {}, {}};
  // The extra names count as bound but are kept out of params, so they do not appear in the
  // declaration shown by a message.
  std::vector<std::string> bound = params;
  bound.insert(bound.end(), extra.begin(), extra.end());
  w.walk(bound, t);
  if (w.out.empty()) return {};
  return Err(std::move(w.out));
}

}  // namespace zorv::Elaborator
