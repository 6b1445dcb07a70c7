// Fresh metavariables, open binders and skolems; link following; small scheme helpers.
#include <algorithm>
#include <charconv>

#include "support/big_stack.h"
#include "support/failure.h"
#include "support/overloaded.h"
#include "typechecker/engine/engine.h"

namespace zorv::Typechecker {

namespace {
// Type variables, row variables and skolems all draw on this one counter, so an id handed out here
// is not repeated within a context. With next_id at 7 the call returns 7 and leaves 8.
int take_id(const Tcx& ctx) {
  int id = ctx->next_id;
  ctx->next_id = id + 1;
  return id;
}
}  // namespace

void type_too_deep() { throw InternalError("type nested too deeply for the checker's stack"); }

// Ends the walk with an InternalError once the remaining stack falls below the margin, so that a
// very deep type does not overflow the stack.
void type_depth_slow() {
  if (!Big_stack::has_room(type_walk_stack_margin)) type_too_deep();
}

Ity fresh_var(const Tcx& ctx, int level) {
  int id = take_id(ctx);
  return Itys::var(Itys::unbound_cell(id, level));
}

// Registration has to come before fresh_var, which advances next_id; the other way round, the
// placeholder would be filed under the id of the next variable.
Ity fresh_binder_var(const Tcx& ctx, int level, const CoreBinder& binder) {
  // The id registered is exactly the one fresh_var takes next.
  if (Binder_origin::is_forward(binder.origin)) ctx->forward_placeholders.set(ctx->next_id, binder);
  return fresh_var(ctx, level);
}

// Hands out a variable whose cell is already linked to a second fresh variable, and returns both.
// The extra cell lets the binder be found later by held_open_binder and given another type by
// settle_binder, while v stays what the binder first pointed to.
std::pair<Ity, Ity> fresh_open_binder(const Tcx& ctx, int level) {
  Ity v = fresh_var(ctx, level);
  TypeCell cell = Itys::link_cell(v);
  // The write count is taken after the first link is in place. As long as the cell still shows
  // this count, held_open_binder treats the binder as open.
  ctx->open_binders = ctx->open_binders.push(OpenBinder{cell, v, cell->writes, level});
  return {Itys::var(cell), v};
}

// A forward binder gets two different types, the linked one and its target. Any other binder gets
// the same variable twice, so callers can treat both cases alike.
std::pair<Ity, Ity> fresh_lam_binder(const Tcx& ctx, int level, const CoreBinder& binder) {
  if (Binder_origin::is_forward(binder.origin)) return fresh_open_binder(ctx, level);
  Ity v = fresh_binder_var(ctx, level, binder);
  return {v, v};
}

// Walks the links one at a time instead of calling deref, because an open binder's cell may sit in
// the middle of the chain and deref would jump past it. Returns the first such cell with the type
// it links to, or nothing when the chain ends in an unbound variable or another type.
std::optional<std::pair<TypeCell, Ity>> held_open_binder(const Tcx& ctx, const Ity& t) {
  Ity cur = t;
  while (const auto* v = std::get_if<It::IVar>(&cur->desc)) {
    const auto* link = std::get_if<Link>(&v->cell->state);
    if (!link) return std::nullopt;
    // A cell that was written again after its binder was opened does not match here, and the walk
    // goes on past it.
    for (const OpenBinder& b : ctx->open_binders)
      if (b.cell == v->cell && b.cell->writes == b.initial_writes) return std::make_pair(v->cell, link->type);
    cur = link->type;
  }
  return std::nullopt;
}

// Replaces the binder's first link with t and takes the binder off the open list, so
// held_open_binder no longer reports this cell. The epoch is raised because a binding has changed.
void settle_binder(const Tcx& ctx, const TypeCell& cell, const Ity& t) {
  cell->set(Link{t});
  ++ctx->bind_epoch;
  // The entries to keep are gathered in a vector and a new list is built from them; the old list
  // is not edited in place.
  std::vector<OpenBinder> kept;
  for (const OpenBinder& b : ctx->open_binders)
    if (b.cell != cell) kept.push_back(b);
  ctx->open_binders = PList<OpenBinder>::from_vector(kept);
}

// Looks at t itself and follows no links. A linked variable gives false even if it leads to a
// forward placeholder, so the type should be dereferenced first.
bool forward_unbound(const Tcx& ctx, const Ity& t) {
  const auto* v = std::get_if<It::IVar>(&t->desc);
  if (!v) return false;
  const auto* u = std::get_if<Unbound>(&v->cell->state);
  return u && ctx->forward_placeholders.contains(u->id);
}

namespace {
Irow fresh_row_of(const Tcx& ctx, int level, RowKind kind) {
  int id = take_id(ctx);
  return Itys::rvar(Itys::row_cell(id, level, kind));
}
}  // namespace

Irow fresh_row_var(const Tcx& ctx, int level) { return fresh_row_of(ctx, level, RowKind::Ordinary); }
Irow fresh_row_rest(const Tcx& ctx, int level) { return fresh_row_of(ctx, level, RowKind::Rest); }
Irow fresh_row_absorb(const Tcx& ctx, int level) { return fresh_row_of(ctx, level, RowKind::Absorb); }

// Ranks the tail kinds, Absorb lowest and Rest highest, so that two tails can be compared by
// number.
int tail_rank(RowKind kind) {
  switch (kind) {
    case RowKind::Absorb: return 0;
    case RowKind::Ordinary: return 1;
    case RowKind::Rest: return 2;
  }
  // Reached when kind holds none of the three values above; it then ranks as Ordinary.
  return 1;
}

// With id 12 and the name a the result is "$sk12$a"; without a name it is "$sk12". The id keeps
// two skolems of the same written name apart, and skolem_id reads it back from the text. No level
// is recorded here.
Ity fresh_skolem(std::optional<Sym> name, const Tcx& ctx) {
  int id = take_id(ctx);
  std::string text = "$sk" + std::to_string(id);
  if (name) text += "$" + name->str();
  return Itys::con(Sym(text));
}

// The rigid variable is held as a label, not as a tail: the row is one skolem label on a closed
// end. tail_from_demoted_labels turns this shape back into an open row for display.
Irow rigid_row(const Tcx& ctx, Sym name) { return Itys::extend(fresh_skolem(name, ctx), Itys::empty_row()); }

// Gives nothing for a name that has no level on record, which includes a skolem straight from
// fresh_skolem.
std::optional<int> skolem_level(const Tcx_state& state, Sym name) {
  const int* l = state.skolem_levels.find(name);
  return l ? std::optional<int>(*l) : std::nullopt;
}
std::optional<int> skolem_level(const Tcx& ctx, Sym name) { return skolem_level(*ctx.state, name); }

std::optional<RegionBinder> region_binder_of(const Tcx& ctx, Sym name) {
  const RegionBinder* b = ctx->region_skolems.find(name);
  return b ? std::optional<RegionBinder>(*b) : std::nullopt;
}

bool is_sig_skolem(const Tcx& ctx, Sym name) { return ctx->skolem_binders.contains(name); }

// Tests the prefix alone, so "$sk" with nothing after it also passes. skolem_id is the stricter
// check that needs a number.
bool is_skolem_name(std::string_view name) { return name.size() >= 3 && name.substr(0, 3) == "$sk"; }

std::optional<std::string> skolem_source_name(std::string_view name) { return Core::skolem_var_name(name); }

// Reads the number between the prefix and the next dollar sign. For "$sk12$a" the search from
// index 3 finds the second dollar at 5 and the digits are "12"; for "$sk12" they run to the end of
// the name.
std::optional<int> skolem_id(std::string_view name) {
  if (!is_skolem_name(name)) return std::nullopt;
  size_t dollar = name.find('$', 3);
  std::string_view digits = name.substr(3, dollar == std::string_view::npos ? std::string_view::npos : dollar - 3);
  if (digits.empty()) return std::nullopt;
  int n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The error code covers text that is no number or does not fit an int; the pointer test rejects
  // leftovers, as in "$sk12x".
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// A skolem counts as existential when no written name can be read from it.
bool is_existential_skolem(std::string_view name) {
  return is_skolem_name(name) && !skolem_source_name(name).has_value();
}

// Makes a single lookup: the replacement is not refined again, and parts inside t are not visited.
// A variable linked to a rigid constructor comes back unchanged, since t is not dereferenced.
Ity refine_rigid(const Tcx& ctx, const Ity& t) {
  const auto* c = std::get_if<It::ICon>(&t->desc);
  if (!c || ctx->rigid_refinements.empty()) return t;
  const Ity* r = ctx->rigid_refinements.find(c->name);
  return r ? *r : t;
}

// Repairs a row whose rigid variables have just become ordinary ones. Labels {a, E, b} without a
// tail become {E, b} with tail a. A row that already has a tail, or has no variable label, is
// returned as it is.
CoreEffectRow tail_from_demoted_labels(CoreEffectRow row) {
  auto first_var = std::find_if(row.labels.begin(), row.labels.end(),
                                [](const CoreType& l) { return std::holds_alternative<Ty::Var>(l->desc); });
  if (row.tail || first_var == row.labels.end()) return row;
  // The first variable becomes the open tail; the other labels keep their order, the
  // variables among them after the rest.
  Sym tail = std::get<Ty::Var>((*first_var)->desc).name;
  std::vector<CoreType> plain, vars;
  for (auto it = row.labels.begin(); it != row.labels.end(); ++it) {
    // This label becomes the tail; keeping it here as well would show the variable twice.
    if (it == first_var) continue;
    (std::holds_alternative<Ty::Var>((*it)->desc) ? vars : plain).push_back(*it);
  }
  plain.insert(plain.end(), vars.begin(), vars.end());
  return CoreEffectRow{std::move(plain), tail, false};
}

std::optional<CoreType> demoted_skolem(Sym name) {
  if (auto v = Core::skolem_var_name(name.view())) return Core::ty_var(Sym(*v));
  return std::nullopt;
}

// Turns skolems that carry a written name back into variables of that name and leaves other named
// types alone. Computations are handled apart from the general mapping, because a demoted label
// may have to move to the row's tail.
CoreType demote_named_skolems(const CoreType& t) {
  check_type_depth();
  if (const auto* n = std::get_if<Ty::Named>(&t->desc)) return demoted_skolem(n->name).value_or(t);
  const auto* c = std::get_if<Ty::Comp>(&t->desc);
  if (!c) return Core::map_ty_parts(demote_named_skolems, t);
  CoreEffectRow row{{}, c->row.tail, c->row.flag};
  for (const CoreType& l : c->row.labels) row.labels.push_back(demote_named_skolems(l));
  CoreType result = demote_named_skolems(c->result);
  return Core::ty(Ty::Comp{tail_from_demoted_labels(std::move(row)), result});
}

Scheme mono(const Ity& t) { return Scheme{0, 0, {}, t, Binder_origin::written()}; }

// Keeps the binder's origin in the scheme, which is what bound_forward later reads.
Scheme binder_scheme(const CoreBinder& binder, const Ity& t) { return Scheme{0, 0, {}, t, binder.origin}; }

// The first entry with this name decides, even if a later entry of the same name differs. A name
// that is not bound counts as not forward.
bool bound_forward(const TcEnv& env, Sym name) {
  for (const auto& [n, s] : env)
    if (n == name) return Binder_origin::is_forward(s.origin);
  return false;
}

bool bound_forward(const std::vector<std::pair<Sym, Scheme>>& env, Sym name) {
  for (const auto& [n, s] : env)
    if (n == name) return Binder_origin::is_forward(s.origin);
  return false;
}

namespace {
// One step along a chain of row links, as `next_in_chain` for types.
const IrowNode* next_row_in_chain(const RowCellNode& c) {
  // A shortcut counts only while its epoch is alive. A stale far pointer is ignored, not cleared,
  // and the ordinary link is followed instead.
  if (Shortcut_epochs::alive(c.far_epoch)) return c.far;
  const auto* link = std::get_if<RLink>(&c.state);
  return link ? link->row.get() : nullptr;
}

// The end of the chain of links from `start` (a type or a row); `step` follows one link or
// shortcut. Every cell passed then leads straight to the end.
template <typename VarForm, typename Node, typename Step>
const Node* end_of_chain(const Node* start, Step step) {
  // The first pass finds the end and counts the steps; it stops at a node that is no variable or
  // at a cell with nowhere to go.
  const Node* end = start;
  int steps = 0;
  while (const auto* v = std::get_if<VarForm>(&end->desc)) {
    const Node* next = step(*v->cell);
    if (!next) break;
    end = next;
    ++steps;
  }
  // After a single step the cell already leads to the end, so there is nothing to shorten. For a
  // chain a, b, c, T the count is 3, and the second pass points a, b and c at T.
  if (steps > 1) {
    const Node* cur = start;
    while (cur != end) {
      const auto& c = *std::get<VarForm>(cur->desc).cell;
      // The next node must be read before the shortcut is written. Afterwards step would return
      // the end at once and the cells in between would be missed.
      cur = step(c);
      c.far = end;
      c.far_epoch = Shortcut_epochs::current;
    }
  }
  return end;
}
}  // namespace

Ity deref_chain(const Ity& t) {
  // An unbound variable with no shortcut is its own end, the case met most often.
  if (const auto* v = std::get_if<It::IVar>(&t->desc);
      v && std::holds_alternative<Unbound>(v->cell->state) && !Shortcut_epochs::alive(v->cell->far_epoch))
    return t;
  const ItyNode* end = end_of_chain<It::IVar>(t.get(), [](const TypeCellNode& c) { return next_in_chain(c); });
  return end == t.get() ? t : Ity(end);
}

Irow row_repr(const Irow& r) {
  const IrowNode* end = end_of_chain<Ir::RVar>(r.get(), next_row_in_chain);
  return end == r.get() ? r : Irow(end);
}

// The memo lives for this one call, so parts are shared within a single row. Callers with several
// types to convert can pass their own memo.
Irow without_links(const Irow& r) {
  Unlink_memo memo;
  return without_links(r, memo);
}

Ity without_links(const Ity& t) {
  Unlink_memo memo;
  return without_links(t, memo);
}

namespace {

// Expects end to be an extension, which the caller has checked. If neither part changed, the node
// itself is returned, so existing sharing survives and nothing is allocated.
Irow rebuilt_without_links(const Irow& end, Unlink_memo& memo) {
  const auto& ext = std::get<Ir::RExtend>(end->desc);
  Ity label = without_links(ext.label, memo);
  Irow rest = without_links(ext.rest, memo);
  if (label == ext.label && rest == ext.rest) return end;
  return Itys::extend(std::move(label), std::move(rest));
}

// Expects a dereferenced type with parts inside. As with rows, a node whose parts are all
// unchanged is returned as it is.
Ity rebuilt_without_links(const Ity& end, Unlink_memo& memo) {
  const ItyDesc& d = end->desc;
  if (const auto* a = std::get_if<It::IArrow>(&d)) {
    Ity arg = without_links(a->arg, memo);
    Ity result = without_links(a->result, memo);
    if (arg == a->arg && result == a->result) return end;
    return Itys::arrow(std::move(arg), std::move(result));
  }
  if (const auto* a = std::get_if<It::IApp>(&d)) {
    Ity head = without_links(a->head, memo);
    Ity arg = without_links(a->arg, memo);
    if (head == a->head && arg == a->arg) return end;
    return Itys::app(std::move(head), std::move(arg));
  }
  if (const auto* x = std::get_if<It::IDict>(&d)) {
    std::vector<Ity> args;
    bool same = true;
    args.reserve(x->args.size());
    for (const Ity& a : x->args) {
      args.push_back(without_links(a, memo));
      // One changed argument is enough to need a new dictionary, so the rest are still collected
      // after same turns false.
      same = same && args.back() == a;
    }
    return same ? end : Itys::dict(x->iface, std::move(args));
  }
  if (const auto* l = std::get_if<It::ILazy>(&d)) {
    Ity inner = without_links(l->type, memo);
    return inner == l->type ? end : Itys::lazy(std::move(inner));
  }
  if (const auto* f = std::get_if<It::IForall>(&d)) {
    Ity body = without_links(f->body, memo);
    return body == f->body ? end : Itys::forall(f->names, std::move(body));
  }
  // Relies on without_links having returned leaves earlier: what remains must be a computation, or
  // std::get throws.
  const auto& c = std::get<It::IComp>(d);
  Irow row = without_links(c.row, memo);
  Ity result = without_links(c.result, memo);
  if (row == c.row && result == c.result) return end;
  return Itys::comp(std::move(row), std::move(result));
}

}  // namespace

Irow without_links(const Irow& r, Unlink_memo& memo) {
  check_type_depth();
  const Irow end = row_repr(r);
  if (!std::holds_alternative<Ir::RExtend>(end->desc)) return end;
  // The key is the node at the end of the chain, so different variables linked to the same row
  // share one result.
  if (auto it = memo.rows.find(end.get()); it != memo.rows.end()) return it->second.second;
  Irow out = rebuilt_without_links(end, memo);
  // The entry stores end beside the result to keep that node alive. Its address is the key and
  // must not be taken by a new node while the memo is in use.
  memo.rows.emplace(end.get(), std::pair<Irow, Irow>{end, out});
  return out;
}

Ity without_links(const Ity& t, Unlink_memo& memo) {
  check_type_depth();
  const Ity end = deref(t);
  const ItyDesc& d = end->desc;
  auto leaf = [](const ItyDesc& p) {
    return atomic_type(p) || std::holds_alternative<It::IVar>(p) || std::holds_alternative<It::IGen>(p);
  };
  // Leaves have no links inside, so returning the dereferenced node finishes the work without
  // touching the memo.
  if (leaf(d)) return end;
  // A dictionary over types with nothing inside (a dictionary hole's, most often) holds no part
  // worth sharing: it is rebuilt for less than a memo entry costs.
  if (const auto* x = std::get_if<It::IDict>(&d);
      x && std::all_of(x->args.begin(), x->args.end(), [&](const Ity& a) { return leaf(deref(a)->desc); }))
    return rebuilt_without_links(end, memo);
  if (auto it = memo.types.find(end.get()); it != memo.types.end()) return it->second.second;
  Ity out = rebuilt_without_links(end, memo);
  memo.types.emplace(end.get(), std::pair<Ity, Ity>{end, out});
  return out;
}

// Application is nested to the left, so f a b is ((f a) b) and the walk ends at f. Each head is
// dereferenced because it may be a solved variable that hides another application.
Ity ity_head(const Ity& t) {
  Ity cur = deref(t);
  while (const auto* a = std::get_if<It::IApp>(&cur->desc)) cur = deref(a->head);
  return cur;
}

}  // namespace zorv::Typechecker
