// The step tracer's terms. The tracer rewrites the student's own desugared surface
// expressions (SurfaceExpr), never Core, so that every line of a trace reads like the
// program that was written. This header holds what every stage of the tracer shares: the
// node operations, the tracer's environment of definitions, the by-need cells, the
// built-in arithmetic, the changed-subtree finder and the printer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/core_term.h"
#include "desugar/fixity.h"
#include "errors/catalog.h"
#include "errors/diagnostic.h"
#include "eval/limits.h"
#include "eval/rt.h"
#include "eval/value.h"
#include "support/result.h"
#include "syntax_def/syntax_def.h"
#include "surface/surface.h"

namespace zorv::Trace {

// ---- Depth

// Thrown by every recursive walk of the tracer when the stack is nearly used up: a trace
// can build very deep trees (a list of 10^5 cells is a chain of 10^5 applications). The
// step runner turns it into a budget cut.
struct Too_deep : std::runtime_error {
  Too_deep() : std::runtime_error("trace: expression too deep") {}
};
// Throws Too_deep when less than the room one level of a walk may need is left.
void check_depth();

// ---- Node operations

using Node = Located<Surface::ExprDesc>;

// A node the tracer makes itself: it carries the empty span and so never matches a site.
SurfaceExpr ghost(Surface::ExprDesc d);
// f a1 ... an as left-nested ghost applications; f itself for no argument.
SurfaceExpr mk_app(const SurfaceExpr& f, const std::vector<SurfaceExpr>& args);
// The head and the arguments (left to right) of an application, looking through
// parentheses and annotations on the function side.
std::pair<SurfaceExpr, std::vector<SurfaceExpr>> spine(const SurfaceExpr& e);
// The declaration inside any number of `pub` wrappers.
SurfaceDecl strip_pub(const SurfaceDecl& d);
// The name users see for a constructor key.
std::string display_con(std::string_view key);
// A non-empty name whose first byte is neither a letter nor '_'.
bool is_operator_name(std::string_view name);
// Whether a variable of that name occurs in e (shadowing is ignored).
bool occurs_var(std::string_view name, const SurfaceExpr& e);

// ---- Environment

// One definition as the tracer sees it.
struct FunctionDef {
  int arity = 0;  // patterns of the first equation
  std::vector<std::pair<std::vector<SurfacePattern>, SurfaceExpr>> equations;
  std::optional<std::string> signature;  // the declared type, printed
};

// The tracer's environment, built from source texts once per trace and only read after.
struct TraceEnv {
  std::unordered_map<std::string, FunctionDef> functions;               // bare and qualified keys
  std::unordered_map<std::string, int> con_arity;                       // constructor key -> arity
  std::unordered_map<std::string, std::vector<std::string>> con_keys;   // written name -> keys, first first
  FixityEnv fixity = Fixity::empty_env();
  std::unordered_map<std::string, std::string> alias_to_module;
  std::unordered_map<std::string, std::string> module_to_alias;
  std::unordered_map<std::string, std::vector<std::string>> qualified_by_short;
  // (interface, type head, method) joined by '\n' -> definition; head "*" is the default.
  std::unordered_map<std::string, FunctionDef> impls;
  std::unordered_map<std::string, std::pair<std::string, int>> methods;  // method -> (interface, dispatch index)
  std::unordered_map<std::string, std::string> con_type;                 // constructor key -> type name
  std::vector<std::string> order;  // function keys in order of first registration
};

// ---- Sites

// The facts of the typed program that the tracer needs, keyed by source position: a site
// key is (file, start offset, stop offset) of a span. Tracer trees and the typed program
// agree on keys because both were read from the same text under the same source name.
struct Site_key {
  std::string file;
  int64_t start = 0;
  int64_t stop = 0;
  friend bool operator==(const Site_key&, const Site_key&) = default;
};
struct Site_key_hash {
  size_t operator()(const Site_key& k) const;
};
struct TraceSites {
  std::vector<std::pair<Site_key, Site_key>> lazy_args;   // (application head, argument)
  std::vector<Site_key> lazy_fields;                      // constructor arguments passed by need
  std::vector<Site_key> forced;                           // terms under a force
  std::vector<std::pair<std::pair<Site_key, std::string>, std::string>> cons;  // (key, shown) -> constructor key
  // Case patterns, compiled. The patterns live on the collector's heap: the list is a root.
  std::vector<std::pair<Site_key, const Rt_pat*>, Gc_alloc<std::pair<Site_key, const Rt_pat*>>> patterns;
};
Site_key span_key(const Span& s);
Site_key site_key(const SurfaceExpr& e);
// Installs the record for the next trace (every earlier entry is dropped).
void set_sites(const TraceSites& sites);
// The predicate holds for the node's key, or for the node inside its parentheses.
bool at_site(const std::function<bool(const Site_key&)>& pred, const SurfaceExpr& e);
bool pending_arg(const SurfaceExpr& head, const SurfaceExpr& arg);
bool is_lazy_field(const SurfaceExpr& e);
bool is_forcing_site(const SurfaceExpr& e);
// The runtime pattern compiled at a pattern's site, if any.
const Rt_pat* site_pattern(const Span& s);
// The constructor a written name denotes at a span: the typed program's choice, else the
// first key registered under the name, else the name itself.
std::string con_key(const TraceEnv& env, const Span& s, const std::string& name);

// ---- Environment building

// (module name, file name, text). "Prelude" registers bare keys; "<session>", an empty
// name or a ".zorv" name registers without prefix; any other name is an imported module,
// registered qualified.
struct TraceSource {
  std::string module;
  std::string file;
  std::string text;
};
std::vector<SurfaceDecl> parse_decls_of_source(const Syntax_def& syntax, const std::string& file,
                                               const std::string& text);
// The sources followed by every module they import (transitively, each once, depth first);
// `resolve` gives a module path's file, if any.
using Module_resolver = std::function<std::optional<std::string>(const std::vector<std::string>&)>;
std::vector<TraceSource> with_imports(const Syntax_def& syntax, const Module_resolver& resolve,
                                      const std::vector<TraceSource>& sources);
TraceEnv env_of_sources(const Syntax_def& syntax, const std::vector<TraceSource>& sources);
void add_module(TraceEnv& env, const std::string& prefix, bool bare_keys, const std::vector<SurfaceDecl>& decls);
void register_con(TraceEnv& env, bool bare_keys, const std::string& type, const std::string& con, int arity);
// Own top-level names used in the body become qualified by the module; a name bound
// locally (an equation's parameters given in `bound`, a lambda, let, pattern or where) is
// left alone under its binder.
SurfaceExpr qualify_own(const std::vector<std::string>& own, const std::string& module, const SurfaceExpr& e,
                        const std::vector<std::string>& bound = {});
// The preparation of one right-hand side of a module: constructors recognised, then, for a
// module with a prefix, its own names qualified.
SurfaceExpr post_body(const std::vector<std::string>& own, const TraceEnv& env, const std::string& prefix,
                      const SurfaceExpr& e, const std::vector<std::string>& bound = {});
std::optional<std::string> ty_head(const SurfaceType& t);
// Constructor recognition: written constructor names become their keys, list literals cons
// cells, guards conditionals and known names plain variables.
SurfaceExpr conify(const TraceEnv& env, const SurfaceExpr& e);
// The traced expression, read under "<trace>" and prepared.
Result<SurfaceExpr, std::vector<Diagnostic>> parse_expr(const Syntax_def& syntax, const TraceEnv& env,
                                                        const std::string& text);
// The right-hand side of the last parameterless equation of `name` in a source text, read
// under `file` so that its spans are those of the compiled text; an error without
// diagnostics when there is none.
Result<SurfaceExpr, std::vector<Diagnostic>> parse_binding(const Syntax_def& syntax, const TraceEnv& env,
                                                           const std::string& text, const std::string& file,
                                                           const std::string& name);

// ---- By-need cells

// A cell is a ghost "⟨lazy⟩N" bracket of one item, its current contents; copies of a cell
// share the name and are kept in step by it.
inline constexpr std::string_view cell_opener = "⟨lazy⟩";
SurfaceExpr mk_thunk(const SurfaceExpr& contents);
std::optional<std::pair<std::string, SurfaceExpr>> thunk_of(const SurfaceExpr& e);
bool is_thunk(const SurfaceExpr& e);
SurfaceExpr un_thunk(const SurfaceExpr& e);

// What became of a cell: new contents after a step, or nothing once finished (the cell then
// gives way to its contents everywhere).
using Cell_update = std::pair<std::string, std::optional<SurfaceExpr>>;
void note_thunk(const std::string& name, std::optional<SurfaceExpr> update);
// Rewrites every copy of the updated cells; the oldest update of a cell wins.
SurfaceExpr rewrite_thunks(const std::vector<Cell_update>& oldest_first, const SurfaceExpr& e);
// Applies the pending updates (oldest first) and empties them.
SurfaceExpr apply_thunk_news(const SurfaceExpr& e);

// ---- Values

// Which tracer expression each interpreter value was made from, so that a value the
// interpreter hands back (a bound field, a result) is shown as the very sub-expression it
// came from. A heap value is known by its object; an inline word (small number, character,
// double, nullary constructor) has no identity and is found by equal word, newest first.
struct Bridge {
  Gc_vector<Value> values;         // oldest first
  std::vector<SurfaceExpr> exprs;  // beside `values`
  std::vector<std::pair<std::string, SurfaceExpr>> nats;  // Peano numerals: (decimal, expression)
  void record(Value v, const SurfaceExpr& e);
};
Bridge new_bridge();
// The interpreter value an expression denotes: literals, constructors (S and Z as naturals),
// tuples as nested pairs; a cell is an unevaluated stand-in; anything else an opaque
// function value.
Value to_value(Bridge& b, const SurfaceExpr& e);
SurfaceExpr back(const Bridge& b, Value v);
// The expression of a value, for literals and constructors only (ghost nodes).
std::optional<SurfaceExpr> readback(Value v);
// The interpreter's structural equality; nothing when it cannot decide.
std::optional<bool> struct_eq(const SurfaceExpr& a, const SurfaceExpr& b);

// ---- Substitution and matching

// (name, replacement); the first pair of a name wins. The replacement takes the span of the
// occurrence it replaces, so sites recorded for the occurrence are still found.
using Subst = std::vector<std::pair<std::string, SurfaceExpr>>;
SurfaceExpr subst(const Subst& s, const SurfaceExpr& e);
std::vector<std::string> pat_binds(const SurfacePattern& p);
// The interpreter's compiled pattern at the pattern's site; else a wildcard or variable
// pattern; else nothing (the match cannot be decided).
const Rt_pat* rt_pat(const SurfacePattern& p);

struct Mismatch {};
struct Undecided {};
struct Bound {
  Subst binds;  // in the order of the pattern's variables
};
struct NeedsForce {
  SurfaceExpr cell;  // to be forced before the match can be decided
};
using PatternOutcome = std::variant<Mismatch, Undecided, Bound, NeedsForce>;
PatternOutcome match_pat(const SurfacePattern& p, const SurfaceExpr& e);
PatternOutcome match_list(const std::vector<SurfacePattern>& ps, const std::vector<SurfaceExpr>& es);

// ---- Names

// A reference: a plain name (empty path) or a qualified one.
struct Ref {
  std::vector<std::string> path;
  std::string name;
};
// `where` definitions in scope, innermost first.
using Locals = std::vector<std::pair<std::string, const FunctionDef*>>;
const FunctionDef* resolve_fn_pure(const TraceEnv& env, const Ref& r);
std::optional<std::pair<std::string, const FunctionDef*>> resolve_fn(const TraceEnv& env, const Locals& locals,
                                                                      const Ref& r);
const FunctionDef* try_keys(const TraceEnv& env, const std::vector<std::string>& keys);
// Installs the choices of type-directed name resolution in the traced line's compilation:
// a short name claimed by two different qualified keys stays out, however many follow.
void set_tdnr(const std::vector<std::string>& chosen_keys);

struct Candidates {
  int arity = 0;  // the smallest
  std::vector<std::string> keys;
  std::vector<const FunctionDef*> defs;
};
std::optional<Candidates> base_candidates(const TraceEnv& env, const std::string& name);
std::optional<std::string> value_ty_head(const TraceEnv& env, const SurfaceExpr& e);
enum class Classification { No, General, Structural };
Classification classify_candidate(const std::vector<SurfaceExpr>& args, const FunctionDef& d);
struct Partial {};
struct One {
  const FunctionDef* def;
};
struct Ambiguous {};
struct NoMatch {};
using Choice = std::variant<Partial, One, Ambiguous, NoMatch>;
Choice pick_by_patterns(const std::vector<SurfaceExpr>& args, const std::vector<const FunctionDef*>& defs);
// Whether reduction stops at e. Memoised per run by node (the memo holds the node, so no
// address is reused): a question about a path costs the path, not the whole tree again.
bool is_value(const TraceEnv& env, const SurfaceExpr& e);

// ---- Built-in arithmetic

bool is_delta_op(std::string_view name);
bool is_delta1_op(std::string_view name);
// The result of a binary or unary built-in on evaluated operands, or nothing when the rule
// does not apply (the operator is then unfolded from its definition). "==" and "/=" go
// through `struct_eq`, given by the caller as it needs the interpreter's values.
using Struct_eq = std::optional<bool> (*)(const SurfaceExpr&, const SurfaceExpr&);
std::optional<SurfaceExpr> delta2(std::string_view op, const SurfaceExpr& a, const SurfaceExpr& b,
                                  Struct_eq eq = nullptr);
std::optional<SurfaceExpr> delta1(std::string_view op, const SurfaceExpr& e);
SurfaceExpr bool_con(bool b);
std::optional<bool> as_bool(const SurfaceExpr& e);

// ---- Justifications

// Why a step was taken.
namespace Just {
struct Arith {};
struct Beta {};
struct Suspend {};
struct Eq {
  std::string function;
  int equation = 1;  // counted from 1
};
struct Case {
  std::string pattern;  // as source text
};
struct If {
  bool condition = false;
};
struct Demand {
  std::string variable;
};
struct Share {
  std::string variable;
};
struct EqInst {
  std::string method;
  int equation = 1;
  std::string instance_type;
};
struct Prim {
  std::string name;
};
}  // namespace Just
using Justification =
    std::variant<Just::Arith, Just::Beta, Just::Suspend, Just::Eq, Just::Case, Just::If, Just::Demand, Just::Share,
                 Just::EqInst, Just::Prim>;
// Steps that follow the program's structure (an equation, a branch, a condition, a demand)
// rather than compute.
bool just_structural(const Justification& j);

// ---- Changed subtree

enum class Side { Old, New };
// The smallest subtree in which `before` and `after` differ, taken from the given side.
std::optional<SurfaceExpr> diff_subtree(Side side, const SurfaceExpr& before, const SurfaceExpr& after);

// ---- Printer

// Escape sequences of the printer.
inline constexpr std::string_view esc_highlight = "\x1b[1;33m";
inline constexpr std::string_view esc_cell = "\x1b[36m";
inline constexpr std::string_view esc_reset = "\x1b[0m";

// One line of source-like text with the fewest parentheses that keep the structure.
// Contexts: 0 top, 1 head of an application, 2 argument.
std::string pp_expr(const TraceEnv& env, const SurfaceExpr& e, int ctx = 0);
// The same without the highlighting test at the top node.
std::string pp_expr_u(const TraceEnv& env, const SurfaceExpr& e, int ctx = 0);
// Text for the interpreter: context 0, list sugar on for the call.
std::string render_expr(const TraceEnv& env, const SurfaceExpr& e);
std::string pp_pat(const SurfacePattern& p);

// ---- Steps

// The result of one step.
struct NoStep {};  // a value, or an inert position (an unforced cell, a lambda, a partial application)
struct Stepped {
  SurfaceExpr expr;
  std::vector<Justification> why;  // empty: a silent step, applied but neither shown nor counted
};
struct Free {
  std::string name;  // needed and defined nowhere in scope (a `let` above may own it)
};
struct Blocked {
  std::string key;  // the chrome key of the reason
};
using StepResult = std::variant<NoStep, Stepped, Free, Blocked>;

// What a primitive application evaluates to, read back, or nothing.
using Prim_eval = std::function<std::optional<SurfaceExpr>(const SurfaceExpr&)>;

// One step of e (its leftmost-outermost redex, arguments and operands first, bindings by
// need). Pure apart from the cell updates of forcing and the primitive callback.
StepResult step(const TraceEnv& env, const Locals& locals, const SurfaceExpr& e);
StepResult step_app(const TraceEnv& env, const Locals& locals, const SurfaceExpr& e);
StepResult in_ctx(const TraceEnv& env, const Locals& locals, const SurfaceExpr& sub,
                  const std::function<SurfaceExpr(const SurfaceExpr&)>& rebuild);
StepResult step_first_arg(const TraceEnv& env, const Locals& locals, const std::vector<SurfaceExpr>& items,
                          const std::function<SurfaceExpr(const std::vector<SurfaceExpr>&)>& rebuild);
StepResult match_branches(const TraceEnv& env, const Locals& locals, const SurfaceExpr& case_expr,
                          const SurfaceExpr& scrutinee, const std::vector<Surface::Branch>& branches);
StepResult force_for_pattern(const TraceEnv& env, const Locals& locals, const SurfaceExpr& e,
                             const SurfaceExpr& cell);
// The simple bindings (equations without patterns) of a `where` put into the body: the new
// body and the declarations left, or nothing when there is none.
std::optional<std::pair<SurfaceExpr, std::vector<SurfaceDecl>>> where_values(const TraceEnv& env,
                                                                             const std::vector<SurfaceDecl>& decls,
                                                                             const SurfaceExpr& body);
// The local functions of a `where` in front of the outer ones (they shadow them).
Locals locals_of_where(const Locals& locals, const std::vector<SurfaceDecl>& decls);
template <typename T>
std::pair<std::vector<T>, std::vector<T>> take(size_t n, const std::vector<T>& xs) {
  const size_t k = std::min(n, xs.size());
  return {std::vector<T>(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(k)),
          std::vector<T>(xs.begin() + static_cast<std::ptrdiff_t>(k), xs.end())};
}

// A chrome label with its slots, or the fallback when the catalogue has none.
std::string chrome(const errors::Catalog& cat, std::string_view key, const Slots& slots, const std::string& fallback);
std::string just_label(const errors::Catalog& cat, const Justification& j);

// ---- Step runner

struct Recorded_step {
  SurfaceExpr before;
  std::vector<Justification> why;  // never empty
};
namespace Status {
struct Done {};
struct Budget {};
struct Stuck {
  std::string reason;  // a chrome key, or "libre:" and a name
};
}  // namespace Status
using RunStatus = std::variant<Status::Done, Status::Budget, Status::Stuck>;
struct Run_result {
  std::vector<Recorded_step> steps;
  SurfaceExpr last;
  RunStatus status;
};
// Steps e until a value, a failure, 1,000,000 steps or more than 20 × cap recorded steps.
Run_result run_steps(const TraceEnv& env, const SurfaceExpr& e, int cap);
// e with every cell replaced by its evaluated contents, within 200,000 units of work.
std::optional<SurfaceExpr> force_deep(const TraceEnv& env, const SurfaceExpr& e);
// e stepped until it takes no step, spending the fuel; nothing on a failure or no fuel.
std::optional<SurfaceExpr> whnf(int64_t& fuel, const TraceEnv& env, const SurfaceExpr& e);

// ---- Rendering

enum class TraceMark { New, Next, Off };
// "next" and "off"; anything else is New.
TraceMark mark_of(std::string_view text);
namespace View {
struct Plain {};
struct Full {};  // every step, equations spelled out at first use
struct On {
  std::string function;  // only the steps unfolding it
};
}  // namespace View
using TraceView = std::variant<View::Plain, View::Full, View::On>;

namespace Outcome {
struct Traced {
  std::vector<std::string> lines;
  std::optional<std::string> final_text;  // nothing: the result cannot be checked
  Gc_vector<Value> final_value;           // at most one: the final value for the interpreter
};
struct Lines {
  std::vector<std::string> lines;  // a trace cut by a budget
  int shown = 0;                   // display items shown
};
struct Untraceable {
  std::string reason;  // display text
};
}  // namespace Outcome
using TraceOutcome = std::variant<Outcome::Traced, Outcome::Lines, Outcome::Untraceable>;

// The function a trace is about: (name as written, resolved key, definition).
struct Subject {
  std::string name;
  std::string key;
  const FunctionDef* def = nullptr;
};
std::optional<Subject> subject_of(const TraceEnv& env, const SurfaceExpr& e);
// "name pat… = rhs" for each equation; a pattern that is an infix constructor applied to
// two arguments is parenthesised.
std::vector<std::string> equation_lines(const TraceEnv& env, const std::string& name, const FunctionDef& d);
// Dim italic on a terminal.
std::string meta(bool colour, const std::string& text);
TraceOutcome render_trace(const errors::Catalog& cat, bool colour, const TraceView& view,
                          const std::optional<std::string>& source, const TraceEnv& env, const SurfaceExpr& e);

// ---- Entries (the trace command and the REPL)

struct Trace_options {
  bool sugar = false;
  TraceMark mark = TraceMark::New;
  Prim_eval prim;                       // none: primitive references are not traced
  std::vector<std::string> rewrites;    // qualified names of the compilation's type-directed choices
  TraceSites sites;
  std::optional<std::string> source;    // the expression as the user typed it
};
TraceOutcome trace(const errors::Catalog& cat, bool colour, const TraceView& view, const Trace_options& opts,
                   const TraceEnv& env, const SurfaceExpr& e);
// The calls of `function` made while e is evaluated, as a tree with their results. The mark
// mode and the pending cell updates of an earlier trace are left as they were.
TraceOutcome calls(const errors::Catalog& cat, bool colour, const std::string& function, const Trace_options& opts,
                   const TraceEnv& env, const SurfaceExpr& e);

// ---- The check against the interpreter (the trace command and the REPL)

// A pure primitive applied to literals, run as the interpreter runs it without compiling a
// program around it; nothing when e is anything else or the primitive fails (a compiled
// program then decides). `table` is the primitive table the Prelude was elaborated with.
std::optional<SurfaceExpr> prim_on_literals(const std::vector<std::pair<std::string, CorePrim>>& table,
                                            const SurfaceExpr& e);
// The value of a compiled program forced completely, or nothing when it fails or runs out
// of its limits.
std::optional<Value> interpreter_value(const CoreTerm& program, const RunLimits& limits);
// How a traced result compares with the interpreter's: Unknown when either is missing or
// they cannot be compared (functions, cells).
enum class Verdict { Same, Differ, Unknown };
Verdict verdict(const Outcome::Traced& traced, const std::optional<Value>& want);

// ---- Definition lines (the REPL)

namespace Def_line {
struct Text {
  std::string text;  // a signature or an equation
};
struct Title {
  std::string key;  // the qualified key of the definition that follows
};
struct Also {
  std::string keys;  // the other candidates, joined by ", "
};
}  // namespace Def_line
using DefLine = std::variant<Def_line::Text, Def_line::Title, Def_line::Also>;
std::optional<std::vector<DefLine>> definition(bool sugar, bool all, bool exact, const TraceEnv& env,
                                               const std::string& name);

// ---- Run state

// Everything a trace keeps between its stages, installed at the start of each trace and
// never restored: a trace must not start while another runs.
struct Run_state {
  bool list_sugar = true;     // lists in bracket form
  SurfaceExpr marked;         // the node printed highlighted (by identity), held
  bool colour = false;        // output goes to a terminal
  bool in_cell = false;       // a cell's contents are being tinted
  int64_t cell_counter = 0;   // never reset: cell names stay unique for the process
  std::vector<Cell_update> pending;  // newest first
  std::unordered_map<std::string, std::string> tdnr;  // short name -> qualified key
  TraceMark mark = TraceMark::Off;
  Prim_eval prim;
  // The local functions of each `where` met in this run, by its first declaration (held).
  std::unordered_map<const Located<Surface::DeclDesc>*, std::pair<SurfaceDecl, std::vector<std::pair<std::string, FunctionDef>>>>
      where_defs;
  // The value test's answers of this run, by node (the node held so no address is reused).
  std::unordered_map<const Node*, std::pair<SurfaceExpr, bool>> value_memo;
  const TraceEnv* value_memo_env = nullptr;
  // Back to the start-up state, the cell counter included (tests only).
  void reset_for_tests();
};
Run_state& state();

}  // namespace zorv::Trace

// The site lists of a typed program (the driver and the REPL build them after compiling
// the traced line).
namespace zorv::Trace_sites {
bool real(const Span& s);  // start line not 0
Trace::Site_key key(const CoreTerm& t);
Trace::Site_key pkey(const CorePattern& p);
bool is_lazy(const CoreTerm& t);  // its node type is Lazy
CoreTerm head(const CoreTerm& t);  // through applications and annotations
Trace::TraceSites of_term(const CoreTerm& t);
}  // namespace zorv::Trace_sites
