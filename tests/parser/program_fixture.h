// Shared by the declaration, statement, spec and program tests: a whole text through
// parse_program, with compact views of the result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "parse_fixture.h"

namespace zorv::parse_test {

// The grammar's forward references, bound before any test of a single rule runs (ctest runs
// each case in its own process, where no whole-program parse has bound them yet).
inline const bool grammar_bound = (Parser::init(), true);

struct Program_result {
  SurfaceProgram program;
  std::vector<Diagnostic> diag_list;
  std::string diags;  // one diag_line per diagnostic, in report order
  std::string tree;   // the declarations, one dump per line
};

inline Program_result program(std::string_view text, ParseOptions options = {}, bool segmented = true,
                              bool margin_rule = true, bool spans = false) {
  auto [p, ds] = Parser::parse_program(tokens(text), options, segmented, margin_rule);
  Program_result r;
  r.diag_list = ds;
  for (const Diagnostic& d : ds) r.diags += (r.diags.empty() ? "" : "\n") + diag_line(d);
  for (const SurfaceDecl& d : p.decls) r.tree += (r.tree.empty() ? "" : "\n") + dump(d, spans);
  r.program = std::move(p);
  return r;
}

// The spec items of a program, one dump per line.
inline std::string specs_of(const SurfaceProgram& p, bool spans = false) {
  std::string out;
  for (const auto& s : p.specs) out += (out.empty() ? "" : "\n") + dump(s, spans);
  return out;
}

}  // namespace zorv::parse_test
