// parse-dump FILE [--spans]: the front end on one file, for the parser's golden tests and
// for looking at what the parser makes of a text. Prints the diagnostics of the lexer, the
// bracket check and the parser, one per line as "CODE key LINE:COL" in the order they are
// reported (the layout pass reports nothing), then the tree of the program. A file ending
// in ".idr" is read in the Idris dialect. Built with the tests, not installed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "support/big_stack.h"
#include "surface/surface_dump.h"
#include "syntax_def/syntax_def.h"

namespace {

using namespace zorv;

void print_diagnostics(const std::vector<Diagnostic>& ds, std::ostream& out) {
  for (const Diagnostic& d : ds)
    out << d.code << " " << d.key << " " << d.primary.span.start.line << ":" << d.primary.span.start.col << "\n";
}

int dump(const std::string& path, bool spans) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "parse-dump: cannot read " << path << "\n";
    return 2;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();

  auto syntax = Syntax_def::load_default();
  if (!syntax.ok()) {
    std::cerr << "parse-dump: " << syntax.error() << "\n";
    return 2;
  }
  const bool idris = path.size() >= 4 && path.compare(path.size() - 4, 4, ".idr") == 0;
  LexResult lexed = Lexer::lex_full(*syntax.value(), path, text, idris, false);
  std::vector<Diagnostic> brackets = Bracket_check::check(*lexed.tokens);
  std::vector<Token> laid = Layout::apply(*syntax.value(), *lexed.tokens);
  auto [program, diags] = Parser::parse_program(std::move(laid), idris ? Parser::idris_options() : Parser::default_options());

  print_diagnostics(lexed.diagnostics, std::cout);
  print_diagnostics(brackets, std::cout);
  print_diagnostics(diags, std::cout);
  Surface_dump::Options o;
  o.spans = spans;
  std::cout << Surface_dump::dump(program, o) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  bool spans = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--spans")
      spans = true;
    else
      path = a;
  }
  if (path.empty()) {
    std::cerr << "usage: parse-dump FILE [--spans]\n";
    return 2;
  }
  return Big_stack::run([&] { return dump(path, spans); });
}
