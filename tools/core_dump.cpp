// core-dump [--prelude P] [--collect] FILE: the front end, the desugaring passes in the
// pipeline's order and elaboration on one file, for the golden tests of src/elaborator.
// With a Prelude, the Prelude loader's steps run on it first, then its elaboration, whose
// environments the file's elaboration receives (the interface environment as a copy, as the
// pipeline does). Prints every diagnostic as "CODE key LINE:COL" (Prelude first), then the
// unit's data types ("data NAME PARAMS = KEYS"), the types it replaced and the constructors
// and implementations hidden by them, its implementations ("impl KEY = DICT") and the
// Core_dump of the program. Exit status 1 when the file has an error, 2 on bad usage, an
// unreadable file or a Prelude that fails, 70 on an internal failure. Built with the
// tests, not installed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "core/core_dump.h"
#include "core/prim.h"
#include "desugar/deriving.h"
#include "desugar/desugar_depth.h"
#include "desugar/fixity.h"
#include "desugar/imperative.h"
#include "desugar/monadic.h"
#include "desugar/notation_env.h"
#include "desugar/notation_expand.h"
#include "desugar/records.h"
#include "desugar/variants.h"
#include "elaborator/elaborator.h"
#include "lexer/bracket_check.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "support/big_stack.h"
#include "support/failure.h"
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
// environment (whose result is the environment kept), and the imperative pass, whose
// declarations go to `out`. False when a step failed.
bool load_prelude(const std::vector<SurfaceDecl>& decls, Pipeline_state& s, std::vector<SurfaceDecl>& out) {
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
  out = std::move(imperative).value();
  return true;
}

struct Args {
  std::string file;
  std::optional<std::string> prelude;
  bool collect = false;
};

// Every primitive under its own name.
PrimTable all_prims() {
  PrimTable t;
  for (size_t i = 0; i < Prim::op_count; ++i) {
    auto op = static_cast<Prim::Op>(i);
    t.emplace_back(std::string(Core::prim_op_name(op)), Core::prim(op));
  }
  return t;
}

std::string join_syms(const std::vector<Sym>& xs) {
  std::string out;
  for (size_t i = 0; i < xs.size(); ++i) out += (i ? " " : "") + xs[i].str();
  return out;
}

// What the unit added to the environments it was given.
void print_environments(const std::vector<SurfaceDecl>& decls, const DataEnv& before, const DataEnv& data,
                        const IfaceEnv& ifaces_before, const IfaceEnv& ifaces) {
  std::set<std::string> declared;
  for (const SurfaceDecl& d : decls)
    if (const auto* dd = std::get_if<Surface::DData>(&d->desc)) declared.insert(dd->name.text);
  for (const auto& [name, keys] : data.type_constructors) {
    const auto* old = before.type_constructors.find(name);
    if (old && *old == keys && !declared.count(name.str())) continue;
    const auto* params = data.type_params.find(name);
    std::cout << "data " << name.str() << (params && !params->empty() ? " " + join_syms(*params) : "") << " = "
              << join_syms(keys) << "\n";
  }
  for (const auto& [name, span] : data.type_decls)
    if (before.type_constructors.contains(name)) std::cout << "replaced " << name.str() << "\n";
  for (const auto& [con, type] : data.hidden_constructors)
    if (!before.hidden_constructors.contains(con)) std::cout << "hidden con " << con.str() << " (" << type.str() << ")\n";
  for (const auto& [key, info] : ifaces.impls)
    if (!ifaces_before.impls.contains(key)) std::cout << "impl " << key.str() << " = " << info.dict_name.str() << "\n";
  for (const auto& [key, type] : ifaces.hidden_impls)
    if (!ifaces_before.hidden_impls.contains(key)) std::cout << "hidden impl " << key.str() << " (" << type.str() << ")\n";
}

int dump(const Args& args) {
  auto syntax = Syntax_def::load_default();
  if (!syntax.ok()) {
    std::cerr << "core-dump: " << syntax.error() << "\n";
    return 2;
  }
  Pipeline_state state;
  auto guarded = [&](auto&& step) {
    try {
      return step();
    } catch (const Desugar_depth::Too_deep& deep) {
      state.diagnostics.push_back(Desugar_depth::too_deep(deep.span));
      return false;
    }
  };
  const PrimTable prims = all_prims();
  DataEnv prelude_data = Core::empty_data_env();
  IfaceEnv prelude_ifaces = Core::empty_iface_env();

  if (args.prelude) {
    auto text = read_file(*args.prelude);
    if (!text) {
      std::cerr << "core-dump: cannot read " << *args.prelude << "\n";
      return 2;
    }
    Provenance::mark_library(Sym(*args.prelude));
    auto parsed = front_end(*syntax.value(), *args.prelude, *text);
    state.diagnostics = std::move(parsed.second);
    std::vector<SurfaceDecl> decls;
    bool loaded = !has_error(state.diagnostics) && guarded([&] { return load_prelude(parsed.first.decls, state, decls); });
    if (loaded) {
      auto elaborated = Elaborator::elaborate_prelude(prims, prelude_ifaces, decls);
      if (elaborated.ok()) {
        prelude_data = elaborated.value().first;
      } else {
        for (const Diagnostic& d : elaborated.error()) state.diagnostics.push_back(d);
        loaded = false;
      }
    }
    if (!loaded) {
      print_diagnostics(state.diagnostics);
      return 2;
    }
  }

  auto text = read_file(args.file);
  if (!text) {
    std::cerr << "core-dump: cannot read " << args.file << "\n";
    return 2;
  }
  auto [program, diags] = front_end(*syntax.value(), args.file, *text);
  for (Diagnostic& d : diags) state.diagnostics.push_back(std::move(d));
  state.program = std::move(program);
  bool failed = has_error(state.diagnostics);
  for (const Pass_entry& pass : pipeline) {
    if (failed) break;
    failed = !guarded([&] { return pass.run(state); });
  }
  std::optional<std::pair<CoreTerm, DataEnv>> result;
  IfaceEnv ifaces = Core::copy_iface_env(prelude_ifaces);
  if (!failed) {
    Elaborator::Program_options options;
    options.collect = args.collect;
    options.previous = Elaborator::unit_state_of_last();
    auto elaborated = Elaborator::elaborate_program(prelude_data, ifaces, prims, state.program, options);
    if (elaborated.ok())
      result = std::move(elaborated).value();
    else
      for (const Diagnostic& d : elaborated.error()) state.diagnostics.push_back(d);
  }
  print_diagnostics(state.diagnostics);
  if (result) {
    print_environments(state.program.decls, prelude_data, result->second, prelude_ifaces, ifaces);
    std::cout << Core_dump::dump(result->first) << "\n";
  }
  return result && !has_error(state.diagnostics) ? 0 : 1;
}

int usage() {
  std::cerr << "usage: core-dump [--prelude P] [--collect] FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--collect") {
      args.collect = true;
    } else if (a == "--prelude" && i + 1 < argc) {
      args.prelude = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      args.file = a;
    }
  }
  if (args.file.empty()) return usage();
  try {
    return Big_stack::run([&] { return dump(args); });
  } catch (const InternalError& e) {
    std::cerr << "core-dump: internal error: " << e.what() << "\n";
    return 70;
  }
}
