/*
 * Answers one search: the query is parsed first, so a bad one costs no scan, then the standard
 * library and the workspace are indexed separately, merged, matched and rendered. The syntax
 * loaded at the start serves the query and both scans. Status 2 means a query that failed without
 * diagnostics, 1 one that failed with them, and 0 a completed search, even with no hits.
 */
#include "cli/search_cmd.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "errors/print.h"
#include "loader/prelude_files.h"
#include "search/search.h"

namespace zorv::Cli {

int run_search(const errors::Catalog& catalog, const Cmd::Search& c, const std::optional<std::string>& manifest) {
  std::shared_ptr<const Syntax_def> syntax = load_syntax();
  auto query = Search::parse_query(*syntax, c.query);
  if (!query.ok()) {
    if (query.error().empty()) {
      std::fputs("search: empty or malformed query\n", stderr);
      return 2;
    }
    Spec_runner::render_diagnostics(catalog, query.error());
    return 1;
  }
  std::string stdlib_root = c.no_stdlib ? std::string() : stdlib_root_of_prelude();
  SearchIndex stdlib = stdlib_root.empty() ? SearchIndex{} : Search::scan_stdlib(*syntax, stdlib_root);
  // The workspace: --root, else the project's directory (both walked whole), else the
  // current directory alone.
  std::string root = ".";
  bool recursive = false;
  if (c.root) {
    root = *c.root;
    recursive = true;
  } else if (manifest) {
    std::string dir = std::filesystem::path(*manifest).parent_path().string();
    // A bare "zorv.toml" has an empty parent path, which stands for the current directory.
    root = dir.empty() ? "." : dir;
    recursive = true;
  }
  std::vector<std::string> excluded;
  // Keeps the library out of the workspace scan when it lies below the root, since its entries
  // already come from the first index.
  if (!stdlib_root.empty()) excluded.push_back(stdlib_root);
  SearchIndex workspace = Search::scan_dir(excluded, recursive, *syntax, SearchOrigin::Workspace, root);
  SearchIndex index = Search::merge({workspace, stdlib});
  std::vector<SearchHit> hits = Search::run(index, query.value(), c.all);
  // Colour only on a terminal, so piped output stays plain.
  bool colour = isatty(STDOUT_FILENO) == 1;
  for (const std::string& line : Search::render(catalog, colour, c.limit.value_or(25), c.query, hits))
    std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace zorv::Cli
