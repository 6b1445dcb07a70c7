// The program checker: the one entry that types a Core program (`typecheck`), the chain of
// phases it runs after inference, the bidirectional inference/checking operations (one
// mutually recursive group), and the records of its result and side tables.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "inference_types/origin.h"
#include "support/out_of_line.h"
#include "typechecker/engine/engine.h"
#include "typechecker/engine/schemes.h"
#include "typechecker/engine/unify.h"
#include "typechecker/resolution/dict_holes.h"
#include "typechecker/resolution/name_visibility.h"
#include "typechecker/resolution/prelude_index.h"

namespace zorv {

// ---- result records ----------------------------------------------------------------------

// A local dictionary in force where a hole was registered: interface, argument types, provider.
struct ScopedEvidence {
  Sym iface;
  std::vector<CoreType> args;
  Sym provider;
};

// One dictionary hole of the call and how it is resolved.
struct DictHoleRecord {
  struct Evidence {
    Sym provider;  // the binder of the matching local evidence
  };
  struct Instance {
    CoreType type;  // the zonked dictionary type, left to the instance search after typing
  };
  int64_t hole = 0;
  std::variant<Evidence, Instance> resolution;
  std::vector<ScopedEvidence> scoped_evidence;
  bool prelude_argument = false;  // passed straight to a call whose head is a Prelude name
  bool c_style = false;           // belongs to a call written in C style
  // Instance holes only: the still undetermined variable names, and the binding concerned.
  std::optional<std::pair<std::vector<Sym>, std::optional<Sym>>> undetermined;
};

struct TypedHoleEntry {
  Span span;
  std::string text;  // "?" or "?name"
  std::string type;
  std::vector<std::pair<Sym, std::string>> locals;  // innermost first
};

struct TopTypeEntry {
  Sym name;
  CoreType type;
  bool closed = false;  // no unbound metavariable and no open row
};

struct ProbeEntry {
  Sym key;
  CoreType type;
  std::string provenance;  // "local", "import" or "prelude"
  // No type variable of the scheme is generalised: a definition without signature whose
  // type its uses decide (and the program's defaulting, where none does).
  bool monomorphic = false;
};

// The shown type of every written node, as (span, text) in table order. The texts are printed
// on the first read: most callers never read them, and printing them all is a large share of
// a check. Until then the table holds the checker's context. Copies share one table.
class Node_type_texts {
 public:
  using Entries = std::vector<std::pair<Span, std::string>>;
  Node_type_texts() = default;
  explicit Node_type_texts(Entries printed);
  explicit Node_type_texts(std::function<Entries()> print);
  const Entries& texts() const;

 private:
  struct Table;
  std::shared_ptr<Table> table_;
};

// What one call leaves besides its result; built also when the call fails.
struct TypingSideTables {
  ZORV_SPECIAL_MEMBERS_OUT_OF_LINE(TypingSideTables)

  std::vector<Diagnostic> warnings;                  // emission order
  std::vector<std::pair<Span, Sym>> resolutions;     // first recording for a span wins
  std::vector<CaptureNote> capture_notes;            // most recent first
  Node_type_texts node_types;                        // written spans only; none for the Prelude
  std::vector<TypedHoleEntry> typed_holes;
  std::vector<TopTypeEntry> top_types;               // recording order
  std::vector<ProbeEntry> probe_results;             // most recent first
};

// The success value of a call: the program's type and its dictionary holes.
struct TypedProgram {
  CoreType type;
  std::vector<DictHoleRecord> holes;
  // Whether the program holds a do-block, as the last walk of typing found (see
  // coerce_laziness); true when not known.
  bool has_do_block = true;
};
using TypingResult = TcResult<TypedProgram>;

struct TypingOutcome {
  TypingResult result;
  TypingSideTables tables;
  bool printed_entry = false;  // the program's entry became `TypecheckArgs::printed_entry`
};

// A claim of a spec block: the claim expression's span, its kind, the explanation's span.
struct ClaimSite {
  Span span;
  ClaimKind kind;
  Span explanation;
};

// A definition boundary handed to the settle hook.
struct SettleRequest {
  bool final = false;
  std::optional<std::pair<Sym, Ity>> definition;  // the definition being settled, if named
  int level = 0;
};

using PendingConstructor = PendingCon;
using PendingApps = std::vector<std::shared_ptr<PendingApplication>>;
using PendingCons = std::vector<std::shared_ptr<PendingCon>>;

// How a name occurrence resolved: one binding, or homonyms to be decided by type.
using OccurrenceResolution = std::variant<Candidate, std::vector<Candidate>>;

// The two kinds of junction: branches of a conditional or case, elements of a list literal.
enum class JoinMode : uint8_t { Case, List };

// The arguments of one type-checking call, with their defaults. `probe`, `data_env` and
// `program` have no meaningful default: callers always give them.
struct TypecheckArgs {
  ZORV_SPECIAL_MEMBERS_OUT_OF_LINE(TypecheckArgs)

