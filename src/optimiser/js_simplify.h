// Js_simplify: the Core simplifier shared by the middle end and both code generators
// (nothing in it is specific to JavaScript), and the term utilities it is built on:
// substitution without renaming (binders are unit-unique), fresh copies, occurrence and
// path-use counts, sizes, discard and duplication tests, evaluation-order tests,
// dictionary selections, known forces and constructor matching.
//
// `simplify_term` repeats whole passes (at most six) of fifteen counted rewrites within a
// tick budget proportional to the term's size; running out ends the simplification with the
// term the last whole pass gave back.
// Visiting orders are fixed: they decide the numbers fresh "$u" names receive.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/opt_level.h"
#include "core/core_term.h"
#include "optimiser/name_set.h"
#include "support/failure.h"
#include "support/ordered_map.h"

namespace zorv {

// A dictionary variable and a field position, the key of `dict_fields`.
struct DictField {
  Sym dict;
  int field;
  friend bool operator==(const DictField& a, const DictField& b) { return a.dict == b.dict && a.field == b.field; }
};

}  // namespace zorv

template <>
struct std::hash<zorv::DictField> {
  size_t operator()(const zorv::DictField& k) const noexcept { return k.dict.hash() * 31 + size_t(k.field); }
};

namespace zorv {

// A scoped table: own entries (an empty optional is a tombstone hiding the parent's entry)
// over an optional parent. Own entries iterate in insertion order.
template <typename K, typename V>
struct LayeredTable {
  OrderedMap<K, std::optional<V>> own;
  std::shared_ptr<const LayeredTable> parent;
};

namespace Js_simplify {

// ---- LayeredTable --------------------------------------------------------------------------
template <typename K, typename V>
LayeredTable<K, V> create(std::shared_ptr<const LayeredTable<K, V>> parent, size_t size) {
  LayeredTable<K, V> t;
  t.parent = std::move(parent);
  (void)size;
  return t;
}
template <typename K, typename V>
LayeredTable<K, V> empty() {
  return create<K, V>(nullptr, 1);
}
// The entry in force for key (nullptr when absent or hidden), without a copy.
template <typename K, typename V>
const V* find_ptr(const LayeredTable<K, V>& t, const K& key) {
  for (const LayeredTable<K, V>* cur = &t; cur; cur = cur->parent.get())
    if (const std::optional<V>* e = cur->own.find(key)) return *e ? &**e : nullptr;
  return nullptr;
}
template <typename K, typename V>
std::optional<V> find_opt(const LayeredTable<K, V>& t, const K& key) {
  if (const V* v = find_ptr(t, key)) return *v;
  return std::nullopt;
}
template <typename K, typename V>
bool mem(const LayeredTable<K, V>& t, const K& key) {
  return find_ptr(t, key) != nullptr;
}
template <typename K, typename V>
void replace(LayeredTable<K, V>& t, const K& key, V value) {
  t.own.set(key, std::optional<V>(std::move(value)));
}
template <typename K, typename V>
void remove(LayeredTable<K, V>& t, const K& key) {
  t.own.set(key, std::optional<V>());
}
template <typename K, typename V, typename F>
void iter_own(F&& f, const LayeredTable<K, V>& t) {
  for (const auto& [k, v] : t.own)
    if (v) f(k, *v);
}

using InlineDefs = LayeredTable<Sym, CoreTerm>;
using NameTable = LayeredTable<Sym, bool>;
using DictFields = LayeredTable<DictField, Sym>;

// ---- term utilities ---------------------------------------------------------------------------
// Maps f over the terms left to right into out; false when every one came back itself.
// out is filled only from the first change on, so an unchanged list allocates nothing.
template <typename F>
bool map_changed(const std::vector<CoreTerm>& in, std::vector<CoreTerm>& out, F&& f) {
  for (size_t i = 0; i < in.size(); ++i) {
    CoreTerm r = f(in[i]);
    if (out.empty()) {
      if (r.get() == in[i].get()) continue;
      out.reserve(in.size());
      out.insert(out.end(), in.begin(), in.begin() + std::ptrdiff_t(i));
    }
    out.push_back(std::move(r));
  }
  return !out.empty();
}
CoreTerm sp(CoreKind kind);
CoreTerm keep(const CoreTerm& old, CoreKind kind);
NameSet fv(const CoreTerm& t);
CoreTerm uniq(const std::function<Sym(Sym)>& rename_free, const CoreTerm& t);
// t (a LetTop l) with the body and the right-hand sides (in binding order) given; t itself
// when every one of them is the one it had.
CoreTerm rebuild_let_top(const CoreTerm& t, const Kind::LetTop& l, const CoreTerm& body, std::vector<CoreTerm> rhss);
CoreTerm subst_with(Sym x, const std::function<CoreTerm()>& producer, const CoreTerm& t);
CoreTerm subst(Sym x, const CoreTerm& replacement, const CoreTerm& t);
int occurs(Sym x, const CoreTerm& t);
// 0, 1, or 2 for "possibly more than once".
int path_uses(Sym x, const CoreTerm& t);
// Which variable names a term may hold, as 64 bits (one per name's hash), remembered per
// node: a walk for one name skips, in O(1), every subterm that cannot hold it, so a caller
// asking about the same large subterm again and again (a simplified argument under a chain
// of lets) walks it once. Holds the nodes it has seen, so an address is never reused.
class Name_masks {
 public:
  bool may_hold(Sym x, const CoreTerm& t) { return (mask(t) & bit(x)) != 0; }

