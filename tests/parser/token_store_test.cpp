// The chunked token list of a parse, and the release of the tokens a program parse has moved
// past: with chunks of two tokens every text releases almost all of them, and must still
// parse to the very tree and diagnostics it gives with the usual chunks, as it must when the
// parse reads a list its caller keeps in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parse_fixture.h"
#include "parser/grammar.h"
#include "parser/token_store.h"
#include "support/guard.h"
#include "surface/surface_dump.h"
#include "syntax_def/syntax_toml_embedded.h"
#include "test_support/test_support.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using Parser::Token_store;

TEST(TokenStore, ChunksReadAsTheListAndReleaseOnlyWholeChunksPastTheFirst) {
  const std::vector<Token> tokens = parse_test::tokens("f x = g (x + 1) y\nh = [1, 2, 3]\n");
  ASSERT_GT(tokens.size(), 16u);
  // (chunk bits, first index kept after release_before(9)): chunks wholly before 9 go, but
  // the first; with one chunk nothing goes. A list handed over and a list copied (its owner
  // keeps it) give the same store.
  for (const bool copied : {false, true}) {
    for (auto [bits, live] : std::vector<std::pair<int, size_t>>{{1, 8}, {2, 8}, {3, 0}, {12, 0}, {62, 0}}) {
      Token_store store = copied ? Token_store(tokens, bits) : Token_store(std::vector<Token>(tokens), bits);
      ASSERT_EQ(store.size(), tokens.size());
      EXPECT_EQ(store.to_vector(), tokens);
      EXPECT_EQ(store.back(), tokens.back());
      EXPECT_THROW(store.at(tokens.size()), std::out_of_range);
      EXPECT_EQ(store.live_from(), 0u);
      store.release_before(9);
      EXPECT_EQ(store.live_from(), live) << bits << " copied " << copied;
      for (size_t k = 0; k < store.first_chunk_end(); ++k) EXPECT_EQ(store[k], tokens[k]);
      for (size_t k = std::max<size_t>(live, 9); k < tokens.size(); ++k) EXPECT_EQ(store[k], tokens[k]);
      store.release_before(5);  // never moves back
      EXPECT_EQ(store.live_from(), live);
    }
  }
  // A list that borrows its owner's reads the same, releases nothing, and writes through to
  // the owner's list.
  std::vector<Token> owned = tokens;
  Token_store borrowed(Token_store::Borrow{}, owned);
  ASSERT_EQ(borrowed.size(), tokens.size());
  EXPECT_EQ(borrowed.to_vector(), tokens);
  EXPECT_FALSE(borrowed.would_release(9));
  borrowed.release_before(9);
  EXPECT_EQ(borrowed.live_from(), 0u);
  for (size_t k = 0; k < tokens.size(); ++k) EXPECT_EQ(borrowed[k], tokens[k]);
  borrowed[3] = tokens[0];
  EXPECT_EQ(owned[3], tokens[0]);
  // An empty list reads as empty either way.
  const std::vector<Token> none;
  EXPECT_EQ(Token_store(std::vector<Token>{}, 2).size(), 0u);
  EXPECT_EQ(Token_store(none, 2).size(), 0u);
  EXPECT_EQ(Token_store(Token_store::Borrow{}, none).size(), 0u);
}

// The parse of a text, from a token list handed over (read in chunks) or from one the caller
// keeps (read in place, and found unchanged after the parse).
std::string parse_dump(const std::string& path, const std::string& text, bool kept = false) {
  static std::shared_ptr<const Syntax_def> syntax = Syntax_def::load_from_string(Syntax_toml_embedded::text).value();
  const bool idris = fs::path(path).extension() == ".idr";
  LexResult lexed = Lexer::lex_full(*syntax, path, text, idris, false);
  const ParseOptions options = idris ? Parser::idris_options() : Parser::default_options();
  std::vector<Token> laid = Layout::apply(*syntax, *lexed.tokens);
  const std::vector<Token> before = kept ? laid : std::vector<Token>{};
  auto [program, diags] = kept ? Parser::parse_program(laid, options) : Parser::parse_program(std::move(laid), options);
  if (kept) {
    EXPECT_TRUE(laid == before) << path;
  }
  std::string out;
  for (const Diagnostic& d : diags) out += d.code + " " + d.key + " " + Span::pp(d.primary.span) + "\n";
  Surface_dump::Options o;
  o.spans = true;
  return out + Surface_dump::dump(program, o);
}

TEST(TokenStore, ReleasingReadTokensChangesNoParse) {
  std::vector<fs::path> files;
  for (const char* dir : {"tests", "fuzz/corpus/parser"})
    for (const auto& e : fs::recursive_directory_iterator(fs::path(ZORV_SOURCE_DIR) / dir))
      if (e.is_regular_file() && (e.path().extension() == ".zorv" || e.path().extension() == ".idr" ||
                                  std::string(dir) != "tests"))
        files.push_back(e.path());
  ASSERT_GT(files.size(), 100u);
  for (const fs::path& file : files) {
    const std::string text = testing_support::read_text(file.string());
    const std::string usual = parse_dump(file.string(), text);
    EXPECT_EQ(parse_dump(file.string(), text, true), usual) << file;
    Restore<int> tiny(Parser::Chunk_settings::get().bits, 1);
    EXPECT_EQ(parse_dump(file.string(), text), usual) << file;
  }
}

}  // namespace
}  // namespace zorv
