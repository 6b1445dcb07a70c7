// parse-dump FILE [--spans] [--no-tree]: the front end on one file, for the parser's golden
// tests and for looking at what the parser makes of a text. Prints the diagnostics of the
// lexer, the bracket check and the parser, one per line as "CODE key LINE:COL" in the order
// they are reported (the layout pass reports nothing), then the tree of the program (not
// with --no-tree, which bench/per_process.sh uses to time the front end alone). A tree too
// deep to print ends the output with "E0020 nesting_too_deep LINE:COL" and exit status 1. A
// file ending in ".idr" is read in the Idris dialect. Built with the tests, not installed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "multi_program.h"
#include "parser/grammar.h"
#include "support/big_stack.h"
#include "surface/surface_dump.h"
#include "surface/walk_depth.h"
#include "syntax_def/syntax_def.h"

namespace parse_dump_tool {

namespace {

using namespace zorv;

void print_diagnostics(const std::vector<Diagnostic>& ds, std::ostream& out) {
  for (const Diagnostic& d : ds)
    out << d.code << " " << d.key << " " << d.primary.span.start.line << ":" << d.primary.span.start.col << "\n";
}

int dump(const std::string& path, bool spans, bool tree) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "parse-dump: cannot read " << path << "\n";
    return 2;
  }
  // Read straight into the text (a string stream would hold a second copy all along); a
  // file that cannot seek is read piecewise.
  std::string text;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    in.seekg(0, std::ios::beg);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
  } else {
    in.clear();
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  auto syntax = Syntax_def::load_default();
  if (!syntax.ok()) {
    std::cerr << "parse-dump: " << syntax.error() << "\n";
    return 2;
  }
  const bool idris = path.size() >= 4 && path.compare(path.size() - 4, 4, ".idr") == 0;
  LexResult lexed = Lexer::lex_full(*syntax.value(), path, text, idris, false);
  std::vector<Diagnostic> brackets = Bracket_check::check(*lexed.tokens);
  std::vector<Token> laid = Layout::apply(*syntax.value(), *lexed.tokens);
  lexed.tokens.reset();  // the parser reads only the laid-out copy: free the lexer's tokens first
  auto [program, diags] = Parser::parse_program(std::move(laid), idris ? Parser::idris_options() : Parser::default_options());

  print_diagnostics(lexed.diagnostics, std::cout);
  print_diagnostics(brackets, std::cout);
  print_diagnostics(diags, std::cout);
  if (!tree) return 0;
  Surface_dump::Options o;
  o.spans = spans;
  try {
    std::cout << Surface_dump::dump(program, o) << "\n";
  } catch (const Surface::Walk_too_deep& deep) {
    std::cout << "E0020 nesting_too_deep " << deep.span.start.line << ":" << deep.span.start.col << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

ZORV_TOOL_MAIN("parse-dump", argc, argv) {
  std::string path;
  bool spans = false;
  bool tree = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--spans")
      spans = true;
    else if (a == "--no-tree")
      tree = false;
    else
      path = a;
  }
  if (path.empty()) {
    std::cerr << "usage: parse-dump FILE [--spans] [--no-tree]\n";
    return 2;
  }
  return Big_stack::run([&] { return dump(path, spans, tree); });
}

}  // namespace parse_dump_tool
