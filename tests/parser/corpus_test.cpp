// The corpus of realistic programs (tests/parser/corpus): every file goes through the
// whole front end (lexer, bracket check, layout, parser) without a single diagnostic, and
// its declarations cover the forms of the language.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parse_fixture.h"
#include "support/text.h"
#include "syntax_def/syntax_toml_embedded.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;

const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_from_string(Syntax_toml_embedded::text).value();
  return *s;
}

std::vector<fs::path> corpus_files() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(ZORV_SOURCE_DIR) / "tests/parser/corpus"))
    if (e.path().extension() == ".zorv" || e.path().extension() == ".idr") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The kind names of every declaration, looking through modifiers.
void collect_kinds(const SurfaceDecl& d, std::set<size_t>& kinds) {
  kinds.insert(d->desc.index());
  if (const auto* p = std::get_if<Surface::DPub>(&d->desc)) collect_kinds(p->inner, kinds);
  if (const auto* o = std::get_if<Surface::DOnce>(&d->desc)) collect_kinds(o->inner, kinds);
  if (const auto* i = std::get_if<Surface::DInterface>(&d->desc))
    for (const auto& b : i->decl.body) collect_kinds(b, kinds);
}

TEST(ParserCorpus, EveryProgramParsesWithoutDiagnostics) {
  std::set<size_t> kinds;
  size_t lines = 0;
  for (const fs::path& file : corpus_files()) {
    const std::string text = Text::read_file(file.string()).value_or("");
    lines += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    const bool idris = file.extension() == ".idr";
    LexResult lexed = Lexer::lex_full(syntax(), file.filename().string(), text, idris, false);
    EXPECT_TRUE(lexed.diagnostics.empty()) << file.filename();
    EXPECT_TRUE(Bracket_check::check(*lexed.tokens).empty()) << file.filename();
    auto [program, diags] = Parser::parse_program(Layout::apply(syntax(), *lexed.tokens),
                                                  idris ? Parser::idris_options() : Parser::default_options());
    for (const Diagnostic& d : diags) ADD_FAILURE() << file.filename() << ": " << parse_test::diag_line(d);
    EXPECT_FALSE(program.decls.empty()) << file.filename();
    for (const auto& d : program.decls) collect_kinds(d, kinds);
  }
  EXPECT_GE(lines, 400u);
  // Every declaration form appears somewhere in the corpus.
  for (size_t k = 0; k < std::variant_size_v<Surface::DeclDesc::Base>; ++k)
    EXPECT_TRUE(kinds.count(k)) << "no declaration of kind " << k << " in the corpus";
}

}  // namespace
}  // namespace zorv
