// What the files that run a compilation's stages share (compile.cpp runs them, the front
// stages live in front_stages.cpp): the state a compilation leaves for the queries after
// it, the phase clock, and the front stages' entry. Not for other folders: they go through
// pipeline/compile.h.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desugar/fixity.h"
#include "parser/parse_options.h"
#include "pipeline/compile.h"
#include "pipeline/import_loader.h"

namespace zorv::Pipeline {

struct Compile_state {
  int compiles = 0;
  bool parsed = false;
  std::vector<Analysis::Unused_definition> unused;
  std::set<std::string> analysed;
  std::optional<std::string> last_typed_file;
  bool checking = false;  // a repair candidate is being compiled
  Compile_trace trace;
  std::vector<Stage_mark> stage_marks;  // of the outermost compilation, not its candidates'
  std::shared_ptr<const Context_parts> context_parts;
  bool printed_main = false;  // the last compilation's entry became the line printing `main`
  bool keep_context_to_exit = false;       // see keep_checker_context_to_exit
  std::shared_ptr<const void> kept_context;  // the node types of the last such compilation
};

Compile_state& cstate();

// Whether the environment variable `name` is exactly `value`.
bool env_is(const char* name, const char* value);

// "[phases]" lines: processor time since the compilation's start, cumulative.
struct Phase_clock {
  bool on = env_is("ZORV_PHASES", "1");
  std::clock_t start = std::clock();
  std::string base;
  void mark(const char* label) const;
};

// What the stages from lexing to the last desugaring pass hand on.
struct Front_result {
  Surface::SurfaceProgram program;
  Loaded_imports imports;
  std::vector<SurfaceDecl> decl_list;  // the context's declarations first, then the program's
  std::shared_ptr<const FixityEnv> fixity;  // the unit's operators, for the type repairs
  ParseOptions parse_options;
};

// Lexing, brackets, layout and parsing, surface lints, imports and the desugaring passes, in
// that order; `idr` for the dialect's files.
Result<Front_result, std::vector<Diagnostic>> run_front_stages(const CompileEnv& env, const std::string& file,
                                                               const std::string& text, bool idr,
                                                               const Compile_settings& settings,
                                                               const Phase_clock& clock);

// The entry the text followed by `printed_main_line` gives when parsed, desugared as the
// text's own entry would be; none when that line does not lex and parse cleanly.
std::optional<Surface::SurfaceExpr> printed_main_entry(const CompileEnv& env, const std::string& file,
                                                       const std::string& text, bool idr,
                                                       const Front_result& stages);

// Prior-language notes added to the errors of a failed stage (parsing, fixity resolution,
// typing, dictionary resolution). Never while a candidate is compiled; a failure inside the
// consultation leaves the diagnostics as they were.
std::vector<Diagnostic> consult_langs(const CompileEnv& env, const std::string& file, const std::string& text,
                                      const Compile_settings& settings, const ParseOptions& options,
                                      const FixityEnv& fixity, const std::optional<std::vector<SurfaceDecl>>& unit_decls,
                                      std::vector<Diagnostic> diags);

}  // namespace zorv::Pipeline
