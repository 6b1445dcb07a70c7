// Interface constraints compiled to dictionary parameters: the names and types a constraint
// gives, superclass expansion, the registry of interface names with their arities, the
// checks every written constraint passes, and the diagnostics for names that exist only in
// modules the unit cannot reach.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_term.h"
#include "core/core_type.h"
#include "core/env.h"
#include "errors/diagnostic.h"
#include "support/ordered_map.h"
#include "support/result.h"
#include "surface/surface.h"

namespace zorv::Constraints {

using Surface::Constraint;
using Surface::ConstraintArg;
// A family name to its arity, when it is an associated type family.
using Family_arity = std::function<std::optional<int>(std::string_view)>;

// "$dict_Show_a"; a family argument F x gives "F__x__".
std::string constraint_dict_param(const Constraint& c);
CoreType con_arg_type(const ConstraintArg& a);
// Dict (interface, argument types).
CoreType constraint_dict_type(const Constraint& c);
// The constraint a dictionary type stands for, when its arguments are variables or
// families over variables.
std::optional<Constraint> dict_dom_to_constraint(const CoreType& t);
// The constraints of the leading dictionary arrows of a type.
std::vector<Constraint> method_level_constraints(const CoreType& t);
// One evidence lambda per method-level constraint of the method's type, first outermost.
CoreTerm wrap_method_dicts(const Span& span, const MethodEntry& method, const CoreTerm& term);

// The constraints with their superclasses, without repeats, superclasses first.
std::vector<Constraint> expand_superclasses(const IfaceEnv& env, const std::vector<Constraint>& cs);
// The constraints of an outermost qualified type (expanded when an environment is given).
std::vector<Constraint> extract_constraints(const SurfaceType& t, const IfaceEnv* env = nullptr);

// The interface-name registry: interface name -> number of parameters.
void register_interface_names(const IfaceEnv& env, const std::vector<SurfaceDecl>& decls);
void declare_interface(Sym name, int arity);
const OrderedMap<Sym, int>& interface_names();
void reset_interface_names();

// At most one diagnostic per constraint, in constraint order.
Result<void, std::vector<Diagnostic>> check_constraints(const Family_arity& family_arity, const Span& fallback,
                                                        const std::vector<Constraint>& cs);
std::optional<Diagnostic> interface_out_of_reach(const LocatedName& iface);
// E0099 with `key_none` (no module), `key_one` (one module) or "name_in_modules".
Diagnostic out_of_reach_diag(std::string_view key_one, std::string_view key_none, const Span& span,
                             std::string_view name, const std::vector<std::string>& modules);
// "member_in_module" or "name_in_modules" under `code`; nothing when no module remains.
std::optional<Diagnostic> member_out_of_reach_diag(const Span& span, std::string_view name, std::string_view owner,
                                                   const std::vector<std::string>& modules,
                                                   std::string_view code = "E0099");

}  // namespace zorv::Constraints
