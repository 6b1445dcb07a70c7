// Support-bundle resolution and the property-test settings.
#include "sealed/oracle_resolve.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "common/io.h"
#include "common/io_dir.h"
#include "common/span.h"
#include "pipeline/pipeline.h"
#include "sealed/world_link.h"

namespace zorv::Oracle_resolve {
namespace {

// Shared by the whole process and changed through the setters below without a lock.
int64_t trials_setting = default_property_trials;
int64_t seed_setting = default_property_seed;
Support_entries_fn entries_setting;
Generated_reference_fn generated_setting;

// The two memos are never destroyed: at exit, taking their environments (and the Prelude
// they share) apart would only give memory back to a process that is ending.

// Source directory -> (environment given, environment returned).
std::unordered_map<std::string, std::pair<Env, Env>>& resolver_memo() {
  static auto& memo = *[] {
    auto* m = new std::unordered_map<std::string, std::pair<Env, Env>>;
    m->reserve(4);
    return m;
  }();
  return memo;
}

// Reference path -> (linked environment, environment returned).
std::unordered_map<std::string, std::pair<Env, Env>>& link_memo() {
  static auto& memo = *[] {
    auto* m = new std::unordered_map<std::string, std::pair<Env, Env>>;
    m->reserve(4);
    return m;
  }();
  return memo;
}

// "a/b.zorv" gives "b.zorv"; a path ending in a slash gives the empty string.
std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : (std::filesystem::path(dir) / name).string();
}

// A path the linked world answers for itself: its entry module, while the world is linked
// without a base environment.
bool served_by_linked_world(const std::shared_ptr<const ReferenceWorld>& w, const std::string& path) {
  return w && !w->env && w->qualifier + ".zorv" == base_name(path);
}

std::vector<Seal::Module> default_support_entries(const std::string& unit_path) {
  auto table = zpack_table(unit_path);
  if (!table) return {};
  return {table->begin(), table->end()};  // a map: sorted by name, one source per name
}

}  // namespace

int64_t property_trials() { return trials_setting; }
void set_property_trials(int64_t trials) { trials_setting = trials; }
int64_t property_seed() { return seed_setting; }
void set_property_seed(int64_t seed) { seed_setting = seed; }
// Follows the current number of trials, so 100 trials allow 2000 discards.
int64_t property_max_discards() { return 20 * trials_setting; }

// Merges the bundles of the unit's folder into one table. A bundle that cannot be read or unpacked
// is passed over and the others still count. The result is never an empty table: no entries means
// nullopt, which add_resolver takes as nothing to serve.
std::optional<Support_table> zpack_table(const std::string& unit_path) {
  const std::string dir = Unit_path::source_dir(unit_path);
  Support_table table;
  for (const std::string& path : Io::entries_ending(dir.empty() ? "." : dir, ".zpack")) {
    if (base_name(path) == ".zpack") continue;  // a bundle has a name before its extension
    auto text = Io::read_file(path);
    if (!text.ok()) continue;
    auto modules = Seal::unpack_support(text.value());
    if (!modules.ok()) continue;
    // When two bundles hold the same module name, the one listed later replaces the earlier.
    for (auto& [module, source] : modules.value()) table[module] = std::move(source);
  }
  if (table.empty()) return std::nullopt;
  return table;
}

