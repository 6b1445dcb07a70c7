// Js_backend: the generator's state, the pass chain with its pruning loop, the layer
// bookkeeping over the journal, and the assembly of the program text in its three forms.
#include <cstdlib>
#include <string_view>

#include "core/top_computation.h"
#include "js_backend/js_backend.h"
#include "js_backend/js_runtime.h"
#include "js_backend/js_runtime_text.h"
#include "optimiser/binding_audit.h"
#include "optimiser/fixed_width.h"
#include "optimiser/range_loops.h"
#include "support/failure.h"
#include "support/strf.h"

namespace zorv::Js_backend {

namespace {

bool read_no_journal() {
  const char* v = std::getenv("ZORV_NO_LAYER_JOURNAL");
  return v && std::string_view(v) == "1";
}

State make_state() {
  State s;
  s.no_layer_journal = read_no_journal();
  return s;
}

State g_state = make_state();

}  // namespace

State& state() { return g_state; }

void reset_for_tests() {
  Translation t = std::move(g_state.translation);
  Chain_hooks c = std::move(g_state.chain);
  g_state = make_state();
  g_state.translation = std::move(t);
  g_state.chain = std::move(c);
  Layer_journal::reset_for_tests();
}

// ---- pass chain and pruning ----------------------------------------------------------------------

CoreTerm spine_collect(const CoreTerm& program) {
  State& s = state();
  s.spine.clear();
  auto add = [&](Sym x, const CoreTerm& rhs) {
    if (std::vector<CoreTerm>* v = s.spine.find(x)) v->push_back(rhs);
    else s.spine.set(x, {rhs});
  };
  CoreTerm cur = program;
  while (true) {
    if (const auto* l = std::get_if<Kind::Let>(&cur->kind)) {
      add(l->name, l->rhs);
      cur = l->body;
    } else if (const auto* r = std::get_if<Kind::LetRec>(&cur->kind)) {
      for (const CoreBinding& b : r->bindings) add(b.name, b.rhs);
      cur = r->body;
    } else if (const auto* t = std::get_if<Kind::LetTop>(&cur->kind)) {
      for (const BindingGroup& g : t->groups)
        for (const CoreBinding& b : g.bindings) add(b.name, b.rhs);
      cur = t->body;
    } else {
      return cur;
    }
  }
}

CoreTerm optimize_here(const CoreTerm& program) {
  State& s = state();
  if (s.form == Whole) return Js_simplify::optimize(program);
  auto [out, st] = Js_simplify::optimize_layer(s.base_opt_state, program);
  s.layer_state_cell = std::move(st);
  return out;
}

CoreTerm reoptimize_here(const CoreTerm& program) {
  State& s = state();
  auto [out, st] = Js_simplify::optimize_layer(s.base_opt_state, program);
  if (!s.layer_state_cell) {
    s.layer_state_cell = std::move(st);
  } else {
    // What a top-level name became: through the earlier run, then through this one.
    auto before = s.layer_state_cell->resolve;
    auto after = st.resolve;
    st.resolve = [before, after](Sym x) -> std::optional<Sym> {
      std::optional<Sym> v = before(x);
      if (!v) return std::nullopt;
      std::optional<Sym> w = after(*v);
      return w ? w : v;
    };
    s.layer_state_cell = std::move(st);
  }
  return out;
}

CoreTerm passes(const CoreTerm& program) {
  State& s = state();
  CoreTerm p = program;
  if (s.chain.comp_fuse) p = s.chain.comp_fuse(p);
  p = optimize_here(p);
  if (s.chain.spec_recursive) {
    std::function<CoreTerm(const CoreTerm&)> resimplify;
    if (s.form == Whole) resimplify = [](const CoreTerm& q) { return Js_simplify::optimize(q); };
    else resimplify = reoptimize_here;
    p = s.chain.spec_recursive(resimplify, p);
  }
  // A whole program only: a layer's walks and ranges are mostly in the layers below it.
  if (s.form == Whole) p = Range_loops::rewrite(p);
  return Js_simplify::specialize_fixed_width(p);
}

// The spine rebuilt with only the live bindings; iterative over the spine, the rebuilt
// nodes then chained from the innermost outwards.
CoreTerm prune(const CoreTerm& program, const std::unordered_set<Sym>& live) {
  std::vector<CoreTerm> spine;
  CoreTerm cur = program;
  while (true) {
    if (const auto* l = std::get_if<Kind::Let>(&cur->kind)) {
      spine.push_back(cur);
      cur = l->body;
    } else if (const auto* r = std::get_if<Kind::LetRec>(&cur->kind)) {
      spine.push_back(cur);
      cur = r->body;
    } else if (const auto* t = std::get_if<Kind::LetTop>(&cur->kind)) {
      spine.push_back(cur);
      cur = t->body;
    } else {
      break;
    }
  }
  CoreTerm body = cur;
  auto rebuilt = [](const CoreTerm& old, CoreKind k) {
    return make_rc<TermNode>(std::move(k), old->span, old->node_type ? std::optional<CoreType>(*old->node_type)
                                                                       : std::optional<CoreType>());
  };
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    const CoreTerm& n = *it;
    if (const auto* l = std::get_if<Kind::Let>(&n->kind)) {
      if (live.count(l->name)) body = rebuilt(n, Kind::Let{l->name, l->type, l->rhs, body});
    } else if (const auto* r = std::get_if<Kind::LetRec>(&n->kind)) {
      std::vector<CoreBinding> kept;
      for (const CoreBinding& b : r->bindings)
        if (live.count(b.name)) kept.push_back(b);
      if (!kept.empty()) body = rebuilt(n, Kind::LetRec{std::move(kept), body});
    } else {
      const auto& t = std::get<Kind::LetTop>(n->kind);
      std::vector<BindingGroup> groups;
      for (const BindingGroup& g : t.groups) {
        BindingGroup k{g.recursive, {}};
        for (const CoreBinding& b : g.bindings)
          if (live.count(b.name)) k.bindings.push_back(b);
        if (!k.bindings.empty()) groups.push_back(std::move(k));
      }
      body = rebuilt(n, Kind::LetTop{std::move(groups), body});
    }
  }
  return body;
}

