// The C generator's driver: `C_backend::emit`, the order of the preparation, and the
// translation unit's frame (the runtime texts patched for the program, zorv_run and main).
#include <functional>

#include "c_backend/c_backend.h"
#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "c_backend/c_runtime.h"
#include "c_backend/c_unit_prune.h"
#include "core/top_computation.h"
#include "optimiser/backend_chains.h"

namespace zorv::C_backend {

void spike_fail(std::string text) { throw Backend_ice(std::move(text)); }

std::string num(int64_t n) { return std::to_string(n); }

namespace {

// Copies the template to out, calling slot(i) at the i-th "%s" or "%d" while i < n; a slot
// count other than n is a Backend_ice naming the template.
void fill_slots(std::string& out, std::string_view tmpl, size_t n, const std::function<void(size_t)>& slot) {
  size_t slots = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '%' && i + 1 < tmpl.size()) {
      const char c = tmpl[i + 1];
      if (c == '%' || c == 's' || c == 'd') {
        if (c == '%') out += '%';
        else if (slots++ < n) slot(slots - 1);
        ++i;
        continue;
      }
    }
    out += tmpl[i];
  }
  if (slots != n)
    spike_fail("template with " + num(static_cast<int64_t>(slots)) + " slots given " + num(static_cast<int64_t>(n)) +
               " values: " + std::string(tmpl));
}

}  // namespace

void fill_to(std::string& out, std::string_view tmpl, std::initializer_list<Piece> values) {
  const Piece* v = values.begin();
  fill_slots(out, tmpl, values.size(), [&](size_t i) {
    if (v[i].emit) v[i].emit(out);
    else out.append(v[i].text);
  });
}

std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(tmpl.size() + 32 * values.size());
  const std::string_view* v = values.begin();
  fill_slots(out, tmpl, values.size(), [&](size_t i) { out.append(v[i]); });
  return out;
}

std::string emit(const DataEnv* data_env, std::optional<CoreType> entry_type, const errors::Catalog& catalog,
                 CoreTerm program) {
  Generator g(data_env, std::move(entry_type), catalog);
  g.prepare(std::move(program));
  g.compile();
  // gcc reads every line of the unit, but a program calls only part of the runtime.
  return Unit_prune::prune(g.assemble());
}

Generator::Generator(const DataEnv* data_env, std::optional<CoreType> entry_type, const errors::Catalog& catalog)
    : data_env(data_env), entry_type(std::move(entry_type)), catalog(catalog) {
  loop_ctx.by_need = &binding_ctx;
}

// ---- preparation ------------------------------------------------------------------------------

void Generator::prepare(CoreTerm program) {
  sw = Switches::read();
  bool_cond_on = sw.bool_cond_on;
  Backend_chains::C_options passes;
  passes.in_order = sw.builder_trmc_on;
  passes.lazy_spec = sw.lazyspec_on;
  // A value whose type performs effects is a computation each use runs afresh: bound to a
  // right-hand side that would start it when evaluated (a `handle`), it is bound to a block
  // that starts it when run, so that a memo or a local keeps the computation, not a run.
  prepare_passed(Core::unstart_values(Backend_chains::c(program, passes)));
}

void Generator::prepare_passed(CoreTerm program) {
  prepare_facts(std::move(program));
  analyse_tail_sites();
  record_target_arities();
}

void Generator::prepare_facts(CoreTerm program) {
  // Suspended top-level values are read as their values from here on.
  spine(program);
  program = go(program);

  entry_expr = collect(program);
  for (Sym x : C_ownership::free(entry_expr)) mark(x);
  binding_ctx = Binding_audit::analyze(data_env, program);
  for (const auto& [name, rhs] : defs)
    if (is_reachable(name)) top_arity[name] = C_ownership::arity_of(rhs);
  fill_immortal_types();
  fill_representation_tables();

  register_constructors();

  analyse_workers();
  analyse_params();
  fill_top_fns();
  analyse_spines();
  analyse_laned_returns();
  analyse_whnf_results();
  analyse_whnf_params();
  analyse_int_params();
  analyse_groups();
}

