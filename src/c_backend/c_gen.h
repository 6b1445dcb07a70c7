// The state of one C generation, private to src/c_backend: one `Generator` per call of
// `C_backend::emit` owns every switch, table, counter and list of that call, and every part
// of the generator is a member working on it. Nothing is static, so a second call starts
// again from `_t1` with empty tables.
//
// A call runs in three phases (c_gen_driver.cpp):
//   1. `prepare`: the switches, the Core passes, the rewrite of suspended top-level values,
//      the let spine, reachability, arities, the binding analysis, the representation
//      tables, constructor registration, the lazy band, the whole-program analyses and the
//      target arities. Afterwards the facts tables are only read.
//   2. `compile`: every reachable definition in program order, then the entry expression.
//      Compiling may still register lazy-site tags and record thunk names, declaration texts
//      and lifted functions, which is why nothing is written before it ends.
//   3. `assemble`: the translation unit, one member call per item of its order.
//
// The sections below follow those phases. Each compiler (expressions, cases, lanes, loops,
// computations, tail positions, the analyses and the table writers) declares its members in
// its own section here, keeps its state beside them, and puts its code in its own file; the
// driver calls it through the section calls of c_gen_driver.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "c_backend/c_backend.h"
#include "c_backend/c_loop_common.h"
#include "c_backend/c_loop_counted.h"
#include "c_backend/c_match.h"
#include "c_backend/c_ownership.h"
#include "c_backend/c_patches.h"
#include "c_backend/c_switches.h"
#include "core/core_term.h"
#include "core/env.h"
#include "errors/catalog.h"
#include "optimiser/binding_audit.h"
#include "optimiser/name_set.h"
#include "surface/big_int.h"
#include "support/ordered_map.h"
#include "support/plist.h"
#include "support/text.h"

namespace zorv::C_backend {

// The C name of a Core variable ("o_" and its mangled name).
std::string cname_of(Sym x);

// Every C template of the generator is filled here: each "%s" or "%d" takes the next value
// (numbers are passed as text), "%%" is one percent sign. A slot count that differs from the
// number of values is a Backend_ice naming the template.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values);
// A value of `fill_to`: a text, or a writer that appends its text (a sub-term compiled
// straight into the output, so that nested terms are not copied once per level).
struct Piece {
  Piece(std::string_view t) : text(t) {}
  Piece(const std::string& t) : text(t) {}
  Piece(const char* t) : text(t) {}
  template <class F>
    requires std::is_invocable_v<F, std::string&>
  Piece(F f) : emit(std::move(f)) {}
  std::string_view text;
  std::function<void(std::string&)> emit;
};
// `fill` appending to out; the writers run in slot order.
void fill_to(std::string& out, std::string_view tmpl, std::initializer_list<Piece> values);
// Decimal text of a number, for the slots of `fill`.
std::string num(int64_t n);
// The parts joined by sep.
using Text::join;

// A packed constructor: its first field, of a small enumeration type, is folded into the tag.
struct Packed_con {
  Sym enum_type;
  std::vector<Sym> enum_keys;  // e[0] ... e[K-1], in declaration order
};

// A reachable top-level function: its parameters and its body after them.
struct Top_fn {
  Sym name;
  std::vector<Sym> params;
  CoreTerm body;
};

// The items 0..n-1 a fixpoint still has to examine: all of them at first, in order, then those
// queued again, in the order they were queued; an item waiting already is not queued twice.
class Worklist {
 public:
  explicit Worklist(size_t n) : queued_(n, 1) {
    for (size_t i = 0; i < n; ++i) order_.push_back(i);
  }
  bool empty() const { return next_ == order_.size(); }
  size_t pop() {
    const size_t i = order_[next_++];
    queued_[i] = 0;
    return i;
  }
  void push(size_t i) {
    if (!queued_[i]) queued_[i] = 1, order_.push_back(i);
  }

 private:
  std::vector<char> queued_;
  std::vector<size_t> order_;
  size_t next_ = 0;
};

// What the definition compiler makes of one reachable definition.
struct Compiled_def {
  std::string cname;
  int arity = 0;
  std::string code;
};

// A function lifted out of an expression (lambda, thunk, computation, continuation, clause).
struct Lifted_def {
  std::string name;
  int params = 0;
  std::string code;
};

// The C names of the variables an expression may consume without taking a reference,
// ordered by their bytes.
using Move_set = std::set<std::string>;

// How a value travels unboxed: a raw C double, or a raw fixed-width integer.
using Lane = C_loop::Lane;

// A worker: one optional lane per parameter and the optional lane of the result.
struct Worker {
  std::vector<std::optional<Lane>> params;
  std::optional<Lane> result;
};

// (statements before, expression, statements after): an operand valid between the two.
struct Triple {
  std::string pre, expr, post;
};

// Raised when a decision tree would pass its size budget; the case compilers catch it and
// match arm by arm instead. Names drawn by the abandoned tree stay used.
struct Tree_budget {};

// A reuse token: a local holding an emptied cell (or 0 once taken) and its heap field count.
using Token = std::pair<std::string, int>;
using Tokens = std::vector<Token>;

// (C name, occurrence): a pattern variable and where it sits in the scrutinees.
using Binding = std::pair<std::string, C_match::Occurrence>;

// A condition: statements before the test, the C truth expression, statements after it.
struct Cond {
  std::string pre, test, post;
};

// A primitive's argument texts in order, with the set-up to run before the primitive and
// the clean-up after it.
struct Prim_args {
  std::string pre;
  std::vector<std::string> texts;
  std::string post;
};

// Puts a name into a set for the guard's life; takes it out again on every exit, unless it
// was there before.
template <class Set, class K>
class Scoped_member {
 public:
  Scoped_member(Set& set, K key) : set_(set), key_(std::move(key)), added_(set_.insert(key_).second) {}
  ~Scoped_member() {
    if (added_) set_.erase(key_);
  }
  Scoped_member(const Scoped_member&) = delete;
  Scoped_member& operator=(const Scoped_member&) = delete;

 private:
  Set& set_;
  K key_;
  bool added_;
};

// Sets a table entry for the guard's life; on every exit the previous entry comes back, or
// the entry goes when there was none.
template <class Map, class K, class V>
class Scoped_entry {
 public:
  Scoped_entry(Map& map, K key, V value) : map_(map), key_(std::move(key)) {
    if (auto it = map_.find(key_); it != map_.end()) previous_ = it->second;
    map_[key_] = std::move(value);
  }
  ~Scoped_entry() {
    if (previous_) map_[key_] = std::move(*previous_);
    else map_.erase(key_);
  }
  Scoped_entry(const Scoped_entry&) = delete;
  Scoped_entry& operator=(const Scoped_entry&) = delete;

 private:
  Map& map_;
  K key_;
  std::optional<V> previous_;
};

// The guards over the generator's tables of names.
using Scoped_name = Scoped_member<std::unordered_set<Sym>, Sym>;
using Scoped_c_name = Scoped_entry<std::unordered_map<Sym, std::string>, Sym, std::string>;

// A lazy cons site: its two internal tags and its step function.
struct Lazy_site {
  Sym site_tag;
  Sym busy_tag;
  std::string step_fn;
};

class Generator {
 public:
  Generator(const DataEnv* data_env, std::optional<CoreType> entry_type, const errors::Catalog& catalog);

  // The three phases. `prepare` runs the Core passes and then `prepare_passed`, which takes
  // a program that has been through them (the benchmark times it alone): the whole-program
  // facts (`prepare_facts`), then the tail-site ownership fixpoint and the target arities.
  void prepare(CoreTerm program);
  void prepare_passed(CoreTerm program);
  void prepare_facts(CoreTerm program);
  void compile();
  std::string assemble();

  // ==== inputs ===============================================================================
  const DataEnv* data_env;
  std::optional<CoreType> entry_type;
  const errors::Catalog& catalog;

  // The loop planners' context. The tables it shares with the planners (top definitions and
  // arities, worker lanes, parameter modes, lanes and the native-loop state) live in it and
  // the members of the same names below are references to its fields, so a planner reads
  // the generator's tables themselves (c_gen_prune.cpp).
  C_loop::LoopPlanContext loop_ctx;
  // Which names the terms the planners ask about hold, indexed for one generation.
  C_loop::Occurrence_index occurrence_index;

  // ==== switches and shared state ============================================================
  Switches sw;
  // The one mutable switch: the fallback emitters turn it off while they work
  // (`Bool_cond_off`).
  bool bool_cond_on = false;
  bool bool_cond() const { return bool_cond_on; }

  // Clears `bool_cond_on` for its lifetime and puts the previous value back on every exit.
  struct Bool_cond_off {
    explicit Bool_cond_off(Generator& g) : g_(g), saved_(g.bool_cond_on) { g.bool_cond_on = false; }
    ~Bool_cond_off() { g_.bool_cond_on = saved_; }
    Bool_cond_off(const Bool_cond_off&) = delete;
    Bool_cond_off& operator=(const Bool_cond_off&) = delete;

   private:
    Generator& g_;
    bool saved_;
  };

  // ==== suspended top-level values and evaluated-value facts (c_gen_facts.cpp) ===============
  std::unordered_set<Sym> value_globals;      // top-level names bound to a value (arity 0)
  C_ownership::WhnfTable whnf_names;          // C names of pattern variables holding evaluated values
  std::unordered_set<std::string> int_params;  // C names of parameters every call passes a word-sized Int
  // The steps (`x + 1`, `x - 1`) passed to a counter, an Int parameter that starts small and
  // moves by a small literal per call (c_gen_int_params.cpp): each is computed without a tag
  // test, and its overflow stops the program. Each entry holds its node.
  std::unordered_map<const TermNode*, CoreTerm> counter_steps;
  // The inner additions of `x + y + k` (k a small literal) being compiled, each with the text
  // of its k: the inner addition computes the whole sum (`zorv_add_lit`), the outer one adds
  // nothing more (c_gen_expr.cpp).
  struct Fused_add {
    std::string lit;
    bool taken = false;
  };
  std::unordered_map<const TermNode*, Fused_add> fused_add_lits;
  std::unordered_set<std::string> thunk_globals;  // C names of top-level by-need thunks