std::pair<CoreTerm, int> pruned_passes(const CoreTerm& program) {
  State& s = state();
  CoreTerm main = spine_collect(program);
  std::unordered_set<Sym> roots;
  for (int runs = 1;; ++runs) {
    std::unordered_set<Sym> live;
    std::vector<Sym> work;
    auto mark = [&](Sym x) {
      if (s.spine.find(x) && live.insert(x).second) work.push_back(x);
    };
    for (Sym x : free(main)) mark(x);
    for (Sym x : roots) mark(x);
    while (!work.empty()) {
      Sym x = work.back();
      work.pop_back();
      for (const CoreTerm& rhs : *s.spine.find(x))
        for (Sym y : free(rhs)) mark(y);
    }
    CoreTerm optimised = passes(prune(program, live));
    bool missing = false;
    for (Sym x : free(optimised))
      if (s.spine.find(x) && !live.count(x)) roots.insert(x), missing = true;
    if (!missing) return {optimised, runs};
  }
}

// ---- layers --------------------------------------------------------------------------------------------

void reset_tables() {
  State& s = state();
  s.tables.arity.clear();
  s.tables.groups.clear();
  s.tables.by_need.clear();
  s.tables.whnf.clear();
  s.applied.clear();
  s.scratch = Layer_journal::frame();
  s.tables_clean = true;
}

std::vector<LayerRef> layer_chain(std::vector<LayerRef> acc, const LayerRef& layer) {
  for (LayerRef l = layer; l; l = l->base) acc.insert(acc.begin(), l);
  return acc;
}

void pop(const std::vector<LayerRef>& chain) {
  State& s = state();
  auto in_chain = [&](const LayerRef& l) {
    for (const LayerRef& c : chain)
      if (c.get() == l.get()) return true;
    return false;
  };
  while (!s.applied.empty() && !in_chain(s.applied.back().first)) {
    Layer_journal::undo(*s.applied.back().second);
    s.applied.pop_back();
  }
}

