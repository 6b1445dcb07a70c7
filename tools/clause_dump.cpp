// clause-dump FILE [--function NAME]: FILE compiled as `check` compiles it (against the
// Prelude found on disk) but without the optimisation chain, which inlines the guards'
// if-then-else and drops unused functions; then every recorded multi-equation function
// rebuilt from that typed, lowered Core: its equations (patterns, guard texts, bodies), and for each pair i < j of its
// equations the meet of their patterns (Disjoint, Undecided, or the call with what each
// equation's variables stand for) with the shallow and deep normal forms of both bodies
// under it. A function that cannot be rebuilt is printed with its reason. With --function,
// only the functions of that name (or whose last segment is that name). File names are
// shown relative to FILE's directory. Exit status: 0 when FILE compiles, 1 when it does not
// (its diagnostics on standard error), 2 on bad usage, 70 on an internal failure. Built
// with the tests, not installed.
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "loader/prelude_load.h"
#include "clauses/clause_gen.h"
#include "clauses/clause_meet.h"
#include "clauses/clause_reduce.h"
#include "clauses/clause_term.h"
#include "clauses/clauses.h"
#include "desugar_pipeline.h"
#include "errors/catalog.h"
#include "errors/render.h"
#include "multi_program.h"
#include "pipeline/compile.h"
#include "pipeline/context.h"
#include "spec_block/spec_block.h"
#include "support/failure.h"

namespace clause_dump_tool {

namespace {

using namespace zorv;

bool selected(const std::string& name, const std::optional<std::string>& wanted) {
  if (name.find('$') != std::string::npos) return false;
  if (!wanted) return true;
  const size_t dot = name.rfind('.');
  return name == *wanted || (dot != std::string::npos && name.substr(dot + 1) == *wanted);
}

std::string where(const Span& s) {
  return Span::display_file(s.file.str()) + ":" + std::to_string(s.start.line) + ":" + std::to_string(s.start.col);
}

std::string patterns(const std::vector<CorePattern>& ps) {
  std::string out;
  for (const CorePattern& p : ps) out += (out.empty() ? "" : " ") + Clause_meet::atom(p);
  return out;
}

std::string substitution(const Clause_term::Subst& s) {
  if (s.empty()) return "(none)";
  std::string out;
  for (const auto& [name, term] : s)
    out += (out.empty() ? "" : ", ") + Clause_term::written(name.view()) + " := " + Clause_term::pp(term);
  return out;
}

struct Dumper {
  const DataEnv& data;
  Clause_reduce::ReducerState& reducer;

  CoreTerm normal(bool deep, const CoreTerm& t) {
    Clause_reduce::reset(reducer, deep ? 20000 : 2000, deep);
    return Clause_reduce::look(reducer, t);
  }

  void equations(const Clauses::ClauseFn& fn) {
    std::cout << "function " << fn.name << " at " << where(fn.span) << ", arity " << fn.arity;
    if (fn.fn_type) std::cout << " : " << Core::pp_ty(*fn.fn_type);
    if (fn.effectful) std::cout << " (effectful)";
    std::cout << "\n";
    for (const Clauses::ClauseEquation& eq : fn.equations) {
      std::cout << "  equation " << eq.index << " at " << where(eq.span) << ": " << patterns(eq.patterns) << "\n";
      for (const Clauses::ClauseAlternative& alt : eq.alternatives) {
        std::cout << "    ";
        if (alt.guard) std::cout << "| " << (alt.guard_text ? *alt.guard_text : Clause_term::pp(*alt.guard)) << " ";
        std::cout << "= " << Clause_term::pp(alt.body) << "\n";
      }
    }
  }

