// The front end, the Prelude loader's steps and the desugaring passes, as the dump tools
// run them.
#include "desugar_pipeline.h"
#include "support/failure.h"
#include "support/big_stack.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "desugar/deriving.h"
#include "desugar/imperative.h"
#include "desugar/monadic.h"
#include "desugar/notation_expand.h"
#include "desugar/records.h"
#include "desugar/variants.h"
#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "support/text.h"

namespace zorv::Desugar_pipeline {
namespace {

// Takes a pass's result: the new program, or its diagnostics and no program.
bool take(Pipeline_state& s, Result<SurfaceProgram, std::vector<Diagnostic>> r) {
  // On failure s.program keeps the tree from before the pass, so the caller must stop there rather
  // than run the next pass on it.
  if (!r.ok()) {
    for (const Diagnostic& d : r.error()) s.diagnostics.push_back(d);
    return false;
  }
  s.program = std::move(r).value();
  return true;
}

bool run_variants(Pipeline_state& s) { return take(s, Variants_desugar::desugar_program(s.program)); }

bool run_records(Pipeline_state& s) { return take(s, Record_desugar::desugar_program(s.program)); }

// Warnings are printed in the order given, among the other diagnostics.
bool run_deriving(Pipeline_state& s) {
  return take(s, Deriving::desugar_program(s.program, {}, [&s](const Diagnostic& d) { s.diagnostics.push_back(d); }));
}

// Monadic returns a plain program instead of a Result, so there is nothing for take to unpack and
// the step reports success.
bool run_comprehensions(Pipeline_state& s) {
  s.program = Monadic::desugar_program(s.program);
  return true;
}

bool run_fixity(Pipeline_state& s) { return take(s, Fixity::resolve_program(nullptr, s.fixity, s.program)); }

// The program's own notations join the incoming environment for what follows them.
bool run_notations(Pipeline_state& s) {
  // Expansion starts from the environment already in the state: the one load_prelude left there,
  // or the empty one when no Prelude was loaded. Both halves of the result are stored, since the
  // returned environment replaces the old one.
  auto [env, program] = Notation::expand_program_env(s.notations, s.program);
  s.notations = std::move(env);
  s.program = std::move(program);
  return true;
}

bool run_imperative(Pipeline_state& s) { return take(s, Imperative_desugar::desugar_program(s.program)); }

// Wiring in a pass not built yet is filling its entry.
constexpr Pass_entry pipeline[] = {
    {"variants", run_variants},  {"comprehensions", run_comprehensions},
    {"records", run_records},    {"deriving", run_deriving},
    {"fixity", run_fixity},      {"notations", run_notations},
    {"imperative", run_imperative},
};

}  // namespace

// The span views a constant array that lives as long as the program. The order of its entries is
// the order of execution, so moving one also changes what desugar-dump's --through covers:
// "records" runs variants, comprehensions and records.
std::span<const Pass_entry> passes() { return pipeline; }

bool is_pass_name(std::string_view name) {
  for (const Pass_entry& p : pipeline)
    if (p.name == name) return true;
  return false;
}

// Warnings share the list with errors, so a list that is not empty does not by itself mean
// failure.
bool has_error(const std::vector<Diagnostic>& ds) {
  for (const Diagnostic& d : ds)
    if (d.severity == Severity::Error) return true;
  return false;
}

void print_diagnostics(const std::vector<Diagnostic>& ds) {
  for (const Diagnostic& d : ds)
    std::cout << d.code << " " << d.key << " " << d.primary.span.start.line << ":" << d.primary.span.start.col
              << "\n";
}

std::optional<std::string> read_file(const std::string& path) { return Text::read_file(path); }

std::pair<SurfaceProgram, std::vector<Diagnostic>> front_end(const Syntax_def& syntax, const std::string& path,
                                                             const std::string& text) {
  LexResult lexed = Lexer::lex_full(syntax, path, text, false, false);
  std::vector<Diagnostic> diags = lexed.diagnostics;
  // No stage stops the next: layout and parsing run even after lexical or bracket diagnostics, and
  // a program is returned in every case. Callers find out about errors from the list, through
  // has_error.
  for (Diagnostic& d : Bracket_check::check(*lexed.tokens)) diags.push_back(std::move(d));
  auto [program, parsed] = Parser::parse_program(Layout::apply(syntax, *lexed.tokens));
  for (Diagnostic& d : parsed) diags.push_back(std::move(d));
  return {std::move(program), std::move(diags)};
}

bool load_prelude(const std::vector<SurfaceDecl>& decls, Pipeline_state& s, std::vector<SurfaceDecl>* out) {
  auto env = Fixity::prelude_env(decls);
  if (!env.ok()) {
    for (const Diagnostic& d : env.error()) s.diagnostics.push_back(d);
    return false;
  }
  // Stored before chains are resolved, because resolve_decls below reads it.
  s.fixity = std::move(env).value();
  std::vector<SurfaceDecl> desugared = Monadic::desugar_decls(decls, true);
  auto resolved = Fixity::resolve_decls(s.fixity, desugared);
  if (!resolved.ok()) {
    // Here the error is a single diagnostic, whereas the fixity and imperative steps give a list.
    s.diagnostics.push_back(resolved.error());
    return false;
  }
  // Hygiene has to come before expansion, which takes its declarations as input and builds the
  // environment from them.
  std::vector<SurfaceDecl> hygienic = Notation::prelude_hygiene(resolved.value());
  auto [notations, expanded] = Notation::expand_decls(Notation::empty(), hygienic);
  // Kept before the last step has succeeded: when the imperative pass fails, the state already
  // holds the new fixity and notation environments, so a false result means the state should not
  // be used for further passes.
  s.notations = std::move(notations);
  auto imperative = Imperative_desugar::desugar_decls(expanded);
  if (!imperative.ok()) {
    for (const Diagnostic& d : imperative.error()) s.diagnostics.push_back(d);
    return false;
  }
  // Written only on full success, so a caller's vector is untouched after a failure. The Prelude's
  // declarations never go into s.program, which is left for the file's own.
  if (out) *out = std::move(imperative).value();
  return true;
}

int run_tool(const char* name, const std::function<int()>& body) {
  try {
    // The body's status is handed back as it is; only an InternalError is turned into 70 here.
    return Big_stack::run(body);
  } catch (const InternalError& e) {
    std::cerr << name << ": internal error: " << e.what() << "\n";
    return 70;
  }
}

}  // namespace zorv::Desugar_pipeline
