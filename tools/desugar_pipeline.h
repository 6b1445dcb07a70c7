// The part the dump tools share: reading a file, the front end, the Prelude loader's steps
// and the desugaring passes in the pipeline's order, with diagnostics printed as
// "CODE key LINE:COL". Compiled into desugar-dump and core-dump.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desugar/desugar_depth.h"
#include "desugar/fixity.h"
#include "desugar/notation_env.h"
#include "errors/diagnostic.h"
#include "surface/surface.h"
#include "syntax_def/syntax_def.h"

namespace zorv::Desugar_pipeline {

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

struct Pass_entry {
  std::string_view name;
  Pass run;  // none: not built yet, skipped
};

// The pipeline's passes, in its order.
std::span<const Pass_entry> passes();
bool is_pass_name(std::string_view name);

bool has_error(const std::vector<Diagnostic>& ds);
void print_diagnostics(const std::vector<Diagnostic>& ds);
std::optional<std::string> read_file(const std::string& path);

// Lexer, bracket check, layout and parser; their diagnostics in that order.
std::pair<SurfaceProgram, std::vector<Diagnostic>> front_end(const Syntax_def& syntax, const std::string& path,
                                                             const std::string& text);

// The Prelude loader's steps on the Prelude's declarations: its fixity environment, then
// comprehensions, its own chains, notation hygiene, notation expansion from the empty
// environment (whose result is the environment kept), and the imperative pass, whose
// declarations go to `out` when given. False when a step failed.
bool load_prelude(const std::vector<SurfaceDecl>& decls, Pipeline_state& s, std::vector<SurfaceDecl>* out = nullptr);

// Runs a tool's body on the big stack; an internal error is printed after the tool's name
// and gives the status 70.
int run_tool(const char* name, const std::function<int()>& body);

// Runs a step; a tree too deep for the passes becomes its diagnostic and a failed step.
template <typename Step>
bool run_guarded(Pipeline_state& s, Step&& step) {
  try {
    return step();
  } catch (const Desugar_depth::Too_deep& deep) {
    s.diagnostics.push_back(Desugar_depth::too_deep(deep.span));
    return false;
  }
}

}  // namespace zorv::Desugar_pipeline