std::optional<std::string> zpack_module(const std::string& unit_path, const std::string& name) {
  auto table = zpack_table(unit_path);
  if (!table) return std::nullopt;
  auto it = table->find(name);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

std::vector<Seal::Module> support_entries(const std::string& unit_path) {
  // A function set by set_support_entries replaces the folder's bundles altogether; the two are
  // not merged.
  return entries_setting ? entries_setting(unit_path) : default_support_entries(unit_path);
}

void set_support_entries(Support_entries_fn fn) { entries_setting = std::move(fn); }

namespace {

// The environment serving the bundles of `dir` by base name; `table_of` gives them, and is
// asked only when the memo has no answer for this environment.
template <class Table_of>
Env add_resolver(const Env& env, const std::string& dir, Table_of&& table_of) {
  auto& memo = resolver_memo();
  // Environments are compared by pointer, not by content. The memo keeps the environment it was
  // given alive, so its address cannot come back for another one. There is one entry per
  // directory, and a call with a different environment replaces it. On a hit the bundles are not
  // read again, so a changed bundle shows only after reset_memos or with another environment.
  if (auto hit = memo.find(dir); hit != memo.end() && hit->second.first == env) return hit->second.second;
  // Without a table the caller gets its own pointer back, and that answer is remembered too.
  Env result = env;
  if (std::optional<Support_table> table = table_of()) {
    // The resolver goes into a copy, since others may hold the environment passed in.
    auto copy = std::make_shared<CompileEnv>(*env);
    auto shared_table = std::make_shared<const Support_table>(std::move(*table));
    std::shared_ptr<const Source_resolver> previous = env->source_resolver;
    std::shared_ptr<const ReferenceWorld> world = env->reference_world;
    // The order decides who answers: a path the linked world serves is declined at once, then the
    // bundles are asked, then the earlier resolver. Bundles match on the base name alone, so
    // "x/Util.zorv" and "Util.zorv" get the same source. The captured pointers keep the table and
    // the earlier resolver alive as long as this one.
    copy->source_resolver = std::make_shared<const Source_resolver>(
        [shared_table, previous, world](const std::string& path) -> std::optional<std::string> {
          if (served_by_linked_world(world, path)) return std::nullopt;
          if (auto it = shared_table->find(base_name(path)); it != shared_table->end()) return it->second;
          if (previous && *previous) return (*previous)(path);
          return std::nullopt;
        });
    result = std::move(copy);
  }
  memo[dir] = {env, result};
  return result;
}

}  // namespace

Env add_zpack_resolver(const Env& env, const std::string& unit_path) {
  return add_resolver(env, Unit_path::source_dir(unit_path), [&] { return zpack_table(unit_path); });
}

// Links at most one reference: the first entry, in the order of `entries`, that the text imports
// directly or through other modules and that is not a plain module. The result answers that
// module's path with the linked interface in place of its source. With no such entry, `env` itself
// comes back, which sealed_import_env relies on to see that nothing was linked.
Env link_sealed_reference(const Env& env, const std::string& unit_path, const std::string& text,
                          const std::vector<Seal::Module>& entries, bool keep_spec) {
  std::vector<std::string> candidates;
  // Five is the length of ".zorv": "Sort.zorv" gives the candidate "Sort", while a bare ".zorv"
  // and names with a slash are left out.
  for (const auto& [name, _] : entries)
    if (name.size() > 5 && name.ends_with(".zorv") && name.find('/') == std::string::npos)
      candidates.push_back(name.substr(0, name.size() - 5));
  if (candidates.empty()) return env;
  auto entry = [&](const std::string& name) -> const std::string* {
    for (const auto& [n, source] : entries)
      if (n == name) return &source;
    return nullptr;
  };
  std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> closure;
  for (const std::string& c : candidates) {
    // The closure does not depend on the candidate, so it is computed once and kept for the
    // following rounds.
    if (!closure) closure = import_closure(env, unit_path, text, keep_spec);
    std::vector<std::string> aliases;
    bool used = false;
    for (const auto& [module, alias] : *closure) {
      if (module != c) continue;
      used = true;
      // One module can be imported under several aliases, and the link needs each of them once.
      if (alias && std::find(aliases.begin(), aliases.end(), *alias) == aliases.end()) aliases.push_back(*alias);
    }
    if (!used) continue;
    World::Reference_source source;
    // A ".world" bundle wins over the ".zorv" entry of the same name. If it does not unpack, the
    // candidate is skipped without falling back to the ".zorv" text.
    if (const std::string* bundle = entry(c + ".world")) {
      auto unpacked = Seal::unpack_support(*bundle);
      if (!unpacked.ok()) continue;
      source = World::Bundle(unpacked.value().begin(), unpacked.value().end());
    } else if (const std::string* reference = entry(c + ".zorv")) {
      source = *reference;
    } else {
      continue;
    }
    const World::World w = World::of_reference(*env, unit_path, c, source);
    // A plain module, or a reference with values no module owns, is compiled as a module.
    if (std::holds_alternative<std::string>(source) &&
        ((w.modules.size() == 1 && w.modules[0] == c) || !w.unowned.empty()))
      continue;
    const World::Link_result linked = World::link(env, unit_path, w, aliases, true);
    const std::string path = join(Unit_path::source_dir(unit_path), World::rel_of_module(c));
    auto& memo = link_memo();
    // The hit needs the very environment World::link returned for this path; any other one makes a
    // new copy and replaces the entry.
    if (auto hit = memo.find(path); hit != memo.end() && hit->second.first == linked.env) return hit->second.second;
    auto result = std::make_shared<CompileEnv>(*linked.env);
    std::shared_ptr<const Source_resolver> previous = linked.env->source_resolver;
    const std::string interface = linked.interface;
    // The interface is given for this exact path, not for a base name, and is tried before the
    // earlier resolver, which may hold the full source of the same module.
    result->source_resolver = std::make_shared<const Source_resolver>(
        [path, interface, previous](const std::string& p) -> std::optional<std::string> {
          if (p == path) return interface;
          if (previous && *previous) return (*previous)(p);
          return std::nullopt;
        });
    memo[path] = {linked.env, result};
    return result;
  }
  return env;
}

Env with_sealed_reference(const Env& env, const std::string& unit_path, const std::string& text, bool keep_spec) {
  // Here the entries come from the installed function, while add_zpack_resolver still serves the
  // bundles found in the folder.
  if (entries_setting) {
    const Env supported = add_zpack_resolver(env, unit_path);
    const std::vector<Seal::Module> entries = entries_setting(unit_path);
    if (entries.empty()) return supported;
    return link_sealed_reference(supported, unit_path, text, entries, keep_spec);
  }
  // The resolver and the entries come from the same bundles: the folder is listed once.
  std::optional<Support_table> table = zpack_table(unit_path);
  std::vector<Seal::Module> entries;
  // The entries must be copied before add_resolver runs, because its callback moves the table
  // away. On a memo hit the callback is not called and the table is simply dropped.
  if (table) entries.assign(table->begin(), table->end());
  const Env supported = add_resolver(env, Unit_path::source_dir(unit_path), [&] { return std::move(table); });
  if (entries.empty()) return supported;
  return link_sealed_reference(supported, unit_path, text, entries, keep_spec);
}

Env sealed_import_env(const Env& env, const std::string& unit_path, const std::string& text) {
  const std::vector<Seal::Module> entries = support_entries(unit_path);
  if (entries.empty()) return env;
  const Env supported = add_zpack_resolver(env, unit_path);
  const Env linked = link_sealed_reference(supported, unit_path, text, entries);
  // Pointer inequality means a reference was linked. Otherwise the original environment is
  // returned, without even the bundle resolver.
  return linked != supported ? linked : env;
}

namespace {
// The directory part of a path, "." for a bare name, lexically normal.
std::string dir_part(const std::string& path) {
  // Normalising lets different spellings compare equal: "./tests/a.zorv" and "tests/a.zorv" both
  // give "tests".
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) parent = ".";
  return parent.lexically_normal().string();
}
}  // namespace

