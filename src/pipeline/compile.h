// The stage driver: one unit and its imports through every stage, to final Core or to the
// diagnostics that stopped it; session lines and declaration-only parsing on top of it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/unique_binders.h"
#include "pipeline/compile_env.h"
#include "pipeline/import_facts.h"
#include "spec_block/spec_claim_text.h"
#include "support/out_of_line.h"
#include "support/result.h"
#include "pipeline/type_scope.h"
#include "typechecker/resolution/prelude_types.h"

// Only named here: the headers that define them are heavy, and most files that compile a
// program never look inside them.
namespace zorv {
struct OverrideNote;    // elaborator/elaborator.h
struct DictHoleRecord;  // typechecker/checking/checker.h
struct TypecheckArgs;   // typechecker/checking/checker.h
struct ProbeEntry;      // typechecker/checking/checker.h
}  // namespace zorv
namespace zorv::Analysis {
struct Unused_definition;  // analysis/analysis.h
}  // namespace zorv::Analysis

namespace zorv::Pipeline {

// A program compiled once that later compilations build on (pipeline/context.h).
struct CompiledContext;

// Called after each lowering pass of a typed unit with the pass's name ("guards", "pure",
// "arrays", "dicts", "iter") and the program it left (a pass that does not run leaves the
// program as it was). The dump tool of the lowering passes reads them through it.
using Lowering_observer = std::function<void(std::string_view pass, const CoreTerm& program)>;

// Each piece of generated claim code with how it relates to another piece (spec blocks).
using Claim_origins = std::vector<Spec_claim_text::Origin_site>;

// The line `run` appends to a program whose `main` is not a computation, so that the
// program prints it.
inline constexpr std::string_view printed_main_line = "\nprintLine (show main)\n";

// The settings of one compilation, with their defaults.
struct Compile_settings {
  std::optional<std::string> source_as_written;
  bool optimize = true;
  bool tolerant = false;
  bool lints = true;
  bool keep_context = false;
  bool expression_in_context = false;
  bool no_repair = false;
  bool session_line = false;
  std::shared_ptr<const CompiledContext> context;  // null: none
  Lowering_observer after_lowering;               // empty: none
  // Where the pieces of generated claim code came from, for the checker's explanations.
  std::optional<Claim_origins> claim_origins;
  // A bare name whose versions in scope the checker lists where the name is met.
  std::optional<Sym> probe;
  // The program, whose entry is `main`, compiled as if `printed_main_line` followed it
  // whenever `main` turns out not to be a computation (the entry then prints it), as the
  // text itself otherwise: one compilation for what `run` would otherwise compile twice.
  // `Compiled::printed_main` says which; a failure once the line was taken is that text's
  // failure, and the caller compiles the program as written again.
  bool print_main = false;
  // What only queries after the compilation read is kept: the node-type texts of the typing
  // output (the editor's hover; their printer holds the checker's whole context) and the
  // lowered program before optimisation (`ann_source_term_of_last`: the ann-variant and
  // clauses commands, the REPL's analyses). A caller that reads neither sets this off: the
  // checker's context is let go when typing ends, and the optimiser's copies are not made
  // beside a whole earlier copy of the program.
  bool keep_for_queries = true;
  // Only the entry's behaviour is seen (`run`): the optimiser and the machine get only the
  // definitions the entry reaches. Every check has run on the whole program by then; a
  // caller that shows the program (`show-core`, the code generators) leaves this off.
  bool entry_only = false;
  // Only the diagnostics are read (`check`): the lowering that only running or showing the
  // program needs (list-iteration specialisation, the Prelude's bindings around it) is not
  // done, and the program handed back is the checked one, not one to run. With
  // `keep_for_queries` off too, the dictionary holes are judged, not filled, no clause sites
  // are recorded, and the lowering passes after typing run only when that judgement or a
  // do-block says they may report.
  bool diagnostics_only = false;
  // The entry's type is asked for as a type, not a value (the REPL's `:type`): its variables
  // are not defaulted, and the interfaces they still need are not errors but the entry's
  // constraints (`Compiled::entry_constraints`). The program then keeps those holes and is
  // not to be run.
  bool constrained_entry = false;
};

// What a compilation inside a context hands back when it was not optimised: the linked
// program before it is wrapped in the context's groups.
struct Context_output {
  CoreTerm linked;
};

struct Compiled {
  CoreTerm program;
  CoreType entry_type;
  DataEnv data_env;
  std::optional<Context_output> context = std::nullopt;
  bool printed_main = false;  // see Compile_settings::print_main
  std::vector<Predicate> entry_constraints = {};  // see Compile_settings::constrained_entry
};
using CompileResult = Result<Compiled, std::vector<Diagnostic>>;

// An environment with empty Prelude tables: the syntax definition and the primitive table
// only (dump tools and tests).
CompileEnv env_without_prelude(std::shared_ptr<const Syntax_def> syntax,
                               std::vector<std::pair<std::string, CorePrim>> prims);

// The Prelude schemes handed to type checking: filtered when the unit replaces Prelude
// implementations (a scheme mentioning a replaced head goes), cached by override set.
PreludeTypeList prelude_types_for(const CompileEnv& env, const std::vector<OverrideNote>& overrides);
// Array literals built in place, then every dictionary hole filled from the checker's
// records (evidence, assumptions, undetermined types); the diagnostics of both steps. With a
// reference world, the holes of calls of its functions are filled from its implementations
// first. The program is taken over (see Dict_resolve::resolve): hand it over with std::move
// to let its old trees go while the new ones are made. With `entry_constraints`, a hole whose
// types mention a variable of `entry_type` is no error: it joins the constraints and stays.
// With `diagnostics_only`, the holes are judged but not filled: the program comes back with
// its array literals built and its holes as they were (for a caller that reads the
// diagnostics alone).
std::pair<CoreTerm, std::vector<Diagnostic>> lower_dictionaries(const IfaceEnv& ifaces,
                                                               const std::vector<DictHoleRecord>& records,
                                                               Unique_binders::HoleScopes& hole_scopes,
                                                               CoreTerm program,
                                                               const Lowering_observer& after = {},
                                                               const ReferenceWorld* world = nullptr,
                                                               std::vector<Predicate>* entry_constraints = nullptr,
                                                               const CoreType& entry_type = nullptr,
                                                               bool diagnostics_only = false);
// Hands the checker what its messages quote as the student wrote it: the signatures' texts,
// the operator sections and the calls written with an application operator.
void give_written_forms(TypecheckArgs& args, const SurfaceProgram& program);

CompileResult compile_program(const CompileEnv& env, const std::string& file, const std::string& text,
                              const Compile_settings& settings = {});
CompileResult compile_source(const CompileEnv& env, const std::string& file, const std::string& text,
                             const Compile_settings& settings);

// Recompiles a repair candidate of `file` with the settings of the running compilation;
// the warning buffer, the checking flag and the file's excerpt text come back on every exit.
// A candidate that exhausts the simplifier or fails a compile-time evaluation does not compile.
std::vector<Diagnostic> check_candidate(const CompileEnv& env, const std::string& file,
                                        const Compile_settings& settings, const std::string& candidate);
// The same, unoptimised and tolerant: none when the candidate did not reach type checking.
std::optional<std::vector<Diagnostic>> check_candidate_typed(const CompileEnv& env, const std::string& file,
                                                             const Compile_settings& settings,
                                                             const std::string& candidate);
bool in_candidate_check();

// What the running compilation collects from every linted file.
void add_unused_definitions(const std::string& file, const std::vector<Analysis::Unused_definition>& defs);
int file_compiles();
bool parsed_flag();
const std::optional<std::string>& last_typed_file();
// Whether the last compilation took the line printing `main` (Compile_settings::print_main),
// whether it then succeeded or not.
bool printed_main_of_last();
// While on, a compilation (not a repair candidate's) whose program types keeps the checker's
// context, the largest tables of a compilation, instead of freeing them once typing is done:
// for a command that ends the process once its diagnostics are out (`check`), which would
// otherwise free them node by node for nothing. The one kept goes when the next is kept.
void keep_checker_context_to_exit(bool on);
// What the last compilation's stages saw (the dump tool prints them).
struct Compile_trace {
  std::vector<std::string> phases;
  bool optimized = false;  // the middle end ran
  std::optional<ImportFacts> imports;
  std::optional<Type_scope::TypeScopeFacts> type_scope;
};
const Compile_trace& trace_of_last();
// Each stage the last compilation finished (its repair candidates' left out), with the number
// of warnings buffered when it ended: a warning's stage is the first whose count exceeds its
// index in `take_warnings`.
struct Stage_mark {
  std::string stage;
  size_t warnings = 0;
};
const std::vector<Stage_mark>& stage_marks_of_last();

// What a compilation with `keep_context` keeps for a compiled context to build on.
struct Context_parts {
  ZORV_SPECIAL_MEMBERS_OUT_OF_LINE(Context_parts)