  void note(Sym name, const CoreTerm& rhs);
  void spine(const CoreTerm& program);
  bool is_suspended(const CoreTerm& t) const;
  std::optional<CoreTerm> suspended(const CoreTerm& t) const;
  // Whether t holds a suspended use; the nodes that do are added to on_path.
  bool find_suspended(const CoreTerm& t, std::unordered_set<const TermNode*>& on_path) const;
  // The program with every suspended global read as its value: the nodes on the way to a
  // suspended use are new, the rest is shared; no node is ever written.
  CoreTerm go(const CoreTerm& program);
  bool field_read_proves_whnf(Sym key, int i, const std::optional<CoreType>& scrutinee_ty) const;
  void mark_whnf_binds(Sym key, const std::optional<CoreType>& scrutinee_ty, const std::vector<CorePattern>& subs);
  bool is_byneed_thunk_var(const CoreTerm& e) const;
  static CoreTerm strip(const CoreTerm& t);

  // ==== reference-count operations and immortal types (c_gen_facts.cpp) ======================
  std::unordered_set<Sym> immortal_types;

  void fill_immortal_types();
  std::string inc(std::string_view e) const;
  std::string dec(std::string_view e) const;
  std::string discard(std::string_view e) const;
  std::string discard_unit(std::string_view e) const;
  bool ty_all_immortal(const std::optional<CoreType>& t) const;

  // ==== reachability, eager evaluation, representations (c_gen_facts.cpp) ===================
  std::vector<std::pair<Sym, CoreTerm>> defs;  // the let spine's definitions in program order
  CoreTerm entry_expr;
  std::unordered_map<Sym, std::optional<CoreType>> top_types;
  std::unordered_map<Sym, CoreTerm>& top_defs = loop_ctx.top_defs;  // first definition of a name
  std::unordered_set<Sym> reached;
  std::unordered_map<Sym, int>& top_arity = loop_ctx.top_arity;  // reachable names only
  AnalysisCtx binding_ctx;
  std::unordered_set<Sym> unboxed_cons;        // single-Int constructors held as sum immediates
  OrderedMap<Sym, std::vector<Sym>> enum_types;
  OrderedMap<Sym, Packed_con> packed_cons;
  std::vector<Top_fn> top_fns;                 // reachable functions of arity >= 1, program order

  CoreTerm collect(const CoreTerm& program);
  void mark(Sym name);
  bool is_reachable(Sym name) const { return reached.count(name) != 0; }
  bool is_effectful_local(const CoreTerm& rhs) const;
  bool cheap_eager(const CoreTerm& e) const;
  static bool is_delay(const CoreTerm& e);
  void unbox_con_site(Sym key, const std::vector<CoreTerm>& args);
  void fill_representation_tables();
  void fill_top_fns();
  // For each name, the `top_fns` entries whose bodies mention it (as a variable, bound or
  // free): what a fixpoint over the bodies examines again when a fact about the name changes.
  std::unordered_map<Sym, std::vector<size_t>> top_fn_readers() const;

  // ==== packed constructors and combined tags (c_gen_tags.cpp) ===============================
  std::unordered_map<Sym, int> target_arity;  // reachable definition -> fn_target_arity of its body

  bool is_packed(Sym k) const { return packed_cons.contains(k); }
  int heap_arity(Sym k, int n) const { return is_packed(k) ? n - 1 : n; }
  int packed_k(Sym k) const;
  std::string ctag_comb(Sym k, int i) const;
  std::string pk_reconstruct(Sym k, std::string_view v) const;
  std::string pk_tag_of_value(Sym k, std::string_view e) const;
  std::optional<int> pk_lit_index(Sym k, const CoreTerm& a) const;
  int fn_target_arity(const CoreTerm& t) const;
  void record_target_arities();

  // ==== constructor registration (c_gen_tags.cpp) ============================================
  OrderedMap<Sym, int> con_tags;               // key -> tag, first registration wins
  int next_tag = 0;
  std::unordered_map<Sym, int> con_arity;      // key -> source arity, last registration wins
  OrderedMap<Sym, bool> nullary_cons;          // keys ever registered with arity 0 (a set)
  bool needs_unicode = false;
  bool uses_effects = false;
  // The program applies a state handler (state_handle): handled bodies run under their
  // handler's frame, and a bound operation may be answered where it is performed.
  bool direct_handlers = false;
  bool lazy_band_open = false;
  std::optional<int> lazy_base;

  void reg(Sym k, int a);
  void scan(const CoreTerm& t);
  void scan_pat(const CorePattern& p);
  void register_constructors();  // the fixed twelve, the reachable program, then the band

  // ==== name supply ==========================================================================
  // Temporaries and labels share one counter, lifted functions have their own; both count
  // from 1. The Bool-condition planner reads and writes `tmp_counter` itself.
  int tmp_counter = 0;
  int lam_counter = 0;
  std::string fresh() { return "_t" + std::to_string(++tmp_counter); }
  std::string fresh_label() { return "_L" + std::to_string(++tmp_counter); }
  std::string fresh_lam() { return "o__lam" + std::to_string(++lam_counter); }

  // ==== workers and world primitives (c_gen_workers.cpp) =====================================
  OrderedMap<Sym, std::vector<std::optional<Lane>>>& worker_params = loop_ctx.worker_params;  // the worker table
  std::unordered_map<Sym, std::optional<Lane>>& worker_result = loop_ctx.worker_results;

  bool world_prim(const CorePrim& p) const;
  std::optional<Lane> kind_of_ty(const CoreType& t) const;
  // n arrows peeled off t: (parameter types, result type).
  static std::optional<std::pair<std::vector<CoreType>, CoreType>> arrow_spine(int n, const CoreType& t);
  std::optional<Worker> worker_of(Sym f) const;

  // ==== parameter ownership, borrowed arguments and moves (c_gen_ownership.cpp) ==============
  OrderedMap<Sym, std::vector<bool>>& param_flags = loop_ctx.param_owned;  // true: owned

  std::unordered_set<Sym> laned_params(Sym f, const CoreTerm& rhs) const;
  void mark_fresh(const std::unordered_set<Sym>& avoid, const CoreTerm& e);
  void force_all_owned(Sym f);
  void esc(const CoreTerm& e);
  static CoreTerm strip_ann_sp(const CoreTerm& t) { return strip(t); }
  bool spine_rebuilds(int m, const CoreTerm& e) const;
  std::unordered_set<Sym> reuse_scrutinees(const CoreTerm& body) const;
  bool arg_borrowed(Sym f, int i) const;
  bool param_owned(Sym f, int i) const { return !arg_borrowed(f, i); }
  std::optional<CoreTerm> lazycons_arg(const CoreTerm& t) const;
  bool move_safe(const CoreTerm& e) const;
  Move_set movable_in(const Move_set& candidates, const CoreTerm& e) const;
  Move_set movable_in_v1(const Move_set& candidates, const CoreTerm& e) const;
  Move_set movable_in_v2(const Move_set& candidates, const CoreTerm& e) const;

  // ==== evaluated expressions (c_gen_whnf.cpp) ================================================
  OrderedMap<Sym, bool> whnf_results;  // saturated calls of these functions return evaluated values

  static bool prim_is_whnf_value(const CorePrim& p);
  static bool whnf_base(const CoreTerm& e);
  // `value_only`: a suspension built in a tail position does not count (what a local bound to
  // the term holds must be no thunk).
  bool whnf_expr(const std::function<bool(Sym)>& known_fn, const CoreTerm& e, bool value_only = false) const;
  bool known(Sym f) const;
  // A local bound eagerly to an evaluated value joins whnf_names, so that its uses need no force.
  void note_whnf_let(Sym name, const CoreTerm& rhs);
  bool whnf_field(const CoreTerm& e) const;
  bool store_no_force(Sym key, int i, const std::optional<CoreType>& ty, const CoreTerm& v) const;
  // The (constructor, field) pairs that some construction of the program gives a suspension.
  std::set<std::pair<Sym, int>> delayed_fields;
  // The variables of the arms' constructor patterns bound to an Int, Double or Char field
  // that no construction suspends join whnf_names.
  void note_whnf_fields(const CoreTerm& scrutinee, const std::vector<CaseArm>& arms);

  // ==== lanes and localized cells (read by the expression compiler) ===========================
  // Variables held unboxed in the code being compiled: as a C double, as a fixed-width
  // pattern of a kind, as a raw C long (under this C name); and the Mut cells held in C locals.
  std::unordered_set<Sym>& dbl_locals = loop_ctx.dbl_lanes;
  std::unordered_map<Sym, Lane>& fix_locals = loop_ctx.fixed_lanes;
  std::unordered_map<Sym, std::string>& long_locals = loop_ctx.long_locals;
  std::unordered_set<Sym>& localized_cells = loop_ctx.opened_cells;
  std::string long_local_name(Sym x) const;

  // ==== the expression compiler (c_gen_expr.cpp) ==============================================
  // Free variables, computed once per node and call of `emit` (lambdas and delayed terms, the
  // eligibility analyses); a cache, so the const questions may fill it.
  mutable C_ownership::Free_memo free_memo;
  // The adapters that gather the arguments of a function of more than 8 parameters.
  std::unordered_map<Sym, std::string> wide_adapters;

