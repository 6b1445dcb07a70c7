// Type_render: the Core types shown in one diagnostic (or one REPL answer) with readable
// variable names chosen consistently across the whole list. Placeholders ("?3", row
// placeholders "?e5", "?g0") get fresh names from the diagnostic's supply; written names
// stay and are reserved; a single region argument shared by every type is left out.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_type.h"
#include "core/env.h"
#include "errors/names.h"

namespace zorv::Type_render {

using Constraint = Predicate;  // (interface name, argument types)
// Called at every application: head, (walked) arguments, the head's scope positions.
using AppFn = std::function<CoreType(const CoreType&, const std::vector<CoreType>&, const Positions&)>;

std::vector<CoreType> render_with(const std::optional<ScopeTables>& scopes, Names& names,
                                  const std::vector<CoreType>& tys);
std::pair<std::vector<Constraint>, CoreType> render_inferred(const std::optional<ScopeTables>& scopes,
                                                             const std::vector<Constraint>& constraints,
                                                             const CoreType& t);
std::vector<std::string> written_names(const CoreType& t);
// The written variable names of t added in front of acc (newest first).
std::vector<std::string> used_names(std::vector<std::string> acc, const CoreType& t);
bool is_fully_undetermined(const CoreType& t);
CoreType elided_as_sentinel(const CoreType& t);
std::vector<CoreType> scope_args(const ScopeTables& scopes, const std::vector<CoreType>& tys);
std::vector<std::string> forall_bound(const std::vector<CoreType>& tys);
std::optional<std::vector<CoreType>> elide_single_scope(const ScopeTables& scopes, const std::vector<CoreType>& tys);
Positions scope_positions(const ScopeTables& scopes, bool label, const CoreType& head);
CoreType map_apps(const ScopeTables& scopes, const AppFn& f, const CoreType& t);
// "$t" becomes the placeholder "?$t"; other names are left alone.
std::string sentinel(std::string_view name);
bool is_sentinel(std::string_view name);
std::pair<CoreType, std::vector<CoreType>> peel(const CoreType& t);
CoreType rebuild(const CoreType& head, const std::vector<CoreType>& args);

}  // namespace zorv::Type_render