void Generator::compile() {
  for (const auto& [name, rhs] : defs)
    if (auto d = compile_definition(name, rhs)) compiled.push_back(std::move(*d));
  entry_code = compile_entry(entry_expr);
}

// ---- the translation unit -----------------------------------------------------------------------

std::string Generator::assemble() {
  std::string out;
  unit_no_mimalloc(out);
  unit_error_texts(out);
  unit_lazy_defines(out);
  unit_strategy_runtime(out);
  unit_rc_diag(out);
  unit_husk_free(out);
  unit_husk_diag(out);
  unit_shared_runtime(out);
  unit_force_diag(out);
  unit_tag_enum(out);
  unit_tag_arity(out);
  unit_ntags(out);
  unit_cons_name(out);
  unit_pack_enum(out);
  unit_descriptors(out);
  unit_listlike(out);
  unit_unicode(out);
  unit_singletons(out);
  unit_declarations(out);
  unit_functions(out);
  unit_thunk_name(out);
  unit_lazy_whnf(out);
  unit_run(out);
  unit_main(out);
  unit_arity_marks(out);
  expand_nested_loops(out);
  return out;
}

Patch_set Generator::patch_set() const {
  Patch_set p;
  p.rc_mode = sw.rc_mode;
  p.rc_diag = sw.rc_diag_on;
  p.dec_inline = sw.dec_inline_on;
  p.lazy_band = lazy_band_open;
  p.sum_unbox = sw.sum_unbox_on;
  p.packed = !packed_cons.empty();
  return p;
}

void Generator::unit_no_mimalloc(std::string& out) const {
  if (sw.no_mimalloc) out += "#define ZORV_C_NO_MIMALLOC 1\n";
}

void Generator::unit_error_texts(std::string& out) const { out += C_emit::c_runtime_error_defs(catalog); }

void Generator::unit_lazy_defines(std::string& out) const {
  if (!lazy_band_open) return;
  const int base = *lazy_base;
  out += fill("#define ZORV_LAZY_BASE %d\n#define TAG_IND %d\n#define TAG_THUNK %d\n", {num(base), num(base), num(base + 1)});
  out += sw.lxr_mode
             ? "#define ZORV_LAZY_PAD(c,n) do{ if(((2+(n))&1) && !zorv_lxr_is_killswitch()) (c)->f[n]=0; }while(0)\n"
             : "#define ZORV_LAZY_PAD(c,n) ((void)0)\n";
}

void Generator::unit_strategy_runtime(std::string& out) const {
  out += patch_strategy_text(patch_set(), C_runtime::runtime(sw.rc_mode, sw.lxr_mode, sw.sum_unbox_on));
}

void Generator::unit_rc_diag(std::string& out) const {
  if (sw.rc_diag_on) out += C_runtime::rc_diag_text();
}

void Generator::unit_husk_free(std::string& out) const {
  if (sw.reuse_ext_on || (sw.rc_mode && sw.lazycons_on))
    out += "static void zorv_husk_free(zorv v){ Cell* c=CELL(v); zorv_live--; ZORV_FREECELL(c, TAG_ARITY[c->tag]); }\n";
}

void Generator::unit_husk_diag(std::string& out) const {
  if (sw.rc_diag_on && sw.reuse_ext_on) out += C_runtime::husk_diag_shim();
}

void Generator::unit_shared_runtime(std::string& out) const {
  out += patch_shared_text(patch_set(), std::string(C_show::show_runtime()));
}

void Generator::unit_force_diag(std::string& out) const {
  if (sw.rc_diag_on) out += C_runtime::force_diag_shims();
}

void Generator::unit_run(std::string& out) const { out += fill("static zorv zorv_run(void){ return %s; }\n", {entry_code}); }