  const NameSet& free_of(const CoreTerm& t) const;
  // The C expression of a term in value position; a variable whose C name is in `m` is
  // consumed there, any other takes a reference.
  std::string cc(const Move_set& m, const CoreTerm& t);
  std::string cc(const CoreTerm& t) { return cc(Move_set{}, t); }
  // The same appended to out: what every rule uses for its sub-terms.
  void cc_to(std::string& out, const Move_set& m, const CoreTerm& t);
  // A piece that compiles t into the output when its slot is reached.
  Piece sub(const Move_set& m, const CoreTerm& t) {
    return Piece([this, &m, &t](std::string& o) { cc_to(o, m, t); });
  }
  void cc_var(std::string& out, const Move_set& m, Sym x);
  void cc_con(std::string& out, const Move_set& m, const CoreTerm& t, const Kind::Con& c);
  void cc_delay(std::string& out, const CoreTerm& e);
  void cc_lambda(std::string& out, const CoreTerm& t, const Kind::Lam& l);
  void cc_app(std::string& out, const Move_set& m, const CoreTerm& t);
  void cc_let(std::string& out, const Move_set& m, const CoreTerm& t);
  void cc_prim_app(std::string& out, const Move_set& m, const CoreTerm& t, const Kind::Prim& p);
  bool is_unboxed(Sym k) const { return sw.sum_unbox_on && unboxed_cons.count(k) != 0; }
  std::string top_fn_value(Sym f, int n);
  // The captured variables of a lifted body (free, not top-level, in byte order); a lane
  // variable among them is an internal error naming `what`.
  std::vector<Sym> captures_of(const CoreTerm& t, std::string_view what);
  // Captures past the runtime's limit travel in one environment cell (a TAG_ARR).
  static constexpr int max_runtime_arity = 8;
  // The arities of the closures the unit makes, and the capture counts of its thunks and
  // computations: the runtime's calls by arity are written for these only.
  std::set<int> made_clos_arities, made_call_arities;
  std::string env_cell(const std::vector<Sym>& captures) const;
  std::string env_unpack(const std::vector<Sym>& captures) const;
  // How a lifted function (closure, thunk, computation, continuation, clause) receives its
  // captures before its own parameters: one parameter each, or, when the two together pass
  // the runtime's limit, one environment cell read back at entry.
  struct Capture_frame {
    bool wide = false;
    std::string params;               // the C parameter list, "void" when empty
    std::string unpack;               // statements at entry (wide only)
    int arity = 0;                    // the number of C parameters
    std::vector<std::string> values;  // what the closure or cell stores, each its own reference
  };
  Capture_frame capture_frame(const std::vector<Sym>& captures, const std::vector<std::string>& own_params) const;
  void add_lifted(std::string name, int params, std::string code);

  // ==== call arguments, constructor fields and lazy cons sites (c_gen_calls.cpp) ==============
  int lazy_counter = 0;

  std::string cc_arg1(const Move_set& m, Sym f, int i, const CoreTerm& a);
  void cc_arg1_to(std::string& out, const Move_set& m, Sym f, int i, const CoreTerm& a);
  std::vector<std::string> cc_args(const Move_set& m, Sym f, const std::vector<CoreTerm>& args);
  std::string cc_conarg(const Move_set& m, const CoreTerm& a);
  void cc_conarg_to(std::string& out, const Move_set& m, const CoreTerm& a);
  std::vector<int> tails(std::vector<int> acc, const CoreTerm& t) const;
  std::string lazy_site_emit(const Move_set& m, const CoreTerm& t);

  // ==== worker calls, closure application and closure building (c_gen_calls.cpp) =============
  std::pair<std::string, std::vector<std::string>> worker_call_parts(const Move_set& m, Sym f,
                                                                     const std::vector<std::optional<Lane>>& lanes,
                                                                     const std::vector<CoreTerm>& args);
  std::string cc_worker_call(const Move_set& m, Sym f, const std::vector<CoreTerm>& args);
  // `head_certain`: the head's text is a value at hand (a variable, a closure built), whose
  // computing can neither fail nor perform.
  void apply_fold(std::string& out, const Move_set& m, const Piece& head, const std::vector<CoreTerm>& args,
                  size_t from = 0, bool head_certain = false);
  std::string build_clos(const std::string& fn, int arity, const std::vector<std::string>& captures);
  // The same over values the closure takes over as they are (no new reference).
  std::string build_clos_owned(const std::string& fn, int arity, const std::vector<std::string>& values);

  // ==== primitive arguments and operands (c_gen_operands.cpp) =================================
  // Whether computing e as an argument can neither fail nor perform (nor run on for ever),
  // so that where gcc puts it among the other arguments cannot show; `forced`: the argument
  // is evaluated (a primitive's), else passed as it is (a call's). False when unsure.
  bool certain_arg(const CoreTerm& e, bool forced, int depth = 0) const;
  // C leaves the order of a call's arguments to the compiler, the interpreter computes them
  // from left to right: when two or more of them may fail or perform, each of those is
  // computed into a local first, in order, and its text becomes the local. The declarations,
  // to put before the call ("" when nothing was moved).
  std::string sequence_args(std::vector<std::string>& texts, const std::vector<bool>& certain);
  // Appends to `pre` the declaration of a fresh local computing `text`; returns the local.
  std::string to_local(std::string& pre, const std::string& text);
  std::string prim_arg(const Move_set& m, const CoreTerm& e);
  Triple prim_operand(const Move_set& m, const CoreTerm& e);
  // Every argument evaluated (under reference counting, those the primitive only reads
  // borrowed), those that may fail or perform computed in order (see sequence_args).
  Prim_args prim_args(const Move_set& m, const CorePrim& p, const std::vector<CoreTerm>& args);
  std::string cc_prim_managed(const Span& span, const Move_set& m, const CorePrim& p, const std::vector<CoreTerm>& args);
  // A two-operand primitive written by `tmpl` (two %s) instead of its table row, its operands
  // managed as in cc_prim_managed.
  std::string cc_prim_with(const Move_set& m, const Kind::Prim& p, const std::string& tmpl);
  std::string cmp_lit(const Move_set& m, const CoreTerm& e, const Big_int& n, std::string_view op);

  // ==== pattern tests, clause plans and reference-counted arms (c_gen_pattern.cpp) ============
  // The success code of an arm, given the C names whose references it still holds (newest
  // first).
  using Owned_k = std::function<std::string(const std::vector<std::string>&)>;
  std::string cell_fld(Sym k, std::string_view v, int i) const;
  bool pattern_has_unboxed(const CorePattern& p) const;
  std::string con_test(std::string_view v, Sym k) const;
  // Whether arms[i] is a constructor pattern whose type's every other constructor an earlier
  // arm of flat patterns already matches: the value reaching it can only be its constructor.
  bool rest_covered(const std::vector<CaseArm>& arms, size_t i) const;
  std::string loop_is_true(std::string_view v) const;
  std::optional<std::pair<CoreTerm, CoreTerm>> bool_if(const std::vector<CaseArm>& arms) const;
  // Nested blocks that run s when the value v matches p (no else branch).
  std::string match_pat(std::string_view v, const CorePattern& p, const std::string& s);
  std::string fail_else(const std::vector<std::string>& names) const;
  std::string mkcomp(const std::string& f, const std::vector<std::string>& captures);
  std::vector<Binding> clause_binds(const C_match::Occurrence& o, const CorePattern& p, const NameSet& live) const;
  std::optional<C_match::ClausePlan> clause_plan(int root, const CorePattern& p, const NameSet& live) const;
  bool plan_pays(const C_match::ClausePlan& plan, const CoreTerm& body) const;
  bool destructure_pays(int m, const std::vector<std::string>& names, const CoreTerm& body) const;
  C_match::Destructure emit_destructure(const C_match::ReadOcc& read, const C_match::TestedOf& lookup,
                                        const std::string& s, const C_match::ClausePlan& plan);
  // p matched against v binding only live variables, each with its own reference; a failing
  // test releases every owned name.
  std::string match_rc(const NameSet& live, std::string_view v, const CorePattern& p,
                       const std::vector<std::string>& owned, const Owned_k& k);
  static bool simple_pat(const CorePattern& p);
  static bool simple_branches(const std::vector<CaseArm>& arms);
  // The walk behind both: `counted` takes references and releases on failure; a null live
  // set binds every variable.
  std::string match_walk(bool counted, const NameSet* live, std::string_view v, const CorePattern& p,
                         const std::vector<std::string>& owned, const Owned_k& k);

  // ==== reuse tokens, decision trees and cases (c_gen_case.cpp) ===============================
  std::unordered_map<Sym, C_match::PackedInfo> packed_infos;  // filled on first use

  std::string tok_frees(const Tokens& tokens) const;
  bool tok_rooted(const CoreTerm& e);
  std::pair<std::string, Tokens> cc_tok(const Move_set& m, Tokens tokens, const CoreTerm& e);
  // The same in tail position: statements that return the value, every token taken or freed.
  std::string cc_tail_tok(const Tokens& tokens, const std::vector<std::string>& owned, const CoreTerm& e);
  // What the cell of a token taken by a destructive match still holds: the constructor it
  // was matched as and, per heap field, the C variable its field moved to ("" for a field
  // released or not bound). Packed constructors are not recorded.
  struct Husk_origin {
    Sym key;
    std::vector<std::string> fields;
  };
  std::unordered_map<std::string, Husk_origin> husk_origins;
  // The token a cell of constructor k with `size` heap fields takes: the newest token whose
  // cell was matched as k and already holds one of the variables `args` store at the same
  // place, else the newest token of that size.
  std::optional<size_t> pick_token(const Tokens& tokens, Sym k, int size, const std::vector<CoreTerm>& args) const;
  // Whether heap field i of token t's cell already holds what the constructor k stores
  // there, the text `code` of its argument `arg`: the same evaluated variable, moved.
  bool field_in_place(const std::string& t, Sym k, int i, const CoreTerm& arg, const std::string& code) const;
  // `zorv c;` and the code that makes c the cell of token t (taking it) or else a new cell of
  // constructor k (tag, size) with the stores `in_place`. A cell matched as k keeps its tag and
  // the fields `in_place` writes; any other cell gets the tag, and `in_place` must be empty.
  std::string take_token(const std::string& c, const std::string& t, Sym k, const std::string& tag, int size,
                         const std::string& in_place) const;
  // The decision tree of the rows; Tree_budget past its size budget.
  std::string cc_match_tree(const C_match::Leaf& leaf, const std::vector<std::pair<int, std::string>>& roots,
                            const std::vector<C_match::MatchRow>& rows);
  // Under reference counting: the clause chain of a case whose arms are not all simple.
  void cc_case_general(std::string& out, const Move_set& m, bool region, const CoreTerm& scrutinee,
                       const std::vector<CaseArm>& arms);
  void cc_case_multi_rc(std::string& out, const Move_set& m, bool region, const std::vector<CoreTerm>& scrutinees,
                        const std::vector<CaseRow>& rows);
  // The fields of a constructor pattern bound to variables the body uses: (index, C name);
  // a sub-pattern other than a variable or a wildcard is the internal error `nested`.
  std::vector<std::pair<int, std::string>> live_fields(const Pat::Con& c, const NameSet& live,
                                                       const std::string& nested) const;
  // The claim of a unique cell s (forced: s2) matched by the constructor k of n fields:
  // the used fields (index, C name) move to their variables and the others are released,
  // the emptied cell becoming the token t; a shared cell's used fields are copied out.
  // The cell's evaluated fields (by the scrutinee's type ty) are recorded as its husk origin.
  std::string dmatch_block(Sym k, int n, const std::vector<std::pair<int, std::string>>& vars, const std::string& s,
                           const std::string& s2, const std::string& t, const std::optional<CoreType>& ty);
  // A decision-tree leaf's bindings over the scrutinee locals svs, column by column: a column
  // with a plan is taken apart (its names and tokens collected), any other binds its
  // variables with new references (collected in names) and keeps its scrutinee (in kept).
  std::string leaf_columns(const C_match::ReadOcc& read, const C_match::TestedOf& lookup,
                           const std::vector<std::string>& svs, const std::vector<std::vector<Binding>>& binds,
                           const std::vector<std::optional<C_match::ClausePlan>>& plans, Tokens& tokens,
                           std::vector<std::string>& names, std::vector<std::string>& kept);
  // The bindings of a pattern that cannot fail (do-block binds, pattern lets).
  std::string irref_binds(const CorePattern& p, const std::string& v);
  // An arm body: through the region runner when `region`, else the expression compiler.
  std::string ccb(bool region, const CoreTerm& body);
  // The strategies of a one-scrutinee case over its scrutinee's compiled text.
  void boehm_chain(std::string& out, const std::string& scode, bool region, const std::vector<CaseArm>& arms);
  void case_general(std::string& out, const std::string& scode, bool region, const std::vector<CaseArm>& arms);
  void simple_chain(std::string& out, const Move_set& m, bool region, const CoreTerm& scrutinee,
                    const std::string& scode, const std::vector<CaseArm>& arms);
  static bool multi_tree_eligible(const std::vector<CaseRow>& rows);
  // The tree of a multi-scrutinee case over its scrutinee locals, closing the frame with r;
  // false when it passes its budget (nothing written).
  bool multi_tree(std::string& out, const std::vector<std::string>& names, const std::vector<CaseRow>& rows,
                  const C_match::Leaf& leaf, const std::string& r);

