// desugar-dump [--prelude P] [--through PASS] [--spans] FILE: the desugaring passes on one
// file, for the golden tests of src/desugar and for looking at what a pass makes of a text.
// With a Prelude, runs the Prelude loader's steps on it first and hands its environments to
// the file's passes. Then runs the front end on FILE and the pipeline's passes in order up to
// PASS (all of them by default); passes not built yet are skipped. Prints every diagnostic as
// "CODE key LINE:COL" in the order reported (Prelude first), then the tree, unless a pass
// failed. Exit status 1 when an error was reported, 2 on bad usage or an unreadable file, 70
// on an internal failure. Built with the tests, not installed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "desugar/deriving.h"
#include "desugar/desugar_depth.h"
#include "desugar/fixity.h"
#include "desugar/imperative.h"
#include "desugar/monadic.h"
#include "desugar/notation_env.h"
#include "desugar/notation_expand.h"
#include "desugar/records.h"
#include "desugar/variants.h"
#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "surface/surface_dump.h"
#include "syntax_def/syntax_def.h"

namespace {

using namespace zorv;

// What the passes read and write, and what the Prelude loader hands over.
struct Pipeline_state {
  SurfaceProgram program;
  FixityEnv fixity = Fixity::empty_env();
  NotationEnv notations = Notation::empty();
  std::vector<Diagnostic> diagnostics;  // in the order reported
};

// One pass: rewrites state.program and returns true, or records its diagnostics and returns
// false (no program then).
using Pass = bool (*)(Pipeline_state&);

// Takes a pass's result: the new program, or its diagnostics and no program.
bool take(Pipeline_state& s, Result<SurfaceProgram, std::vector<Diagnostic>> r) {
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

bool run_comprehensions(Pipeline_state& s) {
  s.program = Monadic::desugar_program(s.program);
  return true;
}

bool run_fixity(Pipeline_state& s) { return take(s, Fixity::resolve_program(nullptr, s.fixity, s.program)); }

// The program's own notations join the incoming environment for what follows them.
bool run_notations(Pipeline_state& s) {
  auto [env, program] = Notation::expand_program_env(s.notations, s.program);
  s.notations = std::move(env);
  s.program = std::move(program);
  return true;
}

bool run_imperative(Pipeline_state& s) { return take(s, Imperative_desugar::desugar_program(s.program)); }

// The pipeline's passes, in its order. A pass not built yet has no function and is skipped;
// wiring one in is filling its entry.
struct Pass_entry {
  std::string_view name;
  Pass run;
};
constexpr Pass_entry pipeline[] = {
    {"variants", run_variants},  {"comprehensions", run_comprehensions},
    {"records", run_records},    {"deriving", run_deriving},
    {"fixity", run_fixity},      {"notations", run_notations},
    {"imperative", run_imperative},
};

bool is_pass_name(std::string_view name) {
  for (const Pass_entry& p : pipeline)
    if (p.name == name) return true;
  return false;
}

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

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// Lexer, bracket check, layout and parser; their diagnostics in that order.
std::pair<SurfaceProgram, std::vector<Diagnostic>> front_end(const Syntax_def& syntax, const std::string& path,
                                                             const std::string& text) {
  LexResult lexed = Lexer::lex_full(syntax, path, text, false, false);
  std::vector<Diagnostic> diags = lexed.diagnostics;
  for (Diagnostic& d : Bracket_check::check(*lexed.tokens)) diags.push_back(std::move(d));
  auto [program, parsed] = Parser::parse_program(Layout::apply(syntax, *lexed.tokens));
  for (Diagnostic& d : parsed) diags.push_back(std::move(d));
  return {std::move(program), std::move(diags)};
}

// The Prelude loader's steps on the Prelude's declarations: its fixity environment, then
// comprehensions, its own chains, notation hygiene, notation expansion from the empty
// environment (whose result is the environment kept), and the imperative pass. False when
// a step failed.
bool load_prelude(const std::vector<SurfaceDecl>& decls, Pipeline_state& s) {
  auto env = Fixity::prelude_env(decls);
  if (!env.ok()) {
    for (const Diagnostic& d : env.error()) s.diagnostics.push_back(d);
    return false;
  }
  s.fixity = std::move(env).value();
  std::vector<SurfaceDecl> desugared = Monadic::desugar_decls(decls, true);
  auto resolved = Fixity::resolve_decls(s.fixity, desugared);
  if (!resolved.ok()) {
    s.diagnostics.push_back(resolved.error());
    return false;
  }
  std::vector<SurfaceDecl> hygienic = Notation::prelude_hygiene(resolved.value());
  auto [notations, expanded] = Notation::expand_decls(Notation::empty(), hygienic);
  s.notations = std::move(notations);
  auto imperative = Imperative_desugar::desugar_decls(expanded);
  if (!imperative.ok()) {
    for (const Diagnostic& d : imperative.error()) s.diagnostics.push_back(d);
    return false;
  }
  return true;
}

struct Args {
  std::string file;
  std::optional<std::string> prelude;
  std::string through = "imperative";
  bool spans = false;
};

int dump(const Args& args) {
  auto syntax = Syntax_def::load_default();
  if (!syntax.ok()) {
    std::cerr << "desugar-dump: " << syntax.error() << "\n";
    return 2;
  }
  Pipeline_state state;
  bool failed = false;
  auto guarded = [&](auto&& step) {
    try {
      return step();
    } catch (const Desugar_depth::Too_deep& deep) {
      state.diagnostics.push_back(Desugar_depth::too_deep(deep.span));
      return false;
    }
  };

  if (args.prelude) {
    auto text = read_file(*args.prelude);
    if (!text) {
      std::cerr << "desugar-dump: cannot read " << *args.prelude << "\n";
      return 2;
    }
    auto parsed = front_end(*syntax.value(), *args.prelude, *text);
    state.diagnostics = std::move(parsed.second);
    const std::vector<SurfaceDecl>& decls = parsed.first.decls;
    failed = !guarded([&] { return load_prelude(decls, state); });
  }

  auto text = read_file(args.file);
  if (!text) {
    std::cerr << "desugar-dump: cannot read " << args.file << "\n";
    return 2;
  }
  auto [program, diags] = front_end(*syntax.value(), args.file, *text);
  for (Diagnostic& d : diags) state.diagnostics.push_back(std::move(d));
  state.program = std::move(program);

  for (const Pass_entry& pass : pipeline) {
    if (failed) break;
    if (pass.run) failed = !guarded([&] { return pass.run(state); });
    if (pass.name == args.through) break;
  }

  print_diagnostics(state.diagnostics);
  if (!failed) {
    Surface_dump::Options o;
    o.spans = args.spans;
    std::cout << Surface_dump::dump(state.program, o) << "\n";
  }
  return failed || has_error(state.diagnostics) ? 1 : 0;
}

int usage() {
  std::cerr << "usage: desugar-dump [--prelude P] [--through PASS] [--spans] FILE\n"
               "passes: variants comprehensions records deriving fixity notations imperative\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--spans") {
      args.spans = true;
    } else if ((a == "--prelude" || a == "--through") && i + 1 < argc) {
      if (a == "--prelude")
        args.prelude = argv[++i];
      else
        args.through = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      args.file = a;
    }
  }
  if (args.file.empty() || !is_pass_name(args.through)) return usage();
  try {
    return Big_stack::run([&] { return dump(args); });
  } catch (const InternalError& e) {
    std::cerr << "desugar-dump: internal error: " << e.what() << "\n";
    return 70;
  }
}
