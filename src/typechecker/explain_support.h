// Small type queries the explanations share: links and laziness stripped, head tags,
// obligation shapes, trial substitutions applied, and whether an implementation may exist.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "typechecker/unify.h"

namespace zorv::Typechecker::explain_detail {

// Links followed and every outer laziness wrapper removed.
Ity strip(const Ity& t);
// "Int", "Double", "Char", "String", a non-skolem named head, "->" for a function type.
std::optional<std::string> tag_of(const Ity& t);
// The interface and argument types of a dictionary type.
std::optional<std::pair<Sym, std::vector<Ity>>> obligation_of(const Ity& t);
// The type with a trial substitution applied, links followed.
Ity substituted(const Trial_subst& s, const Ity& t);
// Whether some implementation of the interface could serve these argument types.
bool may_implement(const Tcx& ctx, Sym iface, const std::vector<Ity>& args);
// Whether the pending obligations stay satisfiable under a trial substitution: only those
// whose argument heads the substitution newly determines are asked.
bool constraints_hold(const Tcx& ctx, const Trial_subst& s);
// The text ("Show Int") of the last of the constraints refuted under the substitution.
std::optional<std::string> refuted_constraint(const Tcx& ctx, const Trial_subst& s, const std::vector<Ity>& constraints);
// False as soon as a lazy, function, quantified or action type occurs.
bool first_order(const Ity& t);
// Every metavariable cell met along the type's links, bound or not.
void cells_along(const Ity& t, std::vector<TypeCell>& out);
bool is_arrow(const Ity& t);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace zorv::Typechecker::explain_detail