  // The compilers of cases write into the output like the expression compiler; `region` is
  // set by the mutable-region runner.
  void cc_case(std::string& out, const Move_set& m, const CoreTerm& scrutinee, const std::vector<CaseArm>& arms,
               bool region = false);
  void cc_case_multi(std::string& out, const Move_set& m, const std::vector<CoreTerm>& scrutinees,
                     const std::vector<CaseRow>& rows, bool region = false);

  // ==== conditions (c_gen_cond.cpp) ===========================================================
  using Benv = std::vector<std::pair<Sym, CoreTerm>>;
  std::optional<Cond> cc_cond(const Benv& env, const CoreTerm& t);
  Cond cond_cmp_lit(const CoreTerm& operand, const Big_int& n, std::string_view op);
  std::optional<Cond> cc_cond_run(const CoreTerm& t);
  // The condition of a Bool term and whether it was built natively (false: recovered from
  // the boxed text of the ordinary compilation). A refusal leaves that text in `compiled`
  // when given, for the caller to use instead of compiling the term again.
  std::optional<std::pair<Cond, bool>> cond_view(const Move_set& m, const CoreTerm& t,
                                                 std::optional<std::string>* compiled = nullptr);

  // ==== loop lowering and local cells (c_gen_loops.cpp) =======================================
  CoreTerm lower_loop(const CoreTerm& t);
  static bool is_mut_cell_name(std::string_view x);
  bool cell_localizable(Sym cell, std::span<const CoreStmt> stmts) const;

  // ==== Double and fixed-width lanes, lane sites and bail mode (c_gen_lanes.cpp) ==============
  // The Mut cells held in a C double local named as the cell.
  std::unordered_set<Sym>& dbl_cells = loop_ctx.lane_cells;
  // Native-loop state: the counters opened by the loops being emitted (cell -> raw long
  // local), the site plans of their bodies (keyed by node identity), the arrays they hoisted,
  // the interval checks they publish, their nesting depth, and whether the region runner may
  // plan counted loops at all.
  std::unordered_map<Sym, std::string>& opened_counters = loop_ctx.raw_cell_locals;
  std::vector<std::pair<CoreTerm, C_loop::SitePlan>>& site_plans = loop_ctx.site_plans;
  std::vector<std::pair<Sym, C_loop::ArrayLocals>>& hoisted_arrays = loop_ctx.hoisted_arrays;
  std::unordered_set<Sym>& hoisted_names = loop_ctx.hoisted_names;
  std::vector<C_loop::PrehoistedLoop>& published_checks = loop_ctx.published_checks;
  int& loop_depth = loop_ctx.depth;
  // A loop emitted while another is being emitted keeps its text here, and a short reference
  // to it stands in the enclosing text: a nest's text is then copied once, when the outermost
  // loop expands it, rather than again by every layer of every level around it (c_gen_run.cpp).
  // assemble() expands a reference that went into other code (a function lifted meanwhile).
  std::vector<std::string> nested_loop_texts;
  int loops_open = 0;
  void expand_nested_loops(std::string& text) const;
  bool native_loops_suppressed = false;
  int native_nest = 0;  // native loops around the code being compiled (the region runner)
  // Escape sets and accepted chains of the Double tests, kept for the whole call.
  mutable C_loop::Lane_memo lane_memo;
  // The fixed-width proposals and chain answers of nodes asked with an empty proposal map.
  // Each entry holds its node, so that no address is reused while they live.
  std::unordered_map<const TermNode*, std::pair<CoreTerm, std::optional<Lane>>> fix_propose_memo;
  std::unordered_map<const TermNode*, std::pair<CoreTerm, std::vector<std::pair<Lane, bool>>>> fix_chain_memo;

  // The Double tests, shared with the loop planner (C_loop::Double_lanes) over this call's
  // tables.
  C_loop::Double_lanes dbl_tests() const;
  static CoreTerm strip_ann_term(const CoreTerm& t);
  static bool is_dbl_node_ty(const CoreTerm& t);
  bool dbl_let_rhs(const CoreTerm& t) const;
  bool dbl_bind_rhs(const CoreTerm& t) const;
  bool setarr_lane_value(const CoreTerm& v) const;
  bool dbl_cell_init(const CoreTerm& v) const;
  bool dbl_val_ok(bool arg_rule, bool letrec_rule, Sym x, const CoreTerm& t) const;
  bool dbl_run_ok(bool arg_rule, Sym x, const CoreTerm& t) const;
  bool dbl_stmts_ok(bool arg_rule, Sym x, std::span<const CoreStmt> stmts) const;
  bool dbl_localizable(Sym x, std::span<const CoreStmt> stmts) const { return dbl_stmts_ok(true, x, stmts); }
  bool dbl_lane_chain(const CoreTerm& t) const;
  bool dbl_lane_chain_env(const NameSet& s, const CoreTerm& t) const;

  // The binding of a let, or of a letrec of exactly one binding.
  struct Let_parts {
    Sym name;
    const CoreTerm* rhs;
    const CoreTerm* body;
  };
  static std::optional<Let_parts> single_let(const CoreTerm& t);

  // The kinds proposed for the names a let chain has bound so far: a persistent list, the
  // newest binding first, shared by the walks below it.
  using Fix_map = PList<std::pair<Sym, Lane>>;
  std::optional<Lane> fix_kind_of_rhs(const CoreTerm& t) const;
  std::optional<Lane> fix_kind_propose(const Fix_map& m, const CoreTerm& t);
  bool fix_chain_ok(const Fix_map& m, const Lane& k, const CoreTerm& t);
  bool fix_lane_chain(const Lane& k, const CoreTerm& t);
  std::optional<Lane> fix_chain_kind(const CoreTerm& t);
  std::optional<Lane> fix_rhs_electable(const CoreTerm& t);

  std::optional<C_loop::SitePlan> site_plan(const CoreTerm& t) const;
  bool lx_ok(const C_loop::LoopExpr& e) const;
  std::string lx_c(const C_loop::LoopExpr& e) const;
  std::optional<std::string> lane_site(const CoreTerm& t) const;
  static std::string hend_c(const C_loop::EndBase& h, const Big_int& k);
  static bool effseq_trailing_unit(const std::vector<CoreStmt>& stmts);

  // Bail mode: f compiled with every piece of native-loop state set aside (tables emptied,
  // depth 0, counted loops suppressed, Bool-condition loops off); all of it comes back when
  // f returns or throws.
  class Bail_scope {
   public:
    explicit Bail_scope(Generator& g);
    ~Bail_scope();
    Bail_scope(const Bail_scope&) = delete;
    Bail_scope& operator=(const Bail_scope&) = delete;

   private:
    Generator& g_;
    std::unordered_map<Sym, std::string> counters_, longs_;
    std::vector<std::pair<CoreTerm, C_loop::SitePlan>> sites_;
    std::vector<std::pair<Sym, C_loop::ArrayLocals>> arrays_;
    int depth_;
    std::unordered_set<Sym> names_;
    std::vector<C_loop::PrehoistedLoop> checks_;
    bool suppressed_, bool_cond_;
  };
  template <class F>
  decltype(auto) bail_mode(F&& f) {
    Bail_scope scope(*this);
    return std::forward<F>(f)();
  }

  // ==== Double and fixed-width expressions (c_gen_numeric.cpp) ================================
  Triple cc_dbl(const Move_set& m, const CoreTerm& t);
  Triple cc_fix(const Move_set& m, const Lane& kind, const CoreTerm& t);
  // The C operator of the six Double comparisons; null for any other primitive.
  static const char* dbl_cmp_op(Prim::Op op);
  std::optional<std::string> cc_dbl_root(const Move_set& m, const CoreTerm& t, const CorePrim& p,
                                         const std::vector<CoreTerm>& args);
  std::optional<std::string> cc_fix_root(const Move_set& m, const CoreTerm& t, const CorePrim& p,
                                         const std::vector<CoreTerm>& args);
  // (set-up, value, clean-up) as one value expression: the value itself when both are empty.
  std::string seal(const std::string& pre, const std::string& value, const std::string& post);
  // An operand a primitive or a raw computation borrows: with its own set-up and clean-up
  // under reference counting, a primitive argument under Boehm.
  Triple raw_operand(const Move_set& m, const CoreTerm& t);
  // The raw operands `ops` of one operator over `args`, joined: C leaves the order of an
  // operator's operands to gcc, the interpreter computes them from left to right, so when two
  // or more of them may fail or perform each of those is held in a local of its C type
  // (`ctypes`) right after its own set-up (see sequence_args).
  Prim_args raw_in_order(std::vector<Triple> ops, const std::vector<CoreTerm>& args,
                         const std::vector<const char*>& ctypes);
  // A saturated call of a top-level function whose worker returns in the lane: the worker
  // called raw into a fresh local. None for any other term.
  std::optional<Triple> raw_worker_call(const Move_set& m, const CoreTerm& t, const Lane& lane);