// Answers only for files in the suite's own directory, by base name, the first module of that name
// winning. It asks no other resolver, so a caller that wants a fallback has to chain one. The
// modules are copied into shared storage because the resolver may outlive the argument.
std::shared_ptr<const Source_resolver> suite_resolver(const std::string& suite_path,
                                                      const std::vector<Seal::Module>& modules_in) {
  const std::string suite_dir = dir_part(suite_path);
  auto modules = std::make_shared<const std::vector<Seal::Module>>(modules_in);
  return std::make_shared<const Source_resolver>(
      [modules, suite_dir](const std::string& requested) -> std::optional<std::string> {
        if (dir_part(requested) != suite_dir) return std::nullopt;
        const std::string base = base_name(requested);
        for (const auto& [name, source] : *modules)
          if (name == base) return source;
        return std::nullopt;
      });
}

void set_generated_reference(Generated_reference_fn fn) { generated_setting = std::move(fn); }

// Tries the sources in a fixed order: a ".world" bundle from the resolver, then from the support
// bundles, the plain ".zorv" text, the packed ".zorv", and last a generated reference. A world
// bundle that does not unpack lets the search go on to the texts.
Oracle_resolution resolve_oracle(const Env& env, const std::string& unit_path, const std::string& name) {
  const std::string dir = Unit_path::source_dir(unit_path);
  const std::string file = join(dir, name + ".zorv");
  const bool has_resolver = env->source_resolver && *env->source_resolver;
  std::optional<std::string> text;
  // When there is a resolver its answer is final for this file: if it has none, the disk is not
  // tried.
  if (has_resolver) {
    text = (*env->source_resolver)(file);
  } else if (auto read = Io::read_file(file); read.ok()) {
    text = std::move(read.value());
  }
  std::optional<Support_table> table;
  bool table_read = false;
  auto support = [&](const std::string& entry) -> std::optional<std::string> {
    // A separate flag is needed because an empty `table` can also mean that the folder was listed
    // and held nothing. The folder is thus read at most once, and only if an entry is asked for.
    if (!table_read) table = zpack_table(unit_path), table_read = true;
    if (!table) return std::nullopt;
    auto it = table->find(entry);
    if (it == table->end()) return std::nullopt;
    return it->second;
  };
  std::optional<std::string> world_bundle;
  if (has_resolver) world_bundle = (*env->source_resolver)(join(dir, name + ".world"));
  if (!world_bundle) world_bundle = support(name + ".world");
  if (world_bundle)
    if (auto entries = Seal::unpack_support(*world_bundle); entries.ok())
      return Found{World::Bundle(entries.value().begin(), entries.value().end()), {}};
  if (text) return Found{*text, {}};
  if (auto packed = support(name + ".zorv")) return Found{*packed, {}};
  // Generation is kept for environments without a resolver, and it needs their syntax.
  if (!has_resolver && generated_setting && env->syntax)
    if (auto generated = generated_setting(*env->syntax, dir)) return Found{generated->first, generated->second};
  return Missing{file};
}

