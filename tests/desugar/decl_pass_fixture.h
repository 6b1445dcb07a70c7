// Shared by the tests of the declaration passes (clause groups, variants, records,
// deriving): a text parsed as a program, and compact views of trees and diagnostics.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "surface/surface_dump.h"
#include "syntax_def/syntax_toml_embedded.h"

namespace zorv::decl_pass_test {

inline const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = [] {
    auto r = Syntax_def::load_from_string(Syntax_toml_embedded::text);
    if (!r.ok()) throw std::runtime_error(r.error());
    return r.value();
  }();
  return *s;
}

// The program of a text lexed under `file`; the test fails on any parser diagnostic.
inline SurfaceProgram parse(std::string_view text, std::string_view file = "t.zorv") {
  LexResult lexed = Lexer::lex_full(syntax(), file, text, false, false);
  auto [program, diags] = Parser::parse_program(Layout::apply(syntax(), *lexed.tokens));
  for (const Diagnostic& d : diags) ADD_FAILURE() << "parser: " << d.code << " " << d.key;
  return program;
}

inline std::string at(const Span& s) { return std::to_string(s.start.line) + ":" + std::to_string(s.start.col); }

// "CODE key L:C name=value ... +label_key@L:C(name=value ...)".
inline std::string diag_line(const Diagnostic& d) {
  std::string out = d.code + " " + d.key + " " + at(d.primary.span);
  for (const auto& [name, value] : d.slots) out += " " + name + "=" + value;
  for (const auto& l : d.secondary) {
    out += " +" + l.chrome_key.value_or(l.text) + "@" + at(l.span) + "(";
    for (size_t i = 0; i < l.chrome_slots.size(); ++i)
      out += (i ? " " : "") + l.chrome_slots[i].first + "=" + l.chrome_slots[i].second;
    out += ")";
  }
  return out;
}

inline std::string diag_lines(const std::vector<Diagnostic>& ds) {
  std::string out;
  for (const Diagnostic& d : ds) out += (out.empty() ? "" : "\n") + diag_line(d);
  return out;
}

template <typename T>
std::string dump(const T& node) {
  Surface_dump::Options o;
  o.width = 10000;  // one line
  return Surface_dump::dump(node, o);
}

// The declarations, one dump per line.
inline std::string decls_of(const std::vector<SurfaceDecl>& ds) {
  std::string out;
  for (const SurfaceDecl& d : ds) out += (out.empty() ? "" : "\n") + dump(d);
  return out;
}

}  // namespace zorv::decl_pass_test
