// What a command's target compiles as: a single file, a directory's single entry file, or
// a flat unit (the sibling files of a project directory that declare no module). Also the
// directory listings the driver uses and the adjuster that tells a beginner a name is
// defined in a sibling file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "loader/flat_unit.h"
#include "errors/diagnostic.h"
#include "syntax_def/syntax_def.h"

namespace zorv::Cli {

// Sorted by bytes, each joined to the directory.
std::vector<std::string> dir_zorv_files(const std::string& dir);
std::vector<std::string> dir_ztest_files(const std::string& dir);
// Subdirectories (sorted) holding sources at any depth.
std::vector<std::string> sub_zorv_dirs(const std::string& dir);
bool has_sources(const std::string& dir);

bool declares_module(const Syntax_def& syntax, const std::string& file);
bool declares_top_main(const Syntax_def& syntax, const std::string& file);
// The file parses and has an entry to run: an equation of `main` (also one that the line
// test above misses, as a head alone on its line or a `mutual` member), or the bare
// expression its program ends with.
bool parses_with_entry(const Syntax_def& syntax, const std::string& file);
std::vector<std::string> flat_unit_files(const Syntax_def& syntax, const std::string& dir);
bool dir_uses_flat_unit(const Syntax_def& syntax, const std::string& dir);
FlatUnit flat_concat_of(const std::shared_ptr<const Syntax_def>& syntax, const std::vector<std::string>& files);

std::string resolve_project_source_dir(const std::string& dir);

struct Flat_target {
  std::string dir;
  std::vector<std::string> files;
  FlatUnit unit;
};
struct Dir_target {
  std::string dir;
};
using Directory_target = std::variant<Flat_target, Dir_target>;
// Exit 1 with "error: no .zorv file in DIR" when there are no sources.
Directory_target resolve_dir_target(const std::string& dir);
// Exit 1 when no file, or more than one, defines `main`.
std::string resolve_dir_entry(const std::string& dir);

// The units of a tree, for the commands that walk one: visit(dir, target) for each directory
// reached, with the target of its sources (a project's source directory resolved) or none,
// then the same below, through the subdirectories holding sources of the target's directory
// (of dir when it has no sources), in sorted order, depth first. A directory met again
// (through a symbolic link) is not walked again, so a link cycle ends.
using Unit_visit = std::function<void(const std::string& dir, const Directory_target* target)>;
void walk_units(const std::string& root, const Unit_visit& visit);

std::string canon_path(const std::string& path);
bool dir_governs(const std::string& dir, const std::string& file);
std::optional<std::string> governing_manifest_dir(const std::string& file);

struct Flat_membership {
  std::string dir;
  std::vector<std::string> files;
};
std::optional<Flat_membership> file_flat_unit(const std::string& file);
// The unit as seen from one of its files: its own spec blocks kept, the siblings' removed.
FlatUnit flat_unit_scoped_concat(const std::string& file, const std::optional<std::string>& text,
                                 const std::vector<std::string>& files);

std::vector<std::string> top_level_defined_names(const Syntax_def& syntax, const std::string& file);
// The driver's diagnostic adjuster: an unbound name or unknown type defined in a sibling
// file of the target's unit gets the "_in_sibling_file" variant.
Diagnostic explain_sibling_definition(const Diagnostic& d);

}  // namespace zorv::Cli