  // ==== loop-planner hand-off and worker lane pruning (c_gen_prune.cpp) =======================
  // The body of every worker after its parameters, first definition of a name winning.
  std::unordered_map<Sym, std::pair<std::vector<Sym>, CoreTerm>> worker_bodies;

  std::optional<C_loop::CountedLoopPlan> counted_plan(const CoreTerm& cond, const CoreTerm& body);
  std::optional<C_loop::BoolCondPlan> boolcond_plan(const CoreTerm& cond, const CoreTerm& body);
  static bool plan_ivdep(const C_loop::CountedLoopPlan& plan);
  std::optional<Lane> ret_laned(Sym f) const;
  bool tail_ret_ok(const Lane& k, const CoreTerm& e) const;

  // ==== tail recursion modulo constructor and builder groups (c_gen_trmc.cpp) =================
  // How a tail position of a function (or of a group member) ends: not compilable as a
  // destination-passing loop, a value, a plain self (member) tail call, or a constructor with
  // exactly one field that is such a call.
  enum class Trmc_leaf { No, Base, Direct, Cons };
  struct Group_leaf {
    Trmc_leaf kind;
    Sym callee;  // the member called, for Direct and Cons
  };
  using Member_set = std::set<Sym>;  // byte order
  // The group table: the accepted builder groups (members in component order) and each
  // member's group. Filled by `analyse_groups` only when builder TRMC is on; read-only
  // afterwards. A group is stored once, however many members it has.
  std::vector<std::vector<Sym>> trmc_group_list;
  std::unordered_map<Sym, size_t> trmc_groups;
  // The members of f's group, or null when f is in none.
  const std::vector<Sym>* trmc_group(Sym f) const {
    auto it = trmc_groups.find(f);
    return it == trmc_groups.end() ? nullptr : &trmc_group_list[it->second];
  }

  // The arguments of e when it is a saturated call of f (n >= 1 arguments, spine as written).
  std::optional<std::vector<CoreTerm>> trmc_selfcall(Sym f, int n, const CoreTerm& e) const;
  Trmc_leaf trmc_leaf(Sym f, int n, const CoreTerm& e) const;
  // Whether f is free in e (memoised per node).
  bool mentions(Sym f, const CoreTerm& e) const { return free_of(e).count(f) != 0; }
  // Whether every tail position of e is acceptable; sets found on a Cons leaf.
  bool trmc_ok(Sym f, int n, bool& found, const CoreTerm& e) const;
  // Whether f (n parameters, body under them) compiles as a TRMC loop: rc or lxr, TRMC on.
  bool is_trmc(Sym f, int n, const CoreTerm& body) const;
  // (member, arguments) when e is a saturated call of a member.
  std::optional<std::pair<Sym, std::vector<CoreTerm>>> group_call(const Member_set& members, const CoreTerm& e) const;
  Group_leaf group_leaf(const Member_set& members, const CoreTerm& e) const;
  bool group_ok(const Member_set& members, bool& found, const CoreTerm& e) const;
  // The first reason a member's body is refused, and a short description of a term for it.
  std::optional<std::string> explain(const Member_set& members, const CoreTerm& e) const;
  std::string summ(const CoreTerm& e) const;
  // The candidates called in tail position by a body.
  Member_set tail_edges(const Member_set& candidates, const CoreTerm& body) const;
  // The strongly connected components of the tail-call graph, the last completed first.
  std::vector<std::vector<Sym>> tail_components(const Member_set& candidates,
                                                const std::unordered_map<Sym, Member_set>& edges) const;

  // The parameter of a TRMC function whose force the loop may do once, before it starts (every
  // restart passes it an evaluated value): its C name, or none. Asked by the function emitter.
  std::optional<std::string> trmc_hoist_target(Sym f, int n, const std::vector<std::string>& cparams,
                                               const CoreTerm& body) const;
  // The steps of that question, over the function it is asked for.
  struct Hoist_question {
    Sym f;
    int n;
    const std::vector<std::string>& cparams;
    const CoreTerm& body;
  };
  bool field_declared_whnf(Sym key, int i) const;
  bool recarg_whnf(const NameSet& evaluated, const CoreTerm& a) const;
  std::optional<std::vector<CoreTerm>> selfcall_recargs(const Hoist_question& q, const CoreTerm& e) const;
  bool ok(const Hoist_question& q, size_t k, const NameSet& evaluated, const CoreTerm& e) const;
  std::optional<size_t> param_idx(const Hoist_question& q, Sym v) const;
  std::optional<std::string> find(const Hoist_question& q, const CoreTerm& e) const;

  // ==== owned parameters at tail-call sites (c_gen_tail_owned.cpp) ============================
  // The names a caller may lend at a tail call: its still-borrowed parameters and the fields a
  // flat case in tail position reads from them (see `lendable`); the sites a walk counts:
  // every saturated tail call (no context), the self calls of a TRMC function, or the member
  // calls of a builder group.
  using Borrowed_params = NameSet;
  struct Site_context {
    std::optional<Sym> self;
    int arity = 0;
    const Member_set* members = nullptr;
  };
  C_ownership::ParamModes tail_modes;  // param_flags as the consumption pass reads them
  std::vector<Sym> tail_promoted;      // functions with a flag promoted since the worklist last looked
  int tail_visits = 0;                 // walks of the last fixpoint (benchmark and tests)

  void force_owned(Sym f, size_t i);
  void site(const Borrowed_params& s, Sym f, const std::vector<CoreTerm>& args);
  void walk(const Borrowed_params& s, bool tail, const Site_context& c, const CoreTerm& e);

  // ==== native loops (c_gen_counted.cpp, c_gen_boolcond.cpp) =================================
  // The code of the ordinary loop, for the second version of a native loop.
  using Loop_text = std::function<std::string()>;
  // Inside the fast body of a Bool-condition loop: the code that leaves it for the boxed
  // code at the current statement (a nested counted loop's second version); empty elsewhere.
  Loop_text enclosing_bail;

  // A counted loop's plan, checked before anything is emitted: the test's counters are
  // listed, every counter the test, the bound or a guard ranges over sweeps a known hull,
  // every guarded array is hoisted and no guard reads a long local. A plan that breaks one
  // is the planner's fault: Backend_ice naming it.
  static void check_counted_plan(const C_loop::CountedLoopPlan& plan);
  // A counted loop as a guarded native loop with the ordinary loop as its second version (or,
  // nested, the enclosing bail-out); the bare loop when its plan is among the published
  // interval checks. The value is the Unit singleton.
  std::string emit_counted(const C_loop::CountedLoopPlan& plan, const CoreTerm& body, const Loop_text& fallback);
  std::string emit_counted_prehoisted(const C_loop::CountedLoopPlan& plan, const CoreTerm& body);
  // The interval of a counter expression in a fresh zorv_iv temporary, each compound result
  // checked against the immediate range; the statements go to out. `leaf` gives the interval
  // of a counter or a raw name; a long local stops generation with `alias_failure`.
  std::string interval_of(std::string& out, const C_loop::LoopExpr& e,
                          const std::function<std::string(const C_loop::LoopExpr&)>& leaf, const char* alias_failure);
  // The body of a counted loop, its value dropped by the caller.
  std::string cc_run_body(const CoreTerm& body);
  // A Bool-condition loop as a versioned raw loop over int64_t locals whose failed checks
  // bail out into boxed code that finishes the iteration and hands over to the ordinary loop.
  std::string emit_boolcond(const C_loop::BoolCondPlan& plan, const Loop_text& fallback);