void load_tables(const LayerRef& base) {
  State& s = state();
  if (s.no_layer_journal) {
    Layer_journal::set_current(nullptr);
    reset_tables();
    for (const LayerRef& l : layer_chain({}, base))
      for (const Layer_journal::Action& a : l->redo) a();
    s.tables_clean = false;
    s.scratch = Layer_journal::frame();
    Layer_journal::set_current(s.scratch);
    return;
  }
  Layer_journal::set_current(nullptr);
  Layer_journal::undo(*s.scratch);
  s.scratch = Layer_journal::frame();
  if (!base) {
    reset_tables();
  } else {
    if (!s.tables_clean) reset_tables();
    std::vector<LayerRef> chain = layer_chain({}, base);
    pop(chain);
    for (size_t i = s.applied.size(); i < chain.size(); ++i) {
      Layer_journal::FrameRef f = Layer_journal::frame();
      Layer_journal::set_current(f);
      for (const Layer_journal::Action& a : chain[i]->redo) a();
      Layer_journal::set_current(nullptr);
      s.applied.emplace_back(chain[i], f);
    }
  }
  Layer_journal::set_current(s.scratch);
}

bool layer_names_mem(const LayerRef& layer, Sym name) {
  for (const Layer* l = layer.get(); l; l = l->base.get())
    if (l->names.count(name)) return true;
  return false;
}

// ---- analyses ------------------------------------------------------------------------------------------

Analysis analyse(Form form, const LayerRef& base, const DataEnv* denv, const CoreTerm& program) {
  State& s = state();
  Analysis a;
  s.form = form;
  s.fresh = base ? base->fresh : 0;
  a.reused = form == Expression && base && s.last_base && s.last_base.get() == base.get();
  if (!a.reused) s.saved_simplifier_counter = 0;
  Js_runtime::read_switches();
  s.layer_state_cell.reset();
  s.base_opt_state.reset();
  if (base) {
    s.base_opt_state = base->opt_state;
    if (a.reused && s.saved_simplifier_counter > s.base_opt_state->counter)
      s.base_opt_state->counter = s.saved_simplifier_counter;
  }
  if (form == Whole) {
    std::tie(a.optimised, a.chain_runs) = pruned_passes(program);
  } else {
    spine_collect(program);
    a.optimised = passes(program);
    a.chain_runs = 1;
  }
  // A value whose type performs effects is a computation each use runs afresh: bound to a
  // right-hand side that would start it when evaluated (a `handle`), it is bound to a block
  // that starts it when run, so that a memo or a local keeps the computation, not a run.
  a.optimised = Core::unstart_values(a.optimised);
  if (!a.reused) {
    load_tables(base);
    if (form == Whole) {
      Layer_journal::set_current(nullptr);
      s.tables_clean = false;
    }
    s.last_base.reset();
    s.next_group = base ? base->next_group : 0;
  }
  reg(a.optimised);
  a.lazy_vars = Binding_audit::lazy_bound_vars(denv, a.optimised);
  if (base) a.lazy_vars.insert(base->lazy_vars.begin(), base->lazy_vars.end());
  s.lazy_vars = a.lazy_vars;
  scan_bn(a.optimised);
  Js_runtime::collect_whnf(base != nullptr, a.optimised);
  std::tie(a.bindings, a.main) = collect(a.optimised);
  s.top_rhs.clear();
  s.surrogate_free_fns.clear();
  if (form == Whole)
    for (const auto& [name, rhs] : a.bindings) s.top_rhs[name] = rhs;
  compute_sccs(a.bindings);
  for (const auto& [name, rhs] : a.bindings) scan_sccs_local(rhs);
  scan_sccs_local(a.main);
  a.live = live_names(form, a.bindings, a.main);
  if (form != Whole && base) check_free_names(form, base, a.bindings, a.live, a.main);
  s.monadic = false;
  s.localised_refs.clear();
  std::unordered_set<Sym> live(a.live.begin(), a.live.end());
  bool monadic = false;
  for (const auto& [name, rhs] : a.bindings)
    if (live.count(name) && scan_mode(rhs)) monadic = true;
  if (scan_mode(a.main)) monadic = true;
  if (base) {
    if (monadic && !base->monadic) throw Not_layerable("mode monadique");
    monadic = base->monadic;
  }
  s.monadic = monadic;
  return a;
}

// ---- assembly ------------------------------------------------------------------------------------------

