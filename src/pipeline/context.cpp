// Compiled contexts: building one from the last compilation, compiling texts into and inside
// one, moving one onto a new parent or onto another unit's imports.
#include "pipeline/context.h"

#include <algorithm>

#include "pipeline/degraded.h"
#include "spec_block/spec_block.h"
#include "support/guard.h"
#include "typechecker/checking/checker.h"

namespace zorv::Pipeline {

ZORV_SPECIAL_MEMBERS_DEFAULTED(CompiledContext)

namespace {

// The outer-groups cache: one entry, keyed by the lowered Prelude groups (by identity).
struct Outer_groups_cache {
  // Tells an entry computed for an environment without a Prelude, whose key is null, from the
  // state before the first call, when the key is null too.
  bool filled = false;
  // Held and not just compared, so that no other list can turn up at the same address while the
  // entry is in use.
  std::shared_ptr<const std::vector<BindingGroup>> prelude;
  std::vector<BindingGroup> groups;
};

Outer_groups_cache& outer_cache() {
  static Outer_groups_cache c;
  return c;
}

// Null when the term is not a LetTop. The pointer leads into the term, so it must not outlive it.
const Kind::LetTop* let_top_of(const CoreTerm& t) { return std::get_if<Kind::LetTop>(&t->kind); }

// Whether GROUPS begins with the very groups of PREFIX.
bool begins_with_groups(const std::vector<BindingGroup>& groups, const std::vector<BindingGroup>& prefix) {
  // An empty prefix passes for every list, which is why world_prefix turns down a world without
  // groups itself.
  if (groups.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (!same_group(groups[i], prefix[i])) return false;
  return true;
}

std::vector<BindingGroup> concat_groups(const std::vector<BindingGroup>& a, const std::vector<BindingGroup>& b) {
  std::vector<BindingGroup> out;
  out.reserve(a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

std::string context_base_name(const std::string& file) {
  // "src/a/Main" gives "Main"; a name without a slash comes back whole, and one that ends in a
  // slash gives an empty string.
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

// The reference world's groups when G begins with them; never computes the world.
std::optional<std::vector<BindingGroup>> world_prefix(const Context& parent, const CompileEnv& env,
                                                      const std::vector<BindingGroup>& g) {
  // A parent that already carries world groups ends the search, and context_of_last then hands the
  // parent's on to the child.
  if (!env.reference_world || (parent && !parent->world_groups.empty())) return std::nullopt;
  const ReferenceWorld::Compiled* done = env.reference_world->computed_if_ready();
  if (!done) return std::nullopt;
  // The world may also have ended in diagnostics; the variant then holds no CompiledWorld and
  // there are no groups to compare.
  const auto* world = std::get_if<std::shared_ptr<const CompiledWorld>>(done);
  if (!world || !*world || (*world)->groups.empty()) return std::nullopt;
  if (!begins_with_groups(g, (*world)->groups)) return std::nullopt;
  return (*world)->groups;
}

}  // namespace

// Right-hand sides are compared by address, so groups built separately from equal text differ
// unless they share their terms. The order of the bindings counts too: a group of f, g is not the
// same as one of g, f.
bool same_group(const BindingGroup& a, const BindingGroup& b) {
  if (a.recursive != b.recursive || a.bindings.size() != b.bindings.size()) return false;
  for (size_t i = 0; i < a.bindings.size(); ++i)
    if (a.bindings[i].name != b.bindings[i].name || a.bindings[i].rhs.get() != b.bindings[i].rhs.get()) return false;
  return true;
}

// Reads the record of the last compilation, so it has to be called before another one replaces it.
// The result is empty when there is no linked term or when that term is not a LetTop.
std::vector<BindingGroup> own_items_of_last() {
  const auto& linked = last().ann_source_term;
  if (!linked) return {};
  if (const auto* lt = let_top_of(*linked)) return lt->groups;
  return {};
}

// The groups are found by wrapping a throwaway term in the Prelude and reading the LetTop around
// it; if the wrapping makes none, the list is empty. The cache holds one entry, so switching
// between two Preludes computes the groups anew at each switch.
std::vector<BindingGroup> outer_items_for(const CompileEnv& env) {
  auto& c = outer_cache();
  if (c.filled && c.prelude == env.prelude_groups.shared()) return c.groups;
  const CoreTerm placeholder = Core::mk(Kind::StringLit{""});
  const CoreTerm wrapped =
      env.prelude_groups ? Elaborator::wrap_lowered_prelude(*env.prelude_groups, placeholder) : placeholder;
  const auto* lt = let_top_of(wrapped);
  c.filled = true;
  c.prelude = env.prelude_groups.shared();
  c.groups = lt ? lt->groups : std::vector<BindingGroup>{};
  return c.groups;
}

// Builds on what the last compilation left in shared state: linked term, typing tables, kept
// parts, loader snapshot and elaborator state. No other compilation may run between that one and
// this call. Here env is the environment it was compiled in, and data_env the one it produced.
Context context_of_last(const Context& parent, const std::optional<std::vector<BindingGroup>>& override_groups,
                        const CompileEnv& env, const std::string& file, const DataEnv& data_env) {
  auto c = std::make_shared<CompiledContext>();
  // 1. the linked program and its top-level groups
  std::optional<CoreTerm> linked = last().ann_source_term;
  std::vector<BindingGroup> g;
  if (linked)
    if (const auto* lt = let_top_of(*linked)) {
      // The override goes into both g and the linked term, so that they hold the same right-hand
      // sides, which same_group compares by address. The new term is built before the old one is
      // let go, and lt must not be used after that.
      if (override_groups) {
        g = *override_groups;
        linked = Core::mk(Kind::LetTop{g, lt->body}, (*linked)->span);
      } else {
        g = lt->groups;
      }
    }
  // 2. the reference world's groups, split off when the chain starts with them
  const std::optional<std::vector<BindingGroup>> world = world_prefix(parent, env, g);
  const std::vector<BindingGroup> own = world ? std::vector<BindingGroup>(g.begin() + long(world->size()), g.end()) : g;
  // 3. the typing table: top-level name, type, closed flag
  std::vector<TopTypeEntry> top;
  // The cast is unchecked and relies on the last output being TypingSideTables or null. With null,
  // the program adds no schemes, value names or open names.
  if (auto tables = std::static_pointer_cast<const TypingSideTables>(tc_output_of_last())) top = tables->top_types;
  // 4. the environment, extended by the program
  const std::shared_ptr<const Context_parts> parts = context_parts_of_last();
  CompileEnv e = env;
  // Where the compilation kept no operators or notations, those of env stay in force.
  if (parts && parts->fixity) e.fixity = parts->fixity;
  if (parts && parts->notations) e.notations = parts->notations;
  e.data_env = std::make_shared<DataEnv>(data_env);
  {
    auto schemes = std::make_shared<std::vector<std::pair<Sym, CoreType>>>();
    std::vector<Sym> names;
    for (const auto& t : top) {
      schemes->emplace_back(t.name, t.type);
      names.push_back(t.name);
    }
    // The program's entries come first, the inherited ones after: a program defining b, compiled
    // where a was known, gives b, a. As elaborate_with passes on the parent's environment, the
    // list grows with each level of the chain.
    if (env.value_schemes) schemes->insert(schemes->end(), env.value_schemes->begin(), env.value_schemes->end());
    names.insert(names.end(), env.extra_value_names.begin(), env.extra_value_names.end());
    e.value_schemes = std::move(schemes);
    e.extra_value_names = std::move(names);
  }
  if (auto ifaces = iface_env_of_last()) e.iface_env = std::make_shared<IfaceEnv>(Core::copy_iface_env(*ifaces));
  c->env = std::move(e);
  // 5-10. groups and what the chain carries
  c->groups = parent ? concat_groups(parent->groups, g) : g;
  c->outer_groups = outer_items_for(env);
  if (world) c->world_groups = *world;
  else if (parent) c->world_groups = parent->world_groups;
  if (parent) c->open_names = parent->open_names;
  // Open names add up along the chain: the parent's, then this program's entries that are not
  // closed.
  for (const auto& t : top)
    if (!t.closed) c->open_names.push_back(t.name);
  // The parent's groups go around the program as an outer LetTop: a parent with p and a program
  // with q give LetTop{p, LetTop{q, ...}}. rebase_context depends on this shape to exchange the
  // outer groups.
  if (linked)
    c->body = !parent || parent->groups.empty() ? *linked
                                                 : Core::mk(Kind::LetTop{parent->groups, *linked}, (*linked)->span);
  // The data environment from before the first context of the chain, handed down unchanged.
  c->base_data_env = parent ? parent->base_data_env : env.data_env;
  // 11. what the compilation kept
  if (parts) {
    c->imports = parts->imports;
    c->type_scope = Context_scope{parts->loader, parts->type_scope};
    c->decls = parts->decls;
  }
  c->loader = loader_snapshot_of_last();
  c->elab_state = Elaborator::unit_state_of_last();
  c->file = file;
  return c;
}

// Without a key this is one compilation, used as it is. With a key there can be two: the first may
// reuse declarations, and when finish gives no answer for it, a fresh one follows. A compilation
// with errors ends it at once, also on the first attempt.
Context_result with_decl_reuse(
    const std::optional<std::string>& key, const CompileEnv& env, const std::function<CompileResult()>& compile,
    const std::function<Context_result(const std::optional<std::vector<BindingGroup>>&, const Compiled&)>& use) {
  if (!key) {
    CompileResult r = compile();
    if (!r.ok()) return Err(r.error());
    return use(std::nullopt, r.value());
  }
  // The callbacks below own copies of the environment, so they do not depend on the caller's env
  // staying alive.
  const CompileEnv parse_env = env;
  Decl_reuse::Decl_parser parse = [parse_env](const std::string& file, const std::string& text) {
    return parse_decls_only(parse_env, file, text);
  };
  Decl_reuse::Source_reader read = [parse_env](const std::string& file) -> std::optional<std::string> {
    std::optional<std::string> source = read_module_source(parse_env, file);
    if (!source) return std::nullopt;
    return Spec_block::extract(*source)->code;
  };
  // The second attempt reuses nothing: its result is taken whatever the session answers.
  for (const bool fresh : {false, true}) {
    Decl_reuse::open_compile(fresh, *key, env.prelude_groups.shared(), parse, read);
    bool closed = false;
    // Covers the error return as well as an exception from compile or finish: the session opened
    // above is abandoned unless finish got through.
    ScopeExit abandon_open([&] {
      if (!closed) Decl_reuse::abandon();
    });
    CompileResult r = compile();
    if (!r.ok()) return Err(r.error());
    // The items must be read here, while the last compilation is still the one just run.
    std::optional<Decl_reuse::Finished> finished = Decl_reuse::finish(own_items_of_last());
    closed = true;
    if (finished) return use(finished->groups, r.value());
    // On the first attempt a missing answer falls through to the next round, and the result just
    // compiled is dropped.
    if (fresh) return use(std::nullopt, r.value());
  }
  return Err(std::vector<Diagnostic>{});  // not reached: the fresh attempt always answers
}

namespace {

Context_result elaborate_with(const Context& parent, const std::optional<std::string>& reuse_key,
                              const CompileEnv& env, const std::string& file, const std::string& text,
                              const std::function<CompileResult(const CompileEnv&)>& run) {
  // Under a parent, the env argument counts for its reference world alone; everything else comes
  // from the parent's environment.
  CompileEnv e = parent ? parent->env : env;
  if (parent) e.reference_world = env.reference_world;
  return with_decl_reuse(
      reuse_key, e,
      [&] {
        // Without this, a compilation that leaves no parts would let context_of_last pick up those
        // of an earlier one. It is done inside the callback so that a second attempt starts clear
        // as well.
        clear_context_parts_of_last();
        return run(e);
      },
      [&](const std::optional<std::vector<BindingGroup>>& override_groups, const Compiled& r) {
        return Context_result(context_of_last(parent, override_groups, e, file, r.data_env));
      });
}

// A context's compilation: unoptimised, keeping what the context is built from.
Compile_settings context_settings(const Context& parent) {
  Compile_settings s;
  s.optimize = false;
  s.keep_context = true;
  s.context = parent;
  return s;
}

}  // namespace

Context_result elaborate_context(const Context& parent, const std::optional<std::string>& reuse_key,
                                 const CompileEnv& env, const std::string& file, const std::string& text) {
  return elaborate_with(parent, reuse_key, env, file, text, [&](const CompileEnv& e) {
    Compile_settings s = context_settings(parent);
    s.no_repair = true;
    return compile_program(e, file, text, s);
  });
}

Context_result elaborate_context_degraded(const Context& parent, const std::optional<std::string>& reuse_key,
                                          const CompileEnv& env, const std::string& file, const std::string& text) {
  return elaborate_with(parent, reuse_key, env, file, text, [&](const CompileEnv& e) {
    Degraded_settings s;
    s.optimize = false;
    s.keep_context = true;
    s.context = parent;
    return compile_program_degraded(e, file, text, s);
  });
}

CompileResult compile_expr_in_context(const Context& context, const std::string& name, const std::string& text,
                                      std::optional<Claim_origins> claim_origins) {
  Compile_settings s;
  s.claim_origins = std::move(claim_origins);
  s.context = context;
  s.expression_in_context = true;
  s.optimize = false;
  try {
    return compile_program(context->env, "ctx://" + name, text, s);
  } catch (const Ctx_lint_open& open) {
    return Err(std::vector<Diagnostic>{
        Diagnostic::make("E0098", "ctx_open_core", Severity::Error, Span::none, {{"detail", open.what()}})});
  }
}

// Exchanges the leading groups: with base p and groups p, q, a new parent holding r gives r, q.
// The result is null when either context is missing or the groups do not begin with base. Just the
// groups and the body are replaced; the environment, open names and the rest stay as they were in
// context.
Context rebase_context(const Context& context, const std::vector<BindingGroup>& base, const Context& new_parent) {
  if (!context || !new_parent || !begins_with_groups(context->groups, base)) return nullptr;
  const std::vector<BindingGroup> own(context->groups.begin() + long(base.size()), context->groups.end());
  std::optional<CoreTerm> body;
  if (context->body) {
    const Kind::LetTop* lt = let_top_of(*context->body);
    // The sizes must match as well, because a LetTop with more groups than base would lose the
    // extra ones when its groups are replaced.
    if (lt && lt->groups.size() == base.size() && begins_with_groups(lt->groups, base))
      body = Core::mk(Kind::LetTop{new_parent->groups, lt->body}, (*context->body)->span);
    else if (base.empty())
      body = context->body;
    else
      return nullptr;
  }
  auto c = std::make_shared<CompiledContext>(*context);
  c->groups = concat_groups(new_parent->groups, own);
  c->body = std::move(body);
  return c;
}

// The context must not be null; one without a loader snapshot comes back as it is. Otherwise the
// program's imports are replaced by those among decls, in their order.
Context rehome_context(const Context& context, const std::vector<SurfaceDecl>& decls) {
  if (!context->loader) return context;
  // The changes go into a copy, since other contexts may hold the same snapshot.
  auto snap = std::make_shared<LoaderSnapshot>(*context->loader);
  snap->program_imports.clear();
  for (const auto& d : decls) {
    const SurfaceDecl u = unwrap_pub(d);
    const auto* imp = std::get_if<Surface::DImport>(&u->desc);
    if (!imp) continue;
    const std::string q = qualifier_of_import(imp->decl);
    // A qualifier that already has a site keeps it, so of two imports with the same new qualifier
    // the first gives the span, though both are listed as imports.
    if (!snap->tables.sites.contains(q)) snap->tables.sites.set(q, d->span);
    snap->program_imports.push_back(u);
  }
  auto c = std::make_shared<CompiledContext>(*context);
  c->loader = std::move(snap);
  return c;
}

std::vector<std::string> context_loaded_files(const Context& context) {
  // A missing context or loader snapshot is no error and counts as having loaded nothing.
  if (!context || !context->loader) return {};
  return Type_scope::loader_files(context->loader->type_scope);
}

std::vector<std::string> loaded_files_of_last() {
  const auto snap = loader_snapshot_of_last();
  if (!snap) return {};
  return Type_scope::loader_files(snap->type_scope);
}

bool context_loads_file(const Context& context, const std::string& file) {
  // Name and directory are compared apart, and both sides go through source_dir, so two paths need
  // not be spelled alike to match as long as it gives the same directory for both.
  const std::string base = context_base_name(file);
  const std::string dir = Unit_path::source_dir(file);
  for (const auto& f : context_loaded_files(context))
    if (context_base_name(f) == base && Unit_path::source_dir(f) == dir) return true;
  return false;
}

}  // namespace zorv::Pipeline