 private:
  static uint64_t bit(Sym x) { return uint64_t(1) << (x.hash() & 63); }
  uint64_t mask(const CoreTerm& t);
  std::unordered_map<const TermNode*, std::pair<CoreTerm, uint64_t>> memo_;
};
// occurs, path_uses and subst with the masks' help (same answers).
int occurs(Sym x, const CoreTerm& t, Name_masks& masks);
int path_uses(Sym x, const CoreTerm& t, Name_masks& masks);
CoreTerm subst(Sym x, const CoreTerm& replacement, const CoreTerm& t, Name_masks& masks);
int64_t size(const CoreTerm& t);
// min(size(t), limit), walking no further than needed.
int64_t size_up_to(const CoreTerm& t, int64_t limit);
// Literals and variables: the first five kinds.
inline bool trivial(const CoreTerm& t) {
  static_assert(std::variant_size_v<CoreKind> > 4 && std::is_same_v<std::variant_alternative_t<4, CoreKind>, Kind::Var>);
  return t->kind.index() <= 4;
}
bool safe_discard(const CoreTerm& t, bool allow_force = false);
// The same answers, remembered per node for callers that ask again and again about shared
// subterms (the simplifier's right-hand sides growing by one node per let). Holds the nodes.
struct ClassMemo {
  std::unordered_map<const TermNode*, std::pair<CoreTerm, uint8_t>> known;
};
bool safe_discard(const CoreTerm& t, bool allow_force, ClassMemo* memo);
bool duplicable(const CoreTerm& t);
bool duplicable(const CoreTerm& t, ClassMemo* memo);
bool leading(Sym x, const CoreTerm& t);
bool sole_leading(Sym x, const CoreTerm& t);
struct DictSelection {
  Sym dict;
  Sym key;
  int field;
};
std::optional<DictSelection> dict_selection(const CoreTerm& t);
CoreTerm force_known(const std::function<bool(Sym)>& known, const CoreTerm& e);
// force_known would wrap e itself in a Force (nothing is known of it).
bool force_stays(const std::function<bool(Sym)>& known, const CoreTerm& e);
std::optional<std::vector<std::pair<Sym, CoreTerm>>> con_matches(const std::function<Sym()>& fresh,
                                                                 const std::vector<CoreTerm>& args,
                                                                 const CorePattern& p);
CoreTerm subst_node_tys(const TySubst& s, const CoreTerm& t);
std::optional<CoreType> reconstruct_fun_ty(const CoreTerm& t);

// ---- the simplifier ---------------------------------------------------------------------------
// `dict_table`: the top-level dictionary records (only membership is read here).
CoreTerm simplify_term(const InlineDefs& inline_defs, const InlineDefs& dict_table, const DictFields& dict_fields,
                       const NameTable& evaluated_vars, int inline_threshold, const CoreTerm& term);
// The same, appending to *reads (when not null) every name it looks up in inline_defs: with
// the other inputs unchanged, a second call whose looked-up names have the same entries
// runs the same way (its fresh names aside).
CoreTerm simplify_term_reading(const InlineDefs& inline_defs, const InlineDefs& dict_table,
                               const DictFields& dict_fields, const NameTable& evaluated_vars, int inline_threshold,
                               const CoreTerm& term, std::vector<Sym>* reads);
// ZORV_SIMPLIFY_TICK_BASE (default 200000) and ZORV_SIMPLIFY_TICK_FACTOR (default 25),
// read at every call, at least 1.
int64_t tick_base();
int64_t tick_factor();
// Ticks and size of the last call that returned (the tick report's figures). The size is
// counted only when the tick report is on or the budget was consulted; otherwise it is -1
// (a caller that wants it counts it with `size`).
struct LastRun {
  int64_t ticks = 0;
  int64_t size = 0;
  int passes = 0;
  int64_t visits = 0;  // nodes the passes walked (each entry into a node counts once)
  bool budget_reached = false;  // the rewrites ran out: the last whole pass's term was kept
};
LastRun last_run();

// ---- native boolean lowering ------------------------------------------------------------------
// Saturated `&&`, `||` and `ifThenElse` become two-armed matches when the operator in scope
// is the canonical definition; `ratToDouble` of two integer constants becomes a literal.
enum class BoolCanon { Canonical, Opaque };
// Target name -> what is known of it; ordered by the names' bytes. Absent: not canonical.
using BoolEnv = std::map<Sym, BoolCanon>;
using BoolExports = std::vector<std::pair<Sym, BoolCanon>>;

// ZORV_NO_NATIVE_BOOL is exactly "1" (read at every call).
bool native_bool_disabled();
// "&&" or "ifThenElse" for the Prelude-qualified spelling of those two known names.
std::optional<std::string> identity_of(Sym name);
bool is_target(Sym name);
bool sc_canonical(Sym name, const CoreTerm& rhs);
void bind_def(BoolEnv& env, Sym name, const CoreTerm& rhs);
void bind_opaque(BoolEnv& env, Sym name);
void spine_env(BoolEnv& env, const CoreTerm& t);
CoreTerm undelay(const CoreTerm& t);
std::optional<Big_int> eval_int(const CoreTerm& t);
// num/den rounded to the nearest double, ties to even; den 0 gives an infinity of num's
// sign, 0/0 NaN.
double rat_to_double(const Big_int& num, const Big_int& den);
std::pair<CoreTerm, BoolExports> lower_shortcircuit_from(const BoolExports& prior, const CoreTerm& term);
CoreTerm lower_shortcircuit(const CoreTerm& term);

// ---- the optimisation driver ------------------------------------------------------------------
using SelectorLists = LayeredTable<Sym, std::vector<Sym>>;

// What one optimised layer leaves for the next; its tables are the parents of the next
// layer's tables and are never written again.
struct LayerState {
  std::function<std::optional<Sym>(Sym)> resolve;
  int64_t counter = 0;
  BoolExports bool_exports;
  std::shared_ptr<const InlineDefs> inline_table;
  std::shared_ptr<const InlineDefs> dict_table;
  std::shared_ptr<const DictFields> selector_table;
  std::shared_ptr<const SelectorLists> dict_selectors;  // newest selector first
  std::shared_ptr<const NameTable> lambda_names;
};

struct Optimize_options {
  bool dicts = true;
  Opt_level::Params params = Opt_level::params(Opt_level::balanced);
};

// The program is taken by value: a caller that moves it in lets its tree go once the layer has
// its own renamed copy, instead of holding it through the whole simplification.
CoreTerm optimize(CoreTerm program, const Optimize_options& options = {});
std::pair<CoreTerm, LayerState> optimize_layer(const std::optional<LayerState>& previous, CoreTerm program,
                                               const Optimize_options& options = {});
// Names bound along the spine of top-level bindings, in order, after those of `acc`.
std::vector<Sym> spine_binders(std::vector<Sym> acc, const CoreTerm& t);

// The tables the candidate tests of one layer read.
struct Candidate_tables {
  InlineDefs& inline_table;
  const InlineDefs& dict_table;
  const DictFields& selector_table;
  const NameTable& lambda_names;
  int limit;
};
struct Pending_con {
  Sym name;
  CoreTerm rhs;
};
// n's inline entry is a constructor whose simplified form is not duplicable.
bool computes(const Candidate_tables& tables, Sym n);
// Restores, round after round, the pending constructors that no longer compute; the rest
// stay pending (and out of the inline table).
void settle(const Candidate_tables& tables, std::vector<Pending_con>& pending);

// The module's process-wide state: the tick-report switch, read once at start-up, and the
// tick limits pinned by the outermost live `Tick_pin`.
struct State {
  bool tick_report = false;
  LastRun last;
  int pins = 0;
  int64_t pinned_base = 0;
  int64_t pinned_factor = 0;
};
// While one lives, simplify_term uses the tick limits read when the outermost pin was made
// instead of reading the environment again (a driver run makes thousands of small calls).
class Tick_pin {
 public:
  Tick_pin();
  ~Tick_pin();
  Tick_pin(const Tick_pin&) = delete;
  Tick_pin& operator=(const Tick_pin&) = delete;
};
State& state();
void reset_for_tests();
// Moves the clock of the simplifiers' marks forward to n (never back): tests reach the
// point past which runs no longer write their marks into the nodes (2^30).
void advance_mark_clock_for_tests(uint64_t n);

}  // namespace Js_simplify

}  // namespace zorv
