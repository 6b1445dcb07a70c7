// The candidates of type-directed name resolution for a bare name (which qualified names
// count, in which order, under which name), the editor probe, and the lists that explain
// an unbound or invisible name: suggestions, invisible and private homonyms, the import
// that would expose a name.
#include <algorithm>
#include <unordered_set>

#include "common/qname.h"
#include "elaborator/name_scope.h"
#include "typechecker/resolution/segment_cache.h"
#include "typechecker/resolution/resolve.h"

namespace zorv {

// One qualified entry of the scope list, and whether it lies at or past the Prelude floor.
struct QualifiedEntry {
  Sym qname;
  Scheme scheme;
  bool past_floor = false;
};

// By the name after the namespace; each vector in list order reversed (oldest first).
using QualifiedByBare = std::unordered_map<Sym, std::vector<QualifiedEntry>>;

// The qualified entries of a Prelude segment, from its node to the end of the list. Every
// compilation against the same segment (the Prelude's, or a session's declarations with the
// Prelude under them) shares that tail of its scope list, so it is indexed once for all.
struct SegmentQualified {
  TcEnv segment;
  QualifiedByBare by_bare;
  // A segment built on an indexed one (a session's next declarations on its earlier ones)
  // indexes only its own entries, those of the segment under it coming from that one's index;
  // a few levels at most, then it is indexed whole again.
  std::shared_ptr<const SegmentQualified> below;
  int levels = 0;
};

struct QualifiedIndex {
  TcEnv floor;  // the list covered, from this node to its end
  TcEnv prelude;
  bool built = false;
  // The entries above the Prelude segment (all of them when the floor's list never reaches it).
  QualifiedByBare by_bare;
  // The segment's entries, when the floor's list reaches it.
  std::shared_ptr<const SegmentQualified> below;
};

}  // namespace zorv

