// Shared by the lexer tests: the default syntax definition and compact views of a lexing.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/lexer.h"
#include "syntax_def/syntax_def.h"
#include "syntax_def/syntax_toml_embedded.h"

namespace zorv::lex_test {

// The built-in definition, loaded once for the whole test program.
inline const Syntax_def& default_syntax() {
  static std::shared_ptr<const Syntax_def> syntax = [] {
    auto r = Syntax_def::load_from_string(Syntax_toml_embedded::text);
    if (!r.ok()) throw std::runtime_error(r.error());
    return r.value();
  }();
  return *syntax;
}

// The built-in text with one table's body replaced, loaded as a new definition.
inline std::shared_ptr<const Syntax_def> syntax_with(const std::string& header, const std::string& body) {
  std::string text(Syntax_toml_embedded::text);
  size_t at = text.find("\n" + header + "\n");
  EXPECT_NE(at, std::string::npos) << header;
  size_t end = text.find("\n[", at + header.size() + 1);
  end = end == std::string::npos ? text.size() : end + 1;
  text.replace(at + 1, end - at - 1, header + "\n" + body);
  auto r = Syntax_def::load_from_string(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : nullptr;
}

inline LexResult lex_plain(std::string_view text, bool dialect = false,
                           const Syntax_def& syntax = default_syntax()) {
  return Lexer::lex_full(syntax, "t.zorv", text, dialect, false);
}

// The kinds as Token::show_kind prints them, Eof left out.
inline std::vector<std::string> kinds(std::string_view text, bool dialect = false,
                                      const Syntax_def& syntax = default_syntax()) {
  std::vector<std::string> out;
  LexResult r = lex_plain(text, dialect, syntax);
  for (const Token& t : *r.tokens) {
    if (std::holds_alternative<TokenKind::Eof>(t.kind.v)) continue;
    out.push_back(Token::show_kind(t.kind));
  }
  return out;
}

// "code.key" of every diagnostic, in order.
inline std::vector<std::string> keys(const std::vector<Diagnostic>& ds) {
  std::vector<std::string> out;
  for (const Diagnostic& d : ds) out.push_back(d.code + "." + d.key);
  return out;
}
inline std::vector<std::string> keys(std::string_view text, bool dialect = false) {
  return keys(lex_plain(text, dialect).diagnostics);
}

using Strings = std::vector<std::string>;

}  // namespace zorv::lex_test
