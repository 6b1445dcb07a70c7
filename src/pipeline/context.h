// Compiled contexts: a program compiled once whose environment, declarations and binding
// groups later compilations build on, so many small texts compile against one body of code.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "elaborator/elaborator.h"
#include "pipeline/compile.h"
#include "pipeline/import_loader.h"
#include "support/out_of_line.h"

namespace zorv::Pipeline {

// The type-name scope a context's compilation left: the loader tables and the facts computed
// from them, handed as they are to texts compiled inside the context.
struct Context_scope {
  Type_scope::LoaderSnapshot loader;
  Type_scope::TypeScopeFacts facts;
};

// A value: nothing changes one; re-basing and re-homing make copies.
struct CompiledContext {
  ZORV_SPECIAL_MEMBERS_OUT_OF_LINE(CompiledContext)

  CompileEnv env;                                 // extended by the context's program
  std::vector<BindingGroup> groups;               // every group of the chain, the parent's first
  std::vector<BindingGroup> outer_groups;         // the Prelude's
  std::vector<BindingGroup> world_groups;         // the reference world's, when the chain starts with them
  ImportFacts imports;
  UnitState elab_state;
  std::vector<Sym> open_names;                    // top-level values whose type is not closed
  std::optional<CoreTerm> body;                   // the linked program, inside the parent's groups
  std::string file;
  std::optional<Context_scope> type_scope;
  std::vector<SurfaceDecl> decls;                 // of the whole chain, the parent's first
  std::shared_ptr<DataEnv> base_data_env;         // of the environment at the chain's root
  std::shared_ptr<const LoaderSnapshot> loader;   // null: none
};
using Context = std::shared_ptr<const CompiledContext>;

// Same recursive flag, same names in order, and the very same bound terms (by identity).
bool same_group(const BindingGroup& a, const BindingGroup& b);

// The context the last compilation describes (it must follow that compilation directly).
Context context_of_last(const Context& parent, const std::optional<std::vector<BindingGroup>>& override_groups,
                        const CompileEnv& env, const std::string& file, const DataEnv& data_env);

using Context_result = Result<Context, std::vector<Diagnostic>>;

// Compiles TEXT as FILE into a new context on top of PARENT (none: on the environment alone),
// under declaration reuse when REUSE_KEY is given. Never repairs, never optimises.
Context_result elaborate_context(const Context& parent, const std::optional<std::string>& reuse_key,
                                 const CompileEnv& env, const std::string& file, const std::string& text);
// The same through degraded compilation (failing declarations stubbed); it may repair.
Context_result elaborate_context_degraded(const Context& parent, const std::optional<std::string>& reuse_key,
                                          const CompileEnv& env, const std::string& file, const std::string& text);

// Runs COMPILE inside a reuse session for KEY (none: no session) and hands its record to USE
// with the groups the session kept; the session is closed on every exit path.
Context_result with_decl_reuse(
    const std::optional<std::string>& key, const CompileEnv& env, const std::function<CompileResult()>& compile,
    const std::function<Context_result(const std::optional<std::vector<BindingGroup>>&, const Compiled&)>& use);

// TEXT compiled as "ctx://NAME" inside the context, unoptimised. A Core check that finds
// names left unbound answers E0098 `ctx_open_core`.
CompileResult compile_expr_in_context(const Context& context, const std::string& name, const std::string& text,
                                      std::optional<Claim_origins> claim_origins = std::nullopt);

// The context moved from a parent whose groups were BASE onto NEW_PARENT; none when its
// groups do not begin with the very groups of BASE.
Context rebase_context(const Context& context, const std::vector<BindingGroup>& base, const Context& new_parent);
// The context made usable by the unit whose declarations are DECLS (its imports take the
// loader's program imports over).
Context rehome_context(const Context& context, const std::vector<SurfaceDecl>& decls);

std::vector<std::string> context_loaded_files(const Context& context);
std::vector<std::string> loaded_files_of_last();
// Whether some loaded file has FILE's base name in FILE's source directory.
bool context_loads_file(const Context& context, const std::string& file);
// The Prelude's binding groups of an environment (computed once per Prelude).
std::vector<BindingGroup> outer_items_for(const CompileEnv& env);
// The top-level groups of the last linked program (empty when it has none).
std::vector<BindingGroup> own_items_of_last();
inline const std::vector<BindingGroup>& context_items(const Context& context) { return context->groups; }

}  // namespace zorv::Pipeline