  // ==== continuations and resumptions (c_gen_cont.cpp) ========================================
  // The resume binders in scope of a clause body.
  using Resumes = std::vector<Sym>;
  // The continuation closure of the statements from `from` on, after a bind of the pattern
  // (or after an expression statement when there is none).
  std::string cc_cont(const std::optional<CorePattern>& pattern, const std::vector<CoreStmt>& stmts, size_t from);
  // The same as its lifted function and the values of its captures (its closure's fields).
  struct Cont_parts {
    std::string fn;
    int arity = 0;
    std::vector<std::string> values;
    // The C names of the captures, one per value unless they travel in one environment cell.
    std::vector<std::string> caps;
    bool wide = false;
    // The function its closure runs: fn itself, or, for a rest that leaves its value to its
    // caller, one that lets the value go and calls fn with 0 for it.
    std::string clos_fn;
  };
  // drop_value (no pattern): fn never releases its value, which its direct caller lets go.
  Cont_parts cont_parts(const std::optional<CorePattern>& pattern, const std::vector<CoreStmt>& stmts, size_t from,
                        bool drop_value = false);
  // A clause body in which a resume applied to one argument, outside lambdas, delays and
  // case arms, is sequenced (zorv_resume_q) instead of called.
  std::string cc_q(const Resumes& rs, const CoreTerm& t);
  void cc_q_to(std::string& out, const Resumes& rs, const CoreTerm& t);
  bool vis_resume(const Resumes& rs, const CoreTerm& t);
  static bool is_atom_q(const CoreTerm& t);
  // The parts of a compound term evaluated in order, each non-atomic one once, before the
  // first part that resumes; rebuild(parts) is compiled with the parts replaced by values.
  void lift_parts(std::string& out, const Resumes& rs, const std::vector<CoreTerm>& parts,
                  const std::function<CoreTerm(std::vector<CoreTerm>)>& rebuild);
  std::string q_cont(const Resumes& rs, Sym v, const CoreTerm& t);
  // Every clause's resume binder (binders are unique in a unit). A resume applied to more
  // than one argument, wherever it stands, is a computation applied further: the resumed
  // value is bound first (cc_resume_over), then applied to the other arguments.
  NameSet resume_binders;
  // The resume call `r v ...` that head is (under annotations and forces), or null.
  const TermNode* resume_call(const CoreTerm& head) const;
  // call applied to more (at least one argument).
  void cc_resume_over(std::string& out, const Move_set& m, const TermNode* call, const std::vector<CoreTerm>& more,
                      const Span& span);
  // Its call: the set-up statements, then the runtime function and its operands, either
  // zorv_bind of the resumed computation and the continuation that applies its value, or
  // zorv_resume_ap of the resumption, its value and the one further argument (set up first).
  struct Resume_parts {
    std::string pre;
    std::string op;
    std::vector<std::string> operands;
  };
  Resume_parts resume_over_parts(const Move_set& m, const TermNode* call, const std::vector<CoreTerm>& more,
                                 const Span& span);
  // The resume call that the application t makes, and the arguments applied after it.
  struct Resume_over {
    const TermNode* call;
    std::vector<CoreTerm> more;
  };
  std::optional<Resume_over> resume_over(const CoreTerm& t) const;
  // A lifted continuation's text: its body, one expression, compiled in tail position with
  // the owned names (captures and value) released before its last call.
  std::string cont_tail_text(const std::string& f, const Capture_frame& frame, const std::string& binding,
                             const std::vector<std::string>& owned, const CoreTerm& body);
  // The terms the clause compiler makes, kept for the whole call: the memos key nodes by
  // address, which a freed term would hand to the next one.
  std::vector<CoreTerm> made_terms;
  CoreTerm keep(CoreTerm t) { return made_terms.emplace_back(std::move(t)); }
  // vis_resume's answers by node, per list of resume binders; each entry holds its node.
  std::map<Resumes, std::unordered_map<const TermNode*, std::pair<CoreTerm, bool>>> vis_memo;
  // A clause body, or the body of a lambda in a clause, that still needs the value of a resume
  // it makes (`\s -> let r = resume s (s + 1) in r * 2`): the resumed body may stop at an
  // operation of an enclosing handler, so every term of the body that holds a resume call is
  // compiled by cc_q, wherever the expression compiler meets it (a case arm, a let body), and
  // the code waiting for the value runs in a bind. A lambda's resume is first class: it runs
  // the body at once and hands back what it stopped at (zorv_resume_fc); a clause's is the
  // sequenced node.
  struct Seq_scope {
    Resumes rs;
    bool first_class;
  };
  std::vector<Seq_scope> seq_scopes;
  std::unordered_map<const TermNode*, size_t> seq_nodes;  // node of such a body -> its scope
  bool seq_first_class = false;                           // the protocol cc_q writes
  // The blocks written where a clause's resume is visible (`op -> do printLine "x"; resume 5`):
  // the terms of their statements that resume are compiled by cc_q in that scope, so that
  // the block gives back the sequenced resume (with the rest of the block in its
  // continuation) instead of calling the resume closure.
  std::unordered_map<const std::vector<CoreStmt>*, Seq_scope> clause_blocks;
  // Whether statement i of stmts is such a statement (a bind, a line, or a local definition
  // of a resume that the code after it forces at once), and the term sequenced for it (null if none).
  bool clause_block_resumes(const std::vector<CoreStmt>& stmts, size_t i);
  const CoreTerm* clause_block_resume_term(const std::vector<CoreStmt>& stmts, size_t i);
  // The resume under the delay of statement i (`let r = delay (resume m)`) when the next
  // statement that runs something forces r on every path, else null.
  const CoreTerm* awaited_delayed_resume(const Resumes& rs, const std::vector<CoreStmt>& stmts, size_t i);
  // A clause body whose local definition of its resume's value is moved down to the first
  // statement that names it (see c_gen_comp.cpp); body itself when nothing moves.
  CoreTerm delayed_resumes_sunk(Sym resume, const CoreTerm& body);
  // Files the nodes of a body (not inside lambdas, delays, blocks or handlers) under a scope
  // when it waits on a resume; the scope's index, or none.
  std::optional<size_t> seq_scope_for(const Resumes& rs, bool first_class, const CoreTerm& body);
  void mark_seq(size_t scope, const CoreTerm& t);
  // The expression compiler without the dispatch above (cc_q's own fallback), and the
  // dispatch itself: t by cc_q, the names moved into it released after it.
  void cc_plain_to(std::string& out, const Move_set& m, const CoreTerm& t);
  void cc_seq_to(std::string& out, const Move_set& m, Seq_scope scope, const CoreTerm& t);
  // Under reference counting, the releases of the names moved into t (m) that t reads, for a
  // compiler of t whose parts take their own references.
  std::string released_moves(const Move_set& m, const CoreTerm& t);

  // ==== effect handlers (c_gen_handle.cpp) ===================================================
  std::string cc_handle(const Kind::Handle& h);
  std::string clause_clos(const HandlerClause& c);
  std::string clause_array(const Kind::Handle& h, std::string (Generator::*clos)(const HandlerClause&));
  // The value clause's closure, or 0 when there is none; ignores_state: a function of the
  // value and then of a state it lets go (a handler run as a state handler without state).
  std::string value_clause_clos(const Kind::Handle& h, bool ignores_state = false);
  // The handled body: run by the handler under its frame when the program has state
  // handlers, so that nothing it performs is answered before the frame is there.
  std::string handled_body(const CoreTerm& body);
  // `(handle body with clauses) s0`, s0 a name or a literal, whose every operation clause is
  // `\s -> resume a b` with b a name, a literal or a constructor of them, and no other
  // resume: the handle, else null.
  const Kind::Handle* state_handle(const Kind::App& app);
  const Kind::Handle* state_handle(const CoreTerm& fn, const CoreTerm& st0);
  // A block's last two statements `f <- handle …` and `f s0`, f named nowhere else: the
  // state handler applied at once to s0 (stmts[i] is the bind), whose value is the block's.
  struct Bound_state {
    const Kind::Handle* handle;
    CoreTerm st0;
    CoreTerm last;
  };
  std::optional<Bound_state> bound_state_handle(const std::vector<CoreStmt>& stmts, size_t i);
  std::string cc_handle_state(const Move_set& m, const CoreTerm& t, const Kind::Handle& h, const CoreTerm& st0);
  std::string state_clause_clos(const HandlerClause& c);
  // A handler whose every operation clause is `resume v` (v not naming the resume): it runs
  // as a state handler whose unit state nothing reads (zorv_handle_state), each clause a
  // function of the arguments array and the state's cell that answers v.
  bool tail_handle(const Kind::Handle& h);
  std::string tail_clause_clos(const HandlerClause& c);
  // The state clause's new state: b, bound to the state's name s in the next call.
  struct State_update {
    Sym state;
    CoreTerm next;
  };
  // The function of (captures, arguments array, state cell) of a clause answering on the
  // spot: it computes answer, sets the state when update says how, and returns the answer.
  std::string answering_clause_clos(const HandlerClause& c, const CoreTerm& answer,
                                    const std::optional<State_update>& update);
  // Shared by both kinds of clause: the names the body captures (all but the resume, the
  // parameters and `also`), the statements taking the parameters out of the arguments array
  // (then let go), and the clause's entry in the handler's array.
  std::vector<Sym> clause_captures(const HandlerClause& c, std::optional<Sym> also);
  std::string clause_args(const HandlerClause& c, const std::string& args);
  std::string clause_entry(const HandlerClause& c, const std::string& f, const Capture_frame& frame);
  // The perform node a statement binds that may be answered on the spot (zorv_perform_d).
  const CorePrim* answered_perform = nullptr;
  // The clauses answering on the spot, per effect and operation ("effect.op"): the clause
  // compiled, the function of (arguments array, box) and, for a clause that captures nothing,
  // its direct form, a function of (arguments..., box) with the same body ("" otherwise). A
  // clause compiled more than once has as many entries.
  struct Answering_fn {
    const HandlerClause* clause = nullptr;
    std::string fn, direct;
  };
  OrderedMap<std::string, std::vector<Answering_fn>> answering_fns;
  // The perform sites of an operation of at most two arguments answered on the spot go through
  // the macros named after its number here ("effect.op" -> number): the clause a site hit
  // calls is the direct form of the only clause of the program answering the operation, when
  // it has one, else the cached clause (unit_direct_sites defines them).
  struct Direct_site {
    int number = 0, arity = 0;
  };
  OrderedMap<std::string, Direct_site> direct_sites;
  void unit_direct_sites(std::string& out);

