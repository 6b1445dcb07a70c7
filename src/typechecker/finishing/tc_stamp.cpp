// Turning the checker's records into the typed program: known names become variables,
// every recorded node gets its Core type, node copies and joined nodes follow, lambdas with
// a lazy parameter get it as annotation, and the dictionary holes are summarised. Also the
// small after-inference services: numeric defaulting, the classification of undetermined
// dictionaries and the check of the effects left to the program launcher.
#include <cstdlib>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <functional>
#include <unordered_set>
#include <utility>

#include "common/effect_labels.h"
#include "common/known_names.h"
#include "common/qname.h"
#include "support/failure.h"
#include "support/overloaded.h"
#include "support/strf.h"
#include "typechecker/checking/checker.h"
#include "typechecker/finishing/tc_final.h"
#include "typechecker/resolution/resolve.h"

namespace zorv::Typechecker {

namespace tc_stamp_detail {

bool core_lint_on() {
  const char* v = std::getenv("ZORV_CORE_LINT");
  return v && std::strcmp(v, "1") == 0;
}

// A walk that derefs one type after another fetches ahead what each deref will read, in
// stages, so that the misses of several types overlap: the variable's cell a few types ahead,
// then (once the cell has come) the type its link leads to.
void prefetch_cell(const ItyNode& t) {
  if (const auto* v = std::get_if<It::IVar>(&t.desc)) __builtin_prefetch(v->cell.get());
}
void prefetch_link(const Ity& t) {
  if (const auto* v = std::get_if<It::IVar>(&t->desc))
    if (const ItyNode* next = next_in_chain(*v->cell)) __builtin_prefetch(next);
}

}  // namespace tc_stamp_detail

using namespace tc_stamp_detail;

// Every argument of a call is the argument of one application node of its spine: each node
// looks at its own argument, and for a hole at the head of its spine.
void note_escaping_hole(std::unordered_set<int64_t>& table, const CoreTerm& t) {
  const auto* app = std::get_if<Kind::App>(&t->kind);
  if (!app) return;
  const auto* hole = std::get_if<Kind::DictHole>(&app->arg->kind);
  if (!hole) return;
  const auto* var = std::get_if<Kind::Var>(&Core::occurrence_head(Core::app_head(t))->kind);
  if (var && Qname::under("Prelude", var->name.view())) table.insert(hole->hole);
}

void write_known_ref(const Tcx& ctx, const CoreTerm& t) {
  if (const auto* k = std::get_if<Kind::Known>(&t->kind)) t->kind = Kind::Var{known_spelling(ctx, k->name)};
}

CoreType stamp(Zonk_memo& memo, const Tcx& ctx, const Ity& type) {
  Ity t = deref(type);
  if (const auto* c = std::get_if<It::IComp>(&t->desc)) {
    bool has_labels = !normalize_row_raw(c->row).labels.empty();
    Purity p = action_row_purity(ctx, c->row);
    if (has_labels && (p == Purity::Closed_empty || p == Purity::Bare_rest))
      return Core::ty(Ty::Comp{CoreEffectRow{}, zonk_stamped(memo, ctx, c->result)});
  }
  return zonk_stamped(memo, ctx, type);
}

void stamp_lazy_param(const CoreTerm& node) {
  auto* lam = std::get_if<Kind::Lam>(&node->kind);
  if (!lam || lam->type || !node->node_type) return;
  const auto* arrow = std::get_if<Ty::Arrow>(&(*node->node_type)->desc);
  if (!arrow) return;
  if (std::holds_alternative<Ty::Lazy>(arrow->arg->desc)) lam->type = arrow->arg;
}

namespace tc_stamp_detail {

// The Core types of the dictionaries asked for over named types alone (Additive Int), each
// converted once: a long program asks for the same few at most of its holes, and every record
// held a copy of its own until the dictionaries were resolved.
class Plain_dicts {
 public:
  // The Core type of a hole's dictionary type; `convert` makes it when it is not known.
  template <typename Convert>
  CoreType converted(const Ity& type, Convert convert) {
    const bool plain = key_of(type);
    if (plain)
      for (const auto& [key, known] : seen_)
        if (key == key_) return known;
    CoreType out = convert();
    if (plain && seen_.size() < 32) seen_.emplace_back(key_, out);
    return out;
  }

