// Name visibility, provenance ranks and the records of resolved names.
#include <unordered_map>
#include <optional>

#include "common/known_names.h"
#include "common/qname.h"
#include "elaborator/name_scope.h"
#include "support/plist_chain_index.h"
#include "typechecker/resolution/name_visibility.h"
#include "typechecker/resolution/prelude_index.h"

namespace zorv {

// What deep lookups keep between calls: the local binders of the last deep scope looked in,
// down to the top floor, the Prelude floor or the list's end, for the floors it was built
// under; qualified binders are filed under their bare name too (type-directed candidates).
struct LocalScopeIndex {
  TcEnv floor;
  TcEnv prelude;
  Plist_chain_index<Sym, Scheme> binders{[](const Sym& q) -> std::optional<Sym> {
    if (auto bare = Typechecker::tdnr_bare_of(q.view())) return Sym(*bare);
    return std::nullopt;
  }};
};

// What direct lookups and floor moves keep between calls: the first scheme of each name
// between the top floor and the Prelude floor, and the last two floors whose lengths were
// measured.
struct TopSegmentIndex {
  TcEnv floor;
  TcEnv prelude;
  bool built = false;
  bool reaches_prelude = false;  // false: the list ends before the Prelude floor
  std::unordered_map<Sym, Scheme> first;
  TcEnv measured;
  size_t measured_length = 0;
  TcEnv earlier;  // the floor measured before `measured`
  size_t earlier_length = 0;
  LocalScopeIndex local;
};

}  // namespace zorv

