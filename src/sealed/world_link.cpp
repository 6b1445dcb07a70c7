// World folders, entry sources, the world resolver and interface texts; compiling and
// linking worlds with their caches.
#include "sealed/world_link.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "common/content_memo.h"
#include "common/span.h"
#include "errors/render.h"
#include "pipeline/context.h"
#include "pipeline/pipeline.h"
#include "sealed/world_rename.h"

namespace zorv::World {

namespace {
// Places a named world beside the unit under test, compiles it from sources held in memory and
// links the result into a copy of the caller's environment. link calls compile, which builds a
// resolver environment with world_env, elaborates the generated entry source and hands the result
// to of_context for renaming. Both share one process-wide Caches object, where a hit needs the
// same environment object as well as the same key. compile also sets pending warnings aside and
// restores the entry's registered source, so those steps must keep their order around the
// elaboration.
std::string join_world_dir(const std::string& dir, const std::string& rel) {
  if (dir.empty()) return rel;
  return dir.back() == '/' ? dir + rel : dir + "/" + rel;
}

// The trailing slash makes the result fit for a prefix test: with "src/W.world/" a path such as
// "src/W.worlds/A.zorv" does not match.
std::string world_prefix(const std::string& source_dir, const std::string& world_name) {
  std::string prefix = world_dir(source_dir, world_name);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return prefix;
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are read as unsigned because a negative char would index before the digits; 0xa7
  // gives index 10, then 7, so "a7".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A world's content: its name, folder, files and exports.
std::string compile_key(const std::string& source_dir, const World& w) {
  std::string text = w.name + " " + source_dir;
  for (const auto& [rel, file] : w.files) text += " " + rel + " " + file;
  for (const auto& [q, v] : w.qualified) text += " " + q + " " + v;
  return hex(Content_memo::md5(text));
}

// env and compiled are what the entry was made from and are compared by pointer on a hit; linked
// is what is handed out. Holding them here keeps both objects alive, so a new object cannot take
// an old address and match by accident.
struct Link_entry {
  Env env;
  Env linked;
  Compiled_ptr compiled;
};

// The caches of compiled and linked worlds, and the count of compilations.
struct Caches {
  std::unordered_map<std::string, std::pair<Env, Compiled_ptr>> compiled = [] {
    std::unordered_map<std::string, std::pair<Env, Compiled_ptr>> m;
    m.reserve(4);
    return m;
  }();
  std::unordered_map<std::string, Link_entry> links = [] {
    std::unordered_map<std::string, Link_entry> m;
    m.reserve(4);
    return m;
  }();
  int64_t compiles = 0;
};

Caches& caches() {
  static Caches c;
  return c;
}

// A compiled world is dropped from the cache once this many are held; a language server
// linking many worlds would otherwise keep every one.
constexpr size_t compile_cache_limit = 9;
// Reaching this limit empties the whole link cache before the next store; no single entry is
// picked for removal.
constexpr size_t link_cache_limit = 32;

}  // namespace

std::string world_dir(const std::string& source_dir, const std::string& world_name) {
  return join_world_dir(source_dir, world_name + ".world");
}

std::string entry_file(const std::string& source_dir, const std::string& world_name) {
  return join_world_dir(world_dir(source_dir, world_name), "entry.zorv");
}

std::string entry_source(const World& world) {
  std::string out;
  for (const auto& m : world.modules) out += "import " + m + "\n";
  return out;
}

CompileEnv world_env(const CompileEnv& env, const std::string& source_dir, const World& world) {
  const std::string prefix = world_prefix(source_dir, world.name);
  // The resolver can outlive this call and the world passed in, so it needs its own copy of the
  // files.
  auto files = std::make_shared<const std::vector<std::pair<std::string, std::string>>>(world.files);
  // The given environment answers for the unit's folder; it is kept by value, without its
  // own linked world, so the resolver does not hold the world's environment alive in a cycle.
  auto given = std::make_shared<const CompileEnv>(env);
  CompileEnv out = env;
  out.reference_world = nullptr;
  out.source_resolver = std::make_shared<const Source_resolver>(
      [prefix, files, given, source_dir](const std::string& path) -> std::optional<std::string> {
        if (path.compare(0, prefix.size(), prefix) == 0) {
          // For the prefix "src/W.world/" and the path "src/W.world/A/B.zorv" the rest is
          // "A/B.zorv"; if the world holds no such file, "src/A/B.zorv" is read through the given
          // environment.
          const std::string rest = path.substr(prefix.size());
          for (const auto& [rel, text] : *files)
            if (rel == rest) return text;
          return Pipeline::read_module_source(*given, join_world_dir(source_dir, rest));
        }
        if (given->source_resolver && *given->source_resolver) return (*given->source_resolver)(path);
        return std::nullopt;
      });
  return out;
}

std::string interface_text(const World& world, const std::vector<std::pair<std::string, std::string>>& inferred) {
  std::vector<std::string> lines{"module " + world.name};
  std::unordered_set<std::string> seen;
  // One set covers both kinds of import line, so an import the world writes itself is not repeated
  // for a module of the same name; the comparison is on the exact text.
  auto add_import = [&](const std::string& line) {
    if (seen.insert(line).second) lines.push_back(line);
  };
  for (const auto& line : world.imports) add_import(line);
  for (const auto& m : world.modules)
    if (m != world.name) add_import("import " + m);
  lines.emplace_back();
  const std::unordered_set<std::string> publics(world.publics.begin(), world.publics.end());
  for (const auto& [name, text] : world.signatures) lines.push_back(publics.count(name) ? "pub " + text : text);
  for (const auto& [_, text] : inferred) lines.push_back(text);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out + "\n";
}

std::string digest_of(const CompileEnv& env, const std::string& path) {
  return Content_memo::md5(Pipeline::read_module_source(env, path).value_or(""));
}

std::optional<std::string> rendered_signature(const std::string& name, const CoreType& type) {
  if (Core::ty_mentions_dict(type)) return std::nullopt;
  return name + " : " + Core::pp_ty(type);
}

Compiled_ptr compile(const Env& env, const std::string& source_dir, const World& world) {
  Caches& c = caches();
  const std::string key = compile_key(source_dir, world);
  const CompileEnv wenv = world_env(*env, source_dir, world);
  // The key alone is not enough: the environment must be the same object, and each dependency is
  // read again and its digest compared, because files outside the world may have changed since.
  if (auto hit = c.compiled.find(key); hit != c.compiled.end() && hit->second.first == env) {
    const Compiled_ptr& cached = hit->second.second;
    const bool fresh = std::all_of(cached->deps.begin(), cached->deps.end(),
                                   [&](const auto& dep) { return digest_of(wenv, dep.first) == dep.second; });
    if (fresh) return cached;
  }
  ++c.compiles;
  const std::string entry = entry_file(source_dir, world.name);
  const std::string prefix = world_prefix(source_dir, world.name);
  // The world's compilation neither shows nor loses the warnings of the program under test,
  // and leaves the entry file's registered source as it found it.
  const std::vector<Diagnostic> kept_warnings = Pipeline::take_warnings();
  const std::optional<std::string> kept_entry = errors::Render::registered_source(entry);
  Pipeline::Context_result r = Pipeline::elaborate_context(nullptr, std::nullopt, wenv, entry, entry_source(world));
  // Discards what the world's own elaboration reported, so that the replay puts back just the
  // warnings taken before it.
  Pipeline::take_warnings();
  Pipeline::replay_warnings(kept_warnings);
  const std::vector<std::string> loaded = r.ok() ? Pipeline::context_loaded_files(r.value()) : std::vector<std::string>{};
  // The saved entry source is registered again after the loop, not before it, because the loop
  // clears the entry once more when it is among the loaded files.
  errors::Render::clear_source(entry);
  for (const auto& f : loaded)
    if (f.compare(0, prefix.size(), prefix) == 0) errors::Render::clear_source(f);
  if (kept_entry) errors::Render::register_source(entry, *kept_entry);

  auto out = std::make_shared<Compiled_world>();
  out->env = env;
  for (const auto& f : loaded) out->deps.emplace_back(f, digest_of(wenv, f));
  if (!r.ok()) {
    std::vector<Diagnostic> ds{Diagnostic::make("E0030", "reference_does_not_compile", Severity::Error, Span::none,
                                                {{"ns", world.name}})};
    for (const auto& d : r.error()) ds.push_back(d);
    out->outcome = std::move(ds);
    // Drops an earlier success under this key, which may belong to another environment or to
    // dependency texts that have since changed.
    c.compiled.erase(key);
    return out;
  }
  // The version joins the key with the digest of each loaded file, so a change in a dependency
  // outside the world changes the hash even when the key stays the same.
  std::string version = key;
  for (const auto& [path, digest] : out->deps) version += path + hex(digest);
  const std::shared_ptr<const CompiledWorld> linked =
      of_context(world.name, hex(Content_memo::md5(version)), world.qualified, *r.value());
  std::unordered_set<std::string> written;
  for (const auto& [name, _] : world.signatures) written.insert(name);
  const std::string qualifier = world.name + ".";
  for (const auto& [name, type] : linked->exports) {
    // of_context names exports like "W.f", so cutting the length of "W." leaves "f", which can be
    // compared with the names in world.signatures.
    const std::string bare = name.str().substr(qualifier.size());
    if (written.count(bare)) continue;
    if (auto sig = rendered_signature(bare, type)) out->inferred.emplace_back(bare, *sig);
  }
  out->outcome = linked;
  // The cache is emptied as a whole: with 9 worlds held, the next store first drops them all, so
  // one remains after it.
  if (c.compiled.size() >= compile_cache_limit) c.compiled.clear();
  c.compiled[key] = {env, out};
  return out;
}

Link_result link(const Env& env, const std::string& unit_path, const World& world,
                 const std::vector<std::string>& aliases, bool for_import) {
  Caches& c = caches();
  const std::string dir = Unit_path::source_dir(unit_path);
  const Compiled_ptr compiled = compile(env, dir, world);
  const auto* done = std::get_if<std::shared_ptr<const CompiledWorld>>(&compiled->outcome);
  // The import flag and the aliases, in their given order, belong in the key because both shape
  // the record stored in the linked environment.
  std::string link_key = world.name + " " + dir + " " + (for_import ? "i" : "h");
  for (const auto& a : aliases) link_key += " " + a;

  Link_result out;
  // A failed world never hits here, since compile returns a new object for each failure and the
  // comparison is by pointer.
  if (auto hit = c.links.find(link_key);
      hit != c.links.end() && hit->second.env == env && hit->second.compiled == compiled) {
    out.env = hit->second.linked;
  } else {
    auto record = std::make_shared<ReferenceWorld>();
    record->qualifier = world.name;
    record->alias_qualifiers = aliases;
    // The lambda holds its own copy of the outcome, so the record does not need the compiled
    // object to stay alive.
    const ReferenceWorld::Compiled outcome = compiled->outcome;
    record->compile = [outcome] { return outcome; };
    record->compiled();  // held already evaluated
    record->env = for_import ? nullptr : env;
    auto linked = std::make_shared<CompileEnv>(*env);
    linked->reference_world = std::move(record);
    out.env = std::move(linked);
    if (c.links.size() >= link_cache_limit) c.links.clear();
    c.links[link_key] = Link_entry{env, out.env, compiled};
  }
  // On failure done is null: the hash is empty and the diagnostics are copied out below, while the
  // written signatures, imports and interface are still filled, without inferred texts.
  out.hash = done ? (*done)->first : "";
  for (const auto& [_, text] : world.signatures) out.signature_lines.push_back(text);
  for (const auto& [_, text] : compiled->inferred) out.signature_lines.push_back(text);
  out.imports = world.imports;
  out.interface = interface_text(world, compiled->inferred);
  if (!done) out.errors = std::get<std::vector<Diagnostic>>(compiled->outcome);
  return out;
}

int64_t stats() { return caches().compiles; }

// Results handed out earlier stay valid, because their holders share ownership of them.
void reset_caches() { caches() = Caches{}; }

}  // namespace zorv::World
