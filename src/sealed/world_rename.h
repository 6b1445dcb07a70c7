// Renaming a compiled world's top-level names so that it can stand in front of the program
// under test: an exported value becomes World.v, any other top-level name x becomes
// x$wWorld (compiler-made names hold `$`, so no user name collides).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/core_term.h"
#include "pipeline/compile_env.h"
#include "pipeline/context.h"

namespace zorv::World {

// A new name for a name, or nothing to leave it.
using Renaming = std::function<std::optional<Sym>(Sym)>;

// The term with every free occurrence of a renamed name rewritten; locally bound names
// (lambda, let, letrec, top-level groups, patterns, handler binders, do statements) are never
// rewritten inside their scope. Spans and node types are kept.
CoreTerm rename_term(const Renaming& renaming, const CoreTerm& t);
// Each binding's name and right-hand side renamed; types and recursive flags kept.
std::vector<BindingGroup> rename_items(const Renaming& renaming, const std::vector<BindingGroup>& groups);

// The renaming of a world named `world` whose top-level bindings are `groups`, exporting the
// (qualified name, bare name) pairs `exports`.
Renaming world_renaming(const std::string& world, const std::vector<BindingGroup>& groups,
                        const std::vector<std::pair<std::string, std::string>>& exports);

// The world compiled as CONTEXT, renamed for linking: its top-level groups, the types of its
// exported values (under World.v), its interface environment with the renamed dictionary
// names, and its data environment as it is. HASH is the world's version.
std::shared_ptr<const CompiledWorld> of_context(const std::string& world, const std::string& hash,
                                                const std::vector<std::pair<std::string, std::string>>& exports,
                                                const Pipeline::CompiledContext& context);

}  // namespace zorv::World
