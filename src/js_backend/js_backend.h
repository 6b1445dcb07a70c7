// Js_backend: the JavaScript generator's frame. Everything decided before a term is
// translated: names and literals, the program tables, the pass chain with its pruning loop,
// arities, the by-need set, liveness and the monadic mode, groups of mutually tail-calling
// functions, layered compilation over the journaled tables, and the program's assembly in
// its three forms (whole program, layer, expression against a layer).
//
// The translation of terms and bindings plugs in through `Translation`; the comprehension
// fusion and recursive specialisation passes through `Chain_hooks`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/core_term.h"
#include "core/env.h"
#include "errors/catalog.h"
#include "js_backend/layer_journal.h"
#include "optimiser/js_simplify.h"
#include "optimiser/name_set.h"
#include "support/ordered_map.h"

namespace zorv::Js_backend {

// Raised only by the layered forms: the obstacle in French ("mode monadique", "nom libre : x").
struct Not_layerable : std::runtime_error {
  explicit Not_layerable(const std::string& text) : std::runtime_error(text) {}
};

// One compilation of a layer, kept by the host and handed back as the base of later ones.
struct Layer {
  Js_simplify::LayerState opt_state;
  std::shared_ptr<const Layer> base;
  std::vector<Layer_journal::Action> redo;  // oldest first
  NameSet lazy_vars;
  int next_group = 0;
  bool monadic = false;
  int64_t fresh = 0;
  std::unordered_set<Sym> names;
};
using LayerRef = std::shared_ptr<const Layer>;

enum Form : int { Whole = 0, Loader = 1, Expression = 2 };

// The term translation (expression and binding declaration), installed by the translator.
struct Translation {
  std::function<std::string(const CoreTerm&)> js;
  std::function<std::string(Sym, const CoreTerm&)> emit_one_binding;
};
// Passes of the chain that live elsewhere; an empty hook is skipped.
struct Chain_hooks {
  std::function<CoreTerm(const CoreTerm&)> comp_fuse;
  // (re-simplification, program) -> program.
  std::function<CoreTerm(const std::function<CoreTerm(const CoreTerm&)>&, const CoreTerm&)> spec_recursive;
};

// The journaled tables, written only through Layer_journal::replace.
struct Tables {
  Layer_journal::Table<int> arity;
  Layer_journal::Table<bool> by_need;  // a set: every value is true
  Layer_journal::Table<int> groups;
  Layer_journal::Table<bool> whnf;
};

struct State {
  Tables tables;
  int64_t fresh = 0;
  int next_group = 0;
  bool monadic = false;
  bool force_elide = true;
  bool var_force_elide = true;
  NameSet lazy_vars;
  // Names the effect emitter has localised into JavaScript variables (emptied per call).
  std::unordered_map<Sym, std::string> localised_refs;
  // Translating the code of a handler's operation clause (calls there trampoline), and that
  // clause's resume binder.
  bool clause_code = false;
  Sym clause_resume;
  // The right-hand sides of a whole program's top-level bindings, and which of those functions
  // give strings without UTF-16 surrogates (`surrogate_free`), as found.
  std::unordered_map<Sym, CoreTerm> top_rhs;
  std::unordered_map<Sym, bool> surrogate_free_fns;
  // Top-level functions whose bodies are statements (whole programs only); those of two or
  // more parameters are declared with an uncurried worker, their name followed by "$w": a
  // saturated call goes to the worker and builds no partial applications.
  std::unordered_set<Sym> workers;
  // Workers that build a list front to back whose list some call only sorts (`List.sort (f ..)`
  // at a host order): they also have the array form `NAME$a`, which the sort reads instead.
  std::unordered_set<Sym> array_builders;
  // Workers that take the structure their body first matches (by its place among the
  // parameters) from the runtime's hand-over slot `RT.h` when a caller passes `RT.HO` there:
  // the value then lives in no argument slot of the call, and what the body has walked past
  // is garbage while the call runs.
  std::unordered_map<Sym, size_t> handover;
  // What a call hands over only when the hand-over frees something: a name read more than once
  // in the program (`name_reads`, a case's subject not counted) is still held by its scope, and a part of a worker's handed
  // structure (`handed_parts`, bound by matching it) passed on again is a walk one cell at a
  // time, where the hand-over costs more than the cell it frees.
  std::unordered_map<Sym, int> name_reads;
  std::unordered_set<Sym> handed_parts;
  // List cells built by writing into a cell the program no longer reaches (`RT.re`), by
  // constructor node: the node (held, so that its address is not reused), the parameter whose
  // matched cell it takes over, and whether the cell keeps the head it was matched with (see
  // js_reuse.cpp).
  struct Reused_cell {
    CoreTerm cell;
    Sym param;
    bool same_head = false;
  };
  std::unordered_map<const TermNode*, Reused_cell> reused_cells;
  // Parameters that every call gives an owned list (js_reuse.cpp): a value, never a suspended
  // one, so that reading one needs no force.
  std::unordered_set<Sym> owned_params;
  // Loops whose body starts by testing one of its parameters, or comparing some: those are
  // forced as the loop is entered and as it goes round (`forced_param`, their places by loop),
  // so that each holds a value in weak head normal form wherever the body reads it
  // (`forced_params`, a WHNF fact while the loop is translated).
  std::unordered_map<Sym, std::vector<size_t>> forced_param;
  std::unordered_set<Sym> forced_params;
  // Loops that build their result list onto one of their parameters (its place and name, by
  // loop): the cells of that list are literals.
  std::unordered_map<Sym, std::pair<size_t, std::string>> accumulator_param;
  // Translating a function a clause returns whose code waits for its resume's value: the
  // resume runs the body at once (`n`) instead of handing a node to the engine (`q`).
  bool resume_first_class = false;
  // vis_resume's answers for the scope it was last asked about: jsq asks again at every level
  // of the term it cuts. The nodes are held, so that no address is reused while remembered.
  std::vector<Sym> vis_scope;
  std::unordered_map<const TermNode*, std::pair<CoreTerm, bool>> vis_memo;
  // Layer bookkeeping.
  std::vector<std::pair<LayerRef, Layer_journal::FrameRef>> applied;  // oldest first
  Layer_journal::FrameRef scratch = Layer_journal::frame();
  bool tables_clean = false;
  LayerRef last_base;
  int64_t saved_simplifier_counter = 0;
  bool no_layer_journal = false;  // ZORV_NO_LAYER_JOURNAL=1, read once
  // One call of emit_gen.
  Form form = Whole;
  OrderedMap<Sym, std::vector<CoreTerm>> spine;
  std::optional<Js_simplify::LayerState> base_opt_state;
  std::optional<Js_simplify::LayerState> layer_state_cell;
  // Hooks, kept by reset.
  Translation translation;
  Chain_hooks chain;
};
State& state();
// Fills `State::array_builders` from a whole program's bindings and main term.
void find_array_builders(const std::vector<std::pair<Sym, CoreTerm>>& bindings, const CoreTerm& main);
// Fills `State::handover`, `name_reads` and `handed_parts` from a whole program's bindings and
// main term, once `State::workers` is known.
void find_handovers(const std::vector<std::pair<Sym, CoreTerm>>& bindings, const CoreTerm& main);
// Fills `State::reused_cells` from a whole program's bindings and main term, once
// `State::workers` is known.
void find_reuse(const std::vector<std::pair<Sym, CoreTerm>>& bindings, const CoreTerm& main);
// Everything but the hooks back to its initial value; the replay switch read again.
void reset_for_tests();

// ---- names, literals, wraps ------------------------------------------------------------------
std::string jsname(std::string_view name);
std::string fresh();
std::string binder(std::string_view name);
std::string jstr(std::string_view bytes);
std::string js_dbl_lit(double d);
std::string js_int_lit(const Big_int& n);
// A constructor value from its key and its field texts: the runtime's shared object for the
// Prelude's nullary constructors, so that building `[]` or `True` allocates nothing, and a list
// cell an `RT.Cons`, whose tag is on its prototype (a smaller object than a literal's).
std::string con_js(std::string_view key, const std::vector<std::string>& fields);
// The texts joined by commas (argument and parameter lists).
std::string joined(const std::vector<std::string>& texts);
// The JavaScript boolean inside an expression that is exactly one `RT.B(…)`, or nothing.
std::optional<std::string> bare_bool(const std::string& text);
// The digits of an integer literal: a Number within 2^53 - 1 of zero, a BigInt ("n") beyond.
std::string int_lit_text(const Big_int& n);
std::string typed_array_ctor(ArrayRepr r);
std::string fix_wrap_num(bool is_signed, int width, std::string_view expr);
std::string fix_wrap_big(bool is_signed, int width, std::string_view expr);

// ---- tables and free names ---------------------------------------------------------------------
std::string ty_to_js(const CoreType& t);
std::string cons_table_gen(bool append, const DataEnv& denv);
std::string cons_table_js(const DataEnv& denv);
std::string unicode_tables_js();
NameSet free(const CoreTerm& t);

// ---- run-time error texts -------------------------------------------------------------------------
// The 24 keys of ZORV_E in their fixed order, each with the slots the runtime passes, in
// the order it passes them.
struct Error_key {
  std::string_view key;
  std::vector<std::string_view> slots;
};
const std::vector<Error_key>& runtime_error_keys();
// Ends with ZORV_E.lib: the library's own stops (`Runtime_emit::library_stop_keys`).
std::string js_runtime_error_defs(const errors::Catalog& catalog);

// ---- binding modes --------------------------------------------------------------------------------
CoreTerm un(const CoreTerm& t);
int fn_arity(const CoreTerm& t);
CoreTerm fn_body(const CoreTerm& t);
bool is_hole(const CoreTerm& t);
void reg(const CoreTerm& program);
void scan_bn(const CoreTerm& program);
void mark_group(const std::vector<CoreBinding>& bindings, const CoreTerm& scope);
bool suspended(Sym x);
// (top-level binding list in spine order, main expression).
std::pair<std::vector<std::pair<Sym, CoreTerm>>, CoreTerm> collect(const CoreTerm& program);
// Live top-level names in list order: every name for a loader, else those main reaches.
std::vector<Sym> live_names(Form form, const std::vector<std::pair<Sym, CoreTerm>>& list, const CoreTerm& main);
// Raises Not_layerable at the first name neither the list nor the base chain defines.
void check_free_names(Form form, const LayerRef& base, const std::vector<std::pair<Sym, CoreTerm>>& list,
                      const std::vector<Sym>& live, const CoreTerm& main);
bool scan_mode(const CoreTerm& t);

// ---- mutual tail groups ---------------------------------------------------------------------------
std::vector<std::pair<Sym, int>> tail_targets(const CoreTerm& t);
std::vector<std::vector<Sym>> tarjan_sccs(const std::vector<Sym>& vertices,
                                          const std::function<std::vector<Sym>(Sym)>& successors);
void compute_sccs(const std::vector<std::pair<Sym, CoreTerm>>& bindings);
void scan_sccs_local(const CoreTerm& t);

// ---- pass chain and pruning -----------------------------------------------------------------------
CoreTerm spine_collect(const CoreTerm& program);
CoreTerm passes(const CoreTerm& program);
CoreTerm optimize_here(const CoreTerm& program);
CoreTerm reoptimize_here(const CoreTerm& program);
CoreTerm prune(const CoreTerm& program, const std::unordered_set<Sym>& live);
// The pruned, optimised program, and how many times the chain ran.
std::pair<CoreTerm, int> pruned_passes(const CoreTerm& program);

// ---- layers ------------------------------------------------------------------------------------------
void reset_tables();
std::vector<LayerRef> layer_chain(std::vector<LayerRef> acc, const LayerRef& layer);
void load_tables(const LayerRef& base);
void pop(const std::vector<LayerRef>& chain);
bool layer_names_mem(const LayerRef& layer, Sym name);

// ---- assembly ----------------------------------------------------------------------------------------
// What the analyses decided for one program (the facts the dump tool prints).
struct Analysis {
  CoreTerm optimised;
  std::vector<std::pair<Sym, CoreTerm>> bindings;
  CoreTerm main;
  std::vector<Sym> live;
  NameSet lazy_vars;
  bool reused = false;
  int chain_runs = 0;
};
// Steps 1 to 12 of a generation: passes, table loading and every analysis.
Analysis analyse(Form form, const LayerRef& base, const DataEnv* denv, const CoreTerm& program);

struct Emitted {
  std::string text;
  LayerRef layer;  // form 1 only
};
Emitted emit_gen(Form form, const LayerRef& base, const DataEnv* denv, const std::optional<CoreType>& entry_type,
                 bool expression, const errors::Catalog& catalog, const CoreTerm& program);
std::string emit_inner(const DataEnv* denv, const std::optional<CoreType>& entry_type, bool expression,
                       const errors::Catalog& catalog, const CoreTerm& program);
std::string emit(const DataEnv* denv, const std::optional<CoreType>& entry_type, std::optional<bool> expression,
                 const errors::Catalog& catalog, const CoreTerm& program);
// The declarations of the live bindings, each followed by a newline.
std::string emit_bindings(const Analysis& a);

// The stack of the worker thread a whole program runs its body on under node, in MiB.
inline constexpr int worker_stack_mb = 1024;
// Its young generation, in MiB: beyond some 64 MiB a larger one no longer saves time, even in
// recursion a million calls deep, but a program holding long lists keeps it all resident.
inline constexpr int worker_young_mb = 64;
// The size its two halves start at, in MiB (the collector copies between halves of the young
// generation), instead of 1 MiB. Each minor collection scans the whole stack, so a recursion n
// deep that allocates at each call costs about n * n / (this size) in scanning: 8 MiB cuts a
// 10^6-deep recursion from 1.6 s to 0.7 s; larger halves gain little more there and slow the
// ordinary programs, whose working set then leaves the cache (the handler loop by 20%).
inline constexpr int worker_min_semi_mb = 8;
// The factor by which the young generation grows when many of its objects survive (the
// collector's own is 2), set first thing on the main thread: the trial there runs with node's
// young generation, whose size cannot change once the thread runs, and a program building long
// lists (a merge sort) otherwise climbs to its largest size through many slow collections.
inline constexpr int main_semi_growth = 16;

}  // namespace zorv::Js_backend