namespace {

const Translation& translation() {
  const Translation& t = state().translation;
  if (!t.js || !t.emit_one_binding) throw InternalError("js-backend: no term translation is installed");
  return t;
}

std::string header(const DataEnv* denv, const errors::Catalog& catalog, bool unicode_tables = true) {
  std::string out = denv ? cons_table_js(*denv) : "var CONS={};var CDISP={};var LISTLIKE={};";
  out += "\n";
  out += js_runtime_error_defs(catalog);
  out += Js_runtime_text::text;
  if (unicode_tables) out += unicode_tables_js();
  return out;
}

// Whether generated code calls one of the runtime's members that read the Unicode tables: the
// tables are half of a program's text, and node compiles them before `main` runs.
bool reads_unicode_tables(const std::string& code) {
  for (const char* m : {"RT.chrUpper", "RT.chrLower", "RT.chrIsAlpha", "RT.uClassMem", "RT.uClassId", "RT.uMap",
                        "RT.uMem", "RT.uTable", "RT.U_"})
    if (code.find(m) != std::string::npos) return true;
  return false;
}

const char* const catch_mapping =
    "} catch(__zorv_e){\n"
    "if (__zorv_e && __zorv_e.zorvBudget) return {budget:true};\n"
    "if (__zorv_e && __zorv_e.zorvResumeTwice) return {e:ZORV_E.resume_twice};\n"
    "if (__zorv_e && __zorv_e.zorvResumeAfterAnswer) return {e:ZORV_E.resume_after_answer};\n"
    "if (__zorv_e && __zorv_e.zorvResumeAwaited) return {e:ZORV_E.kept_resume_awaited};\n"
    "if (__zorv_e && __zorv_e.zorvPerform) return {e:ZORV_E.unhandled_effect(__zorv_e.eff,__zorv_e.op)};\n"
    "if (__zorv_e && __zorv_e.zorvPanic) return {e:((__zorv_e && __zorv_e.message) || \"\")};\n"
    "if (/too much recursion|call stack size exceeded/i.test(String((__zorv_e && __zorv_e.message) || __zorv_e))) "
    "return {e:ZORV_E.max_depth_compiled_browser};\n"
    "return {e:String((__zorv_e && __zorv_e.message) || __zorv_e), bug:true};\n"
    "}";

// Under node, the whole program runs first on the main thread, and again on a worker thread
// with a large stack when the runtime gives up that trial (`__zorvMoveOn`: it ran out of stack,
// or was about to do something the outside sees), so that deep non-tail recursion runs as it
// does under the interpreter; the worker's exit status becomes the process's. The worker's text
// starts by declaring `__zorvInWorker`, so that the main thread's test costs no module load
// (loading `worker_threads` is a few milliseconds of every start): the module is loaded only
// when the trial moves on. Anywhere else (a browser) it runs in place. The lines sit first in the program's function,
// which hands its own text to the worker. A
// young generation larger than the default keeps deep recursion from spending its time in
// collections that each scan the whole stack (`worker_young_mb`); the flag set on the main
// thread before the worker starts makes the worker's young generation start larger
// (`worker_min_semi_mb`) rather than at 1 MiB, since the collector grows it only when objects
// survive, and a deep recursion's frames die young while its stack makes every collection slow.
// The main thread's trial grows its young generation faster (`main_semi_growth`).
std::string node_launcher() {
  return strf(
      "if (typeof process === \"object\" && process !== null && process.versions && process.versions.node) {\n"
      "if (typeof __zorvInWorker === \"undefined\") {\n"
      "let V = null;\n"
      "try { V = typeof require === \"function\" ? require(\"v8\") : process.getBuiltinModule(\"v8\"); "
      "V.setFlagsFromString(\"--semi-space-growth-factor=%d\"); } catch (e) { V = null; }\n"
      "var __zorvMoveOn = ((self) => () => {\n"
      "const W = typeof require === \"function\" ? require(\"worker_threads\") : "
      "process.getBuiltinModule(\"worker_threads\");\n"
      "try { V.setFlagsFromString(\"--min-semi-space-size=%d\"); } catch (e) { }\n"
      "const w = new W.Worker(\"var __zorvInWorker = true;(\" + self.toString() + \")()\", {eval: true, "
      "argv: process.argv.slice(2), "
      "stdout: false, stderr: false, resourceLimits: {stackSizeMb: %d, maxYoungGenerationSizeMb: %d}});\n"
      "w.on(\"exit\", (c) => { process.exitCode = c; });\n"
      "})(arguments.callee);\n"
      "}\n"
      "}\n",
      main_semi_growth, worker_min_semi_mb, worker_stack_mb, worker_young_mb);
}

}  // namespace

std::string emit_bindings(const Analysis& a) {
  const Translation& t = translation();
  std::unordered_set<Sym> live(a.live.begin(), a.live.end());
  std::string out;
  for (const auto& [name, rhs] : a.bindings)
    if (live.count(name)) out += t.emit_one_binding(name, rhs) + "\n";
  return out;
}

