// Photos of calls taken before their arguments are checked, the statuses of the callee's
// obligations, the early report of an argument that refutes one, and the function notes of
// a mismatch where a function was given for a value.
// diag-keys: E0200 arg_refutes_constraint
#include <algorithm>
#include <limits>
#include <utility>

#include "core/dict_resolve.h"
#include "support/overloaded.h"
#include "typechecker/explanations/explain.h"
#include "typechecker/resolution/constructors.h"
#include "support/strf.h"
#include "typechecker/explanations/explain_support.h"
#include "typechecker/resolution/resolve.h"
#include "typechecker/resolution/name_visibility.h"

namespace zorv {

// Which live holes reach which unbound cell, following mentions' walk (types, then the labels
// of rows): each hole is filed under every unbound type or row cell its type reaches. The
// cells filed under are watched; when one is linked, its holes are filed again under what its
// contents reach (read from the log at the next question). Files are only ever added to, so
// an undone link leaves a superset. What the log cannot show makes the index start again
// from the live holes: a linked cell that changes (a relink or an undo), or stores made while
// another log was installed.
struct HoleReach {
  Cell_watch log;
  OrderedMap<TypeCell, std::vector<int64_t>, Node_address_hash> by_type;
  OrderedMap<RowCell, std::vector<int64_t>, Node_address_hash> by_row;
  bool built = false;
  uint64_t type_relinks = 0, row_relinks = 0, swaps = 0;
  size_t walked_unindexed = 0;  // holes answered without the index since it was last built

  void file(std::vector<int64_t>& holes, int64_t h) {
    if (holes.empty() || holes.back() != h) holes.push_back(h);
  }
  // Calls on_type / on_row with every unbound cell t reaches (marked watched), in walk order.
  template <typename On_type, typename On_row>
  void cells(const Ity& t, On_type& on_type, On_row& on_row) {
    Typechecker::check_type_depth();
    Ity d = Typechecker::deref(t);
    std::visit(overloaded{
                   [&](const It::IVar& v) {
                     v.cell->watched = true;
                     on_type(v.cell);
                   },
                   [&](const It::ILazy& l) { cells(l.type, on_type, on_row); },
                   [&](const It::IApp& a) {
                     cells(a.head, on_type, on_row);
                     cells(a.arg, on_type, on_row);
                   },
                   [&](const It::IArrow& a) {
                     cells(a.arg, on_type, on_row);
                     cells(a.result, on_type, on_row);
                   },
                   [&](const It::IDict& dd) {
                     for (const Ity& a : dd.args) cells(a, on_type, on_row);
                   },
                   [&](const It::IForall& f) { cells(f.body, on_type, on_row); },
                   [&](const It::IComp& c) {
                     row_cells(c.row, on_type, on_row);
                     cells(c.result, on_type, on_row);
                   },
                   [](const auto&) {},
               },
               d->desc);
  }
  template <typename On_type, typename On_row>
  void row_cells(const Irow& r, On_type& on_type, On_row& on_row) {
    Irow cur = r;
    for (;;) {
      if (const auto* e = std::get_if<Ir::RExtend>(&cur->desc)) {
        cells(e->label, on_type, on_row);
        cur = e->rest;
      } else if (const auto* v = std::get_if<Ir::RVar>(&cur->desc)) {
        if (const auto* l = std::get_if<RLink>(&v->cell->state)) {
          cur = l->row;
          continue;
        }
        v->cell->watched = true;
        on_row(v->cell);
        return;
      } else {
        return;
      }
    }
  }
  void reach(const Ity& t, int64_t h) {
    auto on_type = [&](const TypeCell& c) { file(by_type[c], h); };
    auto on_row = [&](const RowCell& c) { file(by_row[c], h); };
    cells(t, on_type, on_row);
  }
  // The holes of a cell just linked, filed under what its contents reach: the contents are
  // walked once for all of them. When they reach a single cell, the shorter of its file and
  // the moved one is appended to the longer: a chain of variables linked one to the next
  // moves each hole O(log n) times instead of once per link.
  void refile(std::vector<int64_t> moved, const Ity* type, const Irow* row) {
    std::vector<TypeCell> types;
    std::vector<RowCell> rows;
    auto on_type = [&](const TypeCell& c) { types.push_back(c); };
    auto on_row = [&](const RowCell& c) { rows.push_back(c); };
    if (type) cells(*type, on_type, on_row);
    if (row) row_cells(*row, on_type, on_row);
    if (types.size() + rows.size() == 1) {
      std::vector<int64_t>& to = types.empty() ? by_row[rows.front()] : by_type[types.front()];
      if (to.size() < moved.size()) std::swap(to, moved);
      to.insert(to.end(), moved.begin(), moved.end());
      return;
    }
    for (const TypeCell& c : types) {
      std::vector<int64_t>& to = by_type[c];
      for (int64_t h : moved) file(to, h);
    }
    for (const RowCell& c : rows) {
      std::vector<int64_t>& to = by_row[c];
      for (int64_t h : moved) file(to, h);
    }
  }
  bool current() const {
    return built && Cell_watch::active == &log && swaps == Cell_watch::swaps &&
           type_relinks == TypeCellNode::relinks && row_relinks == RowCellNode::relinks;
  }
  void drop() {
    by_type.clear();
    by_row.clear();
    log.types.clear();
    log.rows.clear();
    built = false;
  }
  void build(const Tcx& ctx) {
    for (const auto& [h, r] : ctx->dict_holes) reach(r->type, h);
    built = true;
    swaps = Cell_watch::swaps;
    type_relinks = TypeCellNode::relinks;
    row_relinks = RowCellNode::relinks;
    walked_unindexed = 0;
  }
  // Files again the holes of every watched cell linked since the last question.
  void follow_log() {
    for (const TypeCell& c : std::exchange(log.types, {})) {
      const auto* l = std::get_if<Link>(&c->state);
      std::vector<int64_t>* holes = l ? by_type.find(c) : nullptr;
      if (holes && !holes->empty()) refile(std::exchange(*holes, {}), &l->type, nullptr);
    }
    for (const RowCell& c : std::exchange(log.rows, {})) {
      const auto* l = std::get_if<RLink>(&c->state);
      std::vector<int64_t>* holes = l ? by_row.find(c) : nullptr;
      if (holes && !holes->empty()) refile(std::exchange(*holes, {}), nullptr, &l->row);
    }
  }
};

}  // namespace zorv

