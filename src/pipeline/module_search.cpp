// Module search bases, module source reading, source roots and import qualifiers.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pipeline/pipeline.h"
#include "support/text.h"

namespace zorv::Pipeline {

using namespace Surface;

namespace {
// Joins the segments from index `from` on with "/"; a `from` at or past the end gives "".
std::string join_segments(const std::vector<std::string>& segs, size_t from) {
  std::string out;
  for (size_t i = from; i < segs.size(); ++i) out += (i > from ? "/" : "") + segs[i];
  return out;
}
std::string path_concat(const std::string& dir, const std::string& rel) {
  return (std::filesystem::path(dir) / rel).string();
}
}  // namespace

// Paths without extension, in order of preference: the program's own root, then a dependency, then
// the standard library when its root is not empty. Nothing here checks that a path exists.
std::vector<std::string> module_search_bases(const std::string& first_root, const Roots& deps,
                                             const std::string& stdlib_root, const std::vector<std::string>& segs) {
  std::vector<std::string> out{path_concat(first_root, join_segments(segs, 0))};
  // The first segment names the dependency and is dropped from the path: with `json` rooted at /d,
  // json.Parse gives /d/Parse. A one-segment import never looks at the dependencies, and of two
  // entries with the same name the first wins.
  if (segs.size() >= 2)
    for (const auto& [name, root] : deps)
      if (name == segs[0]) {
        out.push_back(path_concat(root, join_segments(segs, 1)));
        break;
      }
  if (!stdlib_root.empty()) out.push_back(path_concat(stdlib_root, join_segments(segs, 0)));
  return out;
}

std::vector<std::string> module_search_candidates(const std::string& first_root, const Roots& deps,
                                                  const std::string& stdlib_root,
                                                  const std::vector<std::string>& segs) {
  auto out = module_search_bases(first_root, deps, stdlib_root, segs);
  for (auto& b : out) b += ".zorv";
  return out;
}

// The resolver is asked first; only when it has no text for the path is the disk read. An empty
// text from it still counts as an answer.
std::optional<std::string> read_module_source(const CompileEnv& env, const std::string& path) {
  if (env.source_resolver && *env.source_resolver)
    if (auto t = (*env.source_resolver)(path)) return t;
  return Text::read_file(path);
}

std::string source_root_of_decls(const std::string& file, const std::vector<SurfaceDecl>& decls) {
  std::string dir;
  // A trailing "/" marks `file` as a directory already; the root "/" would become empty here, so
  // it is put back.
  if (!file.empty() && file.back() == '/') {
    dir = file.substr(0, file.size() - 1);
    if (dir.empty()) dir = "/";
  } else {
    dir = Unit_path::source_dir(file);
  }
  const DModule* header = nullptr;
  for (const auto& d : decls)
    if ((header = std::get_if<DModule>(&d->desc))) break;
  if (!header || header->path.size() < 2) return dir;
  std::filesystem::path cur(dir);
  // Climbs one directory per header segment before the last, from the innermost out: for module
  // A.B.C in /p/A/B, B then A match and the root is /p. One mismatch gives back the starting
  // directory, not a half-climbed one.
  for (size_t i = header->path.size() - 1; i-- > 0;) {
    if (cur.filename().string() != header->path[i]) return dir;
    cur = cur.parent_path();
  }
  return cur.string();
}

std::string source_root(const std::string& file, const SurfaceProgram& program) {
  return source_root_of_decls(file, program.decls);
}

std::string qualifier_of_import(const ImportDecl& imp) {
  if (imp.alias) return *imp.alias;
  std::string out;
  for (size_t i = 0; i < imp.path.size(); ++i) out += (i ? "." : "") + imp.path[i];
  return out;
}

// `pub` is unwrapped first, so a re-exported import yields its qualifier too.
std::optional<std::string> import_qualifier(const SurfaceDecl& d) {
  const SurfaceDecl u = unwrap_pub(d);
  if (auto* i = std::get_if<DImport>(&u->desc)) return qualifier_of_import(i->decl);
  return std::nullopt;
}

// Prelude counts only as the whole path, while the roots below match on the first segment whatever
// follows.
bool is_idris_stdlib_import(const std::vector<std::string>& segs) {
  if (segs.empty()) return false;
  if (segs.size() == 1 && segs[0] == "Prelude") return true;
  static const char* const roots[] = {"Data",   "Decidable", "Control", "System", "Debug",
                                      "Language", "Syntax",  "Deriving", "Derive", "Text"};
  for (const char* r : roots)
    if (segs[0] == r) return true;
  return false;
}

Diagnostic mk_module_diag(const std::optional<Span>& span, std::string key, Slots slots) {
  return Diagnostic::make("E0030", std::move(key), Severity::Error, span ? *span : Span::none, std::move(slots));
}

}  // namespace zorv::Pipeline
