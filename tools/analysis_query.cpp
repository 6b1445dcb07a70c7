// analysis-query FILE QUERY [ARG...]: one answer of the source analysis on one file, for
// tests and for looking at what the analysis makes of a text. JSON answers print exactly as
// returned, on one line; other answers one record per line, fields separated by a tab.
// Queries: colour, html, parens en|fr, unused, occurrences, rename U16, references U16,
// rename-global NAME KIND, references-global NAME KIND, value-uses, header, signature U16,
// strip-visibility LINE (the FILE is not read), drop-type-level, index, symbols, scope U16,
// hover U16 and definition U16 (the last two with --prelude FILE, --lib MODULE=FILE and
// --project FILE, repeatable). Operators take the fixities the file declares (no Prelude is
// loaded). Built with the tests, not installed.
#include "multi_program.h"
#include "support/strf.h"
#include <algorithm>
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
#include "support/text.h"

namespace analysis_query_tool {

namespace {

using namespace zorv;

// Answers one query about one source text and prints it in a line format that tests can compare.
// The entry point runs query on a big stack; query is a chain of conditions on the query's name
// and argument count, so a known name with the wrong count ends in usage just as an unknown one
// does. Some analyses take the program built by parsed, others the raw text. Messages about bad
// usage or unreadable files go to standard error with status 2, while a question without an answer
// prints "none" or no records and still returns 0.
int usage() {
  std::cerr << "usage: analysis-query FILE colour|html|parens en|fr|unused|occurrences|rename U16|references U16|"
               "rename-global NAME KIND|references-global NAME KIND|value-uses|header|signature U16|\n"
               "  strip-visibility LINE|drop-type-level|index|symbols|scope U16|\n"
               "  hover U16|definition U16 [--prelude FILE] [--lib MODULE=FILE]... [--project FILE]...\n";
  return 2;
}

// Fills two tab-separated columns, so a caller that prints a missing span must write two dashes to
// keep the column count, as the unused query does for rhs.
std::string span_text(const Span& s) { return std::to_string(s.start.offset) + "\t" + std::to_string(s.stop.offset); }

// Layout runs between the lexer and the parser, which takes the token list that Layout returns.
// The parser's result has several parts, of which only the program is kept.
SurfaceProgram parsed(const Syntax_def& syntax, const std::string& text) {
  LexResult lexed = Lexer::lex_full(syntax, "", text);
  return Parser::parse_program(Layout::apply(syntax, *lexed.tokens, true, {}), Parser::default_options(), true, true)
      .first;
}

// Shared by references and references-global so that both print the same three columns, in the
// order the analysis returned the spans.
void print_refs(const std::vector<Analysis::Tagged_span>& spans) {
  for (const auto& s : spans)
    std::cout << s.start << "\t" << s.stop << "\t" << (s.definition ? "definition" : "use") << "\n";
}

// Accepts a whole decimal number and nothing else. An empty string, a leading space or plus sign,
// and a value too large for 64 bits give nullopt; a minus sign is accepted, and the negative value
// goes on to the analysis.
std::optional<int64_t> number(const std::string& s) {
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops without an error at the first character it cannot use: "12x" gives 12 with
  // ptr at the x. The comparison with the end is what refuses it.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Prints the error itself, with the path, so a caller only has to stop when it gets nullopt.
std::optional<std::string> read_file(const std::string& path) {
  const std::optional<std::string> read = Text::read_file(path);
  if (!read) {
    std::cerr << "analysis-query: cannot read " << path << "\n";
    return std::nullopt;
  }
  return *read;
}


void print_symbols(const std::vector<Analysis::DocumentSymbol>& symbols, const std::string& indent) {
  for (const auto& s : symbols) {
    std::cout << indent << s.kind << "\t" << s.name << "\t" << s.range.first << "\t" << s.range.second << "\t"
              << s.selection.first << "\t" << s.selection.second << "\t" << (s.detail ? *s.detail : "-") << "\n";
    // A parent is printed before its children, and each level adds two spaces: a grandchild of a
    // top-level symbol is indented by four. The indent is the only trace of the nesting in the
    // output.
    print_symbols(s.children, indent + "  ");
  }
}

// The --prelude, --lib and --project options after the cursor of hover and definition.
bool outside_options(const std::vector<std::string>& args, size_t from, Analysis::SymbolIndex& prelude,
                     Analysis::Outside& outside) {
  // Options come in pairs of name and value, hence the step of 2; a last option without its value
  // is refused. On false, prelude and outside may already be partly filled, and the caller must
  // drop them.
  for (size_t i = from; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return false;
    const std::string& opt = args[i];
    const std::string& val = args[i + 1];
    if (opt == "--prelude") {
      auto t = read_file(val);
      if (!t) return false;
      // An assignment, so a repeated --prelude replaces the earlier one, whereas --lib and
      // --project add to their lists in command-line order.
      prelude = Analysis::symbol_index(nullptr, *t);
    } else if (opt == "--lib") {
      // Splits at the first equals sign, so the path may contain others: M=a=b is module M in file
      // a=b.
      const size_t eq = val.find('=');
      if (eq == std::string::npos) return false;
      auto t = read_file(val.substr(eq + 1));
      if (!t) return false;
      outside.libs.push_back(Analysis::LibraryIndex{val.substr(0, eq), val.substr(eq + 1), Analysis::symbol_index(nullptr, *t)});
    } else if (opt == "--project") {
      auto t = read_file(val);
      if (!t) return false;
      outside.project.push_back(Analysis::ProjectFile{val, *t});
    } else {
      return false;
    }
  }
  return true;
}

int query(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage();
  // Handled before the file is read because this query works on its argument alone; args[0] still
  // has to be there to hold the place.
  if (args[1] == "strip-visibility") {
    if (args.size() != 3) return usage();
    std::cout << Analysis::strip_visibility(args[2]) << "\n";
    return 0;
  }
  const auto read = read_file(args[0]);
  if (!read) return 2;
  // A reference into read, which must therefore stay alive until the query has been answered.
  const std::string& text = *read;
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
    // No newline is added, unlike for the JSON answers, so the output is exactly the HTML
    // returned.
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
      // The binder number is added to the kind so that occurrences with the same name but
      // different binders can be told apart.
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
      // The first line holds the name and kind found at the cursor; the spans follow, one per
      // line.
      std::cout << r->name << "\t" << r->kind << "\n";
      print_refs(r->spans);
    } else {
      std::cout << "none\n";
    }
  } else if (q == "rename-global" && args.size() == 4) {
    std::cout << Analysis::rename_global_kind(syntax, text, args[2], args[3]) << "\n";
  } else if (q == "references-global" && args.size() == 4) {
    print_refs(Analysis::references_global_kind(syntax, text, args[2], args[3]));
  } else if (q == "value-uses" && args.size() == 2) {
    if (auto u = Analysis::value_uses(syntax, text)) {
      for (const auto& [name, used] : u->per_definition) std::cout << "def\t" << name << "\t" << join(used, " ") << "\n";
      std::cout << "free\t" << join(u->free, " ") << "\n";
    } else {
      std::cout << "none\n";
    }
  } else if (q == "header" && args.size() == 2) {
    const auto h = Analysis::module_header(syntax, text);
    std::cout << "module\t" << (h.name ? *h.name : "-") << "\n";
    // A dash stands for an absent list and "()" for one that is present but empty, so the two
    // cases stay distinct.
    for (const auto& i : h.imports)
      std::cout << "import\t" << i.module << "\t" << (i.alias ? *i.alias : "-") << "\t"
                << (i.exposing ? "(" + join(*i.exposing, ", ") + ")" : "-") << "\t"
                << (i.hiding ? "(" + join(*i.hiding, ", ") + ")" : "-") << "\n";
  } else if ((q == "signature" || q == "scope") && args.size() == 3) {
    auto at = number(args[2]);
    if (!at) return usage();
    if (q == "scope") {
      for (const std::string& n : Analysis::scope_at(syntax, text, *at)) std::cout << n << "\n";
    } else if (auto c = Analysis::signature_help_at(syntax, text, *at)) {
      std::cout << c->name << "\t" << c->active << "\t" << c->start << "\n";
    } else {
      std::cout << "none\n";
    }
  } else if (q == "drop-type-level" && args.size() == 2) {
    // The lambda is called on the spot to copy the split lines, which are views, into the strings
    // passed on.
    for (const std::string& l : Analysis::drop_type_level_decls(nullptr, [&] {
           std::vector<std::string> lines;
           for (std::string_view l : Analysis::split_lines(text)) lines.emplace_back(l);
           return lines;
         }())) std::cout << l << "\n";
  } else if (q == "index" && args.size() == 2) {
    const Analysis::SymbolIndex index = Analysis::symbol_index(nullptr, text);
    std::vector<std::pair<std::string, Analysis::SymbolInfo>> entries(index.begin(), index.end());
    // Sorting by name makes the output independent of the index's own iteration order.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, info] : entries)
      std::cout << name << "\t" << info.line << "\t" << (info.signature ? *info.signature : "-") << "\t\""
                << Analysis::json_escape(info.doc) << "\"\n";
  } else if (q == "symbols" && args.size() == 2) {
    print_symbols(Analysis::document_symbols(syntax, text), "");
  } else if ((q == "hover" || q == "definition") && args.size() >= 3) {
    auto at = number(args[2]);
    if (!at) return usage();
    Analysis::SymbolIndex prelude;
    Analysis::Outside outside;
    // The options start after FILE, the query and the cursor, at index 3. An unreadable file also
    // returns false, so its message is followed by the usage text.
    if (!outside_options(args, 3, prelude, outside)) return usage();
    std::cout << (q == "hover" ? Analysis::symbol_at(syntax, text, *at, prelude, outside)
                               : Analysis::def_at(syntax, text, text, *at, prelude, outside))
              << "\n";
  } else {
    return usage();
  }
  return 0;
}

}  // namespace

ZORV_TOOL_MAIN("analysis-query", argc, argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Capturing args by reference is sound because run hands back the query's status, so the query
  // has finished before args goes away.
  return Big_stack::run([&] { return query(args); });
}

}  // namespace analysis_query_tool
