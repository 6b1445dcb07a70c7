// The life cycle of dictionary holes in the checker context and the dictionary parameters
// of function types.
#include <stdexcept>

#include "support/overloaded.h"
#include "typechecker/engine/unify.h"
#include "typechecker/explanations/explain.h"
#include "typechecker/resolution/dict_holes.h"
#include "typechecker/resolution/name_visibility.h"

namespace zorv::Typechecker {

// Ties numbered placeholders for dictionary arguments to type variables, puts them into
// applications as the innermost arguments, and matches them against local evidence. Numbers
// reserved for an undecided callee are registered with fresh types first; place_reserved_holes
// later fits them to the known arity, and type_dict_holes unifies their types with the parameters.
// A snapshot taken beforehand lets later code list the holes registered since and tell which ones
// evidence leaves open. The remaining helpers take function types apart, counting dictionary
// parameters as the unbroken run of dictionary arrows at the front.
Ity register_dict_hole(const Tcx& ctx, int level, int64_t n, const Span& span) {
  Ity v = fresh_var(ctx, level);
  if (!ctx->dict_holes.enter(n, make_rc<Ity_ref>(v), span, ctx->local_evidence))
    ++ctx->bind_epoch;  // the hole's obligation is replaced
  note_hole_registered(ctx, n, v);
  // The reverse map is keyed by the id held in the Unbound state, so a variable already bound at
  // this point gets no entry.
  if (const auto* u = std::get_if<Unbound>(&std::get<It::IVar>(v->desc).cell->state))
    ctx->dict_hole_of_meta.set(u->id, n);
  return v;
}

std::vector<int64_t> reserve_dict_holes(const Tcx& ctx, int level, const Span& span, int count) {
  std::vector<int64_t> out;
  for (int i = 0; i < count; ++i) {
    int64_t n = Core::fresh_dict_hole();
    register_dict_hole(ctx, level, n, span);
    out.push_back(n);
  }
  return out;
}

void release_dict_hole(const Tcx& ctx, int64_t n) { ctx->dict_holes.release(n); }

CoreTerm dict_hole_term(const Span& span, int64_t n) { return Core::mk(Kind::DictHole{n}, span); }

bool is_dict_hole_term(const CoreTerm& t) { return std::holds_alternative<Kind::DictHole>(t->kind); }

// Stops at the first ordinary argument: h1, h2, x, h3 gives h1, h2.
std::vector<CoreTerm> leading_dict_holes(const std::vector<CoreTerm>& args) {
  std::vector<CoreTerm> out;
  for (const CoreTerm& a : args) {
    if (!is_dict_hole_term(a)) break;
    out.push_back(a);
  }
  return out;
}

// Looks through hole arguments only: f h1 h2 and plain f both give f, while f x gives nothing.
std::optional<Sym> named_occurrence(const CoreTerm& t) {
  CoreTerm cur = t;
  while (const auto* a = std::get_if<Kind::App>(&cur->kind)) {
    if (!is_dict_hole_term(a->arg)) return std::nullopt;
    cur = a->fn;
  }
  if (const auto* v = std::get_if<Kind::Var>(&cur->kind)) return v->name;
  return std::nullopt;
}

namespace {
bool same_hole_number(const CoreTerm& a, const CoreTerm& b) {
  const auto* x = std::get_if<Kind::DictHole>(&a->kind);
  const auto* y = std::get_if<Kind::DictHole>(&b->kind);
  return x && y && x->hole == y->hole;
}
}  // namespace

// Makes `holes` exactly the innermost hole arguments of the head, rewriting in place so that
// holders of the outer term see the change. For f h1 x with holes h2, h3, the application to x
// gets f h2 h3 as its callee and h1 drops out; the result is f and that application. `head` is
// found by node identity, so it must be the very node at the end of the spine.
std::pair<CoreTerm, std::optional<CoreTerm>> set_head_holes(const CoreTerm& app, const CoreTerm& head,
                                                            const std::vector<CoreTerm>& holes) {
  // One walk down the spine, from the outermost application to the head: the holes the spine
  // starts with are the innermost run of hole arguments; `inner` is the application just
  // outside them (null when every argument is a hole).
  size_t present = 0;
  const CoreTerm* inner = nullptr;
  for (const CoreTerm* cur = &app; cur->get() != head.get();) {
    const auto* a = std::get_if<Kind::App>(&(*cur)->kind);
    if (!a) break;
    if (is_dict_hole_term(a->arg)) {
      ++present;
    } else {
      // An ordinary argument restarts the count, so holes further out are left alone: f h1 x h2
      // ends with present 1 and `inner` at the application to x.
      present = 0;
      inner = cur;
    }
    cur = &a->fn;
  }
  // Equal numbers in equal order mean there is nothing to rewrite, which makes a repeated call
  // harmless to the tree. No holes wanted and none present also ends here.
  if (present == holes.size()) {
    // The leading holes, innermost first, are met in the walk from `inner`'s callee from the
    // last to the first.
    bool same = true;
    const CoreTerm* cur = inner ? &std::get<Kind::App>((*inner)->kind).fn : &app;
    for (size_t i = present; i > 0 && same; --i) {
      const auto& a = std::get<Kind::App>((*cur)->kind);
      same = same_hole_number(a.arg, holes[i - 1]);
      cur = &a.fn;
    }
    if (same) return {head, std::nullopt};
  }
  CoreTerm base = head;
  // When the application is the head itself, its node is about to be overwritten with applications
  // around the head. Without this copy the node would contain itself.
  if (app.get() == head.get()) {
    base = Core::mk(head->kind, head->span);
    base->node_type = head->node_type;
  }
  CoreTerm new_head = base;
  for (const CoreTerm& h : holes) new_head = Core::mk(Kind::App{new_head, h}, head->span);
  if (inner) {
    const CoreTerm rewritten = *inner;
    std::get<Kind::App>(rewritten->kind).fn = new_head;
    return {base, rewritten};
  }
  // Only the kind is replaced; app keeps its node, span and type. With no holes wanted, f h1
  // becomes f inside app's own node, so app is then the callee.
  app->kind = new_head->kind;
  return {holes.empty() ? app : base, app};
}

void type_dict_holes(const Tcx& ctx, int level, const Span& span, const std::vector<CoreTerm>& holes,
                     const std::vector<Ity>& params) {
  // Holes and parameters are paired by position, so a length mismatch is refused before anything
  // is registered or unified.
  if (holes.size() != params.size()) throw std::invalid_argument("type_dict_holes: lists of different lengths");
  for (size_t i = 0; i < holes.size(); ++i) {
    if (const auto* h = std::get_if<Kind::DictHole>(&holes[i]->kind)) {
      // A hole without a table entry, such as one place_reserved_holes adds beyond the reserved
      // ones, is registered here.
      const Rc<Ity_ref>* ref = ctx->dict_holes.find(h->hole);
      Ity ty = ref ? (*ref)->type : register_dict_hole(ctx, level, h->hole, holes[i]->span);
      (void)unify(ctx, span, ty, params[i]);  // a failure is met again by dictionary resolution
    }
    ctx->inferred_nodes.push_back({holes[i], params[i]});
  }
}

// Fits the reservation to the arity: with 7 and 8 reserved, arity 1 keeps 7 and releases 8, while
// arity 3 keeps both and adds one fresh number.
std::pair<CoreTerm, std::vector<CoreTerm>> place_reserved_holes(const Tcx& ctx, const CoreTerm& app,
                                                                const CoreTerm& head,
                                                                const std::vector<int64_t>& reserved, int arity) {
  // Clamped before the cast, since a negative arity would turn into a huge unsigned count.
  size_t n = size_t(std::max(arity, 0));
  std::vector<CoreTerm> placed;
  for (size_t i = 0; i < reserved.size(); ++i) {
    if (i >= n)
      release_dict_hole(ctx, reserved[i]);
    else
      placed.push_back(dict_hole_term(head->span, reserved[i]));
  }
  for (size_t i = reserved.size(); i < n; ++i) placed.push_back(dict_hole_term(head->span, Core::fresh_dict_hole()));
  auto [callee, rewritten] = set_head_holes(app, head, placed);
  if (rewritten) propagate_node_copies(ctx, *rewritten);
  return {callee, placed};
}

// ---- evidence and snapshots ----------------------------------------------------------

bool same_type_var(const Ity& a, const Ity& b) {
  // Equality of variables, not of types: skolems compare by name, inference variables by cell,
  // generic ones by index. An ordinary constructor is unequal even to itself.
  Ity x = deref(a), y = deref(b);
  if (const auto* c = std::get_if<It::ICon>(&x->desc)) {
    const auto* d = std::get_if<It::ICon>(&y->desc);
    return d && is_skolem_name(c->name.view()) && c->name == d->name;
  }
  if (const auto* v = std::get_if<It::IVar>(&x->desc)) {
    const auto* w = std::get_if<It::IVar>(&y->desc);
    return w && v->cell == w->cell;
  }
  if (const auto* g = std::get_if<It::IGen>(&x->desc)) {
    const auto* h = std::get_if<It::IGen>(&y->desc);
    return h && g->index == h->index;
  }
  return false;
}

namespace {
bool is_type_variable(const Ity& t) {
  Ity d = deref(t);
  if (const auto* c = std::get_if<It::ICon>(&d->desc)) return is_skolem_name(c->name.view());
  return std::holds_alternative<It::IVar>(d->desc) || std::holds_alternative<It::IGen>(d->desc);
}
}  // namespace

std::optional<LocalEvidence> resolve_hole_by_evidence(const Tcx& ctx, int64_t n, const Rc<Ity_ref>& ref) {
  return matching_evidence(ref, ctx->dict_holes.evidence_of(n));
}

std::optional<LocalEvidence> matching_evidence(const Rc<Ity_ref>& ref, const PList<LocalEvidence>* evidence) {
  Ity t = deref(ref->type);
  const auto* d = std::get_if<It::IDict>(&t->desc);
  // Until the hole's type has been resolved to a dictionary with arguments, there is nothing to
  // match.
  if (!d || d->args.empty()) return std::nullopt;
  // One argument that is not itself a variable rules out local evidence altogether, even if it has
  // variables inside.
  for (const Ity& a : d->args)
    if (!is_type_variable(a)) return std::nullopt;
  if (!evidence) return std::nullopt;
  // The first entry in list order that agrees on interface, length and every argument wins.
  for (const LocalEvidence& e : *evidence) {
    if (e.iface != d->iface || e.args.size() != d->args.size()) continue;
    bool all = true;
    for (size_t i = 0; i < e.args.size() && all; ++i) all = same_type_var(e.args[i], d->args[i]);
    if (all) return e;
  }
  return std::nullopt;
}

DictHoleSnapshot dict_hole_ids(const Tcx& ctx) { return {ctx->dict_holes.version(), ctx->dict_holes.log().size()}; }

// Walks the log backwards to the snapshot's length, then reverses. A hole logged twice counts
// once, at its latest place: new entries 3, 4, 3 give 4, 3.
std::vector<std::pair<int64_t, Rc<Ity_ref>>> new_dict_holes_since(const Tcx& ctx, const DictHoleSnapshot& snap) {
  std::vector<std::pair<int64_t, Rc<Ity_ref>>> newest_first;
  OrderedSet<int64_t> seen;
  const std::vector<int64_t>& log = ctx->dict_holes.log();
  for (size_t i = log.size(); i > snap.logged; --i) {
    int64_t n = log[i - 1];
    // A hole already live at the snapshot is not new, even if it was registered again since.
    if (ctx->dict_holes.contained_at(n, snap.live) || seen.contains(n)) continue;
    const Rc<Ity_ref>* ref = ctx->dict_holes.find(n);
    // The log can still name holes that the table no longer holds; these are skipped.
    if (!ref) continue;
    seen.set(n, Unit{});
    newest_first.emplace_back(n, *ref);
  }
  return {newest_first.rbegin(), newest_first.rend()};
}

bool blocking_new_dict_holes(const Tcx& ctx, const DictHoleSnapshot& snap) {
  for (const auto& [n, ref] : new_dict_holes_since(ctx, snap))
    if (!resolve_hole_by_evidence(ctx, n, ref)) return true;
  return false;
}

// A hole can collect several binders; the latest noted goes to the front of its list.
void note_unsigned_binder_holes(const Tcx& ctx, const DictHoleSnapshot& snap, Sym name, const Ity& t) {
  for (const auto& [n, ref] : new_dict_holes_since(ctx, snap)) {
    std::vector<std::pair<Sym, Ity>> holders;
    if (const auto* old = ctx->unsigned_binder_holes.find(n)) holders = *old;
    holders.insert(holders.begin(), {name, t});
    ctx->unsigned_binder_holes.set(n, std::move(holders));
  }
}

// ---- dictionary parameters -------------------------------------------------------------

bool is_dict_ity(const Ity& t) { return std::holds_alternative<It::IDict>(deref(t)->desc); }

// Counting ends at the first ordinary parameter: Dict -> Int -> Dict -> Int gives 1.
int dict_arity(const Ity& t) {
  int n = 0;
  Ity cur = deref(t);
  while (const auto* a = std::get_if<It::IArrow>(&cur->desc)) {
    if (!is_dict_ity(a->arg)) break;
    ++n;
    cur = deref(a->result);
  }
  return n;
}

// Gives fewer than n parameters when the arrows run out.
std::vector<Ity> take_params(int n, const Ity& t) {
  std::vector<Ity> out;
  Ity cur = deref(t);
  for (int i = 0; i < n; ++i) {
    const auto* a = std::get_if<It::IArrow>(&cur->desc);
    if (!a) break;
    out.push_back(a->arg);
    cur = deref(a->result);
  }
  return out;
}

// Stops early when the arrows run out, and returns the remainder without dereferencing it.
Ity drop_arrows(int n, const Ity& t) {
  Ity cur = t;
  for (int i = 0; i < n; ++i) {
    const auto* a = std::get_if<It::IArrow>(&deref(cur)->desc);
    if (!a) break;
    cur = a->result;
  }
  return cur;
}

// Built from the last parameter inward, so A, B and R give A -> (B -> R).
Ity mk_arrows(const std::vector<Ity>& params, const Ity& result) {
  Ity out = result;
  for (auto it = params.rbegin(); it != params.rend(); ++it) out = Itys::arrow(*it, out);
  return out;
}

// Dictionary parameters are not counted: Dict -> Int -> Int -> Bool gives 2. Int -> a gives
// nothing, because a may yet become a function and add parameters; a type without value parameters
// gives nothing too.
std::optional<int> value_arity_if_concrete(const Ity& t) {
  Ity cur = deref(drop_arrows(dict_arity(t), t));
  int n = 0;
  while (const auto* a = std::get_if<It::IArrow>(&cur->desc)) {
    ++n;
    cur = deref(a->result);
  }
  if (n == 0) return std::nullopt;
  bool open = std::holds_alternative<It::ILazy>(cur->desc) || std::holds_alternative<It::IVar>(cur->desc) ||
              std::holds_alternative<It::IGen>(cur->desc) || std::holds_alternative<It::IForall>(cur->desc);
  return open ? std::nullopt : std::optional<int>(n);
}

bool returns_dict(const Ity& t) {
  Ity cur = deref(t);
  while (const auto* a = std::get_if<It::IArrow>(&cur->desc)) cur = deref(a->result);
  return std::holds_alternative<It::IDict>(cur->desc);
}

CoreTerm spine_head(const CoreTerm& t) {
  CoreTerm cur = t;
  while (const auto* a = std::get_if<Kind::App>(&cur->kind)) cur = a->fn;
  return cur;
}

bool built_evidence(const Tcx& ctx, const TcEnv& env, const CoreTerm& t) {
  CoreTerm head = spine_head(t);
  const auto* v = std::get_if<Kind::Var>(&head->kind);
  if (!v) return false;
  // Read in the lookup's own hit: only the scheme's body is looked at.
  const std::optional<DirectHit> hit = direct_cell(ctx, env, v->name);
  // The scheme pointer leads into `hit`, which must therefore outlive its use.
  const Scheme* s = direct_binding_of_cell(ctx, v->name, hit);
  return s && returns_dict(s->body);
}

}  // namespace zorv::Typechecker
