// `:search`, `:clauses` and `:consignes`: the session's text handed to the analyses the
// command line also offers. None of them changes the session.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "clauses/clause_analysis.h"
#include "pipeline/context.h"
#include "pipeline/pipeline.h"
#include "repl/repl.h"
#include "sealed/oracle_resolve.h"
#include "search/search.h"
#include "support/text.h"
#include "teaching/consignes_cmd.h"

namespace zorv::Repl {

namespace repl_analyses_detail {

// The function a command is restricted to: its only argument.
std::optional<std::string> function_filter(const std::vector<std::string>& args) {
  if (args.size() == 1) return args[0];
  return std::nullopt;
}

}  // namespace repl_analyses_detail

using namespace repl_analyses_detail;

void search_command(Session& session, const std::vector<std::string>& args) {
  const Syntax_def& syntax = *session.prelude.syntax;
  const std::string q = Text::join(args, " ");
  // The query first: an empty or malformed one walks no directory.
  auto query = Search::parse_query(syntax, q);
  if (!query.ok()) {
    if (query.error().empty()) return print_command_help(session, "search");
    return render_diags(session, query.error());
  }
  const std::string& stdlib_root = session.prelude.stdlib_root;
  const SearchIndex stdlib = stdlib_root.empty() ? SearchIndex{} : Search::scan_stdlib(syntax, stdlib_root);
  // The workspace: the project's directory and below it, else the current directory alone.
  std::string root = ".";
  bool recursive = false;
  if (auto manifest = session.find_manifest ? session.find_manifest() : std::nullopt) {
    const std::string dir = std::filesystem::path(*manifest).parent_path().string();
    root = dir.empty() ? "." : dir;
    recursive = true;
  }
  std::vector<std::string> excluded;
  if (!stdlib_root.empty()) excluded.push_back(stdlib_root);
  const SearchIndex workspace = Search::scan_dir(excluded, recursive, syntax, SearchOrigin::Workspace, root);
  const SearchIndex own = Search::index_of_source(syntax, SearchOrigin::Session, "", session.session_source);
  const SearchIndex index = Search::merge({own, workspace, stdlib});
  const std::vector<SearchHit> hits = Search::run(index, query.value(), session.search_all);
  for (const std::string& line : Search::render(active_catalog(session), state().colour, 25, q, hits))
    std::printf("%s\n", line.c_str());
}

void clauses_command(Session& session, const std::vector<std::string>& args) {
  const std::string source = session.session_source + "zorvClausesIt : ()\nzorvClausesIt = ()\n";
  Compiled_line compiled = run_line(session, "zorvClausesIt", true, source);
  if (!compiled.ok()) return render_diags(session, compiled.error());
  // The program before optimisation, which inlines guards and drops unused functions.
  const std::optional<CoreTerm>& own = Pipeline::ann_source_term_of_last();
  const CoreTerm program = own ? *own : compiled.value().program;
  const std::vector<BindingGroup> outer = Pipeline::outer_items_for(repl_env(session));
  // The catalogue also words the progress line of a long analysis (on a terminal only).
  const errors::Catalog& catalog = active_catalog(session);
  Clauses::print_outcome(catalog, Clauses::examine(compiled.value().data_env, program, outer, std::string(file_name),
                                                   function_filter(args), Oracle_resolve::property_trials(), {},
                                                   &catalog));
}

void consignes_command(Session& session, const std::vector<std::string>& args) {
  // The manifest of the current directory only; one that cannot be read counts as none.
  const std::optional<std::string> manifest = Consignes_cmd::read_file("zorv.toml");
  // Only loaded files carry instructions: declarations typed at the prompt never do.
  const std::vector<Consignes_cmd::Source> sources = {{std::string(file_name), session.loaded_text}};
  for (const std::string& line : Consignes_cmd::list_lines(function_filter(args), session.prelude.syntax,
                                                           active_catalog(session), manifest, sources))
    std::printf("%s\n", line.c_str());
}

}  // namespace zorv::Repl