namespace zorv::Typechecker {

namespace explain_photos_detail {

bool holds_cell(const std::vector<TypeCell>& cells, const TypeCell& c) {
  return std::find(cells.begin(), cells.end(), c) != cells.end();
}

// Whether one of the cells is among the free metavariables of t. Asked of every live hole at
// each call photo, so it walks t without gathering those metavariables.
bool mentions(const std::vector<TypeCell>& vars, const Ity& t) {
  if (vars.empty()) return false;
  check_type_depth();
  Ity d = deref(t);
  return std::visit(overloaded{
                        [&](const It::IVar& v) { return holds_cell(vars, v.cell); },
                        [&](const It::ILazy& l) { return mentions(vars, l.type); },
                        [&](const It::IApp& a) { return mentions(vars, a.head) || mentions(vars, a.arg); },
                        [&](const It::IArrow& a) { return mentions(vars, a.arg) || mentions(vars, a.result); },
                        [&](const It::IDict& dd) {
                          return std::any_of(dd.args.begin(), dd.args.end(),
                                             [&](const Ity& a) { return mentions(vars, a); });
                        },
                        [&](const It::IForall& f) { return mentions(vars, f.body); },
                        [&](const It::IComp& c) {
                          std::vector<Ity> labels = normalize_row_raw(c.row).labels;
                          return std::any_of(labels.begin(), labels.end(),
                                             [&](const Ity& l) { return mentions(vars, l); }) ||
                                 mentions(vars, c.result);
                        },
                        [&](const auto&) { return false; },
                    },
                    d->desc);
}

// Rebuilds t with the paired cells replaced by their copies; `fresh` (when given) makes the
// copy of a cell of `vars` met for the first time.
Ity rebuild(PhotoWorld& world, const std::vector<TypeCell>* vars, const std::function<Ity()>& fresh, const Ity& t) {
  check_type_depth();
  return std::visit(overloaded{
                        [&](const It::IVar& v) -> Ity {
                          for (const auto& [cell, copy] : world)
                            if (cell == v.cell) return copy;
                          if (vars && holds_cell(*vars, v.cell)) {
                            Ity copy = fresh();
                            world.insert(world.begin(), {v.cell, copy});
                            return copy;
                          }
                          if (const auto* l = std::get_if<Link>(&v.cell->state)) return rebuild(world, vars, fresh, l->type);
                          return t;
                        },
                        [&](const It::ILazy& l) { return Itys::lazy(rebuild(world, vars, fresh, l.type)); },
                        [&](const It::IApp& a) {
                          Ity h = rebuild(world, vars, fresh, a.head);
                          return Itys::app(h, rebuild(world, vars, fresh, a.arg));
                        },
                        [&](const It::IDict& x) {
                          std::vector<Ity> args;
                          for (const Ity& a : x.args) args.push_back(rebuild(world, vars, fresh, a));
                          return Itys::dict(x.iface, std::move(args));
                        },
                        [&](const It::IArrow& a) {
                          Ity p = rebuild(world, vars, fresh, a.arg);
                          return Itys::arrow(p, rebuild(world, vars, fresh, a.result));
                        },
                        [&](const It::IForall& f) { return Itys::forall(f.names, rebuild(world, vars, fresh, f.body)); },
                        [&](const It::IComp& c) { return Itys::comp(c.row, rebuild(world, vars, fresh, c.result)); },
                        [&](const auto&) { return t; },
                    },
                    t->desc);
}

bool is_tuple_type(const Ity& t) {
  auto [head, args] = peel_iapp(t);
  const auto* c = std::get_if<It::ICon>(&deref(head)->desc);
  if (!c) return false;
  if (c->name.view() == "Pair" && args.size() == 2) return true;
  return c->name.view().starts_with("Tuple");
}

}  // namespace explain_photos_detail

namespace explain_photos_detail {
HoleReach& hole_reach(const Tcx& ctx) {  // made on first use
  if (!ctx->hole_reach) ctx->hole_reach = std::make_shared<HoleReach>();
  return *ctx->hole_reach;
}
}  // namespace explain_photos_detail

Cell_watch& hole_reach_log(const Tcx& ctx) { return explain_photos_detail::hole_reach(ctx).log; }

void note_hole_registered(const Tcx& ctx, int64_t n, const Ity& type) {
  if (ctx->hole_reach && ctx->hole_reach->current()) ctx->hole_reach->reach(type, n);
}

namespace explain_photos_detail {
// The index brought up to date for a question; false when it is stale and not yet worth
// building again.
bool hole_index_ready(const Tcx& ctx) {
  HoleReach& x = hole_reach(ctx);
  if (x.current()) {
    x.follow_log();
  } else {
    x.drop();
    // Building walks every live hole's type, a few times the cost of answering with all of
    // them. It waits until the answers given without the index have walked the live holes
    // once: an index that goes stale at every question costs about twice that walk, not more.
    if (Cell_watch::active == &x.log && x.walked_unindexed >= ctx->dict_holes.size()) x.build(ctx);
  }
  return x.built;
}
}  // namespace explain_photos_detail

std::optional<bool> any_hole_reaching(const Tcx& ctx, const TypeCell& cell, const std::function<bool(int64_t)>& pred) {
  using namespace explain_photos_detail;
  if (!hole_index_ready(ctx)) return std::nullopt;
  const std::vector<int64_t>* holes = hole_reach(ctx).by_type.find(cell);
  return holes && std::any_of(holes->begin(), holes->end(), pred);
}

void note_unindexed_walk(const Tcx& ctx, size_t holes) {
  explain_photos_detail::hole_reach(ctx).walked_unindexed += holes;
}

std::vector<int64_t> holes_reaching(const Tcx& ctx, const std::vector<TypeCell>& cells) {
  using namespace explain_photos_detail;
  std::vector<int64_t> out;
  if (!hole_index_ready(ctx)) {  // every live hole
    for (const auto& [h, r] : ctx->dict_holes) out.push_back(h);
    note_unindexed_walk(ctx, out.size());
    return out;
  }
  OrderedSet<int64_t> seen;
  for (const TypeCell& c : cells)
    if (const std::vector<int64_t>* holes = hole_reach(ctx).by_type.find(c))
      for (int64_t h : *holes)
        if (seen.insert(h, Unit{})) out.push_back(h);
  return out;
}

CallNotes* take_call_photo(const Tcx& ctx, const TcEnv& scope, Sym name, const CoreTerm& callee,
                           const std::vector<int64_t>& holes, const Ity& callee_type, const Candidate* head_direct) {
  using namespace explain_photos_detail;
  // The call's entry, written at the end through this pointer: nothing in between adds to the
  // table of calls (the obligations' lookups read the holes and their index, the name's lookup
  // the scope's tables), so the entry stays where it is.
  CallNotes* notes = ctx->calls.find(callee);
  if (!Span::is_written(callee->span) || (notes && notes->photo)) return notes;
  auto photo = std::make_shared<CallPhoto>();
  Ity t = deref(drop_arrows(dict_arity(callee_type), callee_type));
  size_t n_params = 0;
  for (Ity u = t; const auto* a = std::get_if<It::IArrow>(&u->desc); u = deref(a->result)) ++n_params;
  photo->params.reserve(n_params);
  while (const auto* a = std::get_if<It::IArrow>(&t->desc)) {
    photo->params.push_back(a->arg);
    t = deref(a->result);
  }
  if (photo->params.empty()) return notes;
  for (const Ity& p : photo->params) append_free_metas(p, photo->param_vars);
  for (int64_t h : holes)
    if (const Rc<Ity_ref>* r = ctx->dict_holes.find(h))
      if (mentions(photo->param_vars, (*r)->type)) photo->obligations.push_back(*r);
  photo->own_count = int(photo->obligations.size());
  // Whether the callee's type was fixed before the call. The lookup is left out when nothing
  // reads its answer: parameters without metavariables and a declared signature (most calls
  // of a program's own functions).
  const bool declared = ctx->declared_signatures.contains(name);
  bool fixed = false;
  if (head_direct) {
    // The head's resolution made this very lookup (direct_cell, direct_binding_of_cell and
    // prov_rank_of_cell of the same name in the same scope) and kept its scheme and rank.
    if (!photo->param_vars.empty() || !declared)
      fixed = head_direct->scheme.n_vars > 0 || head_direct->scheme.n_rows > 0 || head_direct->rank != ProvRank::R1;
  } else if (!photo->param_vars.empty() || !declared) {
    std::optional<DirectHit> hit = direct_cell(ctx, scope, name);
    if (const Scheme* s = direct_binding_of_cell(ctx, name, hit))
      fixed = s->n_vars > 0 || s->n_rows > 0 || prov_rank_of_cell(ctx, name, hit) != ProvRank::R1;
  }
  if (!photo->param_vars.empty() && !fixed) {
    std::vector<std::tuple<int64_t, int64_t, Rc<Ity_ref>>> further;
    // Sorted below: the order the candidates come in does not matter (hole numbers are distinct).
    for (int64_t h : holes_reaching(ctx, photo->param_vars)) {
      const Rc<Ity_ref>* r = ctx->dict_holes.find(h);
      if (!r || std::find(holes.begin(), holes.end(), h) != holes.end() || !mentions(photo->param_vars, (*r)->type))
        continue;
      const int* order = ctx->dict_holes.sequence_of(h);
      further.emplace_back(order ? *order : std::numeric_limits<int64_t>::max(), h, *r);
    }
    std::stable_sort(further.begin(), further.end(), [](const auto& a, const auto& b) {
      return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    for (const auto& f : further) photo->obligations.push_back(std::get<2>(f));
  }
  photo->settled = fixed || declared;
  CallNotes& entry = notes ? *notes : ctx->calls[callee];
  entry.photo = std::move(photo);
  return &entry;
}

PhotoCopies photo_copies(const Tcx& ctx, const CallPhoto& photo) {
  using namespace explain_photos_detail;
  PhotoCopies out;
  auto fresh = [&] { return fresh_var(ctx, 0); };
  for (const Ity& p : photo.params) out.copies.push_back(rebuild(out.world, &photo.param_vars, fresh, p));
  return out;
}

Ity to_photo_world(const PhotoWorld& world, const Ity& t) {
  using namespace explain_photos_detail;
  PhotoWorld w = world;
  return rebuild(w, nullptr, {}, t);
}

namespace explain_photos_detail {
// The obligation's arguments under the substitution when each of them comes to a type with
// nothing inside (a literal type or a named type without arguments), which is then what
// applying the substitution gives for it: apply_subst and walk_trial follow the same links
// and bindings to the same node, and return such a node as it is. None otherwise.
std::optional<std::vector<Ity>> atomic_args_under(const Trial_subst& s, const It::IDict& dict) {
  std::vector<Ity> out;
  out.reserve(dict.args.size());
  for (const Ity& a : dict.args) {
    Ity w = walk_trial(s, a);
    if (!atomic_type(w->desc)) return std::nullopt;
    out.push_back(std::move(w));
  }
  return out;
}

// dict_obligation(apply_subst(s, dict)): the class and the arguments of the obligation under
// the substitution. The common obligation, a class over variables that links or the
// substitution lead to base types, is read without building its substituted copy.
std::optional<std::pair<Sym, std::vector<Ity>>> obligation_under(const Trial_subst& s, const Ity& dict) {
  Ity d = walk_trial(s, dict);
  if (const auto* di = std::get_if<It::IDict>(&d->desc))
    if (std::optional<std::vector<Ity>> args = atomic_args_under(s, *di))
      return std::make_pair(di->iface, std::move(*args));
  return dict_obligation(apply_subst(s, dict));
}

const Trial_subst no_substitution;
}  // namespace explain_photos_detail

RequirementStatus requirement_status(const Tcx& ctx, const Ity& dict) {
  auto ob = explain_photos_detail::obligation_under(explain_photos_detail::no_substitution, dict);
  if (!ob) return Req_status::Satisfied{};
  for (const Ity& a : ob->second)
    if (!tag_node(a)) return Req_status::Open{};
  if (implementation_may_exist(ctx, ob->first, ob->second)) return Req_status::Satisfied{};
  return Req_status::Refuted{ob->first, ob->second};
}

bool requirement_open(const Ity& dict) {
  Ity d = deref(dict);
  const auto* di = std::get_if<It::IDict>(&d->desc);
  if (!di) return false;
  for (const Ity& a : di->args)
    if (!tag_node(a)) return true;
  return false;
}

namespace explain_photos_detail {
// Whether an obligation on these types, all known (a substitution already applied, or links
// only to follow), has no implementation. Each type is read through its links where it is.
bool refuted_args(const Tcx& ctx, Sym iface, const std::vector<Ity>& args) {
  for (const Ity& a : args)
    if (!tag_node(a)) return false;
  return obligation_ground(args) && !implementation_may_exist(ctx, iface, args);
}

bool refuted_when_ground(const Tcx& ctx, const Ity& dict) {
  Ity d = deref(dict);
  const auto* di = std::get_if<It::IDict>(&d->desc);
  return di && refuted_args(ctx, di->iface, di->args);
}
}  // namespace explain_photos_detail

// With no substitution, taking the type through one would only copy what the links lead to.
bool ground_refutation(const Tcx& ctx, const Ity& dict) { return explain_photos_detail::refuted_when_ground(ctx, dict); }

bool ground_refutation_under(const Tcx& ctx, const Trial_subst& s, const Ity& dict) {
  using namespace explain_photos_detail;
  if (s.empty()) return refuted_when_ground(ctx, dict);
  std::optional<std::pair<Sym, std::vector<Ity>>> ob = obligation_under(s, dict);
  return ob && refuted_args(ctx, ob->first, ob->second);
}

bool obligation_ground(const std::vector<Ity>& args) {
  for (const Ity& a : args)
    if (!free_metas(a).empty()) return false;
  return true;
}

namespace explain_photos_detail {
// A refutation the early reports may make: ground types, and not about one function type.
std::optional<Req_status::Refuted> reportable(const RequirementStatus& s) {
  using explain_detail::is_arrow;
  const auto* r = std::get_if<Req_status::Refuted>(&s);
  if (!r || !obligation_ground(r->args)) return std::nullopt;
  if (r->args.size() == 1 && is_arrow(r->args[0])) return std::nullopt;
  return *r;
}
}  // namespace explain_photos_detail

std::optional<Refutation> eager_refutation(const Tcx& ctx, const CallPhoto& photo, const OpenBefore& before) {
  using namespace explain_photos_detail;
  for (size_t i = 0; i < photo.obligations.size() && i < before.size(); ++i) {
    if (!before.open(i)) continue;
    if (auto r = reportable(requirement_status(ctx, photo.obligations[i]->type)))
      return Refutation{r->iface, r->args, int(i) < photo.own_count};
  }
  return std::nullopt;
}

bool c_style_call_founded(const Tcx& ctx, const CallPhoto& photo, const CoreTerm& callee, int position,
                          const CoreTerm& arg) {
  using namespace explain_photos_detail;
  if (position != 1) return false;
  // The argument's shape first: most first arguments are not tuples, and then the call's
  // notes need no lookup.
  const auto* con = std::get_if<Kind::Con>(&arg->kind);
  if (!con || !(con->key.view() == "Pair" || con->key.view().starts_with("Tuple"))) return false;
  const CallNotes* notes = ctx->calls.find(callee);
  if (!notes || notes->arity != 1) return false;
  size_t k = con->args.size();
  if (k != photo.params.size() || k < 2) return false;
  const Ity& first = photo.params[0];
  if (const auto* v = std::get_if<It::IVar>(&first->desc))
    if (holds_cell(photo.param_vars, v->cell)) return true;
  return !is_tuple_type(first);
}

Diagnostic unsatisfied_arg_diag(const Tcx& ctx, const std::string& callee, int position, const CoreTerm& arg,
                                Sym iface, const std::vector<Ity>& types, bool own, bool c_style) {
  using explain_detail::is_arrow;
  std::vector<std::string> heads;
  for (const Ity& t : types) heads.push_back(type_tag(t).value_or("_"));
  bool is_function = types.size() == 1 && is_arrow(types[0]);
  bool impure_action = types.size() == 1 && std::holds_alternative<It::IComp>(deref(types[0])->desc) &&
                       !value_of_pure_action(ctx, types[0]);
  Rc<Names> names = msg_names(ctx);
  std::string got = join(pp_ity_msgs(ctx, *names, types), ", ");
  std::string key = "arg_refutes_constraint";
  if (own && iface.view() != "FromNat" && iface.view() != "FromDecimal") {
    key = Dict_resolve::ground_unsatisfied_variant(ctx->iface_env, iface, join(heads, ", "), impure_action,
                                                   is_function, c_style);
    if (key == "no_implementation") key = "arg_refutes_constraint";
  }
  Diagnostic d = Diagnostic::make("E0200", key, Severity::Error, arg->span,
                                  {{"callee", callee},
                                   {"n", std::to_string(position)},
                                   {"iface", iface.str()},
                                   {"type", got},
                                   {"got", got}});
  d.names = names;
  return d;
}

TcResult<Unit> flush_pending_culprit(const Tcx& ctx, CallPhoto& photo, std::string_view fallback,
                                     const CoreTerm& callee, int position) {
  if (!photo.culprit) return Unit{};
  const CallNotes* notes = ctx->calls.find(callee);
  const int count = notes && notes->arity > 0 ? notes->arity : position;
  if (position < count) return Unit{};
  Culprit c = std::move(*photo.culprit);
  photo.culprit.reset();
  bool c_style = c_style_call_founded(ctx, photo, callee, c.position, c.arg);
  return Err(Diagnostics{unsatisfied_arg_diag(ctx, shown_callee(callee, fallback), c.position, c.arg, c.iface,
                                              c.args, c.own, c_style)});
}

std::optional<Ity> param_from_context(const Tcx& ctx, const CoreTerm& callee, int position) {
  using namespace explain_photos_detail;
  const CallNotes* notes = ctx->calls.find(callee);
  if (!notes) return std::nullopt;
  const OpenCall* open = notes->params.get();
  const CallPhoto* photo = notes->photo.get();
  if (!open || !photo || position < 1 || size_t(position) > photo->params.size() || open->result_vars.empty())
    return std::nullopt;
  const std::vector<TypeCell>& tied = open->result_vars;
  if (explain_detail::any_cell_along(photo->params[size_t(position) - 1],
                                     [&](const TypeCell& c) { return holds_cell(tied, c); }))
    return open->expected;
  return std::nullopt;
}

bool callee_narrows_a_method(const Tcx& ctx, Sym name) {
  return ctx->iface_env.methods.contains(name) && ctx->iface_env.constraints.contains(name);
}

TcResult<Unit> notation_function_note(const Tcx& ctx, int count, const CoreTerm& term, const Ity& expected,
                                      TcResult<Unit> result) {
  if (count >= 3 || result.ok() || result.error().size() != 1) return result;
  const Diagnostic& d = result.error()[0];
  if (d.code != "E0200" || d.key != "type_mismatch" || !(d.primary.span == term->span) ||
      Diagnostic::slot(d.slots, "got_note_key") != std::optional<std::string>("note_none"))
    return result;
  const Ity* recorded = ctx->node_types.find(term->span);
  if (!recorded) return result;
  const auto* fn = std::get_if<It::IArrow>(&deref(*recorded)->desc);
  if (!fn) return result;
  std::string note = unify_capture(ctx, fn->result, expected) ? "note_function_missing_arg" : "note_function";
  Diagnostic out = d;
  Slots slots{{"got_note_key", note}};
  for (const auto& s : out.slots)
    if (s.first != "got_note_key") slots.push_back(s);
  out.slots = std::move(slots);
  return Err(Diagnostics{std::move(out)});
}

}  // namespace zorv::Typechecker
