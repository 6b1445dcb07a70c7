// World folders, entry sources, the world resolver and interface texts.
#include "spec_tests/world_link.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "pipeline/pipeline.h"

namespace zorv::World {

namespace {
// An empty `dir` leaves `rel` as it is, so a unit with no folder gets "W.world/entry.zorv" and not
// a path from the root.
std::string join_dir(const std::string& dir, const std::string& rel) {
  if (dir.empty()) return rel;
  return dir.back() == '/' ? dir + rel : dir + "/" + rel;
}
}  // namespace

std::string world_dir(const std::string& source_dir, const std::string& world_name) {
  return join_dir(source_dir, world_name + ".world");
}

std::string entry_file(const std::string& source_dir, const std::string& world_name) {
  return join_dir(world_dir(source_dir, world_name), "entry.zorv");
}

std::string entry_source(const World& world) {
  std::string out;
  for (const auto& m : world.modules) out += "import " + m + "\n";
  return out;
}

CompileEnv world_env(const CompileEnv& env, const std::string& source_dir, const World& world) {
  std::string prefix = world_dir(source_dir, world.name);
  // The closing slash keeps a sibling such as "src/W.worldly" from matching, and leaves the
  // remainder without a leading slash, the form in which `files` stores its paths.
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  // The resolver can outlive `world`, so it owns a copy of the files.
  auto files = std::make_shared<const std::vector<std::pair<std::string, std::string>>>(world.files);
  // The given environment answers for the unit's folder; it is kept by value, without its
  // own linked world, so the resolver does not hold the world's environment alive in a cycle.
  auto given = std::make_shared<const CompileEnv>(env);
  CompileEnv out = env;
  out.reference_world = nullptr;
  out.source_resolver = std::make_shared<const Source_resolver>(
      [prefix, files, given, source_dir](const std::string& path) -> std::optional<std::string> {
        // With `source_dir` "src" and world "W", "src/W.world/A/B.zorv" is looked up as
        // "A/B.zorv", then read as "src/A/B.zorv".
        if (path.compare(0, prefix.size(), prefix) == 0) {
          const std::string rest = path.substr(prefix.size());
          for (const auto& [rel, text] : *files)
            if (rel == rest) return text;
          // Reading through `given` rather than the new environment keeps this lookup from
          // re-entering this resolver.
          return Pipeline::read_module_source(*given, join_dir(source_dir, rest));
        }
        // Both the pointer and the function it holds may be empty, and calling an empty
        // std::function throws.
        if (given->source_resolver && *given->source_resolver) return (*given->source_resolver)(path);
        return std::nullopt;
      });
  return out;
}

std::string interface_text(const World& world, const std::vector<std::pair<std::string, std::string>>& inferred) {
  std::vector<std::string> lines{"module " + world.name};
  std::unordered_set<std::string> seen;
  // Duplicates are found by exact text, and the first occurrence keeps its place: an "import A"
  // already in `imports` is not repeated for module A.
  auto add_import = [&](const std::string& line) {
    if (seen.insert(line).second) lines.push_back(line);
  };
  for (const auto& line : world.imports) add_import(line);
  for (const auto& m : world.modules)
    if (m != world.name) add_import("import " + m);
  lines.emplace_back();
  const std::unordered_set<std::string> publics(world.publics.begin(), world.publics.end());
  for (const auto& [name, text] : world.signatures) lines.push_back(publics.count(name) ? "pub " + text : text);
  // Inferred texts go in verbatim; `publics` is not consulted for them.
  for (const auto& [_, text] : inferred) lines.push_back(text);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out + "\n";
}

}  // namespace zorv::World
