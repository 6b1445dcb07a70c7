// The interactive session of `zorv repl`: its record, start-up and loop, the reading and
// classification of inputs, the declarations it accumulates, the evaluation of expressions
// and the `:` commands. One session per process; the driver calls `run`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_term.h"
#include "core/core_type.h"
#include "docs/render.h"
#include "errors/catalog.h"
#include "eval/eval.h"
#include "eval/limits.h"
#include "lexer/token.h"
#include "pipeline/compile.h"
#include "pipeline/compile_env.h"
#include "repl/line_editor.h"
#include "repl/preview.h"
#include "support/result.h"

namespace zorv::Repl {

// The session's declarations compiled once, for the expression inputs compiled against them
// (declarations.cpp).
struct Declared_context;

inline constexpr std::string_view prompt = "zorv> ";
inline constexpr std::string_view continuation_prompt = "  | ";
inline constexpr std::string_view file_name = "<repl>";

// The personal settings the session starts from, as the settings file holds them.
struct Personal_settings {
  std::optional<std::string> printer;
  std::optional<std::string> inspect_types;
  std::optional<std::string> search_all;
  std::optional<std::string> trace_sugar;
  std::optional<std::string> trace_mark;
};

// The user's files, reached through the driver: the settings and the input history.
struct Personal_files {
  std::function<Personal_settings()> read_settings;
  std::function<std::vector<std::string>()> load_history;  // oldest first
  std::function<void(const std::string&)> append_history;
  // Replaces one personal setting ("printer", "inspect_types", "search_all", "trace_sugar",
  // "trace_mark" or "locale") with the value; a failure to write is not reported.
  std::function<void(std::string_view, const std::string&)> write_setting;
};

// What the driver hands the session.
struct Start {
  Eval::Explicit_limit explicit_limit;  // the command line's run limits
  Eval::Project_limit project_limit;    // the project's
  errors::Catalog catalog;              // the active language's
  errors::Locale locale = errors::Locale::En;
  std::string locale_source;  // the driver's word for where the locale came from
  // The ready Prelude: syntax, fixities, notations, data, schemes, groups, primitives,
  // interfaces and the standard-library root. The session fixes the other settings.
  CompileEnv prelude;
  std::string prelude_text;
  std::string prelude_path;
  Personal_files files;
  // Moves a diagnostic's spans in the assembled Prelude to the part they came from.
  std::function<Diagnostic(const Diagnostic&)> adjust;
  // The project manifest found from the current directory, as the driver finds one.
  std::function<std::optional<std::string>()> find_manifest;
};

struct Session {
  errors::Locale locale = errors::Locale::En;
  std::optional<errors::Locale> display_lang;  // absent: English then French
  std::string printer = "show";
  std::string inspect_types = "all";  // "all", "data" or "none"
  bool search_all = false;
  std::string lang_source;
  bool trace_sugar = false;
  std::string trace_mark = "new";  // "new", "next" or "off"
  errors::Catalog catalog_en;
  errors::Catalog catalog_fr;
  CompileEnv prelude;  // the Prelude's parts, as the driver prepared them
  std::string loaded_text;
  std::string prelude_text;
  std::string prelude_path;
  std::string session_source;
  std::string pending_source;
  std::optional<std::string> pending_name;
  std::string pending_comments;  // comment lines typed before the next input
  std::set<std::string> shown_warnings;
  // Built from `session_source` when an expression first needs it after the text changed.
  std::shared_ptr<Declared_context> declared;
  bool interactive = false;
  std::function<Diagnostic(const Diagnostic&)> adjust;  // empty: none
  std::function<void(std::string_view, const std::string&)> write_setting;  // empty: none
  std::function<std::optional<std::string>()> find_manifest;               // empty: none
};

// Process-wide state, set when the session starts.
struct State {
  bool colour = false;      // standard output is a terminal
  bool err_colour = false;  // standard error is a terminal
  Eval::Explicit_limit explicit_limit;
  Eval::Project_limit project_limit;
  std::vector<std::pair<LimitKind, int64_t>> limit_overrides;  // set by the session
  bool interrupted = false;  // Ctrl-C stopped an evaluation of the current input
};
State& state();
void reset_state();

// ---- the loop and rendering

int run(Start start);
// A session from the driver's parts, as `run` builds it (tests start here).
Session make_session(Start start, bool interactive);
// One complete input, as the loop handles it.
void handle_input(Session& session, const std::string& input);

const errors::Catalog& active_catalog(const Session& session);
// The label of the active catalogue with its slots filled; the key when it has none.
std::string chrome(const Session& session, std::string_view key, const Slots& slots = {});
// Dim italic on a terminal, the text unchanged otherwise.
std::string meta(std::string_view text);
// "⟨text⟩" as a note: dimmed on a terminal.
std::string note(std::string_view text);
void render_diag(Session& session, const Diagnostic& diagnostic);
void render_diags(Session& session, const std::vector<Diagnostic>& diagnostics);
// Each warning once per session.
void render_new_warnings(Session& session, const std::vector<Diagnostic>& warnings);

// ---- inputs

enum class InputClass { Decl, Expr, Empty };
using Line_reader = std::function<std::optional<std::string>(std::string_view prompt)>;

// Whether the next line is already there and indented (Line_editor::next_line_indented).
using Line_waiting = std::function<bool()>;

std::optional<std::string> read_input(const Line_reader& read_line, const Syntax_def& syntax,
                                      const Line_waiting& indented_ahead = {});
std::string read_continuation(const Syntax_def& syntax, const Line_reader& read_line, std::string buffer);
bool needs_continuation(const Syntax_def& syntax, const std::string& text);
std::vector<Token> meaningful_tokens(const std::vector<Token>& tokens);
bool is_keyword(const Token& token, std::string_view word);
bool starts_with_keyword(const std::vector<Token>& meaningful, std::string_view word);
// `let y = 5` as typed at other prompts: the input starts with `let` and holds no `in`. It
// is answered at once (the definition alone is what the session keeps) rather than waiting
// for an `in` on the next line.
bool lone_let(const std::vector<Token>& meaningful);
bool ends_with_layout_trigger(const Syntax_def& syntax, const std::vector<Token>& tokens);
bool is_decl_keyword(std::string_view word);
bool has_toplevel_eq(const std::vector<Token>& meaningful);
InputClass classify_input(const std::vector<Token>& tokens);
bool typed_spec_block(const Syntax_def& syntax, const std::vector<Token>& tokens);

// ---- declarations and compilation

// The first three parts of a compilation's result.
using Compiled_line = Result<Pipeline::Compiled, std::vector<Diagnostic>>;

CompileEnv repl_env(const Session& session);
Compiled_line run_compile(Session& session, const std::function<Pipeline::CompileResult(const CompileEnv&)>& compile,
                          bool quiet = false);
Compiled_line run_line(Session& session, const std::string& line, bool quiet = false,
                       const std::optional<std::string>& source = std::nullopt);
Compiled_line run_program(Session& session, const std::string& text, bool quiet = false);
// The warnings of a compilation against the declarations that send the caller to the whole
// text (which shows them): every one; those before LINE (a line the caller generates); none
// (a quiet compilation shows nothing).
enum class Warnings_heeded { all, before_line, none };
// LINE after SOURCE (the session's declarations, then declarations the caller generates)
// compiled against the session's declarations compiled once, so that an expression does not
// check them again. Nothing when the input needs the whole text compiled (`whole_text_needed`
// says when); a line that fails or draws a heeded warning gets nothing too, and the caller's
// compilation of the whole text then reports it as always. Nothing is printed. PROBE, when
// given, receives the versions of its name as `Pipeline::compile_evaluated_line` lists them.
std::optional<Pipeline::CompileResult> compile_against_declarations(Session& session, const std::string& source,
                                                                    const std::string& line, Warnings_heeded heeded,
                                                                    Pipeline::Version_probe* probe = nullptr);
// A compiled line run by the interpreter; one compiled against the declarations runs inside
// their groups compiled once.
Eval::Eval_result eval_line(const Session& session, const Pipeline::Compiled& compiled, const RunLimits& limits,
                            bool deep);
// `run_line`'s compilation, answered by `compile_against_declarations` when it can, with what
// it would show (its new warnings, its errors) held back until `show_held`.
struct Held_line {
  Compiled_line compiled;
  std::vector<Diagnostic> warnings;
};
Held_line hold_expression_line(Session& session, const std::string& line, bool quiet = false,
                               const std::optional<std::string>& source = std::nullopt);
// `hold_expression_line`, what it holds shown unless QUIET.
Compiled_line run_expression_line(Session& session, const std::string& line, bool quiet = false,
                                  const std::optional<std::string>& source = std::nullopt);
void show_held(Session& session, const Held_line& held);
bool add_declaration(Session& session, const std::string& input);
void flush_pending(Session& session);
bool check_imports(Session& session, const std::vector<SurfaceDecl>& declarations);

// ---- evaluation

// Compiles and runs an expression typed at the prompt, and shows its result.
void evaluate(Session& session, const std::string& line);
// `printed`, when given, is the line's printing program already compiled.
void eval_compiled(Session& session, const std::string& line, const Compiled_line& compiled,
                   const Compiled_line* printed = nullptr);
// A warning's identity in the set of those already shown.
std::string warning_key(const Diagnostic& d);
void display_result(Session& session, const DataEnv& typing, const CoreType& type, Value value);
void preview(Session& session, const DataEnv& typing, const CoreType& type, bool inspect, PreviewCause cause,
             Value value);
std::optional<std::string> printer_iface(const Session& session);
void inspect_expression(Session& session, const std::string& text);
std::optional<std::pair<int64_t, LimitOrigin>> limit_user(LimitKind kind);
RunLimits repl_budget();
std::string show_limit(LimitKind kind);

// ---- commands

struct Command {
  std::string_view name;
  std::vector<std::string_view> aliases;
  std::string_view help_key;
};
const std::vector<Command>& command_table();
std::optional<std::string> canonical_command(std::string_view word);
std::optional<std::string> command_help(const Session& session, std::string_view name);
void print_command_help(const Session& session, std::string_view name);
void print_help(const Session& session);
void handle_command(Session& session, const std::string& line);

// ---- settings, types and files

void set_command(Session& session, const std::vector<std::string>& args);
void lang_command(Session& session, const std::vector<std::string>& args);
void show_settings(const Session& session);

// A version of a name in scope: qualified name, qualified type, origin word ("prelude",
// "import" or another word for the session's own).
struct Version_in_scope {
  std::string qname;
  CoreType type;
  std::string origin;
  bool monomorphic = false;  // its type is the one its uses decide, not a generalised one
};
void type_expression(Session& session, const std::string& text);
std::optional<std::pair<std::string, std::string>> bare_name_of(const Session& session, const std::string& text);
std::vector<Version_in_scope> versions_in_scope(Session& session, const std::pair<std::string, std::string>& name);
std::string version_origin(const Session& session, const Version_in_scope& version);
std::string version_line(const Session& session, const std::string& name, const Version_in_scope& version);
std::vector<Predicate> minimize_predicates(const IfaceEnv& ifaces, std::vector<Predicate> constraints);
bool is_super(const IfaceEnv& ifaces, Sym a, Sym b);

void load_file(Session& session, const std::string& path);

// ---- tracing, definitions and documentation (`:trace`, `:calls`, `:def`, `:doc`)

// What `:trace` or `:calls` asks for: a trace with no focus, every step, the steps of one
// function, or the calls of one function.
struct Trace_mode {
  enum class Kind { Plain, Full, On, Calls };
  Kind kind = Kind::Plain;
  std::string function;  // On and Calls
};
void trace_command(Session& session, const std::vector<std::string>& args);
void calls_command(Session& session, const std::vector<std::string>& args);
void run_trace(Session& session, const Trace_mode& mode, const std::string& expression);
// The file of an imported module as the session finds it (the current directory, then the
// standard library), or nothing.
std::optional<std::string> resolve(const Session& session, const std::vector<std::string>& module_path);

void def_command(Session& session, const std::vector<std::string>& args);
void doc_command(Session& session, const std::vector<std::string>& args);
void print_def(bool all, Session& session, const std::string& name);
void print_doc(bool all, Session& session, const std::string& name);
// The text with `namespace` headers dropped and their blocks moved to the margin.
std::string flatten_namespaces(std::string_view text);
std::vector<docs::DocDecl> find_decls_named(const std::string& name, std::string_view text);
std::string module_source(const Session& session, const std::string& module);
std::optional<docs::DocDecl> decl_of_version(const Session& session, const Version_in_scope& version);
void show_one(const Session& session, const docs::DocDecl& decl);

// ---- search, clause analysis and instructions

void search_command(Session& session, const std::vector<std::string>& args);
void clauses_command(Session& session, const std::vector<std::string>& args);
void consignes_command(Session& session, const std::vector<std::string>& args);

// ---- completion

std::vector<std::string> static_candidates(const Session& session);
std::vector<std::string> session_names(const Session& session);
std::vector<std::string> complete(const Session& session, const std::vector<std::string>& static_words,
                                  const std::string& word);

}  // namespace zorv::Repl
