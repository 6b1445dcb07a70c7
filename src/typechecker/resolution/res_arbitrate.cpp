// Resolution of a written name (a local binding, the definition being defined, a Prelude
// sibling, one binding or homonyms to be decided by type), the fixed Prelude names, and the
// arbitration that judges homonyms against a call's types without binding anything and
// picks the closest fitting one.
#include <cstdio>
#include <unordered_set>

#include "common/qname.h"
#include "support/failure.h"
#include "support/overloaded.h"
#include "typechecker/resolution/dict_holes.h"
#include "typechecker/resolution/resolve.h"

namespace zorv::Typechecker {

namespace res_arbitrate_detail {

// An empty name counts as not unqualified, so the two sibling lookups below give up on it instead
// of qualifying nothing.
bool unqualified_name(Sym x) { return !x.view().empty() && !Qname::is_qualified(x.view()); }

// A linear scan in which the first entry of that name wins and later ones stay hidden. The scheme
// is copied out, so the caller may keep or move it without touching the scope.
std::optional<Scheme> scope_entry(const TcEnv& scope, Sym q) {
  for (const auto& [n, s] : scope)
    if (n == q) return s;
  return std::nullopt;
}

// Takes off the whole chain of arrows, following links at each step: `Int -> Char -> String` ends
// at `String`. A lazy or computation wrapper stops the walk, even if it holds another arrow.
Ity final_result(const Ity& t) {
  Ity cur = deref(t);
  while (const auto* a = std::get_if<It::IArrow>(&cur->desc)) cur = deref(a->result);
  return cur;
}

// Looks just at the outermost constructor behind links, so a computation inside a lazy type is not
// found.
bool is_comp(const Ity& t) { return std::holds_alternative<It::IComp>(deref(t)->desc); }

// Since links are followed first, a variable that is still there has no type yet.
bool unbound_var(const Ity& t) { return std::holds_alternative<It::IVar>(deref(t)->desc); }

// The unbound metavariables of t, each once, in the order met (`seen` holds those of ids).
void collect_metas(const Ity& t, std::vector<int>& ids, std::unordered_set<int>& seen) {
  check_type_depth();
  Ity d = deref(t);
  // Of a computation, only the result is searched, not its row. The constant types and generalised
  // variables hold nothing to collect and fall to the last handler.
  std::visit(overloaded{
                 [&](const It::IVar& v) {
                   // This access relies on the deref above: asking a linked cell for its Unbound
                   // state would throw.
                   int id = std::get<Unbound>(v.cell->state).id;
                   if (seen.insert(id).second) ids.push_back(id);
                 },
                 [&](const It::ILazy& l) { collect_metas(l.type, ids, seen); },
                 [&](const It::IApp& a) {
                   collect_metas(a.head, ids, seen);
                   collect_metas(a.arg, ids, seen);
                 },
                 [&](const It::IArrow& a) {
                   collect_metas(a.arg, ids, seen);
                   collect_metas(a.result, ids, seen);
                 },
                 [&](const It::IDict& di) {
                   for (const Ity& a : di.args) collect_metas(a, ids, seen);
                 },
                 [&](const It::IForall& f) { collect_metas(f.body, ids, seen); },
                 [&](const It::IComp& c) { collect_metas(c.result, ids, seen); },
                 [](const auto&) {},
             },
             d->desc);
}

// The head a trial gave a metavariable; only equality of these names matters.
std::optional<std::string> shape_head(const Trial_subst& s, const Ity& t) {
  check_type_depth();
  Ity d = walk_trial(s, t);
  // An application answers with the head of its function part, so `List Int` gives `List`, and a
  // lazy type answers for what it wraps. No answer means the trial left the type open: a
  // metavariable tied only to another open one has no head.
  return std::visit(overloaded{
                        [](const It::Int&) -> std::optional<std::string> { return "Int"; },
                        [](const It::Double&) -> std::optional<std::string> { return "Double"; },
                        [](const It::Char&) -> std::optional<std::string> { return "Char"; },
                        [](const It::String&) -> std::optional<std::string> { return "String"; },
                        [&](const It::ILazy& l) { return shape_head(s, l.type); },
                        [](const It::ICon& c) -> std::optional<std::string> { return c.name.str(); },
                        [&](const It::IApp& a) { return shape_head(s, a.head); },
                        [](const It::IDict& di) -> std::optional<std::string> { return di.iface.str(); },
                        [](const It::IArrow&) -> std::optional<std::string> { return "->"; },
                        [](const It::IForall&) -> std::optional<std::string> { return "forall"; },
                        [](const It::IComp&) -> std::optional<std::string> { return "with"; },
                        [](const It::IGen&) -> std::optional<std::string> { return std::nullopt; },
                        [](const It::IVar&) -> std::optional<std::string> { return std::nullopt; },
                    },
                    d->desc);
}

void trace_resolution(Sym written, const Span& span, const Resolution& r) {
  // Tracing is off while the trace name is empty, and otherwise reports just the resolutions of
  // that one written name.
  const std::string& name = globals().trace_name;
  if (name.empty() || name != written.view()) return;
  std::string line = "[resolve " + written.str() + " @" + Span::pp(span) + "] " + resolution_text(r) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// The steps of resolution without the trace: (result, whether it is to be recorded).
std::pair<Resolution, bool> resolve_steps(const Tcx& ctx, const TcEnv& scope, const Span& span, Sym x) {
  // The hit is this function's own: its scheme is moved into the candidate made from it
  // (direct_binding_of_cell answers the hit's cell or nothing).
  auto h = direct_cell(ctx, scope, x);
  // A local binding is settled before siblings and homonyms are looked at. If it covers the name
  // but gives no direct binding, the answer is Unbound, with no fall back to the wider lookups.
  if (covered_by_lexical_cell(ctx, x, h)) {
    if (direct_binding_of_cell(ctx, x, h))
      return {Res::Bound{Candidate{x, std::move(h->cell), ProvRank::R1, CandKind::Binder}}, false};
    return {Res::Unbound{}, false};
  }
  // The definitions in progress come before the Prelude siblings, and both before the search for
  // homonyms, so a definition that refers to itself is not put to a choice by type.
  if (auto sib = defining_sibling(ctx, scope, x))
    return {Res::Bound{Candidate{sib->first, sib->second, ProvRank::R1, CandKind::Defining}}, true};
  if (auto sib = prelude_namespace_sibling(ctx, scope, x))
    return {Res::Bound{Candidate{sib->first, sib->second, ProvRank::R1, CandKind::Ns}}, true};

  // Must be computed before `direct` runs, because that lambda moves the cell out of the hit.
  const bool d = direct_binding_of_cell(ctx, x, h) != nullptr;
  // Made once on either path below; the rank reads the hit's provenance, not its cell.
  auto direct = [&] {
    // The rank is read from the hit first, then the cell is moved out. The lambda can therefore
    // serve one call per resolution, which holds because the path without homonyms returns before
    // the other one.
    const ProvRank rank = prov_rank_of_cell(ctx, x, h);
    return Candidate{x, std::move(h->cell), rank, CandKind::Direct};
  };
  std::vector<Candidate> typed;
  for (const auto& [q, s] : tdnr_candidates(ctx, scope, x)) {
    // Each homonym is ranked by its own qualified name as seen from the current namespace and
    // scope, so the same candidate may rank differently elsewhere.
    ProvRank rank = rank_of_candidate(ctx, ctx.current_namespace, ctx.current_scope, q.view());
    typed.push_back(Candidate{q, s, rank, is_prelude_alias(q.view()) ? CandKind::Alias : CandKind::Ns});
  }
  if (!d) {
    // The span already carries this very choice from an earlier resolution, so the same answer is
    // given without asking for it to be recorded again.
    if (const Sym* r = ctx->resolutions.find(span); r && typed.size() == 1 && typed.front().qname == r->view())
      return {Res::Bound{typed.front()}, false};
    if (typed.empty()) return {Res::Unbound{}, false};
    if (typed.size() == 1) return {Res::Bound{typed.front()}, true};
    // With two or more homonyms nothing is recorded here: the choice waits for the call's types.
    return {Res::ByType{std::move(typed)}, false};
  }
  if (typed.empty()) return {Res::Bound{direct()}, false};
  // The direct candidate goes in front of the homonyms. Even one homonym beside it is enough to
  // turn the name into a choice by type.
  std::vector<Candidate> all{direct()};
  all.insert(all.end(), typed.begin(), typed.end());
  return {Res::ByType{std::move(all)}, false};
}

// Among candidates of the Prelude's rank: the direct-side one, or the only one whose trial
// fixed no head of the call's unknowns.
Arbitration prelude_tie(const std::vector<Judged>& kept) {
  // Holds pointers into `kept`, which stays unchanged during the function; the winner is copied
  // out of it.
  std::vector<const Judged*> direct_side;
  for (const Judged& j : kept)
    if (is_direct_side(j.cand)) direct_side.push_back(&j);
  if (direct_side.size() == 1) return Arb::Winner{*direct_side.front()};
  if (direct_side.empty()) return Arb::Undecided{};
  // Several direct-side candidates remain, so the least committal one is sought. If one has no
  // shapes and the other has (7, `Int`), the first wins; if neither has shapes, the count is 2 and
  // the tie stands.
  const Judged* unshaped = nullptr;
  int count = 0;
  for (const Judged* j : direct_side)
    if (j->shapes.empty()) {
      unshaped = j;
      ++count;
    }
  if (count == 1) return Arb::Winner{*unshaped};
  return Arb::Undecided{};
}

}  // namespace res_arbitrate_detail

// Gives the three parts joined by colons: qualified name, kind, rank.
std::string candidate_text(const Candidate& c) {
  return c.qname.str() + ":" + std::string(cand_kind_word(c.kind)) + ":" + std::string(rank_word(c.rank));
}

std::string resolution_text(const Resolution& r) {
  return std::visit(overloaded{
                        [](const Res::Unbound&) -> std::string { return "unbound"; },
                        [](const Res::Bound& b) { return "bound " + candidate_text(b.cand); },
                        [](const Res::ByType& t) {
                          std::string out = "by_type [";
                          for (size_t i = 0; i < t.cands.size(); ++i) {
                            if (i) out += "; ";
                            out += candidate_text(t.cands[i]);
                          }
                          return out + "]";
                        },
                    },
                    r);
}

// Finds the definition in progress that a bare name means inside the current scope: in scope
// `A.B`, `f` is tried as `A.B.f`. The qualified name must be listed in `defining` and also have an
// entry in the scope; otherwise resolution goes on with its later steps.
std::optional<std::pair<Sym, Scheme>> defining_sibling(const Tcx& ctx, const TcEnv& scope, Sym name) {
  if (!res_arbitrate_detail::unqualified_name(name) || ctx.current_scope.empty() || ctx->defining.empty())
    return std::nullopt;
  Sym q(Qname::qualify(ctx.current_scope, name.view()));
  bool listed = false;
  for (Sym d : ctx->defining) listed = listed || d == q;
  if (!listed) return std::nullopt;
  auto s = res_arbitrate_detail::scope_entry(scope, q);
  if (!s) return std::nullopt;
  return std::make_pair(q, *s);
}

// Applies just while the Prelude itself is checked, and qualifies with the current namespace where
// `defining_sibling` uses the current scope.
std::optional<std::pair<Sym, Scheme>> prelude_namespace_sibling(const Tcx& ctx, const TcEnv& scope, Sym name) {
  if (!ctx->checking_prelude || ctx.current_namespace.empty() || !res_arbitrate_detail::unqualified_name(name))
    return std::nullopt;
  Sym q(Qname::qualify(ctx.current_namespace, name.view()));
  auto s = res_arbitrate_detail::scope_entry(scope, q);
  // A sibling whose scheme takes dictionary parameters is turned down here, leaving the name to
  // the direct and by-type lookups.
  if (!s || dict_arity(s->body) != 0) return std::nullopt;
  return std::make_pair(q, *s);
}

// With `record` false the name is resolved without writing to the resolution table. The trace line
// does not depend on that flag.
Resolution resolve_name(const Tcx& ctx, const TcEnv& scope, const Span& span, Sym written, bool record) {
  std::pair<Resolution, bool> steps = res_arbitrate_detail::resolve_steps(ctx, scope, span, written);
  // Refers into `steps`, so the move out of it has to stay the last thing the function does.
  const Resolution& result = steps.first;
  if (steps.second && record)
    if (const auto* b = std::get_if<Res::Bound>(&result)) record_resolution(ctx, span, Sym(b->cand.qname));
  res_arbitrate_detail::trace_resolution(written, span, result);
  return std::move(steps.first);
}

// Resolves nothing: it repeats the trace line for an answer already obtained. What it returns is
// the caller's own `earlier`, which must outlive the use of the result.
const Resolution& resolve_name_again(Sym written, const Span& span, const Resolution& earlier) {
  res_arbitrate_detail::trace_resolution(written, span, earlier);
  return earlier;
}

Sym known_spelling(const Tcx& ctx, Known_names k) {
  // The table has two halves, since the spelling depends on whether the Prelude is being checked.
  // With a count of 10, id 3 uses slot 3 in an ordinary check and slot 13 in a Prelude check.
  size_t slot = size_t(Known_names::Id(k)) + (ctx->checking_prelude ? Known_names::count : 0);
  // A reference into the table, so the assignment below fills the slot and later calls find it
  // made.
  Sym& spelled = ctx->known_name_syms[slot];
  if (spelled.empty()) spelled = Sym(Known_names::core_name(ctx->checking_prelude, k));
  return spelled;
}

// Unlike `known_spelling`, this does not depend on the check, so one slot per name is enough.
Sym known_written_name(Known_names k) {
  // Interned names live as long as the process, so the table is kept across checks.
  static std::array<Sym, Known_names::count> written;
  Sym& name = written[size_t(Known_names::Id(k))];
  if (name.empty()) name = Sym(Known_names::name(k));
  return name;
}

std::pair<Sym, Scheme> known_cell(const Tcx& ctx, const TcEnv& scope, Known_names k) {
  const Sym name = known_spelling(ctx, k);
  std::optional<Scheme> found;
  if (ctx->checking_prelude) {
    // While the Prelude is checked, the name is looked up in the scope floor and not in `scope`,
    // so bindings present only in `scope` cannot stand in for it.
    found = res_arbitrate_detail::scope_entry(ctx->scope_floor, name);
  } else if (auto hit = direct_cell(ctx, scope, name)) {
    found = std::move(hit->cell);
  }
  // A fixed name without a binding is an internal error, not a diagnostic for the user; callers
  // need not handle its absence.
  if (!found)
    throw InternalError("bug du compilateur : " + Known_names::debug(k) + " n'est pas li\xc3\xa9 dans " + "Prelude");
  return {name, std::move(*found)};
}

// The rank and kind are set outright and not computed, so a fixed name is bound at the Prelude's
// rank from any place. A missing binding throws in `known_cell` and does not come back as Unbound.
Resolution known_resolution(const Tcx& ctx, const TcEnv& scope, Known_names k) {
  std::pair<Sym, Scheme> cell = known_cell(ctx, scope, k);
  return Res::Bound{Candidate{cell.first, std::move(cell.second), ProvRank::R4, CandKind::Direct}};
}

bool designates_known(const Tcx& ctx, const TcEnv& scope, const CoreTerm& t, Known_names k) {
  if (const auto* known = std::get_if<Kind::Known>(&t->kind)) return known->name == k;
  const auto* v = std::get_if<Kind::Var>(&t->kind);
  if (!v) return false;
  // Calls the steps directly, so this question neither records a resolution nor prints a trace. A
  // name still to be decided by type does not count as designating the known one.
  auto [r, recorded] = res_arbitrate_detail::resolve_steps(ctx, scope, t->span, v->name);
  const auto* b = std::get_if<Res::Bound>(&r);
  if (!b) return false;
  // The schemes' bodies are compared, not the names, so another spelling that reaches the same
  // binding is accepted.
  if (b->cand.scheme.body == known_cell(ctx, scope, k).second.body) return true;
  // Second chance: the binding may match the Prelude's cell filed under the written name even when
  // it differs from what `known_cell` finds in this scope.
  const Scheme* pre = ctx->prelude_cells.find(known_written_name(k));
  return pre && pre->body == b->cand.scheme.body;
}

// Tries a candidate's type against `args -> expected` and returns the captured substitution with
// the type the call really wants from that candidate. Without a substitution the candidate does
// not fit, and the wanted type is then just the one that was tried.
ArbPhoto arb_photo(const Tcx& ctx, const std::vector<Ity>& args, const Ity& expected, const Ity& cand_type) {
  Ity wanted = mk_arrows(args, expected);
  int n = int(args.size());
  Ity e = deref(expected);
  const auto* comp = std::get_if<It::IComp>(&e->desc);
  if (!comp) return {unify_capture(ctx, cand_type, wanted, n, false), wanted};
  auto s = unify_capture(ctx, cand_type, wanted, n, true);
  if (!s) return {std::nullopt, wanted};
  // Walks the candidate past the call's n arguments, through the trial's bindings, to see whether
  // it returns a computation itself. The walk stops early if an arrow is not there.
  Ity result = walk_trial(*s, cand_type);
  for (int i = 0; i < n; ++i) {
    const auto* a = std::get_if<It::IArrow>(&result->desc);
    if (!a) break;
    result = walk_trial(*s, a->result);
  }
  if (std::holds_alternative<It::IComp>(result->desc)) return {std::move(s), wanted};
  // The candidate returns a plain value where a computation is expected, so the wanted type drops
  // the wrapper. For an `Int` argument and an expected computation of `String`, `Int -> String` is
  // wanted; a candidate that returns a computation keeps the wrapper.
  return {std::move(s), mk_arrows(args, comp->result)};
}

// Puts each candidate through the same trial: it is rejected on its types or on pending
// obligations, refuted by one of its own constraints, left out as an unwanted action, or kept as a
// fit. The order counts, since a candidate lands in the list of the first test it fails.
Judgement arb_judge_inner(const Tcx& ctx, int level, bool keep_actions, const std::vector<Ity>& args,
                          const Ity& expected, const std::vector<Candidate>& cands) {
  std::vector<int> ids;
  std::unordered_set<int> seen;
  // Only the arguments are searched: unknowns found in the expected type alone give no shapes.
  for (const Ity& a : args) res_arbitrate_detail::collect_metas(a, ids, seen);
  std::reverse(ids.begin(), ids.end());  // most recently found first
  Judgement j;
  for (const Candidate& k : cands) {
    // Each candidate gets its own instance, so one trial works on other variables than the next.
    Ity inst = instantiate(ctx, level, k.scheme);
    int m = dict_arity(inst);
    // The leading dictionary parameters are set aside before the trial because the call's
    // arguments do not include them. With m = 1, `Show a => a -> String` is tried as `a ->
    // String`.
    Ity core = drop_arrows(m, inst);
    ArbPhoto photo = arb_photo(ctx, args, expected, core);
    if (!photo.subst || !constraints_ok(ctx, *photo.subst)) {
      j.rejected.push_back(k);
      continue;
    }
    const Trial_subst& s = *photo.subst;
    std::vector<Ity> dict_params = take_params(m, inst);
    if (auto text = refuted_candidate_constraint(ctx, s, dict_params)) {
      j.refuted.emplace_back(k, *text);
      continue;
    }
    namespace detail = res_arbitrate_detail;
    // A homonym that yields a computation where none is wanted enters none of the lists, so it is
    // reported neither as rejected nor as refuted. The direct candidate is exempt, and
    // `keep_actions` turns the test off.
    if (!keep_actions && k.kind != CandKind::Direct && detail::is_comp(detail::final_result(core)) &&
        !detail::is_comp(detail::final_result(photo.wanted)))
      continue;
    std::vector<ArbShape> shapes;
    for (int id : ids) {
      auto it = s.find(id);
      // The trial did not touch this unknown, so it adds no shape. If it maps 4 to `List Int`, the
      // shape is (4, `List`).
      if (it == s.end()) continue;
      if (auto head = res_arbitrate_detail::shape_head(s, it->second)) shapes.emplace_back(id, *head);
    }
    j.fits.push_back(Judged{k, inst, std::move(dict_params), core, m, std::move(shapes)});
  }
  Ity e = deref(expected);
  // A call without arguments is open when nothing is known of its result, be it the expected type
  // itself or what the expected computation yields. The two tests exclude each other, so the
  // second cannot undo the first.
  if (args.empty()) {
    if (res_arbitrate_detail::unbound_var(e)) j.open_call = true;
    if (const auto* c = std::get_if<It::IComp>(&e->desc))
      j.open_call = res_arbitrate_detail::unbound_var(c->result);
  }
  return j;
}

Judgement arb_judge(const Tcx& ctx, int level, const std::vector<Ity>& args, const Ity& expected,
                    const std::vector<Candidate>& cands) {
  return arb_judge_inner(ctx, level, false, args, expected, cands);
}

Arbitration arbitrate(bool final, const Judgement& j) {
  if (j.fits.empty()) return Arb::NoFit{};
  // A single fit wins whatever its rank, and even before the final round.
  if (j.fits.size() == 1) return Arb::Winner{j.fits.front()};
  // A smaller rank index is closer; this finds the closest rank among the fits, and the next loop
  // keeps all fits that share it.
  ProvRank best = j.fits.front().cand.rank;
  for (const Judged& f : j.fits)
    if (rank_index(f.cand.rank) < rank_index(best)) best = f.cand.rank;
  std::vector<Judged> kept;
  for (const Judged& f : j.fits)
    if (f.cand.rank == best) kept.push_back(f);
  if (best != ProvRank::R4) {
    // Even a lone closest candidate has to wait for the final round while farther ones still fit.
    // Several at the same rank stay undecided, final or not.
    if (kept.size() == 1 && final) return Arb::Winner{kept.front()};
    return Arb::Undecided{};
  }
  if (!j.open_call) return res_arbitrate_detail::prelude_tie(kept);
  // For an open call the shapes cannot help: they come from the arguments, and there are none.
  // What is left is a lone direct-side candidate, accepted in the final round.
  const Judged* only = nullptr;
  int count = 0;
  for (const Judged& f : kept)
    if (is_direct_side(f.cand)) {
      only = &f;
      ++count;
    }
  if (count == 1 && final) return Arb::Winner{*only};
  return Arb::Undecided{};
}

// Chooses by rank alone, without looking at types. A tie is broken only at the Prelude's rank, and
// only if exactly one of the tied candidates is on the direct side.
std::optional<Candidate> arb_designate(const std::vector<Candidate>& cands) {
  auto [best, kept] = keep_closest([](const Candidate& c) { return c.rank; }, cands);
  if (kept.size() == 1) return kept.front();
  if (best != ProvRank::R4) return std::nullopt;
  std::optional<Candidate> only;
  int count = 0;
  for (const Candidate& c : kept)
    if (is_direct_side(c)) {
      only = c;
      ++count;
    }
  if (count == 1) return only;
  return std::nullopt;
}

void note_constraint_passover(const Tcx& ctx, const Span& span, Sym written, const Candidate& winner,
                              const std::vector<std::pair<Candidate, std::string>>& refuted) {
  for (const auto& [cand, constraint] : refuted) {
    // Passing over a candidate is worth a warning only if it was strictly closer than the winner.
    // The loop returns after the first such one, so a call gets at most one warning.
    if (rank_index(cand.rank) >= rank_index(winner.rank)) continue;
    emit_warning(ctx, Diagnostic::make("W0007", "closer_candidate_constraint_skipped", Severity::Warning, span,
                                       Slots{{"name", written.str()},
                                             {"skipped", cand_spelling(cand)},
                                             {"winner", cand_spelling(winner)},
                                             {"constraint", constraint}}));
    return;
  }
}

}  // namespace zorv::Typechecker