  // ==== computations and effect sequences (c_gen_comp.cpp) ====================================
  // "primitive/argument count" -> the lifted function that performs it.
  OrderedMap<std::string, std::string> packaged_prims;
  std::string mkcomp_term(const CoreTerm& t);
  std::string mkcomp_prim(const Span& span, const CorePrim& p, const std::vector<std::string>& args);
  std::string mkcomp_once(const std::string& c);
  std::string mkcomp_effseq(const std::vector<CoreStmt>& stmts);
  // The statements run in one statement expression, in monadic style when the program
  // handles effects; the two styles take the index of the first statement to compile.
  std::string cc_effseq(const std::vector<CoreStmt>& stmts);
  std::string cc_effseq_direct(const std::vector<CoreStmt>& stmts, size_t from);
  // One statement of a direct sequence around the rest of it. Each statement's text encloses
  // the rest's, so a level holds `effseq_rest_mark` where the rest goes and pushes the rest's
  // level on `effseq_levels`; `cc_effseq_direct` splices the levels once, instead of every
  // level copying the whole text below it.
  std::string effseq_direct_level(const std::vector<CoreStmt>& stmts, size_t i);
  std::string effseq_direct_rest(const std::vector<CoreStmt>& stmts, size_t from);
  // (never in C text, where string bytes below 32 are escaped; \x01 and \x02 enclose a nested loop's reference)
  static constexpr char effseq_rest_mark = '\x03';
  std::vector<std::string>* effseq_levels = nullptr;
  // One statement of a monadic sequence bound to the rest (`t >>= \pattern -> …`).
  std::string bind_statement(const CoreTerm& t, const std::optional<CorePattern>& pattern,
                             const std::vector<CoreStmt>& stmts, size_t from);
  // The term a statement runs (under annotations and delays; an operation without arguments
  // named at top level replaced by its definition) and, when it performs an operation where it
  // stands, the operation's primitive.
  struct Stmt_op {
    CoreTerm e;
    const Kind::Prim* prim = nullptr;
  };
  Stmt_op stmt_op(const CoreTerm& t);
  // The operation's value, which a state handler may answer on the spot (zorv_perform_d).
  std::string answered_value(const Stmt_op& op);
  // Under rc, the statements from i on as the code ending a function that owns `owned`
  // (releasing them, ending in its last call), when they start with a bind a state handler
  // may answer, or are a last statement whose tail calls run a block; else nothing.
  std::optional<std::string> bind_tail(const std::vector<std::string>& owned, const CoreTerm& t,
                                       const std::optional<CorePattern>& pattern, const std::vector<CoreStmt>& stmts,
                                       size_t from);
  std::optional<std::string> effseq_tail(const std::vector<std::string>& owned, const std::vector<CoreStmt>& stmts,
                                         size_t i);
  std::string cc_effseq_m(const std::vector<CoreStmt>& stmts, size_t from);
  using Seq_k = std::function<std::string(const std::vector<CoreStmt>&, size_t)>;
  std::string comp_let(Sym x, const CoreTerm& e, const std::vector<CoreStmt>& stmts, size_t rest, const Seq_k& k);
  // `zorv cx=value;` around the rest of a block; under rc the local is released after the
  // rest, whose value waits in a fresh temporary.
  // With `held`, a throw from the rest releases the local (hold_frame).
  std::string let_local(const std::string& cx, const std::string& value, const std::function<std::string()>& rest,
                        bool held = false);
  // A `let` statement at stmts[i], the statements after it compiled by `next` (the direct or
  // the monadic sequence compiler).
  std::string effseq_let(const Stmt::LetStmt& l, const std::vector<CoreStmt>& stmts, size_t i, const Seq_k& next);
  NameSet free_effseq(const std::vector<CoreStmt>& stmts, size_t from);
  // Whether x is free in the statements from `from` on (it stops at a rebinding of x).
  bool free_in_rest(Sym x, const std::vector<CoreStmt>& stmts, size_t from);
  // The captures of a packaged computation (free, not top-level, in byte order); an unboxed
  // one is an internal error naming `what`.
  std::vector<Sym> packaged_captures(const NameSet& free, std::string_view what);
  // The packaged computation over the captures whose lifted function runs `body`.
  // `tail`, given the captures' names, may give the whole of the function's code instead,
  // releasing them itself (effseq_tail).
  std::string package(const std::vector<Sym>& caps, const std::function<std::string()>& body,
                      const std::function<void(const std::string&, const Capture_frame&)>& named = {},
                      const std::function<std::optional<std::string>(const std::vector<std::string>&)>& tail = {},
                      bool held = false);
  // A top-level function whose body is a do-block, as the lifted function of its packaged
  // block and, for each of that function's parameters, the function's parameter it is.
  struct Block_run {
    std::string fn;
    std::vector<size_t> params;
  };
  std::unordered_map<Sym, Block_run> block_runs;
  // The definition being compiled when its body is a do-block: its name, parameters and block.
  struct Block_def {
    Sym name;
    std::vector<Sym> params;
    const std::vector<CoreStmt>* stmts = nullptr;
  };
  std::optional<Block_def> block_def;
  // The calls in tail position of the last statement of a monadic block (under lets and case
  // arms): when one calls such a function, the block runs at once near the handler's frame
  // (zorv_near), else it is packaged as the call would have it.
  std::unordered_set<const TermNode*> block_tails;
  void mark_block_tails(const CoreTerm& e);
  const Block_run* block_run_of(const CoreTerm& e) const;
  // The run of the block e calls, as an expression, or, given the owned names of the
  // function it ends, as statements that release them and return.
  std::optional<std::string> tail_block_run(const Move_set& m, const CoreTerm& e,
                                            const std::vector<std::string>* owned = nullptr);
  bool unit_valued(const CoreTerm& e) const;
  std::string unit_singleton() const;
  const C_loop::ArrayLocals* hoisted_array(Sym a) const;
  // The raw double bound by a Double bind statement.
  Triple dbl_bind_value(const CoreTerm& e);

  // ==== the mutable-region runner (c_gen_run.cpp) =============================================
  // A computation term performed in place: the C expression has its result as its value.
  std::string cc_run(const Move_set& m, const CoreTerm& t);
  std::string cc_run(const CoreTerm& t) { return cc_run(Move_set{}, t); }
  // An operation of the Mut effect performed in place; none when it takes the ordinary road.
  std::optional<std::string> cc_run_mut(const Move_set& m, const CoreTerm& t, std::string_view op,
                                        const std::vector<CoreTerm>& args);
  // A `loopWhile` whose condition and body are lambdas ignoring their parameter: their bodies.
  struct Loop_desc {
    CoreTerm cond, body;
  };
  // The native-loop selection: a counted loop, else a Bool-condition loop, when the planner
  // accepts it; else the tagged loop. The text of a loop nested in another is a reference
  // until the outermost loop is done (Nested_loop_text).
  std::string native_loop(const Loop_desc& d);
  std::string loop_code(const Loop_desc& d);
  std::string tagged(const Loop_desc& d);
  // The tagged loop with `bool_cond_on` off: the emitters' fallback.
  std::string emit_fallback_no_boolcond(const Loop_desc& d);
  std::string general_while(const Move_set& m, const CoreTerm& cond, const CoreTerm& body);
  std::string for_list_loop(const Move_set& m, const CoreTerm& xs, const CoreTerm& f);

  // ==== locals released by a throw (c_gen_holds.cpp) ===========================================
  // Under rc, a direct-mode throw jumps to its catch past the C frames of the code it leaves.
  // Code that may throw lists the locals that hold its references in a hold frame
  // (ZORV_PUSH_HOLD) that the throw releases; code that cannot throw is written as before.
  // Whether code compiled now holds its locals so (rc, direct mode, outside the native loops,
  // whose bails jump out of their bodies past any pop).
  bool holds_on_throw() const { return sw.rc_mode && !sw.lxr_mode && !uses_effects && native_nest == 0; }
  // Whether running t may throw: a throw in it, or a name in it whose type performs Throw or
  // an effect variable (a function or computation it may run). Memoised per node.
  bool may_throw(const CoreTerm& t);
  bool stmts_may_throw(const std::vector<CoreStmt>& stmts, size_t from);
  // Whether a local bound before stmts[from] is held while the statements from there run.
  bool held_rest(const std::vector<CoreStmt>& stmts, size_t from) {
    return holds_on_throw() && stmts_may_throw(stmts, from);
  }
  // (push, pop): a hold frame over the given C locals.
  std::pair<std::string, std::string> hold_frame(const std::vector<std::string>& locals);
  std::unordered_map<const TermNode*, std::pair<CoreTerm, bool>> may_throw_memo;

  // ==== tail positions (c_gen_tail.cpp, c_gen_tailcase.cpp) ==================================
  // Every text ends each path in a return, a direct tail call or zorv_nonexhaustive(), having
  // released the owned list (the references the function still holds) on the way. Owned and
  // husk lists are small ordered vectors, passed by value; `borrowed` holds the C names bound
  // to fields of a cell the body does not own; `lane` is the unboxed result of a worker.
  using Owned = std::vector<std::string>;
  // What a recursive let group (c_gen_letrec.cpp) sets up before its body: thunk allocations
  // (a), eager code (b), thunk capture fills (c), the names the caller owns afterwards, and
  // the caller's owned names moved into eager values.
  struct Letrec_parts {
    std::string a, b, c;
    std::vector<std::string> release;
    Move_set used;
  };
  std::string cc_tail(const Move_set& borrowed, const std::optional<Lane>& lane, Owned owned, const CoreTerm& t);
  // A body of its own C function (a lambda, a thunk, a lifted local function, a lazy cons
  // step): nothing it reads is lendable, whatever the function around it lends.
  std::string cc_tail(const Owned& owned, const CoreTerm& body);
  // Under reference counting, the C names of cells that outlive the whole call of the
  // top-level function being compiled: its borrowed parameters, and the fields a flat case
  // reads without a reference from a cell so held. Its caller keeps them until the call
  // returns, so a tail call may lend them to a borrowed parameter (ZORV_C_NO_BORROW: never).
  Move_set lendable;
  // The same carrying husks (cc_tail_tok in c_gen_case.cpp has the short form).
  std::string cc_tail_tok(Tokens tokens, const Move_set& borrowed, const std::optional<Lane>& lane, Owned owned,
                          const CoreTerm& e);
  static bool call_leaf(const CoreTerm& t);
  std::string tail_value(const Owned& owned, const CoreTerm& t);
  // Whether t applies a function value (a closure, an over-applied function, a resume
  // applied further), which tail_apply compiles, rather than calling a known function.
  bool applies_value(const CoreTerm& t) const;
  std::optional<std::string> tail_apply(const Owned& owned, const CoreTerm& t);
  std::string tail_value_lane(const Lane& lane, const Owned& owned, const CoreTerm& t);
  std::string cc_tail_app(Tokens husks, const Move_set& borrowed, const std::optional<Lane>& lane, const Owned& owned,
                          const CoreTerm& t);
  // The releases of the owned names not kept, in owned order.
  std::string dec_except(const Owned& owned, const Move_set& keep) const;
  // A two-way Bool case in tail position over its condition: the else branch is compiled
  // first, and the block's temporary (a condition with set-up statements) before both.
  std::string tail_if(const Cond& cond, bool native, const std::function<std::string()>& then_code,
                      const std::function<std::string()>& else_code);
  // The owned list of a recursive group's body: the caller's names not moved into the group,
  // then the group's own.
  static Owned group_owned(const Owned& owned, const Letrec_parts& parts);
  // An owned list without the names of `drop`, and one with `more` after its own, in order.
  static Owned owned_minus(const Owned& owned, const Move_set& drop);
  static Owned owned_plus(Owned owned, const std::vector<std::string>& more);
  // An arm's condition (none when it matches every value) and code; the arms as an if /
  // else-if chain in first-match order, ending in the first arm without a condition or in
  // the run-time failure of no matching arm.
  using Arm_fn = std::function<std::pair<std::optional<std::string>, std::string>(const CorePattern&, const CoreTerm&)>;
  // The owned references that pass into each right-hand side of a let chain: those it uses
  // last that the body does not name (binders are unique, so a name occurs below level i when
  // a later right-hand side or the body mentions it).
  std::vector<Move_set> chain_moves(const Owned& owned, const std::vector<const Kind::Let*>& lets,
                                    const CoreTerm& body);
  // The arms' chain over a forced scrutinee: an arm whose constructor is the last of its type
  // that no earlier arm tests matches without a test.
  std::string arm_chain(const std::vector<CaseArm>& arms, const Arm_fn& branch) const;
  // The owned names a computed scrutinee takes over (each named once there, in a position that
  // consumes it, and by no arm), taken off `owned`.
  Move_set scrutinee_moves(Owned& owned, const CoreTerm& scrutinee, const std::vector<const CoreTerm*>& bodies);
  std::string cc_tail_case_flat(Tokens husks, const Move_set& borrowed, const std::optional<Lane>& lane, Owned owned,
                                const CoreTerm& scrutinee, const std::vector<CaseArm>& arms);
  std::string cc_tail_case_general(Tokens husks, const Move_set& borrowed, const std::optional<Lane>& lane,
                                   Owned owned, const CoreTerm& scrutinee, const std::vector<CaseArm>& arms);
  std::string cc_tail_case_multi(Tokens husks, const Move_set& borrowed, const std::optional<Lane>& lane, Owned owned,
                                 const std::vector<CoreTerm>& scrutinees, const std::vector<CaseRow>& rows);