  PreludeTypeList prelude_types;  // null: no Prelude (the Prelude itself is being checked)
  std::vector<Sym> unit_scoped_names;
  // The caller's table, read only; null stands for an empty one.
  const OrderedMap<Sym, std::shared_ptr<const Eviction>>* evicted = nullptr;
  bool require_effect_annotations = true;
  bool warn_self_read = true;
  // Whether the caller reads the node types afterwards (queries on the text). When it does
  // not, a finished group's entries go once nothing left can explain the group from them.
  bool keep_node_types = true;
  bool collapse_io_labels = false;
  bool defer_obligations = false;
  std::optional<std::string> repl_line;
  std::optional<Sym> probe;
  bool statement_fallback = false;
  bool checking_prelude = false;
  IfaceEnv iface_env;
  std::vector<Sym> gated_modules;
  std::vector<std::pair<Sym, std::vector<Sym>>> direct_imports;
  std::vector<std::pair<Sym, std::vector<Sym>>> hidden_names;
  std::vector<std::pair<Sym, std::vector<Sym>>> exposed_names;
  std::vector<std::pair<Sym, Sym>> opaque_owners;
  std::vector<Sym> opaque_types;
  std::vector<std::pair<Sym, Sym>> top_units;
  std::vector<Sym> wiring_names;
  std::vector<std::pair<Sym, Span>> entry_names;
  std::vector<std::pair<Span, Sym>> keyword_typos;
  std::vector<std::pair<Span, NotationOp>> notations;      // by the operator occurrence's span
  std::vector<std::pair<Span, SectionInfo>> section_pairs;  // by each span a section answers for
  std::vector<std::pair<Sym, DeclaredSig>> declared_signatures;
  std::vector<std::pair<Span, DeclaredSig>> local_signatures;  // by right-hand side span
  std::vector<ClaimSite> claim_sites;
  DataEnv data_env;
  CoreTerm program;
  // An entry that prints the program's (`printLine (show main)`, run's retry): once the
  // top-level groups are inferred, it replaces the program's entry (a name), in place, when
  // the scheme of that name is not a computation type.
  CoreTerm printed_entry;
};

// Prints the "[tc]" phase lines when ZORV_PHASES is "1"; does nothing otherwise.
class PhaseTimer {
 public:
  PhaseTimer();
  void mark(std::string_view label) const;
  bool enabled() const { return enabled_; }

