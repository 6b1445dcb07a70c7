// format-file FILE [--trivia]: the formatter on one file, for its golden tests. Prints the
// formatted text (the file unchanged when it does not read cleanly, holds spec segments, or
// cannot be shown to format faithfully). With --trivia prints instead one line per comment,
// "START LINE TRAILING TOKEN_INDEX BLANK_BEFORE BLANK_AFTER" and the quoted text, then the
// comments of each declaration by bucket ("decl I LINE leading ... | interior ... |
// trailing ..." listing comment start offsets) and the orphans. A file ending in ".idr" is
// read in the Idris dialect. Built with the tests, not installed.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "formatter/format.h"
#include "formatter/format_source.h"
#include "multi_program.h"
#include "support/big_stack.h"
#include "support/text.h"
#include "surface/pretty.h"
#include "syntax_def/syntax_def.h"

namespace format_file_tool {

namespace {

using namespace zorv;

const char* yes_no(bool b) { return b ? "true" : "false"; }

void print_starts(const char* word, const std::vector<CommentTrivia>& cs) {
  std::cout << " " << word;
  for (const CommentTrivia& c : cs) std::cout << " " << c.start;
}

void print_trivia(const Format_source::Read& r) {
  for (const CommentTrivia& c : r.parsed.trivia)
    std::cout << c.start << " " << c.line << " " << yes_no(c.trailing) << " " << c.token_index << " "
              << yes_no(c.blank_before) << " " << yes_no(c.blank_after) << " " << Pretty::quoted(c.text, '"') << "\n";
  const SurfaceProgram p = Pretty::strip_markers(r.parsed.program);
  const Pretty::Bucketed b = Pretty::bucket_comments(p.decls, r.parsed.trivia);
  for (size_t i = 0; i < p.decls.size(); ++i) {
    std::cout << "decl " << i << " " << p.decls[i]->span.start.line;
    print_starts("leading", b.buckets[i].leading);
    std::cout << " |";
    print_starts("interior", b.buckets[i].interior);
    std::cout << " |";
    print_starts("trailing", b.buckets[i].trailing);
    std::cout << "\n";
  }
  std::cout << "orphans";
  for (const CommentTrivia& c : b.orphans) std::cout << " " << c.start;
  std::cout << "\n";
}

int run(const std::string& path, bool trivia) {
  const std::optional<std::string> read = Text::read_file(path);
  if (!read) {
    std::cerr << "format-file: cannot read " << path << "\n";
    return 2;
  }
  const std::string text = *read;
  auto syntax = Syntax_def::load_default();
  if (!syntax.ok()) {
    std::cerr << "format-file: " << syntax.error() << "\n";
    return 2;
  }
  const bool idris = path.size() >= 4 && path.compare(path.size() - 4, 4, ".idr") == 0;
  if (trivia) {
    print_trivia(Format_source::read(*syntax.value(), path, text, idris));
    return 0;
  }
  std::cout << Format_source::format_text(*syntax.value(), path, text, idris);
  return 0;
}

}  // namespace

ZORV_TOOL_MAIN("format-file", argc, argv) {
  std::string path;
  bool trivia = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--trivia")
      trivia = true;
    else
      path = a;
  }
  if (path.empty()) {
    std::cerr << "usage: format-file FILE [--trivia]\n";
    return 2;
  }
  return Big_stack::run([&] { return run(path, trivia); });
}

}  // namespace format_file_tool