  // ==== recursive let groups (c_gen_letrec.cpp) ================================================
  // A function of a local group, lifted to a C function taking the group's captures (or, past
  // the runtime's limit, one environment cell of them) before its parameters.
  struct Local_fn {
    std::string lifted;
    std::vector<Sym> captures;  // in the group's order (increasing bytes)
    int params = 0;
    bool wide = false;          // the captures travel in one environment cell
  };
  std::unordered_map<std::string, Local_fn> local_fns;  // C name of the local -> its lifted function
  Letrec_parts letrec_group_parts(const Move_set& m, const std::vector<CoreBinding>& bindings, const CoreTerm& body);

  // ==== TRMC loops (c_gen_trmc_loop.cpp, c_gen_trmc_case.cpp, c_gen_trmc_group.cpp) ===========
  // Under reference counting a function (or a group of functions) whose recursive call sits
  // in a field of the constructor it returns is one C loop in destination-passing style: r
  // receives the root of the result, d points at the slot the next value is stored in, and a
  // restart re-binds the callee's parameters and jumps ("continue;", or "goto" a member's
  // label in a group). Husk lists keep the newest husk last, as the reuse tokens do.
  struct Trmc_member {
    std::vector<std::string> params;  // C names
    std::string label;
  };
  using Trmc_lookup = std::unordered_map<Sym, Trmc_member>;
  // What stays fixed along one function's (or one member's) spine.
  struct Trmc_ctx {
    Sym name;
    int arity = 0;
    std::vector<std::string> params;  // C names
    std::string r, d;
    std::optional<std::string> hoisted;  // the parameter forced once before the loop
    const Trmc_lookup* group = nullptr;  // present when compiling a builder group
  };
  // A call that restarts the loop: the callee, its C parameters, the jump and the arguments.
  struct Trmc_restart {
    Sym callee;
    std::vector<std::string> params;
    std::string jump;
    std::vector<CoreTerm> args;
  };
  std::string cc_trmc_fn(Sym name, int arity, const std::vector<std::string>& params, const Owned& owned,
                         const CoreTerm& body);
  std::string cc_trmc_group_fn(Sym entry, const std::vector<Sym>& group);
  // The spine: lets, recursive lets, Bool tests and cases down to the leaves.
  std::string cc_trmc(const Trmc_ctx& cx, const Tokens& husks, const Owned& owned, const CoreTerm& t);
  std::string cc_trmc_leaf(const Trmc_ctx& cx, const Tokens& husks, const Owned& owned, const CoreTerm& t);
  std::string cc_trmc_case(const Trmc_ctx& cx, const Tokens& husks, const Owned& owned, const CoreTerm& scrutinee,
                           const std::vector<CaseArm>& arms);
  bool passes_on_whole(const Trmc_ctx& cx, Sym x, const CoreTerm& t, bool tail) const;
  std::optional<Trmc_restart> trmc_groupcall(const Trmc_ctx& cx, const CoreTerm& t) const;
  // (pre, assign): the new arguments into temporaries, then the parameters from them. Owned
  // arguments may take husks from `claim`, which keeps those they leave.
  std::pair<std::string, std::string> trmc_advance(Tokens& claim, const Move_set& movable, const Owned& owned,
                                                   const Trmc_restart& x);

  // ==== the primitive compiler (c_prim_table.cpp) =============================================
  // The C text of a primitive over its compiled arguments; Backend_unsupported at the span
  // for a primitive the runtime does not offer.
  std::string cc_prim(const Span& span, const CorePrim& p, const std::vector<std::string>& args);

  // ==== whole-program analyses (called in this order by `prepare`) ===========================
  void analyse_workers();          // workers and world primitives
  void analyse_params();           // fresh cells, laned parameters and escapes
  void analyse_spines();           // rebuilt spines and reusable scrutinees
  void analyse_laned_returns();    // laned returns
  void analyse_whnf_results();     // names known to hold evaluated values
  void analyse_whnf_params();      // parameters every call site passes evaluated
  void analyse_int_params();       // parameters every call site passes a word-sized Int
  std::string int_param_hints(const std::vector<std::string>& pnames) const;  // ZORV_ASSUME_INT of those
  void analyse_groups();           // tail-call groups and their components
  void analyse_tail_sites();       // owned parameters at tail-call sites (a fixpoint)

  // ==== compilation ==========================================================================
  std::vector<Compiled_def> compiled;      // reachable definitions, program order
  std::vector<Lifted_def> lifted;          // in creation order
  std::vector<std::string> decl_texts;     // declaration texts recorded while compiling
  std::vector<std::pair<std::string, std::string>> thunk_names;  // (thunk function, display name)
  std::vector<Lazy_site> lazy_sites;       // in creation order
  std::string entry_code;                  // the C expression of the entry, body of zorv_run

  // The definition compiler: none for a definition that is not reachable.
  std::optional<Compiled_def> compile_definition(Sym name, const CoreTerm& rhs);
  // The entry expression in value position.
  std::string compile_entry(const CoreTerm& e);

  // ==== the constructor tag tables (c_gen_tag_tables.cpp) =====================================
  // One tag of the unit: a constructor key, or a packed constructor combined with the enum
  // value (its key, its index).
  struct Tag_entry {
    int tag = 0;
    Sym key;
    std::optional<std::pair<Sym, int>> packing;
  };
  std::vector<Tag_entry> tag_list;  // made once compilation has registered every tag
  const std::vector<Tag_entry>& tag_entries();
  std::string tag_constant(const Tag_entry& e) const;

  // ==== type descriptors for the typed printer (c_gen_descriptors.cpp) ========================
  // Types are interned structurally (Lazy and Forall see through, a base type is its name),
  // so two equal types share one descriptor; each descriptor keeps its initializer for the
  // argument arrays that hold it.
  std::unordered_map<std::string, int> type_ids;
  std::unordered_map<const TypeNode*, std::pair<CoreType, int>> type_id_memo;
  std::unordered_map<int, int> descriptor_of_type;  // interned type -> descriptor number
  std::vector<std::string> descriptor_inits;        // by descriptor number - 1
  std::string descriptor_buf;
  bool descriptors_written = false;
  int type_id(const CoreType& t);
  int descriptor_number(const CoreType& t);
  static std::pair<std::string, std::vector<CoreType>> type_spine(const CoreType& t, std::vector<CoreType> args);

  // ==== top-level definitions (c_gen_definitions.cpp) ==========================================
  std::unordered_set<Sym> emitted;  // names whose first binding was emitted
  static std::optional<Lane> kind_at(const std::vector<std::optional<Lane>>& lanes, size_t i);
  static std::string cty_of(const std::optional<Lane>& lane);
  static std::string unbox_of(const std::optional<Lane>& lane, std::string_view e);
  // A lane's raw C value boxed back into a zorv (unchanged when boxed).
  static std::string box_of(const std::optional<Lane>& lane, std::string_view e);

  // ==== singletons, declarations and the lazy-band loop (c_gen_program.cpp) ==================
  static std::string decl_plain(std::string_view name, int arity);
  std::string decl(std::string_view name, int arity) const;

  // ==== the translation unit (c_gen_driver.cpp), one call per item of its order ==============
  void unit_no_mimalloc(std::string& out) const;       // 1
  void unit_error_texts(std::string& out) const;       // 2
  void unit_lazy_defines(std::string& out) const;      // 3
  void unit_strategy_runtime(std::string& out) const;  // 4
  void unit_rc_diag(std::string& out) const;           // 5
  void unit_husk_free(std::string& out) const;         // 6
  void unit_husk_diag(std::string& out) const;         // 7
  void unit_shared_runtime(std::string& out) const;    // 8
  void unit_force_diag(std::string& out) const;        // 9
  void unit_tag_enum(std::string& out);                // 10
  void unit_tag_arity(std::string& out);               // 11
  void unit_ntags(std::string& out);                   // 12
  void unit_cons_name(std::string& out);               // 13
  void unit_pack_enum(std::string& out);               // 14
  void unit_descriptors(std::string& out);             // 15
  void unit_listlike(std::string& out);                // 16
  void unit_unicode(std::string& out);                 // 17
  void unit_singletons(std::string& out);              // 18
  void unit_declarations(std::string& out);            // 19
  void unit_functions(std::string& out);               // 20
  void unit_thunk_name(std::string& out);              // 21
  void unit_lazy_whnf(std::string& out);               // 22
  void unit_run(std::string& out) const;               // 23
  void unit_main(std::string& out);                    // 24
  void unit_arity_marks(std::string& out) const;       // 25

  // The C expression of a type descriptor (written with the tables).
  std::string ty_to_c(const CoreType& t);
  // The runtime texts' patch set for this call.
  Patch_set patch_set() const;
};

// One loop's emission (native or ordinary, Generator::native_loop): the text of a loop nested
// in another is kept aside and a reference to it ("\x01" index "\x02") returned; the outermost
// loop returns its text expanded. The two bytes never occur in generated C (string literals
// escape them).
class Nested_loop_text {
 public:
  explicit Nested_loop_text(Generator& gen) : g(gen) { ++g.loops_open; }
  ~Nested_loop_text() { --g.loops_open; }
  Nested_loop_text(const Nested_loop_text&) = delete;
  Nested_loop_text& operator=(const Nested_loop_text&) = delete;
  std::string done(std::string text);

 private:
  Generator& g;
};

}  // namespace zorv::C_backend