 private:
  bool enabled_ = false;
  double start_ = 0;
};

// One call's driver state: the context, the program, and the two cells the deferred
// resolution and the definition settling share. The phases of the chain take it.
struct CheckerRun {
  Tcx ctx;
  CoreTerm program;
  const TypecheckArgs* args = nullptr;
  PhaseTimer timer;
  int settling_level = 0;
  std::optional<Ity> program_type;
};

namespace Typechecker {

// ---- the entry ---------------------------------------------------------------------------
TypingOutcome typecheck(const TypecheckArgs& args);
// The same check, for a caller that gives its arguments up: their larger lists are moved into
// the checker's tables instead of copied. The caller reads nothing from them afterwards but
// `data_env`, which the check hands back into the arguments before it returns.
TypingOutcome typecheck(TypecheckArgs&& args);
TypingOutcome typecheck_inner(const TypecheckArgs& args, TypecheckArgs* given);

// ---- the chain of phases after inference (each calls the next on success) ------------------
TypingResult finish_top_inference(CheckerRun& run, const Ity& type);
TypingResult run_final_resolution(CheckerRun& run);
TypingResult check_type_families(CheckerRun& run);
TypingResult check_array_literals(CheckerRun& run);
TypingResult lower_list_literals(CheckerRun& run);
TypingResult replay_deferred_rows(CheckerRun& run);
TypingResult type_claims(CheckerRun& run);
TypingResult final_checks(CheckerRun& run);
Diagnostic refine_error(const Tcx& ctx, const Diagnostic& d);

// ---- deferred resolution and definition settling -------------------------------------------
using OwnsCell = std::function<bool(const TypeCell&)>;
// With keep_leftovers the Ok holds the undecided items in order; otherwise two empty lists.
TcResult<std::pair<PendingApps, PendingCons>> drive(CheckerRun& run, bool keep_leftovers, bool judge_empty,
                                                    bool default_cons, const OwnsCell& owns, bool settling,
                                                    PendingApps apps, PendingCons cons);
TcResult<Unit> settle_definition(CheckerRun& run, bool final, const std::optional<std::pair<Sym, Ity>>& definition,
                                 int level);
// The reports of what a final settling leaves undecided (each fails on its first item).
TcResult<Unit> report_definition_ambiguity(CheckerRun& run, const std::pair<Sym, Ity>& definition,
                                           const PendingApps& apps, const PendingCons& cons);
TcResult<Unit> error_leftovers(CheckerRun& run, const PendingApps& apps);
TcResult<Unit> error_con(CheckerRun& run, const PendingCons& cons);

// ---- numeric defaulting, launched rows, stamping ------------------------------------------
bool default_stuck_numerics(const Tcx& ctx, const std::vector<TypeCell>& protected_metas);
std::optional<std::pair<std::vector<Sym>, std::optional<Sym>>> classify_undetermined(const Tcx& ctx, int64_t hole,
                                                                                     const Ity& dict_type);
void drain_joined(const Tcx& ctx, Zonk_memo& memo);
TcResult<Unit> launched_row_check(const Tcx& ctx, const CoreTerm& program, const Ity& program_type);

// ---- the mutually recursive group of inference and checking ---------------------------------
// Infers a node and records its type (inferred_nodes, node_types).
TcResult<Ity> infer(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node);
// Inference by node kind; records nothing for the node itself.
TcResult<Ity> infer_node(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node);
TcResult<Unit> check(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected);
TcResult<Unit> check_node(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected);
TcResult<Unit> check_sigma(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected);
std::vector<Sym> forall_scope_vars(const Tcx& ctx, const std::vector<Sym>& vars, const Ity& body);

// Name occurrences (Var and Known nodes): resolution, unbound-name errors, then the occurrence.
TcResult<Ity> infer_name(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node);
// The one diagnostic for a written name (a Var node) that denotes nothing here.
Diagnostics unbound_name_error(const Tcx& ctx, const TcEnv& env, const CoreTerm& node, Sym name);
TcResult<Ity> value_occurrence(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node,
                               const CoreTerm& head, bool placed, Sym name, const OccurrenceResolution& resolution);

// Applications, constructors, container sites.
TcResult<Ity> infer_app(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node);
// An application of a list-literal adapter, or none when the node is not one.
std::optional<TcResult<Ity>> infer_adapter_app(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node);
TcResult<Ity> infer_con(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node);
TcResult<Ity> infer_site(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node);

// Do-blocks and handlers. `infer_handler` gets the four variables made for the node:
// the handler's result, the remaining (rest) row, the body's result and the body's row.
TcResult<Ity> infer_do(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node);
// A do-block that reached checking as its chain of binds while its expected type is an
// action: the chain is rewritten in place into the statement block it was written as, so
// that its statements run in that action's effects, as the do-block of a definition with an
// effectful result does. False, with the node unchanged, when the node is no such chain.
bool run_binds_as_block(const CoreTerm& node);
TcResult<Ity> infer_handler(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& result,
                            const Irow& rest, const Ity& body_result, const Irow& body_row);

// Let spines and top-level groups.
TcResult<std::pair<TcEnv, CoreTerm>> peel_let_spine(const Tcx& ctx, int level, const TcEnv& env,
                                                    const CoreTerm& node);
TcResult<Ity> infer_let_top(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node);
TcResult<Unit> check_against_signature(bool top_level, const Tcx& ctx, int level, const TcEnv& env, Sym name,
                                       std::string_view ns, std::string_view unit, const CoreType& signature,
                                       const CoreTerm& rhs);
TcResult<std::pair<TcEnv, std::vector<std::pair<Sym, Scheme>>>> check_rec_group(bool top_level, const Tcx& ctx,
                                                                               int level, const TcEnv& env,
                                                                               const std::vector<CoreBinding>& bindings);

// Primitives.
std::pair<std::vector<Ity>, Ity> prim_rule(const Tcx& ctx, int level, const CorePrim& prim);
TcResult<Unit> check_prim_args(const Tcx& ctx, int level, const Span& span, const TcEnv& env, const CorePrim& prim,
                               const std::vector<CoreTerm>& args, const std::vector<Ity>& params);
std::optional<Ity> eta_rank_n_prim(const Tcx& ctx, int level, const CoreBinder& binder, const CoreTerm& body);

// Joins, cases, exhaustiveness.
TcResult<Ity> reconcile_junction(std::optional<JoinMode> mode, int level, const Tcx& ctx, const Span& span,
                                 const std::vector<std::pair<Span, Ity>>& items);
using Scrutinee = std::pair<Ity, ExpectOrigin>;  // type, and the origin its patterns explain
TcResult<Ity> infer_case(bool redundancy, const Tcx& ctx, int level, const TcEnv& env, const Span& span,
                         const std::vector<Scrutinee>& scrutinees, const std::vector<CaseRow>& rows);
TcResult<Unit> check_case(bool redundancy, const Tcx& ctx, int level, const TcEnv& env, const Span& span,
                          const std::vector<Scrutinee>& scrutinees, const std::vector<CaseRow>& rows,
                          const Ity& expected);
TcResult<Unit> check_exhaustiveness(bool redundancy, const Tcx& ctx, const Span& span,
                                    const std::vector<Ity>& scrutinee_types, const std::vector<CaseRow>& rows);
// Whether check_exhaustiveness answers the plain cases (one column, each constructor once with
// wildcards below; one row of single constructors and wildcards) without the matrix search (on by default; off, every case goes through the
// search: for the tests that compare the two). Answers the previous setting.
bool set_plain_case_shortcut(bool on);

// Argument judging and confrontation.
// The value arguments before the one judged (position - 1 of them), in order. They are read
// only to explain a failed argument, so the caller on the hot path hands the spine they sit
// on and they are gathered from it then; the other callers hand a list they hold.
class Preceding_args {
 public:
  Preceding_args() = default;  // none: the first argument
  Preceding_args(const std::vector<CoreTerm>& list) : list_(&list) {}  // NOLINT: a list converts
  // `fn`: the function part of the argument's own App node; its App chain holds the values
  // (outermost last) and the dictionary holes, which are left out.
  static Preceding_args of_spine(const TermNode* fn) { return Preceding_args(fn); }
  std::vector<CoreTerm> gather() const;