// `main` sets the process up, then waits while `zorv_main` runs the program on the stack the
// runtime reserves for it. Both run once, unoptimised (ZORV_ONCE), except `zorv_main` under lxr,
// whose stack scan may start below its frame when the reserved stack could not be had.
void Generator::unit_main(std::string& out) {
  out += sw.lxr_mode ? "static int zorv_main(void){" : "ZORV_ONCE static int zorv_main(void){";
  out += " if(getenv(\"ZORV_C_NO_THUNK_CLEAR\")) zorv_no_thunk_clear=1;";
  out += " zorv_install_stack_guard();";
  if (!sw.sum_unbox_on) {
    for (const auto& [key, _] : nullary_cons) {
      const std::string s = C_emit::csing(key.view());
      out += fill(" %s=zorv_alloc(%s,0);", {s, C_emit::ctag(key.view())});
      if (sw.rc_mode) out += fill(" ZORV_IMM(%s);", {s});
    }
  }
  // Every handled body of the unit runs under its handler's frame (or a barrier).
  out += " zorv_true=S_True; zorv_false=S_False; zorv_bodies_framed=1;";
  // The entry's result: an Int computation exits with it, a String one writes it and a
  // newline, a Unit one writes nothing; anything else goes through the typed printer.
  const CoreType* printed = entry_type ? &*entry_type : nullptr;
  if (entry_type) {
    if (const auto* comp = std::get_if<Ty::Comp>(&(*entry_type)->desc)) {
      const CoreType& r = comp->result;
      if (std::holds_alternative<Ty::Int>(r->desc)) {
        out +=
            " { zorv _r=zorv_top_run(zorv_run()); "
            "exit((int)(IS_INT(_r)?GET_INT(_r):mpz_get_si(BIGPTR(_r)))); }";
        printed = nullptr;
      } else if (std::holds_alternative<Ty::String>(r->desc)) {
        out +=
            " { zorv _r=zorv_top_run(zorv_run()); "
            "fwrite(STRPTR(_r),1,STRLEN(_r),stdout); putchar('\\n');";
        out += sw.rc_mode ? " zorv_dec(_r); }" : " }";
        printed = nullptr;
      } else if (const auto* n = std::get_if<Ty::Named>(&r->desc); n && n->name.view() == "Unit") {
        out += " (void)zorv_top_run(zorv_run());";
        printed = nullptr;
      } else {
        printed = &r;
      }
    }
  }
  if (printed || !entry_type) {
    const std::string descriptor = printed ? ty_to_c(*printed) : "0";
    out += fill(
        " { zorv _r=zorv_top_run(zorv_run()); OBuf _b; _b.p=0; _b.n=0; _b.cap=0; "
        "ob_typed(&_b,%s,_r); if(_b.p)fwrite(_b.p,1,_b.n,stdout); putchar('\\n'); free(_b.p);",
        {descriptor});
    // Under reference counting the printed result is main's to release.
    out += sw.rc_mode ? " zorv_dec(_r); }" : " }";
  }
  out += " return 0; }\n";
  if (sw.rc_mode)
    out += "ZORV_ONCE int main(void){ if(getenv(\"ZORV_RC_STATS\")) atexit(zorv_print_rc_stats);";
  else
    // One marking thread unless the user asks for more: the collections that a divisor of 1
    // makes frequent cost their marker threads' wake-ups many times over (a string builder
    // ran 4x slower on a busy machine).
    out +=
        "ZORV_ONCE int main(void){ if(!getenv(\"GC_MARKERS\")) GC_set_markers_count(1); zorv_gc_init(); "
        "if(!getenv(\"GC_FREE_SPACE_DIVISOR\")) GC_set_free_space_divisor(1); "
        "if(getenv(\"ZORV_C_NO_ALLOC_FASTPATH\")) zorv_no_alloc_fastpath=1; "
        "mp_set_memory_functions(zorv_gmp_alloc,zorv_gmp_realloc,zorv_gmp_free);";
  out += " return zorv_on_own_stack(zorv_main); }\n";
}

// The marks naming the arities the unit makes (after everything that makes them), which keep
// those cases of the runtime's calls by arity.
void Generator::unit_arity_marks(std::string& out) const {
  if (made_clos_arities.empty() && made_call_arities.empty()) return;
  out += "enum { zorv_made_arities = 0";
  for (int n : made_clos_arities) out += fill("+ZORV_CLOS_ARITY_%d", {num(n)});
  for (int n : made_call_arities) out += fill("+ZORV_CALL_ARITY_%d", {num(n)});
  out += " };\n";
}

}  // namespace zorv::C_backend
