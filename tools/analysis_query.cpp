// analysis-query FILE QUERY [ARG...]: one answer of the source analysis on one file, for
// tests and for looking at what the analysis makes of a text. JSON answers print exactly as
// returned, on one line; other answers one record per line, fields separated by a tab.
// Queries: colour, html, parens en|fr, unused, occurrences, rename U16, references U16,
// rename-global NAME KIND, references-global NAME KIND. Operators take the fixities the
// file declares (no Prelude is loaded). Built with the tests, not installed.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "desugar/fixity.h"
#include "errors/catalog.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "support/big_stack.h"
#include "support/overloaded.h"

namespace {

using namespace zorv;

int usage() {
  std::cerr << "usage: analysis-query FILE colour|html|parens en|fr|unused|occurrences|rename U16|references U16|"
               "rename-global NAME KIND|references-global NAME KIND\n";
  return 2;
}

std::string span_text(const Span& s) { return std::to_string(s.start.offset) + "\t" + std::to_string(s.stop.offset); }

SurfaceProgram parsed(const Syntax_def& syntax, const std::string& text) {
  LexResult lexed = Lexer::lex_full(syntax, "", text);
  return Parser::parse_program(Layout::apply(syntax, *lexed.tokens, true, {}), Parser::default_options(), true, true)
      .first;
}

void print_refs(const std::vector<Analysis::Tagged_span>& spans) {
  for (const auto& s : spans)
    std::cout << s.start << "\t" << s.stop << "\t" << (s.definition ? "definition" : "use") << "\n";
}

std::optional<int64_t> number(const std::string& s) {
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

int query(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage();
  std::ifstream in(args[0], std::ios::binary);
  if (!in) {
    std::cerr << "analysis-query: cannot read " << args[0] << "\n";
    return 2;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  auto syntax_r = Syntax_def::load_default();
  if (!syntax_r) {
    std::cerr << "analysis-query: no syntax definition\n";
    return 2;
  }
  const Syntax_def& syntax = *syntax_r.value();
  const std::string& q = args[1];
  const FixityEnv env = Fixity::empty_env();

  if (q == "colour" && args.size() == 2) {
    std::cout << Analysis::analyze(syntax, env, errors::Locale::En, "", text) << "\n";
  } else if (q == "html" && args.size() == 2) {
    std::cout << Analysis::highlight_html(syntax, text);
  } else if (q == "parens" && args.size() == 3 && (args[2] == "en" || args[2] == "fr")) {
    const errors::Locale lang = args[2] == "fr" ? errors::Locale::Fr : errors::Locale::En;
    for (const auto& m : Analysis::redundant_parens(lang, env, parsed(syntax, text)))
      std::cout << m.open << "\t" << m.close << "\t" << (m.atomic ? "atomic" : "-") << "\t" << m.explanation << "\n";
  } else if (q == "unused" && args.size() == 2) {
    for (const auto& u : Analysis::unused_local_definitions(parsed(syntax, text)))
      std::cout << (u.name ? *u.name : "-") << "\t" << span_text(u.span) << "\t" << (u.rhs ? span_text(*u.rhs) : "-\t-")
                << "\n";
  } else if (q == "occurrences" && args.size() == 2) {
    for (const auto& o : Analysis::all_occurrences(parsed(syntax, text))) {
      std::string key(Analysis::kind_string(o.kind));
      if (const auto* l = std::get_if<Analysis::Local>(&o.kind)) key += " " + std::to_string(l->binder);
      if (const auto* r = std::get_if<Analysis::Resumption>(&o.kind)) key += " " + std::to_string(r->binder);
      std::cout << o.start << "\t" << o.stop << "\t" << o.name << "\t" << key << "\t"
                << (o.binding ? "definition" : "use") << "\n";
    }
  } else if ((q == "rename" || q == "references") && args.size() == 3) {
    auto at = number(args[2]);
    if (!at) return usage();
    if (q == "rename") {
      std::cout << Analysis::rename(syntax, text, *at) << "\n";
    } else if (auto r = Analysis::references_at(syntax, text, *at)) {
      std::cout << r->name << "\t" << r->kind << "\n";
      print_refs(r->spans);
    } else {
      std::cout << "none\n";
    }
  } else if (q == "rename-global" && args.size() == 4) {
    std::cout << Analysis::rename_global_kind(syntax, text, args[2], args[3]) << "\n";
  } else if (q == "references-global" && args.size() == 4) {
    print_refs(Analysis::references_global_kind(syntax, text, args[2], args[3]));
  } else {
    return usage();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return Big_stack::run([&] { return query(args); });
}
