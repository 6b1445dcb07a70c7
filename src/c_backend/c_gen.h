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
// The sections below follow those phases. A part that is added later (the compilers of
// expressions, cases, lanes, loops, computations and tail positions, the analyses and the
// table writers) declares its members in its own section here, keeps its state beside them,
// and puts its code in its own file; the driver calls it through the section calls that
// c_gen_driver.cpp already makes (the calls whose parts are still missing are defined in
// c_gen_pending.cpp, each to be removed when its part arrives).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "c_backend/c_backend.h"
#include "c_backend/c_ownership.h"
#include "c_backend/c_patches.h"
#include "c_backend/c_switches.h"
#include "core/core_term.h"
#include "core/env.h"
#include "errors/catalog.h"
#include "optimiser/binding_audit.h"
#include "support/ordered_map.h"

namespace zorv::C_backend {

// Every C template of the generator is filled here: each "%s" or "%d" takes the next value
// (numbers are passed as text), "%%" is one percent sign. A slot count that differs from the
// number of values is a Backend_ice naming the template.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values);
// Decimal text of a number, for the slots of `fill`.
std::string num(int64_t n);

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
  // a program that has been through them (the benchmark times it alone).
  void prepare(CoreTerm program);
  void prepare_passed(CoreTerm program);
  void compile();
  std::string assemble();

  // ==== inputs ===============================================================================
  const DataEnv* data_env;
  std::optional<CoreType> entry_type;
  const errors::Catalog& catalog;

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
  std::unordered_map<Sym, CoreTerm> top_defs;  // first definition of a name
  std::unordered_set<Sym> reached;
  std::unordered_map<Sym, int> top_arity;      // reachable names only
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

  // ==== whole-program analyses (called in this order by `prepare`) ===========================
  void analyse_workers();          // workers and world primitives
  void analyse_params();           // fresh cells, laned parameters and escapes
  void analyse_spines();           // rebuilt spines and reusable scrutinees
  void analyse_laned_returns();    // laned returns
  void analyse_whnf_results();     // names known to hold evaluated values
  void analyse_groups();           // tail-call groups and their components
  void analyse_lazy_sites();       // lazy cons sites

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

  // The C expression of a type descriptor (written with the tables).
  std::string ty_to_c(const CoreType& t);
  // The runtime texts' patch set for this call.
  Patch_set patch_set() const;
};

}  // namespace zorv::C_backend
