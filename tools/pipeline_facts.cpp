// pipeline-facts [--profile P] FILE: what the pipeline's surface services make of one file,
// as sections headed "== name": the verified parse with its W0018 warnings, the written
// signatures, the reuse table, the surface lints and the clause sites. Built with the
// tests, not installed.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "multi_program.h"
#include "parser/grammar.h"
#include "pipeline/clause_sites.h"
#include "pipeline/pipeline.h"
#include "pipeline/surface_lints.h"
#include "support/big_stack.h"
#include "support/text.h"

namespace pipeline_facts_tool {

namespace {

using namespace zorv;

std::string pos(const Position& p) { return std::to_string(p.line) + ":" + std::to_string(p.col); }
std::string span(const Span& s) { return pos(s.start) + "-" + pos(s.stop); }

// Slots follow the position as " k=v" and secondary labels come last in brackets. A label without
// a chrome key keeps the separating space: at 3:5, with slot k=v and such a label at 1:2, the line
// ends "3:5 k=v [ 1:2]".
std::string diag_line(const Diagnostic& d) {
  std::string out = d.code + " " + d.key + " " + pos(d.primary.span.start);
  for (const auto& [k, v] : d.slots) out += " " + k + "=" + v;
  for (const auto& l : d.secondary) out += " [" + l.chrome_key.value_or("") + " " + pos(l.span.start) + "]";
  return out;
}

void print_info(const Pipeline::SigInfo& i) {
  std::cout << "  text: " << i.text << "\n  params:";
  // Each parameter ends with ";", which keeps neighbouring types apart when their text contains
  // spaces.
  for (const auto& [s, t] : i.params) std::cout << " " << span(s) << " " << t << ";";
  std::cout << "\n  result: " << span(i.result.first) << " " << i.result.second << "\n  tyvars:";
  for (const auto& v : i.tyvars) std::cout << " " << v;
  std::cout << "\n";
}

int facts(const std::vector<std::string>& args) {
  Profile profile = Profile::full;
  std::string file;
  for (size_t i = 0; i < args.size(); ++i) {
    // As the last argument, "--profile" has no value to take and falls to the else branch as a
    // file name. When several files are given, the last one wins.
    if (args[i] == "--profile" && i + 1 < args.size()) {
      auto p = Profile::of_string(args[++i]);
      if (!p) {
        std::cerr << "pipeline-facts: unknown profile\n";
        return 2;
      }
      profile = *p;
    } else {
      file = args[i];
    }
  }
  const std::optional<std::string> read = Text::read_file(file);
  // There is no separate check for an absent FILE: `file` then stays empty, and a failed read
  // prints the usage line.
  if (!read) {
    std::cerr << "usage: pipeline-facts [--profile P] FILE\n";
    return 2;
  }
  const std::string text = *read;
  auto syntax_r = Syntax_def::load_default();
  if (!syntax_r) {
    std::cerr << "pipeline-facts: no syntax definition\n";
    return 2;
  }
  const Syntax_def& syntax = *syntax_r.value();
  // The length test comes first because size() - 4 would wrap around on a shorter name and make
  // compare throw.
  const bool dialect = file.size() >= 4 && file.compare(file.size() - 4, 4, ".idr") == 0;
  // Drops the directory, so "src/a.idr" is known as "a.idr" from here on. Without a slash, npos +
  // 1 wraps to 0 and the whole name is kept.
  const std::string name = file.substr(file.find_last_of('/') + 1);
  LexResult lexed = Lexer::lex_full(syntax, name, text, dialect);
  const std::vector<Token> tokens = Layout::apply(syntax, *lexed.tokens, true, {});
  const ParseOptions options = dialect ? Parser::idris_options() : Parser::default_options();
  const Pipeline::Parsed parsed = Pipeline::parse_verified(options, tokens);
  // `program` and `diags` refer into `parsed`, which must outlive every section below.
  const SurfaceProgram& program = parsed.first;
  const std::vector<Diagnostic>& diags = parsed.second;

  CompileEnv env;
  // The profile is the only field set here; the environment serves just the visibility warnings.
  env.profile = std::make_shared<const Profile>(profile);
  std::cout << "== parse\n";
  for (const auto& d : diags) std::cout << diag_line(d) << "\n";
  for (const auto& d : Pipeline::inert_visibility_warnings(env, name, program)) std::cout << diag_line(d) << "\n";

  std::cout << "== signatures\n";
  // Top-level signatures are listed by name, local ones by span.
  auto [top, local] = Pipeline::sig_spans_of_decls(program.decls);
  for (const auto& [n, i] : top) {
    std::cout << "top " << n << "\n";
    print_info(i);
  }
  for (const auto& [s, i] : local) {
    std::cout << "local " << span(s) << "\n";
    print_info(i);
  }

  std::cout << "== reuse\n";
  // The callback ignores its arguments and hands back the declarations already parsed, so the
  // table describes the same tree as the other sections.
  const auto table = Decl_reuse::table_of(
      [&](const std::string&, const std::string&) { return program.decls; }, name, text);
  std::cout << "digest " << table.digest << "\n";
  for (const auto& [k, r] : table.reusable) {
    // Keys can contain NUL bytes, shown as "|" to keep the output plain text. The change is made
    // on a copy, as the table is const.
    std::string key = k;
    for (char& c : key)
      if (c == '\0') c = '|';
    std::cout << key << " " << r.start.offset << "-" << r.stop.offset << " "
              << (r.definition ? "definition" : "implementation") << "\n";
  }

  std::cout << "== lints\n";
  for (const auto& d : Surface_lints::scan(dialect, name, text, program)) std::cout << diag_line(d) << "\n";

  std::cout << "== clauses\n";
  for (const auto& g : Clause_sites::groups_of_program(program)) {
    std::cout << g.name << " " << g.file << " " << g.arity << "\n";
    for (const auto& c : g.clauses) {
      std::cout << "  " << c.index << " " << span(c.span) << " patterns";
      for (const auto& p : c.pattern_spans) std::cout << " " << span(p);
      std::cout << " alts";
      // One "guard=>body" pair per alternative, with "-" for a missing guard: an unguarded body at
      // 4:9 to 4:12 prints "-=>4:9-4:12".
      for (const auto& [guard, body] : c.alternatives) std::cout << " " << (guard ? span(*guard) : "-") << "=>" << span(body);
      std::cout << " falls " << (c.falls ? "true" : "false") << "\n";
    }
  }
  return 0;
}

}  // namespace

ZORV_TOOL_MAIN("pipeline-facts", argc, argv) {
  // Multi_program::run finds a program through argv[0], or through argv[1] after shifting, so argc
  // is at least 1 here and the range is valid, if perhaps empty.
  std::vector<std::string> args(argv + 1, argv + argc);
  // The lambda borrows `args`, which lives until run has returned the exit status.
  return Big_stack::run([&] { return facts(args); });
}

}  // namespace pipeline_facts_tool