  void pair(const Clauses::ClauseFn& fn, const Clauses::ClauseEquation& a, const Clauses::ClauseEquation& b) {
    std::vector<CorePattern> left = a.patterns, right = b.patterns;
    if (fn.fn_type)
      if (std::optional<std::vector<CoreType>> types = Clause_gen::arg_types(fn.arity, *fn.fn_type)) {
        left = Clause_gen::annotate(data, *types, left);
        right = Clause_gen::annotate(data, *types, right);
      }
    Clause_meet::Rows met = Clause_meet::rows(left, right);
    std::cout << "  pair " << a.index << " " << b.index << ": ";
    if (met.outcome == Clause_meet::Outcome::Disjoint) {
      std::cout << "disjoint\n";
      return;
    }
    if (met.outcome == Clause_meet::Outcome::Undecided) {
      std::cout << "undecided\n";
      return;
    }
    Clause_term::Subst ls = Clause_meet::subst_of(met.left), rs = Clause_meet::subst_of(met.right);
    std::cout << "meets at " << Clause_meet::call(fn.name, met.meets) << "\n";
    std::cout << "    left: " << substitution(ls) << "\n    right: " << substitution(rs) << "\n";
    for (size_t x = 0; x < a.alternatives.size(); ++x)
      for (size_t y = 0; y < b.alternatives.size(); ++y) {
        CoreTerm l = Clause_term::subst(ls, a.alternatives[x].body);
        CoreTerm r = Clause_term::subst(rs, b.alternatives[y].body);
        std::string label = a.alternatives.size() * b.alternatives.size() > 1
                                ? " " + std::to_string(x + 1) + "/" + std::to_string(y + 1)
                                : "";
        std::cout << "    shallow" << label << ": " << Clause_term::pp(normal(false, l)) << "  |  "
                  << Clause_term::pp(normal(false, r)) << "\n";
        std::cout << "    deep" << label << ": " << Clause_term::pp(normal(true, l)) << "  |  "
                  << Clause_term::pp(normal(true, r)) << "\n";
      }
  }
};

int dump(const std::string& file, const std::optional<std::string>& wanted) {
  auto catalog = errors::Catalog::load(errors::Locale::En);
  if (!catalog.ok()) catalog = errors::Catalog::load_from_string("");
  const std::string dir = file.substr(0, file.find_last_of('/') + 1);
  Span::set_display_hook([dir](std::string_view f) {
    return f.rfind(dir, 0) == 0 ? std::string(f.substr(dir.size())) : std::string(f);
  });
  std::optional<std::string> source = Desugar_pipeline::read_file(file);
  if (!source) {
    std::cerr << "clause-dump: cannot read " << file << "\n";
    return 2;
  }
  const CompileEnv env = Cli::load_env(catalog.value(), {});
  Pipeline::Compile_settings settings;
  settings.source_as_written = *source;
  settings.optimize = false;
  Pipeline::CompileResult compiled = Pipeline::compile_program(env, file, Spec_block::extract(*source)->code, settings);
  std::vector<Diagnostic> shown = Pipeline::take_warnings();
  if (!compiled.ok()) shown.insert(shown.end(), compiled.error().begin(), compiled.error().end());
  for (const Diagnostic& d : shown) errors::Render::render_to_stderr(catalog.value(), d);
  if (!compiled.ok()) return 1;
  const Pipeline::Compiled& typed = compiled.value();
  if (!errors::Render::registered_source(file)) errors::Render::register_source(file, *source);
  const std::vector<Clause_sites::ClauseGroup> groups = Clause_sites::of_last();

  std::vector<BindingGroup> top = Pipeline::outer_items_for(env);
  for (BindingGroup& g : Clauses::top_groups(typed.program)) top.push_back(std::move(g));
  Clause_reduce::ReducerState reducer = Clause_reduce::make(typed.data_env, top, 20000);
  const Clauses::Bindings bindings = Clauses::collect_bindings(typed.program);
  const Clauses::Types types = Clauses::collect_types(typed.program);
  Dumper dumper{typed.data_env, reducer};

  for (const Clause_sites::ClauseGroup& group : groups) {
    if (!selected(group.name, wanted)) continue;
    Clauses::Rebuilt rebuilt = Clauses::rebuild(bindings, types, group);
    if (const auto* u = std::get_if<Clauses::Unrecognised>(&rebuilt)) {
      std::cout << "function " << group.name << ": unrecognised: " << u->reason << "\n";
      continue;
    }
    const Clauses::ClauseFn& fn = std::get<Clauses::ClauseFn>(rebuilt);
    // Printed in full only once every step succeeded: a term too deep to walk makes the
    // function unrecognised.
    std::ostringstream text;
    std::streambuf* saved = std::cout.rdbuf(text.rdbuf());
    std::optional<Clauses::Unrecognised> deep = Clauses::guarded_by_depth(fn.name, [&] {
      dumper.equations(fn);
      for (size_t i = 0; i < fn.equations.size(); ++i)
        for (size_t j = i + 1; j < fn.equations.size(); ++j) dumper.pair(fn, fn.equations[i], fn.equations[j]);
    });
    std::cout.rdbuf(saved);
    if (deep)
      std::cout << "function " << group.name << ": unrecognised: " << deep->reason << "\n";
    else
      std::cout << text.str();
  }
  return 0;
}

int usage() {
  std::cerr << "usage: clause-dump FILE [--function NAME]\n";
  return 2;
}

}  // namespace

ZORV_TOOL_MAIN("clause-dump", argc, argv) {
  std::optional<std::string> file, wanted;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--function" && i + 1 < argc)
      wanted = argv[++i];
    else if (!a.empty() && a[0] != '-' && !file)
      file = a;
    else
      return usage();
  }
  if (!file) return usage();
  return Desugar_pipeline::run_tool("clause-dump", [&] { return dump(*file, wanted); });
}

}  // namespace clause_dump_tool
