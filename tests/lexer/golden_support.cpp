// Printers and the golden-file runner of the layout, bracket-check and segment tests.
#include "golden_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lexer/lexer.h"
#include "support/text.h"
#include "syntax_def/syntax_toml_embedded.h"
#include "test_support/test_support.h"

namespace zorv::golden {

// The definition is parsed on the first call, and later calls share that one object. A load
// failure throws instead of returning null, because callers here and in the tests dereference the
// result unchecked.
std::shared_ptr<const Syntax_def> default_syntax_ptr() {
  static std::shared_ptr<const Syntax_def> syntax = [] {
    auto r = Syntax_def::load_from_string(Syntax_toml_embedded::text);
    if (!r.ok()) throw std::runtime_error(r.error());
    return r.value();
  }();
  return syntax;
}

namespace {

// Keeps a string token on one printed line. The backslash is doubled so that a written backslash
// followed by n prints differently from a real line feed.
std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

// Lines count from 1 and columns from 0, as the positions in the layout tests show.
std::string pos(const Position& p) { return std::to_string(p.line) + ":" + std::to_string(p.col); }

// Prints the text but mostly not the kind: a keyword and an identifier spelled alike look the same
// in a golden file, so a change of kind alone would not show there.
std::string word(const TokenKind& k) {
  const auto& v = k.v;
  if (auto* x = std::get_if<TokenKind::Kw>(&v)) return x->text;
  if (auto* x = std::get_if<TokenKind::Sym>(&v)) return x->text;
  if (auto* x = std::get_if<TokenKind::Delim>(&v)) return x->text;
  if (auto* x = std::get_if<TokenKind::Op>(&v)) return x->text;
  if (auto* x = std::get_if<TokenKind::Int>(&v)) return x->text;
  if (auto* x = std::get_if<TokenKind::Float>(&v)) return x->text;
  if (auto* x = std::get_if<TokenKind::Ident>(&v)) return x->text;
  if (auto* x = std::get_if<TokenKind::Upper>(&v)) return x->text;
  if (auto* x = std::get_if<TokenKind::String>(&v)) return "\"" + escaped(x->text) + "\"";
  if (auto* x = std::get_if<TokenKind::SpecKw>(&v)) {
    const bool section = std::holds_alternative<SpecWord::Section>(x->word.v);
    return (section ? "spec:" : "ctx:") + SpecWord::text(x->word);
  }
  if (std::holds_alternative<TokenKind::Eof>(v)) return "<eof>";
  // Kinds without a case above still appear in the output, under their show_kind name.
  return Token::show_kind(k);
}

// A layout delimiter not written at its span: a zero-width "}", one whose span covers other
// text, or one directly followed by an identical token (the written brace it was put on).
bool is_virtual(std::string_view source, const std::vector<Token>& tokens, size_t k) {
  const Token& t = tokens[k];
  auto* d = std::get_if<TokenKind::Delim>(&t.kind.v);
  if (!d || (d->text != "{" && d->text != ";" && d->text != "}")) return false;
  const int64_t a = t.span.start.offset;
  const int64_t b = t.span.stop.offset;
  // The zero-width and bounds tests come before substr, which throws on a start past the end. A
  // virtual "{" opening a block at A has the span of A, whose text is not "{", so it counts as
  // virtual.
  if (a == b || b > static_cast<int64_t>(source.size()) || source.substr(a, b - a) != d->text) return true;
  // A virtual "{" put on a written "{" has matching span text, so only the identical token right
  // after it gives it away. The first of the two is virtual, the second is the written one.
  return k + 1 < tokens.size() && tokens[k + 1] == t;
}

std::string stream_line(std::string_view source, const std::vector<Token>& tokens, size_t from,
                        size_t to, bool break_lines) {
  std::string out;
  bool line_start = true;
  for (size_t k = from; k < to; ++k) {
    const Token& t = tokens[k];
    if (!line_start) out += ' ';
    line_start = false;
    // For x, Newline, y this gives "x ↵" and then "y" on a new line, or "x ↵ y" when break_lines
    // is off.
    if (std::holds_alternative<TokenKind::Newline>(t.kind.v)) {
      out += "↵";
      if (break_lines) {
        out += '\n';
        line_start = true;
      }
      continue;
    }
    // Must run before word, which would print a virtual delimiter just like a written one.
    if (is_virtual(source, tokens, k)) {
      out += "v" + std::get<TokenKind::Delim>(t.kind.v).text.str() + "@" + pos(t.span.start);
      continue;
    }
    out += word(t.kind);
  }
  return out;
}

std::string golden_dir(const std::string& folder) {
  return testing_support::source_path("tests/lexer/golden/" + folder);
}

}  // namespace

std::string print_stream(std::string_view source, const std::vector<Token>& tokens) {
  std::string out = stream_line(source, tokens, 0, tokens.size(), true);
  // A stream ending in "<eof>" still needs its line break; one ending in Newline already has it.
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

std::string print_diagnostics(const std::vector<Diagnostic>& diagnostics) {
  std::string out;
  for (const Diagnostic& d : diagnostics) {
    const Span& s = d.primary.span;
    // A span within one line prints as "@1:4-7", one that crosses lines as "@1:4-2:3".
    out += d.code + " " + d.key + " @" + pos(s.start) + "-" +
           (s.stop.line == s.start.line ? std::to_string(s.stop.col) : pos(s.stop));
    for (const auto& [name, value] : d.slots) out += " " + name + "=" + value;
    out += '\n';
  }
  if (out.empty()) out = "(none)\n";
  return out;
}

std::string print_segments(std::string_view source, const std::vector<Token>& tokens,
                           const std::vector<Segment>& segments) {
  std::string out;
  for (const Segment& s : segments) {
    // last is inclusive while stream_line stops before its end index, hence the + 1. The whole
    // token list is passed, so is_virtual can look past the end of the segment.
    out += std::to_string(s.first) + ".." + std::to_string(s.last) + ": " +
           stream_line(source, tokens, static_cast<size_t>(s.first), static_cast<size_t>(s.last) + 1,
                       false) +
           "\n";
  }
  if (out.empty()) out = "(none)\n";
  return out;
}

// Returns copies of the tokens, which a test may edit, as the bracket test does when it drops the
// Eof. The lexer's own diagnostics are not passed on.
Lexed lex(std::string_view text) {
  LexResult r = Lexer::lex_full(*default_syntax_ptr(), "t.zorv", text, false, false);
  return Lexed{*r.tokens, *r.comments};
}

std::vector<std::string> cases(const std::string& folder) {
  std::vector<std::string> out;
  // With the error code, a folder that cannot be opened yields no cases instead of throwing while
  // gtest registers the tests.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(golden_dir(folder), ec))
    if (e.path().extension() == ".zorv") out.push_back(e.path().stem().string());
  // Directory order is unspecified; sorting keeps the test order stable. The names also become
  // gtest parameter names, so file names need to stick to letters, digits and underscores.
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_case(const std::string& folder, const std::string& name) {
  return testing_support::read_text(golden_dir(folder) + "/" + name + ".zorv");
}

void expect_golden(const std::string& folder, const std::string& name, const std::string& actual) {
  const std::string path = golden_dir(folder) + "/" + name + ".out";
  // Regeneration returns before any comparison, so such a run does not report changed output as a
  // failure.
  if (testing_support::regen_goldens()) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  const std::optional<std::string> expected = Text::read_file(path);
  // ASSERT leaves only this function, which must therefore return void; it also guards the
  // dereference below.
  ASSERT_TRUE(expected) << "missing " << path << " (run with ZORV_REGEN=1 to create it)";
  EXPECT_EQ(*expected, actual) << "golden " << folder << "/" << name;
}

}  // namespace zorv::golden