namespace zorv::Typechecker {

int rank_index(ProvRank r) { return int(r); }

std::string_view rank_word(ProvRank r) {
  static constexpr std::string_view words[] = {"R1", "R2", "R3", "R4"};
  return words[rank_index(r)];
}

std::string_view cand_kind_word(CandKind k) {
  static constexpr std::string_view words[] = {"binder", "direct", "defining", "ns", "alias"};
  return words[int(k)];
}

bool is_direct_side(const Candidate& c) { return c.kind == CandKind::Direct || c.kind == CandKind::Alias; }

bool directly_imported(const Tcx& ctx, std::string_view unit, std::string_view ns) {
  // Empty tables are the common case: no name is interned to look in them.
  if (ctx->direct_imports.empty()) return false;
  const auto* imports = ctx->direct_imports.find(Sym(unit));
  return imports && imports->contains(Sym(ns));
}

bool hidden_from(const Tcx& ctx, std::string_view unit, Sym name) {
  if (ctx->hidden_names.empty()) return false;
  if (ctx->hidden_names_when_asked != ctx->hidden_names.size() || ctx->hidden_unit_asked != unit) {
    const std::optional<Sym> key = Sym::find(unit);
    ctx->hidden_of_unit_asked = key ? ctx->hidden_names.find(*key) : nullptr;
    ctx->hidden_unit_asked = unit;
    ctx->hidden_names_when_asked = ctx->hidden_names.size();
  }
  const OrderedSet<Sym>* hidden = ctx->hidden_of_unit_asked;
  return hidden && hidden->contains(name);
}

bool unit_sees(const Tcx& ctx, std::string_view viewer, std::string_view owner) {
  if (viewer == wiring_unit || owner == viewer) return true;
  if (owner.empty()) return false;
  return directly_imported(ctx, viewer, owner);
}

bool private_elsewhere(const Tcx& ctx, Sym name) {
  if (!Name_scope::has_private_names() || ctx.current_scope == wiring_unit) return false;
  const Sym* owner = ctx->top_units.find(name);
  std::string home = owner ? owner->str() : Qname::namespace_of(name.view());
  return Name_scope::private_outside(home, ctx.current_scope, name.view());
}

bool unit_sees_top(const Tcx& ctx, Sym name) {
  bool first;
  if (auto record = Name_scope::field_type(name.view())) {
    first = Name_scope::type_reachable_from_unit(ctx.current_scope, *record);
  } else if (const Sym* owner = ctx->top_units.find(name)) {
    first = unit_sees(ctx, ctx.current_scope, owner->view());
  } else {
    first = true;
  }
  return first && !private_elsewhere(ctx, name);
}

bool segment_cell_visible(const Tcx& ctx, Sym name) {
  return !ctx->unit_scoped_names.contains(name) || unit_sees_top(ctx, name);
}

bool tdnr_namespace_visible(const Tcx& ctx, std::string_view unit, std::string_view ns) {
  if (ctx->import_gated_modules.empty()) return true;
  if (!ctx->import_gated_modules.contains(Sym(ns)) || ns == unit) return true;
  const auto* imports = ctx->direct_imports.find(Sym(unit));
  return !imports || imports->contains(Sym(ns));
}

bool opaque_hidden(const Tcx& ctx, Sym type_name) {
  if (!ctx->opaque_types.contains(type_name)) return false;
  const Sym* home = ctx->opaque_type_homes.find(type_name);
  return home && home->view() != ctx.current_namespace;
}

std::string unit_of_top(const Tcx& ctx, Sym name) {
  if (ctx->wiring_names.contains(name)) return std::string(wiring_unit);
  if (const Sym* home = ctx->binding_homes.find(name)) return home->str();
  if (const Sym* owner = ctx->top_units.find(name)) return owner->str();
  return "";
}

namespace {

TopSegmentIndex& top_segment_state(const Tcx& ctx) {
  if (!ctx->top_segment_index) ctx->top_segment_index = std::make_shared<TopSegmentIndex>();
  return *ctx->top_segment_index;
}

}  // namespace

void set_scope_floor(const Tcx& ctx, const TcEnv& scope) {
  // A new floor usually pushes a few entries in front of the last one measured, or of the one
  // before it (a recursive group's floor with its final schemes replaces the floor with its
  // first ones, both in front of the same list): count those. Walking to the end instead
  // made checking a program quadratic in its number of groups.
  TopSegmentIndex& st = top_segment_state(ctx);
  size_t n = 0;
  TcEnv cur = scope;
  for (; !cur.empty() && !TcEnv::same(cur, st.measured) && !TcEnv::same(cur, st.earlier); cur = cur.tail()) ++n;
  if (!cur.empty())
    n += TcEnv::same(cur, st.measured) ? st.measured_length : st.earlier_length;
  else if (st.measured.empty())
    n += st.measured_length;
  st.earlier = st.measured;
  st.earlier_length = st.measured_length;
  st.measured = scope;
  st.measured_length = n;
  ctx->scope_floor = scope;
  ctx->scope_floor_length = int(n);
}

namespace {

// Through the cached index of this very list when there is one, else by a scan.
std::optional<DirectHit> prelude_lookup(const Tcx& ctx, const TcEnv& at, Sym name, bool passed) {
  std::optional<Scheme> found = in_prelude(at, name);
  if (!found || !segment_cell_visible(ctx, name)) return std::nullopt;
  return DirectHit{std::move(*found), true, passed};
}

const TopSegmentIndex& current_top_index(const Tcx& ctx) {
  TopSegmentIndex& idx = top_segment_state(ctx);
  if (idx.built && TcEnv::same(idx.floor, ctx->scope_floor) && TcEnv::same(idx.prelude, ctx->prelude_segments))
    return idx;
  // The usual move pushes new entries in front of the indexed floor: add just those.
  bool extend = idx.built && TcEnv::same(idx.prelude, ctx->prelude_segments);
  std::vector<const std::pair<Sym, Scheme>*> added;  // into the floor's own cells
  TcEnv cur = ctx->scope_floor;
  bool met_old = false;
  for (;; cur = cur.tail()) {
    if (extend && TcEnv::same(cur, idx.floor)) {
      met_old = true;
      break;
    }
    if (TcEnv::same(cur, ctx->prelude_segments) || cur.empty()) break;
    added.push_back(&cur.head());
  }
  if (!met_old) {
    idx.first.clear();
    idx.reaches_prelude = TcEnv::same(cur, ctx->prelude_segments);
    idx.prelude = ctx->prelude_segments;
    idx.built = true;
  }
  idx.floor = ctx->scope_floor;
  // Later in the walk first: the entry nearest the floor overwrites.
  for (auto it = added.rbegin(); it != added.rend(); ++it) idx.first.insert_or_assign((*it)->first, (*it)->second);
  return idx;
}

std::optional<DirectHit> top_lookup(const Tcx& ctx, Sym name) {
  const TopSegmentIndex& idx = current_top_index(ctx);
  bool passed = false;
  if (auto it = idx.first.find(name); it != idx.first.end()) {
    if (unit_sees_top(ctx, name)) return DirectHit{it->second, false, false};
    passed = true;
  }
  if (!idx.reaches_prelude) return std::nullopt;
  return prelude_lookup(ctx, ctx->prelude_segments, name, passed);
}

// Where a walk of the scope list from `cur` stops before reaching a binder of the name.
bool scope_walk_end(const Tcx& ctx, const TcEnv& cur) { return local_binders_end(ctx, scope_cell(cur)); }

// The lookup beyond the last local binder, for the list whose scope_cell is `end`: the top
// segment, the Prelude, or nothing.
std::optional<DirectHit> lookup_past_locals(const Tcx& ctx, const void* end, Sym name) {
  if (end == scope_cell(ctx->scope_floor)) return top_lookup(ctx, name);
  if (end == scope_cell(ctx->prelude_segments)) return prelude_lookup(ctx, ctx->prelude_segments, name, false);
  return std::nullopt;
}

const LocalScopeIndex& current_local_index(const Tcx& ctx, const TcEnv& scope) {
  LocalScopeIndex& idx = top_segment_state(ctx).local;
  bool same_floors = TcEnv::same(idx.floor, ctx->scope_floor) && TcEnv::same(idx.prelude, ctx->prelude_segments);
  idx.floor = ctx->scope_floor;
  idx.prelude = ctx->prelude_segments;
  idx.binders.move_to(
      scope, [&](const TcEnv& cur) { return scope_walk_end(ctx, cur); }, !same_floors);
  return idx;
}

bool shallow_scope(const Tcx& ctx, const TcEnv& scope) {
  auto cur = scope.begin();
  for (int i = 0; i < local_walk_limit; ++i, ++cur)
    if (local_binders_end(ctx, scope_cell(cur))) return true;
  return false;
}

}  // namespace

std::optional<DirectHit> direct_cell(const Tcx& ctx, const TcEnv& scope, Sym name) {
  // Most scopes hold a few local binders: walk them. Past that, an index of the scope's
  // binders keeps a lookup of a global name under thousands of nested binders from walking
  // all of them every time.
  auto cur = scope.begin();
  for (int i = 0; i < local_walk_limit; ++i, ++cur) {
    if (local_binders_end(ctx, scope_cell(cur))) return lookup_past_locals(ctx, scope_cell(cur), name);
    if (cur->first == name) return DirectHit{cur->second, false, false};
  }
  const LocalScopeIndex& idx = current_local_index(ctx, scope);
  if (const Scheme* s = idx.binders.find(name)) return DirectHit{*s, false, false};
  return lookup_past_locals(ctx, scope_cell(idx.binders.end()), name);
}

std::optional<DeepLocals> deep_local_candidates(const Tcx& ctx, const TcEnv& scope, Sym bare) {
  if (shallow_scope(ctx, scope)) return std::nullopt;
  const LocalScopeIndex& idx = current_local_index(ctx, scope);
  return DeepLocals{idx.binders.end(), idx.binders.aliased(bare)};
}

const Scheme* direct_binding_of_cell(const Tcx& ctx, Sym name, const std::optional<DirectHit>& hit) {
  if (!hit) return nullptr;
  // A hit outside the Prelude has rank R1 (prov_rank_of_cell), which the hidden-name test
  // below never refuses: the local binders most lookups meet are answered at once.
  if (!hit->from_prelude) return &hit->cell;
  // A unit that cannot see its top-level homonym must not silently get the Prelude's.
  if (hit->passed_hidden_top) return nullptr;
  if (!ctx->hidden_names.empty() && hidden_from(ctx, ctx.current_scope, name) &&
      prov_rank_of_cell(ctx, name, hit) == ProvRank::R4)
    return nullptr;
  return &hit->cell;
}

std::optional<Scheme> direct_binding(const Tcx& ctx, const TcEnv& scope, Sym name) {
  std::optional<DirectHit> hit = direct_cell(ctx, scope, name);
  // The binding, when there is one, is the hit's own copy of the cell: moved out, not copied.
  if (direct_binding_of_cell(ctx, name, hit)) return std::move(hit->cell);
  return std::nullopt;
}

ProvRank prov_rank_of_cell(const Tcx& ctx, Sym name, const std::optional<DirectHit>& hit) {
  if (ctx->unit_scoped_names.contains(name)) return ProvRank::R1;
  if (!ctx->overriding_methods.empty())
    if (const Sym* iface = ctx->iface_env.methods.find(name); iface && ctx->overriding_methods.contains(*iface))
      return ProvRank::R1;
  if (!hit) return ProvRank::R1;
  return hit->from_prelude ? ProvRank::R4 : ProvRank::R1;
}

ProvRank rank_of_candidate(const Tcx& ctx, std::string_view module, std::string_view unit, std::string_view qname) {
  if (!ctx->exposed_names.empty())
    if (const auto* exposed = ctx->exposed_names.find(Sym(unit)); exposed && exposed->contains(Sym(qname)))
      return ProvRank::R2;
  auto dot = Qname::namespace_dot(qname);
  std::string_view ns = dot ? qname.substr(0, *dot) : std::string_view();
  if (!ns.empty() && ns == module) return ProvRank::R1;
  if (!unit.empty() && ns == unit && Qname::under(unit, module).has_value()) return ProvRank::R1;
  if (ns == "Prelude") return ProvRank::R4;
  if (directly_imported(ctx, unit, ns)) return ProvRank::R3;
  return ProvRank::R4;
}

ProvRank prov_rank(const Tcx& ctx, const TcEnv& scope, Sym name, const std::optional<std::string>& candidate) {
  if (candidate) return rank_of_candidate(ctx, ctx.current_namespace, ctx.current_scope, *candidate);
  return prov_rank_of_cell(ctx, name, direct_cell(ctx, scope, name));
}

std::pair<ProvRank, std::vector<Candidate>> keep_closest(const RankFn& rank, const std::vector<Candidate>& cands) {
  if (cands.empty()) return {ProvRank::R4, {}};
  ProvRank best = rank(cands.front());
  for (const Candidate& c : cands)
    if (rank_index(rank(c)) < rank_index(best)) best = rank(c);
  std::vector<Candidate> kept;
  for (const Candidate& c : cands)
    if (rank(c) == best) kept.push_back(c);
  return {best, kept};
}

bool covered_by_lexical_cell(const Tcx& ctx, Sym name, const std::optional<DirectHit>& hit) {
  if (!hit || hit->from_prelude) return false;
  // Schemes are values here: the same registration shares its body node.
  if (const Scheme* top = ctx->lexical_cells.find(name); top && top->body == hit->cell.body) return false;
  if (const Scheme* pre = ctx->prelude_cells.find(name); pre && pre->body == hit->cell.body) return false;
  return !ctx->unit_scoped_names.contains(name);
}

bool tdnr_matches(std::string_view qname, std::string_view bare) {
  // The capital first: most names met on the way (local binders) fail there at once.
  return !qname.empty() && qname[0] >= 'A' && qname[0] <= 'Z' && Qname::qualifies(qname, bare);
}

std::optional<std::string> tdnr_bare_of(std::string_view name) {
  auto dot = Qname::namespace_dot(name);
  if (!dot || *dot < 1 || *dot + 1 >= name.size()) return std::nullopt;
  std::string bare(name.substr(*dot + 1));
  if (!tdnr_matches(name, bare)) return std::nullopt;
  return bare;
}

void record_resolution(const Tcx& ctx, const Span& span, Sym qname) {
  if (!ctx->resolutions.contains(span)) ctx->resolutions.set(span, qname);
}

Sym resolved_name(const Tcx& ctx, const Span& span, Sym written) {
  const Sym* rec = ctx->resolutions.find(span);
  if (rec && (*rec == written || Qname::extends(rec->view(), written.view()))) return *rec;
  return written;
}

std::optional<std::pair<Sym, Scheme>> head_binding(const Tcx& ctx, const TcEnv& scope, const CoreTerm& head,
                                                   Sym written) {
  Sym name = resolved_name(ctx, head->span, written);
  auto s = direct_binding(ctx, scope, name);
  if (!s) return std::nullopt;
  return std::make_pair(name, std::move(*s));
}

void note_capture(const Tcx& ctx, std::string_view unit, Sym written, const RankFn& rank, const NameFn& name,
                  const Candidate& winner, const std::vector<Candidate>& cands) {
  if (rank(winner) != ProvRank::R3) return;
  bool farther = false;
  for (const Candidate& c : cands) farther = farther || (&c != &winner && rank(c) == ProvRank::R4);
  if (!farther) return;
  if (!ctx->hidden_names.empty() && hidden_from(ctx, unit, written)) return;
  std::string won = name(winner);
  if (ctx->iface_env.methods.contains(written) || ctx->iface_env.methods.contains(Sym(won))) return;
  ctx->capture_notes = ctx->capture_notes.push(CaptureNote{Sym(unit), written, Sym(won)});
}

void note_type_passover(const Tcx& ctx, const Span& span, std::string_view unit, Sym written, const Candidate& winner,
                        const std::vector<Candidate>& cands) {
  auto closer = [&](const Candidate& k) {
    if (rank_index(k.rank) >= rank_index(winner.rank)) return false;
    if (k.rank == ProvRank::R2) return true;
    if (k.rank != ProvRank::R1) return false;
    if (k.kind == CandKind::Binder || k.kind == CandKind::Direct || k.kind == CandKind::Defining) return true;
    return !unit.empty() && Qname::namespace_of(k.qname.view()) == unit;
  };
  const Candidate* nearest = nullptr;
  for (const Candidate& k : cands)
    if (closer(k) && (!nearest || rank_index(k.rank) < rank_index(nearest->rank))) nearest = &k;
  if (!nearest) return;
  emit_warning(ctx, Diagnostic::make("W0008", "closer_candidate_type_skipped", Severity::Warning, span,
                                     Slots{{"name", written.str()},
                                           {"skipped", cand_spelling(*nearest)},
                                           {"winner", cand_spelling(winner)}}));
}

std::string cand_spelling(const Candidate& c) {
  if (!Qname::is_qualified(c.qname.view())) return c.qname.str();
  return Qname::qualified_spelling(Qname::namespace_of(c.qname.view()), Qname::bare_of(c.qname.view()));
}

std::string shown_callee(const CoreTerm& callee, std::string_view fallback) {
  if (const auto* v = std::get_if<Kind::Var>(&callee->kind)) return v->name.str();
  if (const auto* k = std::get_if<Kind::Known>(&callee->kind)) return std::string(Known_names::name(k->name));
  return std::string(fallback);
}

}  // namespace zorv::Typechecker
