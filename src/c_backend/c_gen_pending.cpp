// The section calls of the driver and the compilers whose parts are not written yet. Each
// does nothing, answers the neutral value, or stops with an internal error naming what is
// missing; a part that arrives removes its definitions from here and defines them in its own
// file. Two are stand-ins that let the expression compiler run whole: a case is compiled arm
// by arm with the match compiler's tests, and a lifted body under reference counting returns
// its value (releasing nothing).
#include "c_backend/c_emit.h"
#include "c_backend/c_gen.h"
#include "c_backend/c_match.h"

namespace zorv::C_backend {

namespace {

[[noreturn]] void missing(const std::string& what) { spike_fail(what + ": not compiled yet"); }

}  // namespace

// Whole-program analyses.
void Generator::analyse_laned_returns() {}
void Generator::analyse_groups() {}
void Generator::analyse_lazy_sites() {}

// The definition compiler: no code for any definition yet.
std::optional<Compiled_def> Generator::compile_definition(Sym, const CoreTerm&) { return std::nullopt; }
// The entry expression in value position.
std::string Generator::compile_entry(const CoreTerm& e) { return cc(e); }

// Lanes: no chain is laned yet.
bool Generator::dbl_lane_chain(const CoreTerm&) { return false; }
std::optional<Lane> Generator::fix_chain_kind(const CoreTerm&) { return std::nullopt; }
Triple Generator::cc_dbl(const Move_set&, const CoreTerm&) { missing("Double lane"); }
Triple Generator::cc_fix(const Move_set&, const Lane&, const CoreTerm&) { missing("fixed-width lane"); }
std::optional<std::string> Generator::cc_dbl_root(const Move_set&, const CoreTerm&, const CorePrim&,
                                                  const std::vector<CoreTerm>&) {
  return std::nullopt;
}
std::optional<std::string> Generator::cc_fix_root(const Move_set&, const CoreTerm&, const CorePrim&,
                                                  const std::vector<CoreTerm>&) {
  return std::nullopt;
}

// Cases, arm by arm: the scrutinee once, each pattern tested in turn, the first that
// matches binds its variables and gives the value.
void Generator::cc_case(std::string& out, const Move_set& m, const CoreTerm& scrutinee, const std::vector<CaseArm>& arms) {
  C_match::HeapCons heap;
  for (const auto& [key, arity] : con_arity)
    if (arity > 0) heap.insert(key);
  std::function<void(const CorePattern&)> refuse = [&](const CorePattern& p) {
    if (const auto* c = std::get_if<Pat::Con>(&p->desc)) {
      if (is_unboxed(c->key) || is_packed(c->key)) missing("case over a sum-immediate or packed constructor");
      for (const CorePattern& s : c->args) refuse(s);
    } else if (const auto* a = std::get_if<Pat::As>(&p->desc)) {
      refuse(a->pattern);
    } else if (const auto* a = std::get_if<Pat::Annot>(&p->desc)) {
      refuse(a->pattern);
    }
  };
  for (const CaseArm& arm : arms) refuse(arm.pattern);
  const std::string s = fresh(), r = fresh(), done = fresh_label();
  fill_to(out, "({zorv %s=%s;zorv %s;", {s, sub(m, scrutinee), r});
  auto fresh_fn = [this] { return fresh(); };
  for (const CaseArm& arm : arms) {
    std::string k;
    fill_to(k, "%s=%s;goto %s;", {r, sub(Move_set{}, arm.body), done});
    out += C_match::match_pat(fresh_fn, heap, s, arm.pattern, k);
  }
  fill_to(out, "zorv_nonexhaustive();%s: ;%s;})", {done, r});
}
void Generator::cc_case_multi(std::string&, const Move_set&, const std::vector<CoreTerm>&, const std::vector<CaseRow>&) {
  missing("multi-scrutinee case");
}

// Computations and handlers.
std::string Generator::cc_handle(const Kind::Handle&) { missing("effect handler"); }
std::string Generator::mkcomp_term(const CoreTerm&) { missing("native loop computation"); }
std::string Generator::mkcomp_prim(const Span&, const CorePrim& p, const std::vector<std::string>&) {
  missing("computation of " + Core::prim_name(p));
}
std::string Generator::mkcomp_once(const std::string&) { missing("once"); }
std::string Generator::mkcomp_effseq(const std::vector<CoreStmt>&) { missing("effect sequence"); }

// Tail positions: the value returned, nothing released.
std::string Generator::cc_tail(const std::vector<std::string>&, const CoreTerm& body) {
  return fill("return %s;", {cc(body)});
}
std::string Generator::cc_tail_tok(const std::vector<std::pair<std::string, int>>&, const std::vector<std::string>&,
                                   const CoreTerm& body) {
  return fill("(void)_hk; return %s;", {cc(body)});
}
Generator::Letrec_parts Generator::letrec_group_parts(const Move_set&, const std::vector<CoreBinding>&, const CoreTerm&) {
  missing("local recursive group");
}

// The program's tables, declarations and functions (items 10 to 22 of the unit).
void Generator::unit_tag_enum(std::string&) {}
void Generator::unit_tag_arity(std::string&) {}
void Generator::unit_ntags(std::string&) {}
void Generator::unit_cons_name(std::string&) {}
void Generator::unit_pack_enum(std::string&) {}
void Generator::unit_descriptors(std::string&) {}
void Generator::unit_listlike(std::string&) {}
void Generator::unit_unicode(std::string&) {}
void Generator::unit_singletons(std::string&) {}
void Generator::unit_declarations(std::string&) {}
void Generator::unit_functions(std::string&) {}
void Generator::unit_thunk_name(std::string&) {}
void Generator::unit_lazy_whnf(std::string&) {}
// Type descriptors: none yet, so the typed printer prints structurally.
std::string Generator::ty_to_c(const CoreType&) { return "0"; }

}  // namespace zorv::C_backend