 private:
  explicit Preceding_args(const TermNode* fn) : spine_(fn) {}
  const std::vector<CoreTerm>* list_ = nullptr;
  const TermNode* spine_ = nullptr;
};
TcResult<Unit> judge_argument(const Tcx& ctx, int level, const TcEnv& env, const Span& call_span,
                              const CoreTerm& head, Sym qname, int position, const Preceding_args& preceding,
                              const CoreTerm& argument, const Ity& param, const ExpectOrigin& call_origin,
                              const std::vector<int64_t>& holes, const std::function<TcResult<Unit>()>& fallback);
// `head_direct`: the head's direct candidate for qname in env, when its resolution found one
// (passed on to the call's photo).
void open_call(const Tcx& ctx, const TcEnv& env, const CoreTerm& head, Sym qname, const std::vector<int64_t>& holes,
               const std::optional<std::pair<int, Ity>>& expectation, const Ity& fn_type,
               const Candidate* head_direct = nullptr);
Fixer fixer_of_argument(const CoreTerm& argument, int id_mark);
TcResult<Unit> confront_inferred(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node,
                                 const Ity& expected, const Ity& inferred, const Fixer& fixer);

// ---- subsumption and inference records ------------------------------------------------------
TcResult<Unit> subsume_meet(const Tcx& ctx, const Span& span, int level, bool flipped, const Ity& expected,
                            const Ity& actual);
void record_joined(const Tcx& ctx, const CoreTerm& node, const Ity& expected, std::vector<CoreTerm> parts);
void record_spine_types(const Tcx& ctx, const CoreTerm& key, const std::vector<CoreTerm>& spine, const Ity& fn_type);
void record_ite_spine(const Tcx& ctx, const CoreTerm& head, const CoreTerm& after_cond,
                      const CoreTerm& after_then, const Ity& result);
std::vector<CoreTerm> spine_apps(const CoreTerm& node);
void record_definition_links(const Tcx& ctx, const CoreTerm& node, const CoreTerm& target, const Ity& expected);

// ---- the result -----------------------------------------------------------------------------
// The side tables of a call, read from its context (the program gives the suspended names).
TypingSideTables assemble_side_tables(const Tcx& ctx, const CoreTerm& program);

struct SplitResolutions {
  std::vector<std::pair<int64_t, Sym>> evidence;
  std::vector<std::pair<int64_t, CoreType>> instances;
  std::vector<std::pair<int64_t, std::vector<ScopedEvidence>>> scoped;
  std::vector<std::pair<int64_t, std::pair<std::vector<Sym>, std::optional<Sym>>>> undetermined;
  std::vector<int64_t> c_style;
};
SplitResolutions split_resolutions(const std::vector<DictHoleRecord>& records);
std::vector<int64_t> original_instance_holes(const std::vector<DictHoleRecord>& records);
// With `file`, only entries of that file count: a compilation also types the modules it
// imports, whose offsets mean nothing in the file asked about.
std::optional<Sym> tdnr_resolution_at(const TypingSideTables& tables, int64_t offset,
                                      std::optional<std::string_view> file = std::nullopt);
std::optional<std::string> type_at_query(const TypingSideTables& tables, int64_t offset,
                                         std::optional<std::string_view> file = std::nullopt);
std::vector<std::tuple<int64_t, int64_t, std::string>> type_at_dump(const TypingSideTables& tables);

}  // namespace Typechecker
}  // namespace zorv