  ImportFacts imports;
  std::vector<SurfaceDecl> decls;
  Type_scope::LoaderSnapshot loader;
  Type_scope::TypeScopeFacts type_scope;
  std::shared_ptr<const FixityEnv> fixity;
  std::shared_ptr<const NotationEnv> notations;
};
std::shared_ptr<const Context_parts> context_parts_of_last();
// Forgets what the last compilation kept for a context (parts and import-loading state).
void clear_context_parts_of_last();

// A Core check inside a compiled context found names left unbound; the text names the file
// and the violations.
struct Ctx_lint_open : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- session lines and declaration parsing

std::string session_text(const std::string& accumulated, const std::string& line);
// The versions of one name in scope, as the checker lists them where the line uses it.
struct Version_probe {
  Sym name;
  std::vector<ProbeEntry> versions;  // qualified name, qualified type, origin word
};
// `constraints`, when given, receives the constraints of the line's type; `probe`, when
// given, the versions of its name.
// TEXT, a session's text ending in its line, compiled with S and those two queries.
CompileResult compile_line_text(const CompileEnv& env, const std::string& file, const std::string& text,
                                Compile_settings s, std::vector<Predicate>* constraints = nullptr,
                                Version_probe* probe = nullptr);
CompileResult compile_evaluated_line(const CompileEnv& env, const std::string& file, const std::string& accumulated,
                                     const std::string& line, bool optimize = true,
                                     std::vector<Predicate>* constraints = nullptr, Version_probe* probe = nullptr);
int64_t line_start_of(std::string_view text, int64_t position);
int64_t line_end_of(std::string_view text, int64_t position);
std::vector<SurfaceDecl> parse_decls_only(const CompileEnv& env, const std::string& file, const std::string& text);
using Import_slice = std::pair<std::string, std::pair<int64_t, int64_t>>;
std::optional<std::vector<Import_slice>> split_imports_each(const CompileEnv& env, const std::string& file,
                                                            const std::string& text);
bool decl_is_equation(const SurfaceDecl& d);
std::optional<std::pair<int32_t, std::optional<int32_t>>> owner_bounds(const std::vector<int32_t>& starts,
                                                                       int32_t line);
bool is_layout_only_diag(const Diagnostic& d);
// Parses of the declaration memo that ran (tests).
int64_t decl_memo_parses();

}  // namespace zorv::Pipeline
