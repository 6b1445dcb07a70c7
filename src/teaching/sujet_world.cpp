// What a subject carries besides its stripped sources: the importable reference and the
// reference world packed for queries, the copies of the correction's dependencies under
// vendor/, and the roles of the files of a finished subject.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <cstdio>
#include <unordered_set>

#include "analysis/analysis.h"
#include "lexer/line_kind.h"
#include "sealed/seal.h"
#include "spec_block/spec_block.h"
#include "support/strf.h"
#include "support/text.h"
#include "teaching/exercise.h"
#include "teaching/exercise_reference.h"
#include "teaching/sujet.h"

namespace zorv::Sujet {

namespace {

// Source text reaches these functions through one line partition, which feeds both the import walk
// that gathers a reference world and the single module built for importing. Dependencies are
// checked by name first, then copied under the output directory, and the manifest there is
// rewritten to point at the copies. The file operations return a Result and stop at the first
// failure, so copies already written stay on disk. Roles are derived afterwards from paths and
// from the lists in the subject's own manifest, with no access to the disk.
std::string joined(const std::string& dir, const std::string& rel) {
  return (std::filesystem::path(dir) / rel).string();
}

// The text's lines as the line index sorts them, spec blocks blanked; empty without an index.
Line_kind::Partition partition_of(std::string_view text) {
  const std::string code = Spec_block::extract(text)->code;
  // Without an index the caller gets an empty partition, which looks just like a text with no
  // imports and no other lines.
  const auto index = Line_kind::of_default(code);
  if (!index) return {};
  return Line_kind::partition(**index, code);
}

// std::unique drops adjacent duplicates only, so the sort must come first. vendor_dependencies
// also relies on the sorted result for its set difference.
std::vector<std::string> sorted_unique(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// A dependency's name becomes one directory under vendor/: nothing that could lead elsewhere.
bool is_directory_name(std::string_view name) {
  // "." and ".." would resolve to vendor/ itself or to its parent, and a NUL would end the path
  // early once it is passed as a C string.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

// Keeps the second word of lines whose first word is exactly "import", in line order and with
// duplicates: "import A" gives "A", and a lone "import" gives nothing.
std::vector<std::string> imports_of(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& line : partition_of(text).import_lines) {
    const auto words = Analysis::blank_words(line);
    if (words.size() >= 2 && words[0] == "import") out.emplace_back(words[1]);
  }
  return out;
}

// Puts a fixed module line first, then the imports, an empty line and the remaining lines less
// what drop_type_level_decls removes. The modules named in the text become imports themselves.
std::string importable_reference(std::string_view reference) {
  const Line_kind::Partition parts = partition_of(reference);
  std::vector<std::string> header{"module Reference"};
  // Shared by both loops, so a module already imported is not imported again: import lines "import
  // A", "import A" with module names A and B give "import A" and "import B".
  std::unordered_set<std::string> seen;
  for (const std::string& line : parts.import_lines)
    if (seen.insert(line).second) header.push_back(line);
  for (const std::string& module : parts.module_names)
    if (seen.insert("import " + module).second) header.push_back("import " + module);
  std::vector<std::string> body;
  for (const auto& [number, line] : parts.other_lines) body.push_back(line);
  body = Analysis::drop_type_level_decls(nullptr, body);
  header.emplace_back();
  header.insert(header.end(), body.begin(), body.end());
  return Text::join(header, "\n");
}

// Returns nothing when the exercise modules cannot be worked out. Otherwise packs the exported
// modules first, then the modules they import directly or through others, in the order of the
// walk.
std::optional<std::string> reference_world(const Syntax_def& syntax, const std::string& src_dir) {
  const auto files = Exercise::zorv_files_of_dir(src_dir);
  const auto exercises = Exercise::reference_modules_with_notes(syntax, files);
  if (!exercises) return std::nullopt;
  // The pointer leads into `files`, which must stay unchanged for as long as the result is used.
  auto text_of = [&](const std::string& file) -> const std::string* {
    for (const auto& [name, text] : files)
      if (name == file) return &text;
    return nullptr;
  };
  auto is_exported = [&](const std::string& file) {
    return std::any_of(exercises->modules.begin(), exercises->modules.end(),
                       [&](const auto& m) { return m.first == file; });
  };
  // Depth first, a module's own imports before the modules after it: an explicit stack
  // holding what is left to visit, the next module on top.
  std::vector<std::string> given;
  std::vector<std::string> to_visit;
  // Both levels are pushed in reverse because the stack pops from the end: if the first module
  // imports A and B and the second imports C, the pushes are C, B, A and the visits start with A.
  for (auto m = exercises->modules.rbegin(); m != exercises->modules.rend(); ++m) {
    const auto imports = imports_of(m->second);
    to_visit.insert(to_visit.end(), imports.rbegin(), imports.rend());
  }
  while (!to_visit.empty()) {
    const std::string file = to_visit.back() + ".zorv";
    to_visit.pop_back();
    const std::string* text = text_of(file);
    // An import with no file in the directory is skipped. An exported module is skipped too, since
    // its imports were pushed at the start. The test against `given` is what ends a cycle of
    // imports.
    if (!text || is_exported(file) || std::find(given.begin(), given.end(), file) != given.end()) continue;
    given.push_back(file);
    const auto imports = imports_of(*text);
    to_visit.insert(to_visit.end(), imports.rbegin(), imports.rend());
  }
  std::vector<Seal::Module> entries;
  for (const auto& [file, text] : exercises->modules) entries.emplace_back("exported/" + file, text);
  // text_of cannot return null here, because a name enters `given` only after its text was found.
  for (const std::string& file : given) entries.emplace_back("given/" + file, *text_of(file));
  return Seal::pack_support(entries);
}

// Works line by line: the old content of [dependencies] is dropped and one path entry per name
// takes its place, so the name "a" gives a = { path = "vendor/a" }. Other sections are copied as
// they stand.
std::string rewrite_deps_to_paths(std::string_view manifest, const std::vector<std::string>& names) {
  std::string entries;
  for (const std::string& n : names) entries += strf("%s = { path = \"vendor/%s\" }\n", n.c_str(), n.c_str());
  std::string out;
  bool had_section = false, in_section = false;
  size_t from = 0;
  while (true) {
    const size_t nl = manifest.find('\n', from);
    const std::string_view line = manifest.substr(from, nl == std::string_view::npos ? nl : nl - from);
    const std::string_view t = Analysis::trim_line(line);
    // A trimmed line between brackets opens a section, so a header such as [dependencies.x] ends
    // the skipping and is copied.
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      in_section = t == "[dependencies]";
      if (in_section) {
        had_section = true;
        out += "[dependencies]\n" + entries + "\n";
      } else {
        out += std::string(line) + "\n";
      }
    } else if (!in_section) {
      out += std::string(line) + "\n";
    }
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  // A manifest without the section gets one at its end, unless there is no name to list.
  if (!had_section && !names.empty()) out += "\n[dependencies]\n" + entries;
  return out;
}

// Does nothing when `dir` has no zorv.toml. The check for missing dependencies comes before the
// first copy, so that refusal writes nothing. The lock file in `out` is removed last, and the
// result of that removal is ignored.
Result<void, std::string> vendor_dependencies(const Dependencies& deps, const std::string& dir,
                                              const std::string& out) {
  struct stat st {};
  if (::stat(joined(dir, "zorv.toml").c_str(), &st) != 0) return Unit{};
  std::vector<Named> to_copy = deps.paths;
  to_copy.insert(to_copy.end(), deps.locked.begin(), deps.locked.end());
  std::vector<std::string> wanted, found;
  for (const auto& [name, root] : deps.paths) wanted.push_back(name);
  wanted.insert(wanted.end(), deps.declared.begin(), deps.declared.end());
  // A root that is not a directory would ship the subject without that dependency.
  for (const auto& [name, root] : to_copy)
    if (::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) found.push_back(name);
  wanted = sorted_unique(std::move(wanted));
  found = sorted_unique(std::move(found));
  std::vector<std::string> missing;
  // Both inputs must be sorted. With a and b declared and only a found as a directory, `missing`
  // holds b.
  std::set_difference(wanted.begin(), wanted.end(), found.begin(), found.end(), std::back_inserter(missing));
  if (!missing.empty()) {
    std::string list;
    for (size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + missing[i];
    return Err(strf("dépendance(s) non résolue(s) : %s — le sujet serait livré sans elles", list.c_str()));
  }
  // Leaves the manifest and the lock file of `out` untouched.
  if (to_copy.empty()) return Unit{};
  for (const auto& [name, root] : to_copy) {
    if (!is_directory_name(name))
      return Err(strf("dépendance « %s » : ce nom ne peut pas être un dossier de vendor/", name.c_str()));
    auto files = Exercise::walk(root);
    if (!files.ok()) return Err(files.error());
    // The slash belongs to the prefix so that the cut leaves a relative path: root "/d/a" and file
    // "/d/a/src/x.zorv" give "src/x.zorv". This relies on walk returning paths that begin with the
    // root.
    const std::string prefix = root.ends_with('/') ? root : root + "/";
    for (const std::string& path : files.value()) {
      if (!path.ends_with(".zorv") && !path.ends_with(".zpack")) continue;
      const std::string copy = joined(joined(out, "vendor/" + name), path.substr(prefix.size()));
      if (auto made = Exercise::mkdir_p(copy.substr(0, copy.find_last_of('/'))); !made.ok()) return made;
      auto text = Exercise::read_file(path);
      if (!text.ok()) return Err(text.error());
      if (auto written = Exercise::write_file(copy, text.value()); !written.ok()) return written;
    }
  }
  const std::string manifest = joined(out, "zorv.toml");
  if (::stat(manifest.c_str(), &st) == 0) {
    auto text = Exercise::read_file(manifest);
    if (!text.ok()) return Err(text.error());
    // Uses `found` rather than `wanted`, so a locked dependency that was not declared also gets a
    // path entry.
    if (auto written = Exercise::write_file(manifest, rewrite_deps_to_paths(text.value(), found)); !written.ok())
      return written;
  }
  ::unlink(joined(out, "zorv.lock").c_str());
  return Unit{};
}

std::string role_to_string(Role role) {
  switch (role) {
    case Role::Manifest: return "manifest";
    case Role::Editable: return "editable";
    case Role::Readonly: return "readonly";
    case Role::Sealed: return "sealed";
    case Role::Support: return "support";
  }
  // Reached only by a value outside the cases above.
  return "editable";
}

// Inverts role_to_string by trying the roles in turn, so the words are spelled in one place. A new
// role must be added to this list to be readable; unknown text gives nothing.
std::optional<Role> role_of_string(std::string_view text) {
  for (Role r : {Role::Manifest, Role::Editable, Role::Readonly, Role::Sealed, Role::Support})
    if (role_to_string(r) == text) return r;
  return std::nullopt;
}

// The readonly names come from the zorv.toml at the root of the tree; without that file the list
// is empty.
std::vector<std::pair<std::string, Role>> roles_of_subject(const std::vector<Named>& tree) {
  std::vector<std::string> readonly;
  for (const auto& [path, text] : tree)
    if (path == "zorv.toml") readonly = Sujet_manifest::subject_file_lists_of_string(text).readonly;
  std::vector<std::pair<std::string, Role>> out;
  for (const auto& [path, text] : tree) {
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The first matching test wins: vendor/a/zorv.toml is Manifest, and vendor/a/x.zpack is
    // Support rather than Sealed. Readonly entries are compared with the base name, so the folder
    // of the file does not count.
    Role role = Role::Editable;
    if (base == "zorv.toml" || base == "zorv.lock") role = Role::Manifest;
    else if (path.starts_with("vendor/")) role = Role::Support;
    else if (path.ends_with(".zpack") || path.ends_with(".ztest")) role = Role::Sealed;
    else if (std::find(readonly.begin(), readonly.end(), base) != readonly.end()) role = Role::Readonly;
    out.emplace_back(path, role);
  }
  return out;
}

// Reads the whole tree into pairs of relative path and text. One unreadable file fails the whole
// call.
Result<std::vector<Named>, std::string> read_subject_tree(const std::string& dir) {
  auto files = Exercise::walk(dir);
  if (!files.ok()) return Err(files.error());
  const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
  std::vector<Named> out;
  for (const std::string& path : files.value()) {
    auto text = Exercise::read_file(path);
    if (!text.ok()) return Err(text.error());
    out.emplace_back(path.substr(prefix.size()), std::move(text).value());
  }
  // Makes the order depend on the paths and not on the directory walk.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zorv::Sujet