namespace zorv::Typechecker {

namespace res_tdnr_detail {

std::optional<Sym> key_of(Sym q) {
  std::string_view v = q.view();
  if (v.empty() || v[0] < 'A' || v[0] > 'Z') return std::nullopt;
  auto dot = Qname::namespace_dot(v);
  if (!dot || *dot + 1 >= v.size()) return std::nullopt;
  return Sym(v.substr(*dot + 1));
}

// The Prelude's own helpers live in its namespace Private: a program names them in full or
// not at all, so that they take no bare name from it. (Asked of a Prelude segment's entries.)
bool prelude_private(Sym qname) { return qname.view().starts_with("Private."); }

// The index of a Prelude segment's entries, built once per segment (the last few are kept).
std::shared_ptr<const SegmentQualified> segment_qualified(const TcEnv& segment) {
  // Never destroyed, like the Prelude segments they index: nothing is torn down at exit.
  static Segment_cache<SegmentQualified>& cache = *new Segment_cache<SegmentQualified>;
  // List order: the entries filed under a bare name, with that name. They point into the
  // segment's own cells, which the index being built holds (its `segment`).
  std::vector<std::pair<Sym, const std::pair<Sym, Scheme>*>> own;
  return cache.get(
      segment,
      [&](SegmentQualified&, const std::pair<Sym, Scheme>& e) {
        if (auto key = key_of(e.first); key && !prelude_private(e.first)) own.emplace_back(*key, &e);
      },
      [&](SegmentQualified& built, const std::shared_ptr<const SegmentQualified>& below) {
        built.below = below;
        for (auto it = own.rbegin(); it != own.rend(); ++it)
          built.by_bare[it->first].push_back(QualifiedEntry{it->second->first, it->second->second, true});
      });
}

// The index of the top floor's list, brought up to date: entries pushed in front of the
// floor it covers are added; any other change rebuilds it.
const QualifiedIndex& qualified_index(const Tcx& ctx) {
  if (!ctx->qualified_index) ctx->qualified_index = std::make_shared<QualifiedIndex>();
  QualifiedIndex& ix = *ctx->qualified_index;
  const TcEnv& floor = ctx->scope_floor;
  if (ix.built && TcEnv::same(ix.floor, floor) && TcEnv::same(ix.prelude, ctx->prelude_segments)) return ix;
  // Newest first: the entries pushed in front of the indexed floor that are filed under a
  // bare name, with that name (most top-level names are not: nothing is kept for them).
  // They point into the floor's own cells.
  std::vector<std::pair<Sym, const std::pair<Sym, Scheme>*>> added;
  TcEnv cur = floor;
  bool reached = false;
  if (ix.built && TcEnv::same(ix.prelude, ctx->prelude_segments) && !TcEnv::same(ix.floor, ix.prelude))
    for (; !cur.empty(); cur = cur.tail()) {
      if (TcEnv::same(cur, ix.floor)) {
        reached = true;
        break;
      }
      if (TcEnv::same(cur, ctx->prelude_segments)) break;
      if (auto key = key_of(cur.head().first)) added.emplace_back(*key, &cur.head());
    }
  if (!reached) {
    ix = QualifiedIndex{};
    added.clear();
    std::vector<QualifiedEntry> all;  // list order, above the segment
    for (cur = floor; !cur.empty(); cur = cur.tail()) {
      if (TcEnv::same(cur, ctx->prelude_segments)) {
        ix.below = segment_qualified(cur);
        break;
      }
      all.push_back(QualifiedEntry{cur.head().first, cur.head().second, false});
    }
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (auto key = key_of(it->qname)) ix.by_bare[*key].push_back(*it);
  } else {
    for (auto it = added.rbegin(); it != added.rend(); ++it)
      ix.by_bare[it->first].push_back(QualifiedEntry{it->second->first, it->second->second, false});
  }
  ix.floor = floor;
  ix.prelude = ctx->prelude_segments;
  ix.built = true;
  return ix;
}

constexpr std::string_view prelude_prefix = "Prelude.";

bool exposed_into(const Tcx& ctx, std::string_view key, Sym name) {
  if (ctx->exposed_names.empty()) return false;
  const auto* names = ctx->exposed_names.find(Sym(key));
  return names && names->contains(name);
}

bool capital_start(std::string_view q) { return !q.empty() && q[0] >= 'A' && q[0] <= 'Z'; }

// Whether the Prelude part of the scope list binds the name.
bool prelude_defines(const Tcx& ctx, const TcEnv& scope, Sym name) {
  bool in_prelude = false;
  for (TcEnv cur = scope; !cur.empty(); cur = cur.tail()) {
    in_prelude = in_prelude || TcEnv::same(cur, ctx->prelude_segments);
    if (in_prelude && cur.head().first == name) return true;
  }
  return false;
}

std::optional<std::string> identity_of(const Tcx& ctx, std::string_view q) {
  return Name_scope::lookup_type_identity(ctx.current_scope, q);
}

std::optional<std::string> owner_of(const Tcx& ctx, std::string_view q) {
  const Sym* owner = ctx->top_units.find(Sym(q));
  std::string name = owner ? owner->str() : Qname::namespace_of(q);
  if (name.empty()) return std::nullopt;
  return Name_scope::module_of_qualifier(name);
}

}  // namespace res_tdnr_detail

bool is_prelude_alias(std::string_view qname) { return qname.starts_with(res_tdnr_detail::prelude_prefix); }

bool is_segment_suffix(std::string_view a, std::string_view b) { return Qname::extends(b, a); }

bool prelude_fallback_candidate(const Tcx& ctx, const TcEnv& scope, Sym bare, std::string_view qname) {
  auto dot = Qname::namespace_dot(qname);
  if (!dot || qname.substr(0, *dot) != "Prelude") return false;
  const Scheme* pre = ctx->prelude_cells.find(bare);
  if (!pre) return false;
  auto hit = direct_cell(ctx, scope, bare);
  if (!hit) return false;
  bool taken = hit->from_prelude && hit->passed_hidden_top;
  if (!taken && hit->cell.body != pre->body) {
    const Scheme* top = ctx->lexical_cells.find(bare);
    taken = top && top->body == hit->cell.body;
  }
  if (!taken) return false;
  return ctx->hidden_names.empty() || !hidden_from(ctx, ctx.current_scope, bare);
}

NamedSchemes tdnr_candidates(const Tcx& ctx, const TcEnv& scope, Sym bare) {
  const std::string& unit = ctx.current_scope;
  // A Prelude alias is a fallback only for a bare name with a Prelude cell: asked once.
  const bool prelude_cell = ctx->prelude_cells.contains(bare);
  auto admitted = [&](Sym q) {
    if (is_prelude_alias(q.view()) && (!prelude_cell || !prelude_fallback_candidate(ctx, scope, bare, q.view())))
      return false;
    bool visible =
        ctx->import_gated_modules.empty() || tdnr_namespace_visible(ctx, unit, Qname::namespace_of(q.view()));
    if (!visible && !res_tdnr_detail::exposed_into(ctx, unit, q)) return false;
    return !hidden_from(ctx, unit, q);
  };
  NamedSchemes found;
  std::unordered_set<Sym> hidden;
  auto add_segment = [&](Sym q, const Scheme& s) {
    if (hidden.count(q)) {
      Sym alias(std::string(res_tdnr_detail::prelude_prefix) + q.str());
      if (res_tdnr_detail::prelude_defines(ctx, scope, alias)) {
        found.emplace_back(alias, s);
        return;
      }
    }
    found.emplace_back(q, s);
  };
  // For a name known to be a qualified form of the bare name (tdnr_matches).
  auto consider_matching = [&](Sym q, const Scheme& s, bool past_floor) {
    if (!admitted(q)) return;
    if (!past_floor) {
      if (unit_sees_top(ctx, q) || res_tdnr_detail::exposed_into(ctx, unit, q))
        found.emplace_back(q, s);
      else
        hidden.insert(q);
    } else if (segment_cell_visible(ctx, q) || res_tdnr_detail::exposed_into(ctx, unit, q)) {
      add_segment(q, s);
    }
  };
  auto consider = [&](Sym q, const Scheme& s, bool past_floor) {
    if (tdnr_matches(q.view(), bare.view())) consider_matching(q, s, past_floor);
  };
  // The part above the top floor is walked; from the floor on, only the entries whose name
  // after the namespace is the bare name can match, and the index lists them in order.
  // Under many local binders, their index lists the few qualified ones in walk order.
  const bool indexed = !ctx->scope_floor.empty();
  bool past_floor = false;
  TcEnv cur = scope;
  // The local binders above the floors, in one walk through the cells when they are few:
  // those that can match are kept in walk order and considered once the walk has found
  // where they end, which is where the walk below goes on from.
  const std::pair<Sym, Scheme>* matching[local_walk_limit];
  int n_matching = 0;
  int walked = 0;
  const void* end = nullptr;
  for (auto it = scope.begin(); walked < local_walk_limit; ++walked, ++it) {
    end = scope_cell(it);
    if (local_binders_end(ctx, end)) break;
    if (tdnr_matches(it->first.view(), bare.view())) matching[n_matching++] = &*it;
  }
  if (walked < local_walk_limit) {
    for (int i = 0; i < n_matching; ++i) consider_matching(matching[i]->first, matching[i]->second, false);
    // The walk ended at one of these three lists, the same cells.
    if (end == scope_cell(ctx->scope_floor)) cur = ctx->scope_floor;
    else if (end == scope_cell(ctx->prelude_segments)) cur = ctx->prelude_segments;
    else cur = TcEnv();
  } else if (auto deep = deep_local_candidates(ctx, scope, bare)) {
    for (const auto& [q, s] : deep->qualified) consider(q, s, false);
    cur = deep->end;
  }
  for (; !cur.empty(); cur = cur.tail()) {
    if (indexed && TcEnv::same(cur, ctx->scope_floor)) {
      const QualifiedIndex& ix = res_tdnr_detail::qualified_index(ctx);
      // Newest first: the entries above the Prelude segment, then the segment's. An entry
      // filed under the bare name (key_of) is a qualified form of it.
      auto consider_all = [&](const QualifiedByBare& by_bare) {
        if (const auto it = by_bare.find(bare); it != by_bare.end())
          for (auto e = it->second.rbegin(); e != it->second.rend(); ++e)
            consider_matching(e->qname, e->scheme, e->past_floor);
      };
      consider_all(ix.by_bare);
      for (const SegmentQualified* seg = ix.below.get(); seg; seg = seg->below.get()) consider_all(seg->by_bare);
      break;
    }
    past_floor = past_floor || TcEnv::same(cur, ctx->prelude_segments);
    consider(cur.head().first, cur.head().second, past_floor);
  }
  // A name that is a segment suffix of another candidate is that candidate written shorter.
  NamedSchemes out;
  std::unordered_set<Sym> listed;
  for (const auto& c : found) {
    bool shorter = false;
    for (const auto& other : found) shorter = shorter || is_segment_suffix(c.first.view(), other.first.view());
    if (!shorter && listed.insert(c.first).second) out.push_back(c);
  }
  return out;
}

void probe_scope_asked(const Tcx& ctx, const TcEnv& scope, Sym bare) {
  std::vector<std::shared_ptr<const ProbeResult>> results;
  for (const auto& [q, s] : tdnr_candidates(ctx, scope, bare))
    results.push_back(std::make_shared<const ProbeResult>(ProbeResult{q, s, prov_rank(ctx, scope, bare, q.str())}));
  if (auto direct = direct_binding(ctx, scope, bare))
    results.push_back(
        std::make_shared<const ProbeResult>(ProbeResult{bare, *direct, prov_rank(ctx, scope, bare, std::nullopt)}));
  ctx->probe_results = PList<std::shared_ptr<const ProbeResult>>::from_vector(results);
}

bool bare_suffix_writable_here(const Tcx& ctx, std::string_view qname) {
  Sym q(qname);
  bool exposed = res_tdnr_detail::exposed_into(ctx, ctx.current_scope, q);
  if (tdnr_namespace_visible(ctx, ctx.current_scope, Qname::namespace_of(qname)))
    return unit_sees_top(ctx, q) || exposed;
  return exposed;
}

std::vector<std::string> suggestion_names(const Tcx& ctx, const TcEnv& scope) {
  std::vector<std::string> collected;
  std::unordered_set<std::string> taken;
  taken.reserve(64);
  auto collect = [&](std::string name) {
    if (taken.insert(name).second) collected.push_back(std::move(name));
  };
  for (const auto& [q, s] : scope) {
    collect(q.str());
    auto dot = Qname::namespace_dot(q.view());
    if (!dot || *dot == 0 || *dot + 1 >= q.view().size() || is_prelude_alias(q.view())) continue;
    if (bare_suffix_writable_here(ctx, q.view())) collect(std::string(q.view().substr(*dot + 1)));
  }
  return {collected.rbegin(), collected.rend()};
}

std::optional<std::string> import_for(const Tcx& ctx, std::string_view qname) {
  if (auto identity = res_tdnr_detail::identity_of(ctx, qname)) {
    for (const std::string& m : Name_scope::identity_modules(*identity))
      if (!m.empty()) return m;
    return std::nullopt;
  }
  return res_tdnr_detail::owner_of(ctx, qname);
}

std::optional<std::string> private_owner_module(const Tcx& ctx, std::string_view qname) {
  return res_tdnr_detail::owner_of(ctx, qname);
}

NamedSchemes invisible_homonyms(const Tcx& ctx, const NamedSchemes& cands, Sym written) {
  NamedSchemes out;
  std::unordered_set<Sym> seen;
  bool unqualified = !Qname::is_qualified(written.view());
  for (const auto& c : cands) {
    Sym q = c.first;
    std::string_view qv = q.view();
    bool keep = false;
    if (unqualified && q == written) {
      keep = !unit_sees_top(ctx, q) && import_for(ctx, qv).has_value() && !private_elsewhere(ctx, q);
    }
    if (!keep && Qname::qualifies(qv, written.view()) && res_tdnr_detail::capital_start(qv) && !is_prelude_alias(qv)) {
      bool known = ctx->import_gated_modules.contains(Sym(Qname::namespace_of(qv))) ||
                   (res_tdnr_detail::identity_of(ctx, qv).has_value() && import_for(ctx, qv).has_value());
      keep = known && !bare_suffix_writable_here(ctx, qv) && !hidden_from(ctx, ctx.current_scope, q) &&
             !private_elsewhere(ctx, q);
    }
    if (keep && seen.insert(q).second) out.push_back(c);
  }
  return out;
}

NamedSchemes private_homonyms(const Tcx& ctx, const NamedSchemes& cands, Sym written) {
  NamedSchemes out;
  for (const auto& c : cands) {
    std::string_view qv = c.first.view();
    if (!private_elsewhere(ctx, c.first)) continue;
    if (c.first == written || (Qname::qualifies(qv, written.view()) && res_tdnr_detail::capital_start(qv) &&
                               !is_prelude_alias(qv)))
      out.push_back(c);
  }
  return out;
}

}  // namespace zorv::Typechecker
