// Constraints: dictionary parameters and types, superclass expansion, the interface-name
// registry and the checks of written constraints.
//
// Diagnostics made here:
// diag-keys: E0020 constraint_on_concrete_type.
// diag-keys: E0099 unknown_interface constraint_arity interface_in_module name_in_modules member_in_module.

#include "elaborator/constraints.h"

#include <algorithm>
#include <unordered_set>

#include "desugar/clause_groups.h"
#include "elaborator/elaborator.h"
#include "elaborator/name_scope.h"
#include "support/overloaded.h"
#include "support/text.h"

namespace zorv::Constraints {
namespace {

// The registry behind declare_interface, interface_names and check_constraints: interface name to
// parameter count. It holds one unit's view at a time, so it has to be filled again before another
// unit is checked.
struct Iface_registry {
  OrderedMap<Sym, int> arities;
};
// A function-local static, built on first use and shared by every caller, so entries stay until
// register_interface_names or reset_interface_names clears them.
Iface_registry& iface_registry() {
  static Iface_registry r;
  return r;
}

// Identity of a constraint for expand_superclasses: interface name and argument texts. The span of
// the interface name is left out, so the same constraint written in two places counts as one.
std::string constraint_key(const Constraint& c) {
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(Surface::con_arg_text(a));
  return c.class_name.text + ":" + Text::join(args, ",");
}

// Looks at the innermost declaration, so an interface wrapped in another declaration is entered
// too. Other declarations are passed over.
void enter_interfaces(const std::vector<SurfaceDecl>& decls) {
  for (const SurfaceDecl& d : decls) {
    if (auto* i = std::get_if<Surface::DInterface>(&Clause_groups::innermost_decl(d)->desc))
      declare_interface(Sym(i->decl.name.text), static_cast<int>(i->decl.params.size()));
  }
}

}  // namespace

// The name depends only on the constraint's text, so separate callers arrive at the same
// parameter. For Conv with arguments F x y and b, the parts are F__x_y__ and b, giving
// $dict_Conv_F__x_y___b.
std::string constraint_dict_param(const Constraint& c) {
  std::vector<std::string> parts;
  for (const auto& a : c.args)
    parts.push_back(std::visit(overloaded{[](const Surface::CAVar& v) { return v.var; },
                                          [](const Surface::CAApp& f) {
                                            return f.head.text + "__" + Text::join(f.vars, "_") + "__";
                                          }},
                               a));
  return "$dict_" + c.class_name.text + "_" + Text::join(parts, "_");
}

CoreType con_arg_type(const ConstraintArg& a) {
  return std::visit(overloaded{[](const Surface::CAVar& v) { return Core::ty_var(Sym(v.var)); },
                               [](const Surface::CAApp& f) {
                                 // Applies the family to one variable at a time, so F x y becomes
                                 // (F x) y, the nesting that dict_dom_to_constraint takes apart
                                 // again through ty_spine.
                                 CoreType t = Core::ty_named(Sym(f.head.text));
                                 for (const auto& v : f.vars) t = Core::ty_app(t, Core::ty_var(Sym(v)));
                                 return t;
                               }},
                    a);
}

CoreType constraint_dict_type(const Constraint& c) {
  std::vector<CoreType> args;
  for (const auto& a : c.args) args.push_back(con_arg_type(a));
  return Core::ty(Ty::Dict{Sym(c.class_name.text), std::move(args)});
}

// The reverse of constraint_dict_type. One argument of another shape refuses the whole constraint,
// so a caller never gets a partial argument list.
std::optional<Constraint> dict_dom_to_constraint(const CoreType& t) {
  const auto* d = std::get_if<Ty::Dict>(&t->desc);
  if (!d) return std::nullopt;
  Constraint c{Surface::ln_syn(d->iface.view()), {}};
  for (const CoreType& a : d->args) {
    if (const auto* v = std::get_if<Ty::Var>(&a->desc)) {
      c.args.push_back(Surface::CAVar{v->name.str()});
      continue;
    }
    auto [head, args] = Core::ty_spine(a);
    const auto* n = std::get_if<Ty::Named>(&head->desc);
    // A named type without arguments is refused here, since CAApp stands for a family applied to
    // variables; F (G x) passes this test but fails in the loop below.
    if (!n || args.empty()) return std::nullopt;
    std::vector<std::string> vars;
    for (const CoreType& x : args) {
      const auto* v = std::get_if<Ty::Var>(&x->desc);
      if (!v) return std::nullopt;
      vars.push_back(v->name.str());
    }
    c.args.push_back(Surface::CAApp{Surface::ln_syn(n->name.view()), std::move(vars), std::nullopt});
  }
  return c;
}

// Walks the arrows from the left and stops at the first domain that is not a convertible
// dictionary. Dict(Show a) -> Dict(Eq b) -> a -> r gives Show a, Eq b; a dictionary after the
// ordinary argument a would not be collected.
std::vector<Constraint> method_level_constraints(const CoreType& t) {
  std::vector<Constraint> out;
  CoreType cur = t;
  while (const auto* a = std::get_if<Ty::Arrow>(&cur->desc)) {
    auto c = dict_dom_to_constraint(a->arg);
    if (!c) break;
    out.push_back(std::move(*c));
    cur = a->result;
  }
  return out;
}

CoreTerm wrap_method_dicts(const Span& span, const MethodEntry& method, const CoreTerm& term) {
  std::vector<Constraint> cs = method_level_constraints(method.type);
  CoreTerm out = term;
  // Each step wraps what is already built, so going backwards leaves the first constraint
  // outermost. For Show a, Eq b the term gets the Eq b lambda first, then the Show a lambda around
  // it, matching the order of the type's arrows.
  for (auto it = cs.rbegin(); it != cs.rend(); ++it) {
    CoreBinder b{Sym(constraint_dict_param(*it)), Binder_origin{Binder_origin::Kind::Evidence, 0}};
    out = Core::mk(Kind::Lam{b, constraint_dict_type(*it), out}, span);
  }
  return out;
}

// A depth-first walk that emits a constraint after its superclasses. If Monad has superclass
// Applicative and that has Functor, Monad m yields Functor m, Applicative m, Monad m.
std::vector<Constraint> expand_superclasses(const IfaceEnv& env, const std::vector<Constraint>& cs) {
  std::unordered_set<std::string> seen;
  std::vector<Constraint> acc;
  std::function<void(const Constraint&)> add = [&](const Constraint& c) {
    // The key is recorded before the superclasses are visited, so a cycle among interfaces ends
    // here and a superclass reached by two paths is emitted once.
    if (!seen.insert(constraint_key(c)).second) return;
    const InterfaceInfo* info = env.interfaces.find(Sym(c.class_name.text));
    // An unknown interface or a wrong argument count skips the expansion but still keeps the
    // constraint itself. The equal sizes also keep the index into c.args below in range.
    if (info && info->params.size() == c.args.size()) {
      for (size_t i = 0; i < info->superclasses.size(); ++i) {
        Sym s = info->superclasses[i];
        const InterfaceInfo* sup = env.interfaces.find(s);
        if (!sup) continue;
        // The superclass as the interface wrote it (`Applicative m => Monad m`) binds each of
        // its parameters to one of the interface's; without that record, a parameter binds
        // to the interface's parameter of the same name.
        const std::vector<Sym>* written =
            i < info->superclass_args.size() && info->superclass_args[i].size() == sup->params.size()
                ? &info->superclass_args[i]
                : nullptr;
        Constraint sc{Surface::ln_syn(s.view()), {}};
        for (size_t j = 0; j < sup->params.size(); ++j) {
          Sym p = written ? (*written)[j] : sup->params[j];
          // Translates the interface's parameter into the argument at the same position. With
          // interface Conv a b, superclass Show b and constraint Conv x y, b is at position 1, so
          // the result is Show y. A parameter the interface does not have stays a variable under
          // its own name.
          auto at = std::find(info->params.begin(), info->params.end(), p);
          if (at != info->params.end())
            sc.args.push_back(c.args[static_cast<size_t>(at - info->params.begin())]);
          else
            sc.args.push_back(Surface::CAVar{p.str()});
        }
        add(sc);
      }
    }
    acc.push_back(c);
  };
  for (const Constraint& c : cs) add(c);
  return acc;
}

// Without an environment the constraints come back as written, repeats included. A type that is
// not qualified gives an empty list.
std::vector<Constraint> extract_constraints(const SurfaceType& t, const IfaceEnv* env) {
  SurfaceType u = Surface::ungroup_ty(t);
  const auto* q = std::get_if<Surface::TQual>(&u->desc);
  if (!q) return {};
  return env ? expand_superclasses(*env, q->constraints) : q->constraints;
}

// Must run before check_constraints, which reports any name missing from the registry as unknown.
// Clearing first drops the names of an earlier unit; the environment's interfaces go in next, then
// those the unit declares itself.
void register_interface_names(const IfaceEnv& env, const std::vector<SurfaceDecl>& decls) {
  iface_registry().arities.clear();
  for (const auto& [name, info] : env.interfaces) declare_interface(name, static_cast<int>(info.params.size()));
  enter_interfaces(decls);
}

void declare_interface(Sym name, int arity) { iface_registry().arities.set(name, arity); }
// Returns the live map, not a copy, so later registrations and resets show through the reference.
const OrderedMap<Sym, int>& interface_names() { return iface_registry().arities; }
void reset_interface_names() { iface_registry().arities.clear(); }

// Tests each constraint for concrete arguments, then reach, then a known name, then the argument
// count. The first failure ends the work on that constraint, but the remaining constraints are
// still checked.
Result<void, std::vector<Diagnostic>> check_constraints(const Family_arity& family_arity, const Span& fallback,
                                                        const std::vector<Constraint>& cs) {
  std::vector<Diagnostic> out;
  for (const Constraint& c : cs) {
    Span at = c.class_name.span.value_or(fallback);
    bool refused = false;
    for (const auto& a : c.args) {
      const auto* f = std::get_if<Surface::CAApp>(&a);
      if (!f) continue;
      std::optional<int> arity = family_arity ? family_arity(f->head.text) : std::nullopt;
      // A family passes only when fully applied: one of arity 2 over a single variable is refused.
      // With no family_arity function, every applied argument is refused.
      if (arity && *arity == static_cast<int>(f->vars.size())) continue;
      // Covers the text from the interface name to the parenthesised argument when both spans are
      // known, otherwise just the name or the fallback.
      Span where = (c.class_name.span && f->paren_span) ? Span::merge(*c.class_name.span, *f->paren_span) : at;
      out.push_back(Elaborator::elab_diag(where, "constraint_on_concrete_type", {}, Elaborator::with_code("E0020")));
      refused = true;
      break;
    }
    if (refused) continue;
    // Comes before the registry lookup so that a name living in unreachable modules is reported
    // with those modules.
    if (auto d = interface_out_of_reach(c.class_name)) {
      out.push_back(*d);
      continue;
    }
    const int* arity = iface_registry().arities.find(Sym(c.class_name.text));
    if (!arity) {
      out.push_back(Elaborator::elab_diag(at, "unknown_interface", {{"name", c.class_name.text}}));
      continue;
    }
    if (*arity != static_cast<int>(c.args.size()))
      out.push_back(Elaborator::elab_diag(at, "constraint_arity",
                                          {{"name", c.class_name.text},
                                           {"expected", std::to_string(*arity)},
                                           {"got", std::to_string(c.args.size())}}));
  }
  if (out.empty()) return {};
  return Err(std::move(out));
}

std::optional<Diagnostic> interface_out_of_reach(const LocatedName& iface) {
  // Without a span there is no file from which to judge reach, so the decision is left to the
  // registry lookup in check_constraints.
  if (!iface.span) return std::nullopt;
  auto modules = Name_scope::interface_out_of_reach(iface.span->file.view(), iface.text);
  if (!modules) return std::nullopt;
  return out_of_reach_diag("interface_in_module", "unknown_interface", *iface.span, iface.text, *modules);
}

namespace {
std::string backquoted(const std::vector<std::string>& modules) {
  std::vector<std::string> q;
  for (const auto& m : modules) q.push_back("`" + m + "`");
  return Text::join(q, ", ");
}
}  // namespace

// Empty module names are dropped before counting, so an empty name plus Data.Map selects key_one.
// The caller's order is kept in the message.
Diagnostic out_of_reach_diag(std::string_view key_one, std::string_view key_none, const Span& span,
                             std::string_view name, const std::vector<std::string>& modules) {
  std::vector<std::string> ms;
  for (const auto& m : modules)
    if (!m.empty()) ms.push_back(m);
  if (ms.empty()) return Elaborator::elab_diag(span, std::string(key_none), {{"name", std::string(name)}});
  if (ms.size() == 1)
    return Elaborator::elab_diag(span, std::string(key_one), {{"name", std::string(name)}, {"module", ms[0]}});
  return Elaborator::elab_diag(span, "name_in_modules", {{"name", std::string(name)}, {"modules", backquoted(ms)}});
}

std::optional<Diagnostic> member_out_of_reach_diag(const Span& span, std::string_view name, std::string_view owner,
                                                   const std::vector<std::string>& modules, std::string_view code) {
  std::vector<std::string> ms;
  for (const auto& m : modules)
    if (!m.empty()) ms.push_back(m);
  // Sorting puts equal names side by side, which std::unique needs to remove repeats. Modules B,
  // A, B become A, B and lead to the message for several modules.
  std::sort(ms.begin(), ms.end());
  ms.erase(std::unique(ms.begin(), ms.end()), ms.end());
  if (ms.empty()) return std::nullopt;
  if (ms.size() == 1)
    return Elaborator::elab_diag(
        span, "member_in_module",
        {{"name", std::string(name)}, {"owner", std::string(owner)}, {"module", ms[0]}}, Elaborator::with_code(std::string(code)));
  return Elaborator::elab_diag(span, "name_in_modules", {{"name", std::string(name)}, {"modules", backquoted(ms)}},
                               Elaborator::with_code(std::string(code)));
}

}  // namespace zorv::Constraints