// Lists every import met, depth first, so a module appears once for each place that imports it. If
// the file imports A as X and B, and B imports A as Y, the result is (A, X), (B, none), (A, Y),
// provided A imports nothing.
std::vector<std::pair<std::string, std::optional<std::string>>> import_closure(const Env& env, const std::string& file,
                                                                              const std::string& text, bool keep_spec) {
  // Nested imports are also resolved from the first file's directory, not from that of the module
  // importing them.
  const std::string root = Unit_path::source_dir(file);
  std::unordered_set<std::string> visited;
  visited.reserve(8);
  std::vector<std::pair<std::string, std::optional<std::string>>> met;
  std::function<void(const std::string&, const std::string&, bool)> walk = [&](const std::string& path,
                                                                              const std::string& source, bool spec) {
    const World::Parsed parsed = World::parse(*env, path, source, spec);
    for (const SurfaceDecl& d : parsed.decls) {
      // An import, possibly under `pub`.
      const auto* pub = std::get_if<Surface::DPub>(&d->desc);
      const auto* import = std::get_if<Surface::DImport>(pub ? &pub->inner->desc : &d->desc);
      if (!import) continue;
      std::string module;
      for (size_t i = 0; i < import->decl.path.size(); ++i) module += (i ? "." : "") + import->decl.path[i];
      met.emplace_back(module, import->decl.alias);
      // The import is recorded before this test, so that a second alias is not lost. The test
      // comes before the recursion and ends cycles between modules.
      if (!visited.insert(module).second) continue;
      const std::string next = join(root, World::rel_of_module(module));
      // A module whose source cannot be found stays in the list but is not walked. `keep_spec`
      // applies to the starting file only.
      if (auto src = Pipeline::read_module_source(*env, next)) walk(next, *src, false);
    }
  };
  walk(file, text, keep_spec);
  return met;
}

// Drops the environments held by both memos, so the next call rebuilds them. The settings and the
// installed functions stay.
void reset_memos() {
  resolver_memo().clear();
  link_memo().clear();
}

}  // namespace zorv::Oracle_resolve