 private:
  // A dictionary whose arguments are the literal types or written names, as (interface,
  // form and name of each argument).
  using Key = std::pair<Sym, std::vector<std::pair<size_t, Sym>>>;
  bool key_of(const Ity& type) {
    const auto* dict = std::get_if<It::IDict>(&deref(type)->desc);
    if (!dict) return false;
    key_.first = dict->iface;
    key_.second.clear();
    for (const Ity& arg : dict->args) {
      const ItyDesc& d = deref(arg)->desc;
      const auto* con = std::get_if<It::ICon>(&d);
      if (d.index() > 3 && !(con && con->name.view().rfind('$', 0) != 0)) return false;
      key_.second.emplace_back(d.index(), con ? con->name : Sym());
    }
    return true;
  }
  Key key_;
  std::vector<std::pair<Key, CoreType>> seen_;
};

}  // namespace tc_stamp_detail

std::vector<DictHoleRecord> dict_hole_records(const Tcx& ctx) {
  // In the reverse order of the holes: the records are a fold that puts each in front.
  std::vector<DictHoleRecord> records;
  size_t next = 0;
  tc_stamp_detail::Plain_dicts plain;
  auto make = [&](int64_t n, const Rc<Ity_ref>& ref, const PList<LocalEvidence>* evidence) {
    DictHoleRecord r;
    r.hole = n;
    if (auto ev = matching_evidence(ref, evidence)) {
      r.resolution = DictHoleRecord::Evidence{ev->binder};
    } else {
      bool open = false;
      r.resolution = DictHoleRecord::Instance{
          plain.converted(ref->type, [&] { return zonk_noting_open(ctx, ref->type, open); })};
      if (open) r.undetermined = classify_undetermined(ctx, n, ref->type);
    }
    if (evidence)
      for (const LocalEvidence& e : evidence->to_vector_reversed()) {
        ScopedEvidence s{e.iface, {}, e.binder};
        for (const Ity& a : e.args) s.args.push_back(zonk_with({}, ctx, a));
        r.scoped_evidence.push_back(std::move(s));
      }
    r.c_style = ctx->c_style_holes.contains(n);
    records[--next] = std::move(r);
  };
  auto& holes = ctx->dict_holes;
  // When associated effects are in play, zonking may still unify, and a binding reads the holes
  // and may register one: the table is read as it stands at each hole.
  if (ctx->has_assoc_effects) {
    records.resize(holes.size());
    next = records.size();
    const size_t registered = holes.registered();
    for (size_t i = 0; i < registered; ++i) {
      auto [n, slot] = holes.registered_at(i);
      if (*slot) make(n, *slot, holes.evidence_of(n));
    }
    return records;
  }
  // Otherwise nothing binds a metavariable any more and these records are the holes' last
  // readers: the live holes are taken out of the table, which is let go with the tables that
  // wake holes on a binding before the records are made (this is when the check holds the most
  // memory; the records are made room for only then), and each hole lets go of its type once
  // read, while it is still in cache.
  ctx->dict_hole_of_meta = {};
  ctx->waiting_obligations = {};
  std::vector<Dict_hole_table::Taken> live = holes.take_live();
  records.resize(live.size());
  next = records.size();
  // Each hole's type is fetched a few holes ahead (they lie apart in memory), then the cell of
  // its type and what that cell leads to.
  const size_t count = live.size();
  for (size_t i = 0; i < count; ++i) {
    if (i + 8 < count) __builtin_prefetch(live[i + 8].ref.get());
    if (i + 4 < count) __builtin_prefetch(live[i + 4].ref->type.get());
    if (i + 2 < count) prefetch_cell(*live[i + 2].ref->type);
    if (i + 1 < count) prefetch_link(live[i + 1].ref->type);
    Dict_hole_table::Taken& h = live[i];
    make(h.n, h.ref, &h.evidence);
    h = {};
  }
  return records;
}

namespace tc_stamp_detail {

// The positions of the records grouped by the region of memory their node lies in, regions in
// address order: a counting sort on the address's high bits, with as many regions as records
// at most. It is stable, so a node recorded twice still gets its last type. (A sort by exact
// address cost several times as many instructions.)
// Each pass goes through the records in order: a deque's iterator steps cheaply, where an
// index is a division and a call.
std::vector<uint32_t> in_memory_order(const InferredLog& recorded) {
  const size_t n = recorded.size();
  std::vector<uint32_t> order(n);
  if (n == 0) return order;
  auto address = [](const InferredNode& r) { return reinterpret_cast<uintptr_t>(r.node.get()); };
  uintptr_t lo = address(recorded.front()), hi = lo;
  for (const InferredNode& r : recorded) {
    lo = std::min(lo, address(r));
    hi = std::max(hi, address(r));
  }
  unsigned shift = 6;  // a cache line at least
  while (((hi - lo) >> shift) >= n) ++shift;
  auto region = [&](const InferredNode& r) { return (address(r) - lo) >> shift; };
  std::vector<uint32_t> start(((hi - lo) >> shift) + 2, 0);
  for (const InferredNode& r : recorded) ++start[region(r) + 1];
  for (size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
  uint32_t i = 0;
  for (const InferredNode& r : recorded) order[start[region(r)]++] = i++;
  return order;
}

// The type a join's node is stamped with (see drain_joined): of the result, for a computation.
Ity joined_type(const JoinedNode& j) {
  Ity t = deref(j.expected);
  if (const auto* c = std::get_if<It::IComp>(&t->desc)) return c->result;
  if (const auto* l = std::get_if<It::ILazy>(&t->desc)) return l->type;
  return t;
}

// Under the lint, a type converted ahead is converted again when stamped: they must agree.
void check_converted_ahead(const CoreType& ahead, const CoreType& now, const Span& at) {
  if (!Core::ty_equal(ahead, now))
    throw InternalError(strf("ZORV_CORE_LINT: typer invariant violated (compiler bug): the type of the node at %s "
                             "changed after it was converted ahead",
                             Span::pp(at).c_str()));
}

// The Core type of record i: converted ahead, or now (compared with the one converted ahead
// under the lint).
CoreType stamped_type(Zonk_memo& memo, const Tcx& ctx, InferredNode& r, size_t i) {
  if (r.converted()) return r.take_converted();
  CoreType now = stamp(memo, ctx, r.type());
  if (!ctx->lint_converted_ahead.empty())
    if (auto ahead = ctx->lint_converted_ahead.find(i); ahead != ctx->lint_converted_ahead.end())
      check_converted_ahead(ahead->second, now, r.node->span);
  return now;
}

// The Core type of a join's node (of its result, for a computation): converted ahead, or now.
CoreType stamped_join(Zonk_memo& memo, const Tcx& ctx, const JoinedNode& j, bool lint) {
  if (!j.stamped) return zonk_stamped(memo, ctx, joined_type(j));
  if (lint) check_converted_ahead(j.stamped, zonk_stamped(memo, ctx, joined_type(j)), j.node->span);
  return j.stamped;
}

}  // namespace tc_stamp_detail

void convert_closed_types(const Tcx& ctx) {
  auto& recorded = ctx->inferred_nodes;
  const size_t from = std::exchange(ctx->inferred_converted, recorded.size());
  const PList<JoinedNode> joins_seen = std::exchange(ctx->joins_converted, ctx->joined_nodes);
  // Zonking under associated effects may still unify: those types wait for the stamping.
  if (ctx->has_assoc_effects) return;
  // With the lint, the stamping converts each type again and compares.
  if (ctx->lint_keeps_types < 0) ctx->lint_keeps_types = core_lint_on() ? 1 : 0;
  const bool keep = ctx->lint_keeps_types == 1;
  Zonk_memo memo(check_zonk_shares(ctx));
  size_t i = from;
  for (auto it = recorded.begin() + std::ptrdiff_t(from); it != recorded.end(); ++it, ++i) {
    InferredNode& r = *it;
    const Ity type = r.type();
    // A computation is never closed (see zonk_stamped_closed): not worth converting to find out.
    if (std::holds_alternative<It::IComp>(deref(type)->desc)) continue;
    if (std::optional<CoreType> closed = zonk_stamped_closed(memo, ctx, type)) {
      if (keep) ctx->lint_converted_ahead.emplace(i, std::move(*closed));
      else r.convert(std::move(*closed));
    }
  }
  for (PList<JoinedNode> j = ctx->joined_nodes; !j.empty() && !PList<JoinedNode>::same(j, joins_seen); j = j.tail())
    if (std::optional<CoreType> closed = zonk_stamped_closed(memo, ctx, joined_type(j.head())))
      j.head().stamped = std::move(*closed);
}

void release_finished_group(const Tcx& ctx) {
  if (Cell_trail::active || ctx->has_assoc_effects || !nothing_queued(ctx)) return;
  // Both tables only grow, or move an entry to their end: an entry passed over is only one
  // whose links are kept.
  auto& types = ctx->node_types;
  const size_t first_type = std::min(ctx->node_types_unlinked, types.size());
  // Nothing reads a finished group's node types but the caller's queries and the explanation
  // of what the last steps (array literals, claims) may still find wrong in it.
  Unlink_memo memo;
  if (!ctx->keep_node_types && ctx->list_sites.empty() && ctx->claims.empty()) {
    // Emptied whole, the table lets its index go at once instead of entry by entry.
    if (first_type == 0) types.clear();
    else types.truncate(first_type);
  } else {
    for (auto it = types.begin() + std::ptrdiff_t(first_type); it != types.end(); ++it)
      it->second = without_links(it->second, memo);
  }
  ctx->node_types_unlinked = types.size();
  auto& holes = ctx->dict_holes;
  for (size_t i = std::min(ctx->holes_unlinked, holes.registered()); i < holes.registered(); ++i)
    if (Rc<Ity_ref>* ref = holes.registered_at(i).second; *ref) (*ref)->type = without_links((*ref)->type, memo);
  ctx->holes_unlinked = holes.registered();
}

std::vector<DictHoleRecord> stamp_types(const Tcx& ctx) {
  std::vector<DictHoleRecord> records = dict_hole_records(ctx);
  // Cells no longer change: a solution reached from many nodes is converted once.
  // The lambdas are noted on the way, so that the recorded nodes are gone through once.
  Zonk_memo memo(check_zonk_shares(ctx));
  std::vector<CoreTerm> lambdas;
  // The records come in the order inference met the nodes. They are stamped region of memory
  // by region instead (see `in_memory_order`), so that the writes into nodes spread over the
  // whole program go through memory in one direction. Not when associated effects are in
  // play: zonking them may bind, and the order of the bindings would show.
  // Each node and its type are fetched a few records ahead, so that the misses overlap; a
  // variable's cell once its type node has come, halfway. A type converted ahead is only
  // written into its node.
  // Nothing reads the records after this: each lets go of its node and type while they are
  // still in cache, instead of when the context is freed.
  auto& recorded = ctx->inferred_nodes;
  std::vector<uint32_t> order;
  if (ctx->has_assoc_effects) {
    order.resize(recorded.size());
    std::iota(order.begin(), order.end(), 0u);
  } else {
    order = in_memory_order(recorded);
  }
  // The records' places are taken in one pass over the log, stepping its iterator: an index
  // into a deque is a division and a call.
  std::vector<InferredNode*> place;
  place.reserve(recorded.size());
  for (InferredNode& r : recorded) place.push_back(&r);
  constexpr size_t ahead = 8;
  for (size_t i = 0; i < order.size(); ++i) {
    InferredNode& r = *place[order[i]];
    if (i + ahead < order.size()) {
      const InferredNode& later = *place[order[i + ahead]];
      __builtin_prefetch(later.node.get(), 1);
      __builtin_prefetch(&later.node->node_type, 1);
      if (const ItyNode* t = later.type_node()) __builtin_prefetch(t);
    }
    if (i + ahead / 2 < order.size())
      if (const ItyNode* half = place[order[i + ahead / 2]]->type_node()) prefetch_cell(*half);
    r.node->node_type = stamped_type(memo, ctx, r, order[i]);
    if (std::holds_alternative<Kind::Lam>(r.node->kind)) lambdas.push_back(std::move(r.node));
    r = {};
  }
  recorded = {};
  ctx->lint_converted_ahead = {};
  drain_joined(ctx, memo);
  for (const auto& [site, inner] : ctx->node_copies)
    if (inner->node_type) site->node_type = inner->node_type;
  for (auto it = lambdas.rbegin(); it != lambdas.rend(); ++it) stamp_lazy_param(*it);
  // The joins' last reader: each lets go of its nodes once read, while they are in cache.
  ctx->joins_converted = {};
  for (PList<JoinedNode> rest = std::exchange(ctx->joined_nodes, {}); !rest.empty(); rest = rest.tail())
    stamp_lazy_param(rest.head().node);
  // No zonk through a memo comes after the stamping: the built types now live in the nodes.
  ctx->zonk_shares = nullptr;
  return records;
}

// ---- after-inference services ------------------------------------------------------------

bool default_stuck_numerics(const Tcx& ctx, const std::vector<TypeCell>& protected_metas) {
  // Each default is a constant: binding one variable changes no other variable's rules, so
  // all of them are found before any is bound.
  bool any = false;
  for (const auto& [cell, d] : numeric_defaults(numeric_obligations(ctx))) {
    if (std::find(protected_metas.begin(), protected_metas.end(), cell) != protected_metas.end()) continue;
    if (!std::holds_alternative<Unbound>(cell->state)) continue;
    if (d) {
      cell->set(Link{*d});
      any = true;
    }
  }
  return any;
}

std::optional<std::pair<std::vector<Sym>, std::optional<Sym>>> classify_undetermined(const Tcx& ctx, int64_t hole,
                                                                                     const Ity& dict_type) {
  std::vector<TypeCell> metas = free_metas(dict_type);
  if (metas.empty()) return std::nullopt;
  std::vector<Sym> names;
  for (const TypeCell& c : metas) names.push_back(Sym(var_name(std::get<Unbound>(c->state).id)));
  std::optional<Sym> binding;
  if (const auto* holders = ctx->unsigned_binder_holes.find(hole))
    for (const auto& [name, type] : *holders) {
      std::vector<TypeCell> own = free_metas(type);
      bool shares = std::any_of(own.begin(), own.end(), [&](const TypeCell& c) {
        return std::find(metas.begin(), metas.end(), c) != metas.end();
      });
      if (shares) {
        binding = name;
        break;
      }
    }
  return std::pair{std::move(names), binding};
}

void drain_joined(const Tcx& ctx, Zonk_memo& memo) {
  bool lint = core_lint_on();
  // In the order they were joined, without copying the records.
  std::vector<const JoinedNode*> joined;
  for (const JoinedNode& j : ctx->joined_nodes) joined.push_back(&j);
  constexpr std::ptrdiff_t ahead = 8;
  for (auto at = joined.rbegin(); at != joined.rend(); ++at) {
    // The node and the type of a join a few joins ahead are fetched now (see stamp_types).
    if (joined.rend() - at > ahead) {
      const JoinedNode& later = **(at + ahead);
      __builtin_prefetch(later.expected.get());
      __builtin_prefetch(&later.node->node_type, 1);
    }
    const JoinedNode& j = **at;
    Ity t = deref(j.expected);
    if (std::holds_alternative<It::IComp>(t->desc)) {
      std::vector<std::optional<CoreEffectRow>> rows;
      bool untyped = false;
      for (const CoreTerm& part : j.parts) {
        if (!part->node_type) {
          untyped = true;
          break;
        }
        if (const auto* pc = std::get_if<Ty::Comp>(&(*part->node_type)->desc)) rows.push_back(pc->row);
        else rows.push_back(CoreEffectRow{});
      }
      if (untyped) {
        if (lint)
          throw InternalError(strf("ZORV_CORE_LINT: typer invariant violated (compiler bug): the node checked at %s "
                                   "has a sub-term that was never given a type",
                                   Span::pp(j.node->span).c_str()));
        continue;
      }
      CoreEffectRow row;
      for (const auto& r : rows) {
        for (const CoreType& label : r->labels)
          if (std::none_of(row.labels.begin(), row.labels.end(),
                           [&](const CoreType& l) { return Core::ty_equal(l, label); }))
            row.labels.push_back(label);
        if (!row.tail && r->tail) {
          row.tail = r->tail;
          row.flag = r->flag;
        }
      }
      CoreType result = stamped_join(memo, ctx, j, lint);
      j.node->node_type = row.labels.empty() && !row.tail ? result : Core::ty(Ty::Comp{std::move(row), result});
    } else {
      j.node->node_type = stamped_join(memo, ctx, j, lint);
    }
  }
}

TcResult<Unit> launched_row_check(const Tcx& ctx, const CoreTerm& program, const Ity& program_type) {
  Ity t = deref(program_type);
  const auto* comp = std::get_if<It::IComp>(&t->desc);
  if (!comp) return Unit{};
  std::vector<Ity> labels;
  for (Irow r = row_repr(comp->row);;) {
    const auto* ext = std::get_if<Ir::RExtend>(&r->desc);
    if (!ext) break;
    labels.push_back(ext->label);
    r = row_repr(ext->rest);
  }
  std::vector<Ity> kept;
  for (const Ity& l : labels)
    if (auto head = label_head(ctx, l); head && !Effect_labels::launcher_handles(head->str())) kept.push_back(l);
  if (kept.empty()) {
    std::optional<Ity> region;
    for (const Ity& l : labels)
      for (const Ity& a : label_scope_args(ctx, l)) {
        Ity d = deref(a);
        const auto* v = std::get_if<It::IVar>(&d->desc);
        if (!v || !std::holds_alternative<Unbound>(v->cell->state)) continue;
        if (!region) region = fresh_skolem(Sym("programme"), ctx);
        v->cell->set(Link{*region});
      }
    return Unit{};
  }
  std::string effect = pp_effect_labels(ctx, build_row(kept, Itys::empty_row()));
  // The final body of the outer top-level groups, and every binding on the way.
  CoreTerm body = program;
  std::vector<CoreBinding> bindings;
  while (const auto* top = std::get_if<Kind::LetTop>(&body->kind)) {
    for (const BindingGroup& g : top->groups)
      for (const CoreBinding& b : g.bindings) bindings.push_back(b);
    body = top->body;
  }
  if (const auto* v = std::get_if<Kind::Var>(&body->kind)) {
    Span at = body->span;
    for (const CoreBinding& b : bindings)
      if (b.name == v->name) at = b.rhs->span;
    return type_error(at, "effect_not_handled_by_launcher", Slots{{"name", v->name.str()}, {"effect", effect}});
  }
  return type_error(body->span, "effect_not_handled_in_line", Slots{{"effect", effect}});
}

}  // namespace zorv::Typechecker
