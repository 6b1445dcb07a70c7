// The shared machinery of the list-fusion passes: group table, dictionary recognition,
// reverse-append function, builders and the run skeleton.
#include "optimiser/fusion_scaffold.h"
#include "support/overloaded.h"

#include <cstdlib>
#include <cstring>

#include "core/unique_binders.h"
#include "optimiser/js_simplify.h"
#include "support/failure.h"

namespace zorv::Fusion {

// Unset, empty, 0 and true all count as off. The environment is read at each call.
bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

// ---- builders ----------------------------------------------------------------------------

CoreTerm sp(const CoreTerm& ref, CoreKind kind) { return Core::mk(std::move(kind), ref->span); }
// The number of arguments is not checked here: callers give :: its head and tail, and Nil, True
// and False none.
CoreTerm con(const CoreTerm& ref, std::string_view key, std::vector<CoreTerm> args) {
  return sp(ref, Kind::Con{Sym(key), std::move(args)});
}
CoreTerm nil(const CoreTerm& ref) { return con(ref, "Nil", {}); }
CoreTerm var(const CoreTerm& ref, Sym name) { return sp(ref, Kind::Var{name}); }
CorePattern pcon(std::string_view key, std::vector<CorePattern> args, const Span& span) {
  return Core::mk_pat(Pat::Con{Sym(key), std::move(args)}, span);
}
CorePattern pvar(Sym name, const Span& span) { return Core::mk_pat(Pat::Var{Core::fab(name)}, span); }
// Builds curried application, so f with x and y becomes (f x) y. With no arguments the function
// itself comes back, which is what a loop without captured variables relies on.
CoreTerm apply(const CoreTerm& ref, CoreTerm fn, const std::vector<CoreTerm>& args) {
  for (const CoreTerm& a : args) fn = sp(ref, Kind::App{std::move(fn), a});
  return fn;
}
CoreTerm lam(const CoreTerm& ref, Sym binder, CoreTerm body) {
  return sp(ref, Kind::Lam{Core::fab(binder), {}, std::move(body)});
}
// Wraps from the last binder inward out, so binders[0] is the outermost lambda and takes the first
// argument given by apply. An empty list returns the body.
CoreTerm lams(const CoreTerm& ref, const std::vector<Sym>& binders, CoreTerm body) {
  for (size_t i = binders.size(); i-- > 0;) body = lam(ref, binders[i], std::move(body));
  return body;
}
// x and t are bound only in on_cons, so on_nil must not mention them. The scrutinee is given as a
// name, which means the list has to be bound to a variable beforehand.
CoreTerm list_case(const CoreTerm& ref, Sym ys, const Span& pat_span, CoreTerm on_nil, Sym x, Sym t,
                   CoreTerm on_cons) {
  std::vector<CaseArm> arms;
  arms.push_back({pcon("Nil", {}, pat_span), std::move(on_nil)});
  arms.push_back({pcon("::", {pvar(x, pat_span), pvar(t, pat_span)}, pat_span), std::move(on_cons)});
  return sp(ref, Kind::Case{var(ref, ys), std::move(arms), Case_origin::Kind::Fabricated});
}
// Only the chosen arm is evaluated, which is how a filter avoids running later stages on an
// element it drops.
CoreTerm bool_case(const CoreTerm& ref, CoreTerm scrutinee, CoreTerm on_true, CoreTerm on_false) {
  std::vector<CaseArm> arms;
  arms.push_back({pcon("True", {}, ref->span), std::move(on_true)});
  arms.push_back({pcon("False", {}, ref->span), std::move(on_false)});
  return sp(ref, Kind::Case{std::move(scrutinee), std::move(arms), Case_origin::Kind::Fabricated});
}
std::vector<CoreTerm> vars(const CoreTerm& ref, const std::vector<Sym>& names) {
  std::vector<CoreTerm> out;
  out.reserve(names.size());
  for (Sym n : names) out.push_back(var(ref, n));
  return out;
}

// ---- dictionary recognition --------------------------------------------------------------

std::optional<Sym> ty_head_name(const CoreType& t) {
  // Follows the heads of nested type applications by pointer, without copying types: List applied
  // to Int gives List. A head that is not a named type gives nothing.
  const CoreType* cur = &t;
  while (const auto* a = std::get_if<Ty::TApp>(&(*cur)->desc)) cur = &a->head;
  if (const auto* n = std::get_if<Ty::Named>(&(*cur)->desc)) return n->name;
  return std::nullopt;
}

// Needs exactly one type argument. That argument is judged by its head, so both List alone and
// List applied to an element type are accepted.
bool is_list_dict_ty(const CoreType& t, std::string_view iface) {
  const auto* d = std::get_if<Ty::Dict>(&t->desc);
  if (!d || d->iface.view() != iface || d->args.size() != 1) return false;
  std::optional<Sym> head = ty_head_name(d->args[0]);
  return head && head->view() == "List";
}

// Drops a leading Prelude. and everything from the first $u on, so Prelude.$dict_Monad_List$u12
// becomes $dict_Monad_List. The result is a view into the caller's text and lives no longer than
// it.
std::string_view dict_base(std::string_view name) {
  if (name.starts_with("Prelude.")) name.remove_prefix(8);
  const size_t from = name.starts_with("$dict_") ? 6 : 0;
  const size_t at = name.find("$u", from);
  return at == std::string_view::npos ? name : name.substr(0, at);
}

bool is_bool_con_pat(const CorePattern& p, std::string_view key) {
  const auto* c = std::get_if<Pat::Con>(&p->desc);
  return c && c->key.view() == key && c->args.empty();
}

namespace {

const CoreTerm& unannot(const CoreTerm& t) { return bare(t); }

// Field i of the dictionary constructor `key` selected out of a variable, with or without a
// Force around the field: (dictionary, field).
std::optional<std::pair<Sym, int>> field_selection(const CoreTerm& t0, std::string_view key) {
  const CoreTerm& t = unannot(t0);
  const auto* c = std::get_if<Kind::Case>(&t->kind);
  // A dictionary selection has a single arm. With more arms the term is a real choice and not a
  // field access.
  if (!c || c->arms.size() != 1) return std::nullopt;
  const auto* pc = std::get_if<Pat::Con>(&c->arms[0].pattern->desc);
  if (!pc || pc->key.view() != key) return std::nullopt;
  const CoreTerm& s = unannot(c->scrutinee);
  const auto* d = std::get_if<Kind::Var>(&s->kind);
  // A pointer, since it has to move on to the term under a Force when there is one.
  const CoreTerm* body = &unannot(c->arms[0].body);
  if (const auto* f = std::get_if<Kind::Force>(&(*body)->kind)) body = &unannot(f->term);
  const auto* y = std::get_if<Kind::Var>(&(*body)->kind);
  if (!d || !y) return std::nullopt;
  // The position comes from the pattern: case d of $MkDict_Monad a b -> b gives (d, 1). A body
  // variable that the pattern does not bind comes from outside the dictionary and gives nothing.
  for (size_t i = 0; i < pc->args.size(); ++i)
    if (const auto* pv = std::get_if<Pat::Var>(&pc->args[i]->desc); pv && pv->binder.name == y->name)
      return std::pair{d->name, int(i)};
  return std::nullopt;
}

// `m d` where m denotes the known method and d is one of the dictionaries.
bool is_method_of(const Run& run, size_t group, const CoreTerm& t, Known_names method,
                  const std::unordered_set<Sym>& dicts) {
  const auto* a = std::get_if<Kind::App>(&t->kind);
  if (!a) return false;
  const auto* f = std::get_if<Kind::Var>(&a->fn->kind);
  const auto* d = std::get_if<Kind::Var>(&a->arg->kind);
  // The cheap set test comes before the name lookup, so most applications never reach denotes_at.
  if (!f || !d || !dicts.count(d->name)) return false;
  return run.denotes_at(group, f->name) == method;
}

// The dictionary's constructor arguments when its right-hand side is `key` applied to them.
const std::vector<CoreTerm>* dict_fields(const CoreTerm& rhs, std::string_view key) {
  // The result points into the right-hand side and is valid only while that term is kept. Null
  // means the dictionary is built some other way, for example as an alias.
  const CoreTerm& t = unannot(rhs);
  const auto* c = std::get_if<Kind::Con>(&t->kind);
  return c && c->key.view() == key ? &c->args : nullptr;
}

// Dictionary fields may be stored delayed. One Delay is looked through, with annotations stripped
// on both sides of it.
const CoreTerm& undelayed(const CoreTerm& t) {
  const CoreTerm& u = unannot(t);
  if (const auto* d = std::get_if<Kind::Delay>(&u->kind)) return unannot(d->term);
  return u;
}

// `\x -> x :: Nil`
bool is_singleton_fn(const CoreTerm& t) {
  // The head must be the lambda's own binder and the tail an empty Nil, so a function that returns
  // a constant one-element list does not pass.
  CoreTerm u = undelayed(t);
  const auto* l = std::get_if<Kind::Lam>(&u->kind);
  if (!l) return false;
  const CoreTerm& b = unannot(l->body);
  const auto* c = std::get_if<Kind::Con>(&b->kind);
  if (!c || c->key.view() != "::" || c->args.size() != 2) return false;
  const CoreTerm& h = unannot(c->args[0]);
  const CoreTerm& r = unannot(c->args[1]);
  const auto* hv = std::get_if<Kind::Var>(&h->kind);
  const auto* rn = std::get_if<Kind::Con>(&r->kind);
  return hv && hv->name == l->binder.name && rn && rn->key.view() == "Nil" && rn->args.empty();
}

bool is_nil(const CoreTerm& t) {
  CoreTerm u = undelayed(t);
  const auto* c = std::get_if<Kind::Con>(&u->kind);
  return c && c->key.view() == "Nil" && c->args.empty();
}

// A dictionary by its declared type or its name, or a plain alias of one recorded earlier.
bool names_dict(const CoreBinding& b, std::string_view iface, const std::unordered_set<Sym>& known) {
  // Any one of three signs is enough: the declared type, the name, or being an alias of a name in
  // known. Since known holds only what was recorded so far, an alias that comes before its target
  // is not recognised.
  if (b.type && is_list_dict_ty(*b.type, iface)) return true;
  // "$dict_<iface>_List", compared in place: every top-level binding is asked, three times.
  const std::string_view base = dict_base(b.name.view());
  constexpr std::string_view head = "$dict_", tail = "_List";
  // For Monad the length must be 6 + 5 + 5 = 16, as in $dict_Monad_List. Checking the length first
  // keeps the prefix, the middle and the tail from overlapping.
  if (base.size() == head.size() + iface.size() + tail.size() && base.starts_with(head) && base.ends_with(tail) &&
      base.substr(head.size(), iface.size()) == iface)
    return true;
  const auto* v = std::get_if<Kind::Var>(&b.rhs->kind);
  return v && known.count(v->name);
}

}  // namespace

// ---- the run -----------------------------------------------------------------------------

std::optional<Known_names> Run::denotes_at(size_t group, Sym name) const {
  // What a name denotes depends on where it is used, so the memo holds answers for one place and
  // is emptied when the place changes. walk_all visits groups in order, so earlier answers are not
  // needed again. SIZE_MAX stands for the program body, as no group has that index.
  const size_t place = in_body ? SIZE_MAX : group;
  if (place != memo_place) {
    memo.clear();
    memo_place = place;
  }
  // A name that denotes nothing known is stored too, so it is looked up only once per place.
  auto [it, fresh] = memo.try_emplace(name);
  if (fresh)
    it->second = in_body ? Top_identity::denotes(identity, int(groups.size()), false, name)
                         : Top_identity::denotes(identity, int(group), recursive_flags[group], name);
  return it->second;
}

void Run::add_binding(size_t group, Sym name, CoreTerm rhs) {
  // New bindings wait in a separate list because walk_all is iterating over bindings by reference
  // when this is called. Appending there could move the vector under that loop and would send the
  // generated loops through the walk as well.
  groups[group].added.push_back(CoreBinding{name, std::nullopt, std::move(rhs)});
  changed = true;
}

Sym Run::fresh_generated(std::string_view base) {
  Sym s = Unique_binders::fresh_sym(base);
  generated.insert(s);
  return s;
}

Sym Run::ra_name() {
  // Named on first use and then shared by the whole run. finish emits the function only when this
  // name exists.
  if (!revappend) revappend = fresh_generated("$cf_revappend");
  return *revappend;
}

// Stands for the reverse of list followed by acc. It does not set changed, so a caller must also
// record its change, as add_binding does, or finish returns the old program.
CoreTerm Run::revapp(const CoreTerm& ref, const CoreTerm& list, const CoreTerm& acc) {
  Sym ra = ra_name();
  return apply(ref, var(ref, ra), {list, acc});
}

bool Run::is_bind_list_sel(size_t group, const CoreTerm& t) const {
  // Bind is field 0 of the Monad dictionary. Once the term has the shape of a field selection that
  // answer is final, and the method form, op_bind applied to a dictionary, is tried only
  // otherwise.
  if (auto s = field_selection(t, "$MkDict_Monad")) return s->second == 0 && list_monad.count(s->first);
  return is_method_of(*this, group, t, Known_names::op_bind, list_monad);
}

std::optional<CoreTerm> Run::list_pure_arg(size_t group, const CoreTerm& t) const {
  const auto* a = std::get_if<Kind::App>(&t->kind);
  if (!a) return std::nullopt;
  // The dictionary must be in list_pure, which begin fills only when the pure field is known to
  // build a one-element list. That is what lets a caller replace the call by its argument.
  if (auto s = field_selection(a->fn, "$MkDict_Applicative"))
    return s->second == 0 && list_pure.count(s->first) ? std::optional(a->arg) : std::nullopt;
  if (is_method_of(*this, group, a->fn, Known_names::pure, list_pure)) return a->arg;
  return std::nullopt;
}

bool Run::is_list_empty(size_t group, const CoreTerm& t) const {
  if (auto s = field_selection(t, "$MkDict_Alternative")) return s->second == 0 && list_empty.count(s->first);
  return is_method_of(*this, group, t, Known_names::empty, list_empty);
}

// Gives the condition and both branches with their Delay removed, so a caller has to place them
// where only the chosen one is evaluated, such as the arms of a case.
std::optional<std::tuple<CoreTerm, CoreTerm, CoreTerm>> Run::if_then_else(size_t group, const CoreTerm& t) const {
  auto [head, args] = Core::app_spine(t);
  if (args.size() != 3) return std::nullopt;
  const auto* f = std::get_if<Kind::Var>(&head->kind);
  if (!f) return std::nullopt;
  const auto* d1 = std::get_if<Kind::Delay>(&args[1]->kind);
  const auto* d2 = std::get_if<Kind::Delay>(&args[2]->kind);
  if (!d1 || !d2) return std::nullopt;
  if (denotes_at(group, f->name) != Known_names::ifThenElse) return std::nullopt;
  // The definition must be the canonical two-row match that forces the chosen branch.
  auto def = in_body ? Top_identity::denotation(identity, f->name, int(groups.size()), false, 8)
                     : Top_identity::denotation(identity, f->name, int(group), recursive_flags[group], 8);
  if (!def) return std::nullopt;
  // The denotation names a binding and the index of its group, and the binding's right-hand side
  // is then compared with the canonical form. A different definition under the same name gives
  // nothing.
  for (const CoreBinding& b : identity.groups[size_t(def->second)].bindings)
    if (b.name == def->first)
      return Js_simplify::sc_canonical(Sym("ifThenElse"), b.rhs) ? std::optional(std::tuple{args[0], d1->term, d2->term})
                                                                  : std::nullopt;
  return std::nullopt;
}

// The result points into t. Null means t is no binding level, and level_groups and rebuild_level
// must not be called on it.
const CoreTerm* level_body(const TermNode* t) {
  if (const auto* top = std::get_if<Kind::LetTop>(&t->kind)) return &top->body;
  if (const auto* rec = std::get_if<Kind::LetRec>(&t->kind)) return &rec->body;
  return nullptr;
}

std::vector<Group> level_groups(const TermNode* level) {
  // A LetRec has no groups of its own, so it is presented as one recursive group and both kinds
  // can be handled alike.
  if (const auto* rec = std::get_if<Kind::LetRec>(&level->kind)) return {Group{true, rec->bindings, {}}};
  std::vector<Group> out;
  for (const BindingGroup& g : std::get<Kind::LetTop>(level->kind).groups)
    out.push_back(Group{g.recursive, g.bindings, {}});
  return out;
}

// Puts a level back together from what level_groups returned, keeping its kind, span and type. The
// bindings are moved out, so the groups are spent afterwards, and a LetRec needs its one group to
// be present.
CoreTerm rebuild_level(const TermNode* level, std::span<Group> groups, CoreTerm body) {
  auto mk = [&](CoreKind k) { return make_rc<TermNode>(std::move(k), level->span, level->node_type); };
  if (std::holds_alternative<Kind::LetRec>(level->kind)) {
    std::vector<CoreBinding> bs = std::move(groups.front().bindings);
    for (auto& b : groups.front().added) bs.push_back(std::move(b));
    return mk(Kind::LetRec{std::move(bs), std::move(body)});
  }
  std::vector<BindingGroup> gs;
  for (Group& g : groups) {
    // A group that gained loops must be recursive: each loop calls itself, and the older bindings
    // of the group call the loops that now stand after them.
    BindingGroup out{g.recursive || !g.added.empty(), std::move(g.bindings)};
    for (auto& b : g.added) out.bindings.push_back(std::move(b));
    gs.push_back(std::move(out));
  }
  return mk(Kind::LetTop{std::move(gs), std::move(body)});
}

std::optional<Run> begin(const CoreTerm& program) {
  Run run;
  run.program_span = program->span;
  CoreTerm cur = program;
  // Nested top-level lets are flattened into one list of groups, and each layer keeps its range:
  // layers of 3 and 2 groups become first 0, count 3 and first 3, count 2. The layer also holds
  // the term, which keeps it alive while cur moves on to its body.
  while (const auto* top = std::get_if<Kind::LetTop>(&cur->kind)) {
    run.layers.push_back(Layer{cur, run.groups.size(), top->groups.size()});
    for (const BindingGroup& g : top->groups) run.groups.push_back(Group{g.recursive, g.bindings, {}});
    cur = top->body;
  }
  // Without a top level there is no group to hold generated loops, so the pass has nothing to work
  // on.
  if (run.layers.empty()) return std::nullopt;
  run.body = cur;
  std::vector<BindingGroup> items;
  items.reserve(run.groups.size());
  for (const Group& g : run.groups) {
    items.push_back(BindingGroup{g.recursive, g.bindings});
    run.recursive_flags.push_back(g.recursive);
    for (const CoreBinding& b : g.bindings) {
      run.top_names.insert(b.name);
      // Bindings are visited in program order, so a dictionary is recorded before a later alias of
      // it is examined.
      if (names_dict(b, "Monad", run.list_monad)) run.list_monad.insert(b.name);
      // pure and empty are taken apart only when the dictionary's own fields say what they do.
      if (names_dict(b, "Applicative", run.list_pure)) {
        const auto* fields = dict_fields(b.rhs, "$MkDict_Applicative");
        const auto* alias = std::get_if<Kind::Var>(&b.rhs->kind);
        // A matching name or type does not suffice here: either field 0 is literally \x -> x ::
        // Nil, or the binding is an alias of a dictionary that passed this test.
        if ((fields && !fields->empty() && is_singleton_fn((*fields)[0])) || (alias && run.list_pure.count(alias->name)))
          run.list_pure.insert(b.name);
      }
      if (names_dict(b, "Alternative", run.list_empty)) {
        const auto* fields = dict_fields(b.rhs, "$MkDict_Alternative");
        const auto* alias = std::get_if<Kind::Var>(&b.rhs->kind);
        if ((fields && !fields->empty() && is_nil((*fields)[0])) || (alias && run.list_empty.count(alias->name)))
          run.list_empty.insert(b.name);
      }
    }
  }
  // Taken from the bindings as they stand before walk_all rewrites them, so name lookups during
  // the walk refer to the original definitions.
  run.identity = Top_identity::of_items(items);
  return run;
}

// walk may add bindings to any group while this runs, as they land in added and not in the vector
// being iterated. The flag is set before the body is walked so that denotes_at resolves names from
// there, and loops made for the body go into the last group, which the body can see.
void walk_all(Run& run, const std::function<CoreTerm(size_t, const CoreTerm&)>& walk) {
  for (size_t i = 0; i < run.groups.size(); ++i)
    for (CoreBinding& b : run.groups[i].bindings) b.rhs = walk(i, b.rhs);
  run.in_body = true;
  if (!run.groups.empty()) run.body = walk(run.last_group(), run.body);
}

namespace {

// The reverse-append function: \xs acc -> case xs of Nil -> acc; h :: t -> ra t (h :: acc).
CoreTerm revappend_rhs(Sym ra, const CoreTerm& ref) {
  // For xs = 3, 2, 1 and an empty acc the steps are (2, 1 | 3), (1 | 2, 3) and (Nil | 1, 2, 3),
  // which returns 1, 2, 3. The recursive call is the last thing done in its arm.
  Sym xs = Unique_binders::fresh_sym("$cf_rxs");
  Sym acc = Unique_binders::fresh_sym("$cf_racc");
  Sym h = Unique_binders::fresh_sym("$cf_rh");
  Sym t = Unique_binders::fresh_sym("$cf_rt");
  CoreTerm step = apply(ref, var(ref, ra), {var(ref, t), con(ref, "::", {var(ref, h), var(ref, acc)})});
  return lams(ref, {xs, acc}, list_case(ref, xs, ref->span, var(ref, acc), h, t, std::move(step)));
}

}  // namespace

CoreTerm finish(Run& run, const CoreTerm& program) {
  // Returns the very program that came in, so a caller can tell by identity that nothing was
  // fused.
  if (!run.changed) return program;
  CoreTerm out = run.body;
  // Works from the innermost layer outwards, as each layer's body is the layer rebuilt just before
  // it.
  for (size_t l = run.layers.size(); l-- > 0;) {
    const Layer& layer = run.layers[l];
    std::vector<BindingGroup> groups;
    groups.reserve(layer.count);
    for (size_t i = layer.first; i < layer.first + layer.count; ++i) {
      Group& g = run.groups[i];
      // The flag is set for a group with added loops even if it was not recursive before, since
      // the loops and the bindings that call them must see each other.
      BindingGroup bg{g.recursive || !g.added.empty(), std::move(g.bindings)};
      for (CoreBinding& b : g.added) bg.bindings.push_back(std::move(b));
      groups.push_back(std::move(bg));
    }
    out = make_rc<TermNode>(Kind::LetTop{std::move(groups), out}, layer.term->span, layer.term->node_type);
  }
  if (run.revappend) {
    CoreTerm ref = Core::mk(Kind::Var{*run.revappend}, run.program_span);
    // The function calls itself, hence the recursive flag. Its group goes in front of all others,
    // because loops and rewritten code in any later group may call it.
    BindingGroup g{true, {CoreBinding{*run.revappend, std::nullopt, revappend_rhs(*run.revappend, ref)}}};
    if (auto* top = std::get_if<Kind::LetTop>(&out->kind)) {
      std::vector<BindingGroup> groups;
      groups.reserve(top->groups.size() + 1);
      groups.push_back(std::move(g));
      for (const BindingGroup& x : top->groups) groups.push_back(x);
      out = make_rc<TermNode>(Kind::LetTop{std::move(groups), top->body}, out->span, out->node_type);
    } else {
      out = Core::mk(Kind::LetTop{{std::move(g)}, out}, run.program_span);
    }
  }
  return out;
}

}  // namespace zorv::Fusion