Emitted emit_gen(Form form, const LayerRef& base, const DataEnv* denv, const std::optional<CoreType>& entry_type,
                 bool expression, const errors::Catalog& catalog, const CoreTerm& program) {
  State& s = state();
  Analysis a = analyse(form, base, denv, program);
  const Translation& t = translation();
  s.workers.clear();
  s.array_builders.clear();
  s.handover.clear();
  s.name_reads.clear();
  s.handed_parts.clear();
  s.reused_cells.clear();
  s.owned_params.clear();
  if (form == Whole) {
    for (const auto& [name, rhs] : a.bindings) {
      auto ar = s.tables.arity.find(name);
      if (ar != s.tables.arity.end() && ar->second >= 1 && ar->second == fn_arity(rhs) && !s.tables.groups.count(name) &&
          !s.tables.by_need.count(name))
        s.workers.insert(name);
    }
    find_array_builders(a.bindings, a.main);
    find_handovers(a.bindings, a.main);
    find_reuse(a.bindings, a.main);
  }
  Emitted e;
  std::string& out = e.text;
  out.reserve(65536);
  if (form == Whole) {
    bool run_main = !expression;
    out += "(function(){\n";
    if (run_main) out += node_launcher();
    if (run_main) {
      // A whole program carries the Unicode tables only when its code reads them.
      std::string bindings = emit_bindings(a);
      std::string main_js = t.js(a.main);
      out += header(denv, catalog, reads_unicode_tables(bindings) || reads_unicode_tables(main_js)) + "try {\n" +
             bindings;
      out += strf("return RT.runMain(%s,%s);\n} catch(__zorv_e){ return RT.guardCatch(__zorv_e); }\n})()\n",
                  main_js.c_str(), entry_type ? ty_to_js(*entry_type).c_str() : "null");
    } else {
      out += header(denv, catalog) + "try {\n" + emit_bindings(a);
      out += "return {v:(" + t.js(a.main) + "), f:RT.f, rt:RT};\n" + catch_mapping + "})()\n";
    }
    return e;
  }
  if (form == Loader) {
    out += "(function(){\n";
    if (!base) out += header(denv, catalog);
    else if (denv) out += cons_table_gen(true, *denv);
    out += "\ntry {\n" + emit_bindings(a);
    out +=
        "} catch(__zorv_e){ return {e:String((__zorv_e && __zorv_e.message) || __zorv_e), bug:true}; }\n"
        "return {L:(__zorv_s)=>eval(__zorv_s), rt:RT};\n})()\n";
    auto layer = std::make_shared<Layer>();
    layer->opt_state = s.layer_state_cell ? *s.layer_state_cell : Js_simplify::LayerState{};
    layer->base = base;
    layer->redo = Layer_journal::redo_list(*s.scratch);
    layer->lazy_vars = a.lazy_vars;
    layer->next_group = s.next_group;
    layer->monadic = s.monadic;
    layer->fresh = s.fresh;
    layer->names.reserve(256);
    layer->names.insert(a.live.begin(), a.live.end());
    s.applied.emplace_back(layer, s.scratch);
    s.scratch = Layer_journal::frame();
    Layer_journal::set_current(s.scratch);
    s.last_base = layer;
    s.saved_simplifier_counter = 0;
    e.layer = layer;
    return e;
  }
  out += "(function(){\ntry {\n" + emit_bindings(a);
  out += "return {v:(" + t.js(a.main) + "), f:RT.f, rt:RT};\n" + catch_mapping + "})()\n";
  s.last_base = base;
  if (s.layer_state_cell) s.saved_simplifier_counter = s.layer_state_cell->counter;
  return e;
}

std::string emit_inner(const DataEnv* denv, const std::optional<CoreType>& entry_type, bool expression,
                       const errors::Catalog& catalog, const CoreTerm& program) {
  return emit_gen(Whole, nullptr, denv, entry_type, expression, catalog, program).text;
}

std::string emit(const DataEnv* denv, const std::optional<CoreType>& entry_type, std::optional<bool> expression,
                 const errors::Catalog& catalog, const CoreTerm& program) {
  return emit_inner(denv, entry_type, expression.value_or(false), catalog, program);
}

}  // namespace zorv::Js_backend
