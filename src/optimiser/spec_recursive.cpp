// Specialisation of recursive functions: the state of one run (groups, right-hand sides,
// static values, hoisted values, copies), the classification of call arguments, the walk
// that redirects calls to copies, and the making of copies.
#include "optimiser/spec_recursive.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/unique_binders.h"
#include "optimiser/fusion_scaffold.h"
#include "optimiser/js_simplify.h"
#include "support/overloaded.h"

namespace zorv::Spec_recursive {

namespace {

using Js_simplify::keep;

// A top-level group; `added` holds the hoisted values and copies, in the order they were made.
using SpecGroup = Fusion::Group;

// A known argument is the top-level name `name` applied to `extra`. The copy has `name` built in,
// while the terms in `extra` belong to the call site and are still passed at run time. A plain
// known function has an empty `extra`. The partial application `g a b` of a three-parameter `g`
// becomes name `g` with extra `a`, `b`.
struct StaticArg {
  Sym name;
  std::vector<CoreTerm> extra;
};

// Without `ty` the node carries no checker type, which is how the intermediate nodes of a
// rewritten spine are built.
CoreTerm node(CoreKind k, const Span& span, const std::optional<CoreType>& ty = std::nullopt) {
  return make_rc<TermNode>(std::move(k), span, ty);
}

// Returns a reference into `t`, or to `t` itself, so the result must not outlive the term passed
// in.
const CoreTerm& strip_ann(const CoreTerm& t) {
  const CoreTerm* cur = &t;
  while (const auto* a = std::get_if<Kind::Annot>(&(*cur)->kind)) cur = &a->term;
  return *cur;
}

// Head and arguments in application order.
std::pair<CoreTerm, std::vector<CoreTerm>> unspine(const CoreTerm& t) { return Core::app_spine(t); }

bool is_lam(const CoreTerm& t) { return std::holds_alternative<Kind::Lam>(t->kind); }

// Holds the whole state of one pass. `walk` rewrites terms and, at a call with known arguments,
// goes through `try_specialize` to `generate`, which walks the new copy's body with the same
// state, so all tables can grow in the middle of a walk. Code here therefore keeps group indices
// and names across a walk rather than references into the groups' vectors.
class Run {
 public:
  // The options are held by reference and must outlive the run. Without a limit in the parameters,
  // 24 copies are allowed for each original function.
  Run(const Options& o) : opts(o), bound(o.params.specialise_limit.value_or(24)) {}

  const Options& opts;
  int bound;
  // In program order, outermost level first. A position in this vector doubles as a measure of
  // scope: a new binding goes into the latest group that holds a name it depends on.
  std::vector<SpecGroup> groups;
  // Besides giving the group, membership here is the test for a top-level name: `closed_at_top`
  // and `free_locals_in_order` treat any name missing from it as local.
  std::unordered_map<Sym, int> group_of;
  // Right-hand sides as they stood at the start of the run, plus those of hoisted values and
  // finished copies. Walking a program binding does not update its entry, so a copy starts from
  // the unwalked function and gets its own walk.
  std::unordered_map<Sym, CoreTerm> rhs_of;
  // Top-level names bound to a lambda or to a discardable constructor term. A name is entered
  // after its `rhs_of` entry, an order that `arity_of` relies on.
  std::unordered_set<Sym> known_values;
  // Keyed by the text `canon` gives for a term, so that two arguments with the same key share one
  // binding and therefore also one copy of the function they are passed to.
  std::unordered_map<std::string, Sym> hoisted;
  std::unordered_map<Sym, int> arity_memo;
  // While this is false the walk has left the program as it was, and `run` returns the program it
  // was given.
  bool changed = false;

  std::unordered_set<Sym> recursive_names;
  std::unordered_set<Sym> lazy_typed;
  // From the key built in `try_specialize` to the copy's name. An entry exists before the copy's
  // body is walked, so a recursive call with the same known arguments finds it.
  std::unordered_map<std::string, Sym> copies;
  // From a copy to the original function it descends from, however many copies lie between, so
  // that copies of copies draw on one allowance.
  std::unordered_map<Sym, Sym> copy_origin;
  std::unordered_map<Sym, int> copy_count;
  // Copies whose bodies are still being walked. They have a name and a group but no `rhs_of` entry
  // yet, so a call to one is left as it is.
  std::unordered_set<Sym> in_progress;
  // The local names in scope of the walk that are bound to closed lambdas (by a `let`, a
  // `letrec` or a block's statement), with their lambdas as walked. Binders are unique in a unit, so a
  // name stands for its binding wherever the walk meets it within the binding's scope.
  std::unordered_map<Sym, CoreTerm> local_lams;
  // The dictionary methods being inlined, innermost last: a selection of one of them met
  // inside its own inlined method is left alone, so two dictionaries whose methods select
  // each other are not unfolded into each other forever.
  std::vector<std::pair<Sym, int>> inlining;

  // ---- static arguments and hoisting ------------------------------------------------------
  int idx_of(Sym n) const {
    // A name that is not top-level gets the largest int, which is no usable group index. `hoist`
    // must therefore be given terms that are closed at top level.
    auto it = group_of.find(n);
    return it == group_of.end() ? std::numeric_limits<int>::max() : it->second;
  }
  bool closed_at_top(const CoreTerm& t) const {
    for (Sym n : Js_simplify::fv(t))
      if (!group_of.count(n)) return false;
    return true;
  }
  // Counts the leading lambdas; an annotation ends the count. The answer is memoised, and a name
  // without a right-hand side would be stored as 0 for good, so callers first check that the name
  // is in `known_values`.
  int arity_of(Sym n) {
    if (auto it = arity_memo.find(n); it != arity_memo.end()) return it->second;
    int a = 0;
    if (auto it = rhs_of.find(n); it != rhs_of.end())
      for (const TermNode* cur = it->second.get(); const auto* l = std::get_if<Kind::Lam>(&cur->kind);
           cur = l->body.get())
        ++a;
    arity_memo.emplace(n, a);
    return a;
  }
  // New bindings go to `added`, not `bindings`, so the loop in `run` that is walking this group's
  // own bindings is not disturbed.
  void add_binding(int group, CoreBinding b) {
    groups[size_t(group)].added.push_back(std::move(b));
    changed = true;
  }
  bool closed_lam(const CoreTerm& t) const { return is_lam(t) && closed_at_top(t); }
  // The test for `known_values`: building such a term does no work that a copy could lose or
  // repeat. The top node itself must have the shape, as annotations are not looked through.
  static bool value_shape(const CoreTerm& rhs) {
    return is_lam(rhs) || (std::holds_alternative<Kind::Con>(rhs->kind) && Js_simplify::safe_discard(rhs));
  }

  // Gives a closed value a top-level name, reusing the name of an equal one. It goes into the
  // latest group among its free names: with names from groups 2 and 5 it lands in group 5, and
  // with no free names in group 0. All tables are filled at once, so the new name counts as a
  // known value for the rest of the walk.
  Sym hoist(const CoreTerm& t) {
    std::string key = canon(t);
    if (auto it = hoisted.find(key); it != hoisted.end()) return it->second;
    int group = 0;
    for (Sym n : Js_simplify::fv(t)) group = std::max(group, idx_of(n));
    Sym name = Unique_binders::fresh_sym("$spec$hoist");
    hoisted.emplace(std::move(key), name);
    group_of[name] = group;
    rhs_of[name] = t;
    known_values.insert(name);
    add_binding(group, CoreBinding{name, std::nullopt, t});
    return name;
  }

  // Local variables free in t (not top-level names), in order of first occurrence.
  std::vector<Sym> free_locals_in_order(const CoreTerm& t) {
    // `classify` builds both the wrapping lambdas and the matching arguments from this list, so
    // one fixed order for a given term is what keeps the two aligned.
    std::vector<Sym> out;
    std::unordered_set<Sym> seen;
    // A count rather than a flag, so that leaving an inner binding of a name does not end the
    // scope of an outer one.
    std::unordered_map<Sym, int> bound_here;
    auto bind = [&](Sym n) { ++bound_here[n]; };
    auto unbind = [&](Sym n) { --bound_here[n]; };
    auto bind_pat = [&](const CorePattern& p, std::vector<Sym>& names) {
      for (Sym n : Core::pat_vars(p)) bind(n), names.push_back(n);
    };
    std::function<void(const CoreTerm&)> go = [&](const CoreTerm& u) {
      Core::check_depth(u->span);
      std::visit(overloaded{
                     [&](const Kind::Var& k) {
                       auto b = bound_here.find(k.name);
                       // A name bound within `t` needs no passing, and a top-level name is
                       // reachable from a hoisted binding without being passed.
                       if ((b != bound_here.end() && b->second > 0) || group_of.count(k.name)) return;
                       if (seen.insert(k.name).second) out.push_back(k.name);
                     },
                     [&](const Kind::Known& k) { Core::ref_after_typing(k.name); },
                     [&](const Kind::App& k) { go(k.fn), go(k.arg); },
                     [&](const Kind::Con& k) { for (const auto& a : k.args) go(a); },
                     [&](const Kind::Prim& k) { for (const auto& a : k.args) go(a); },
                     [&](const Kind::Delay& k) { go(k.term); },
                     [&](const Kind::Force& k) { go(k.term); },
                     [&](const Kind::Annot& k) { go(k.term); },
                     [&](const Kind::Site& k) { go(k.term); },
                     [&](const Kind::Lam& k) {
                       bind(k.binder.name);
                       go(k.body);
                       unbind(k.binder.name);
                     },
                     [&](const Kind::Let& k) {
                       // The right-hand side is visited before the name is bound, since a `let`
                       // does not scope over it. The recursive forms below bind all their names
                       // first.
                       go(k.rhs);
                       bind(k.name);
                       go(k.body);
                       unbind(k.name);
                     },
                     [&](const Kind::LetRec& k) {
                       for (const auto& b : k.bindings) bind(b.name);
                       for (const auto& b : k.bindings) go(b.rhs);
                       go(k.body);
                       for (const auto& b : k.bindings) unbind(b.name);
                     },
                     [&](const Kind::LetTop& k) {
                       for (const auto& g : k.groups)
                         for (const auto& b : g.bindings) bind(b.name);
                       for (const auto& g : k.groups)
                         for (const auto& b : g.bindings) go(b.rhs);
                       go(k.body);
                       for (const auto& g : k.groups)
                         for (const auto& b : g.bindings) unbind(b.name);
                     },
                     [&](const Kind::Case& k) {
                       go(k.scrutinee);
                       for (const auto& arm : k.arms) {
                         std::vector<Sym> names;
                         bind_pat(arm.pattern, names);
                         go(arm.body);
                         for (Sym n : names) unbind(n);
                       }
                     },
                     [&](const Kind::CaseMulti& k) {
                       for (const auto& s : k.scrutinees) go(s);
                       for (const auto& row : k.rows) {
                         std::vector<Sym> names;
                         for (const auto& p : row.patterns) bind_pat(p, names);
                         go(row.body);
                         for (Sym n : names) unbind(n);
                       }
                     },
                     [&](const Kind::Handle& k) {
                       go(k.body);
                       for (const auto& c : k.clauses) {
                         bind(c.resume);
                         for (Sym p : c.params) bind(p);
                         go(c.body);
                         unbind(c.resume);
                         for (Sym p : c.params) unbind(p);
                       }
                       if (k.value) {
                         bind(k.value->binder);
                         go(k.value->body);
                         unbind(k.value->binder);
                       }
                     },
                     [&](const Kind::Do& k) {
                       // A statement's names stay bound for all later statements and are released
                       // together at the end of the block. Each statement's own term is visited
                       // before its names are bound.
                       std::vector<Sym> names;
                       for (const auto& st : k.stmts)
                         std::visit(overloaded{
                                        [&](const Stmt::LetStmt& s) {
                                          go(s.term);
                                          bind(s.name), names.push_back(s.name);
                                        },
                                        [&](const Stmt::Bind& s) {
                                          go(s.term);
                                          bind_pat(s.pattern, names);
                                        },
                                        [&](const Stmt::Line& s) { go(s.term); },
                                    },
                                    st);
                       for (Sym n : names) unbind(n);
                     },
                     [](const auto&) {},  // literals and holes
                 },
                 u->kind);
    };
    go(t);
    return out;
  }

  // n names a dictionary record of the program or one hoisted by this run.
  const Kind::Con* dict_record(Sym n) const {
    // The returned pointer refers into the term held by `rhs_of`, whose elements stay in place
    // when the map grows, so hoisting between uses does not invalidate it.
    if (!known_values.count(n)) return nullptr;
    auto it = rhs_of.find(n);
    if (it == rhs_of.end()) return nullptr;
    const auto* c = std::get_if<Kind::Con>(&strip_ann(it->second)->kind);
    return c && c->key.view().starts_with("$MkDict_") ? c : nullptr;
  }

  // A dictionary argument known here: a dictionary record's name, or a closed record
  // written in place (hoisted). What a call of a function that does not recurse specialises.
  std::optional<StaticArg> classify_dict(const CoreTerm& t) {
    const CoreTerm& u = strip_ann(t);
    if (const auto* v = std::get_if<Kind::Var>(&u->kind))
      return dict_record(v->name) ? std::optional<StaticArg>(StaticArg{v->name, {}}) : std::nullopt;
    if (const auto* c = std::get_if<Kind::Con>(&u->kind))
      if (c->key.view().starts_with("$MkDict_") && closed_at_top(u) && Js_simplify::safe_discard(u))
        return StaticArg{hoist(u), {}};
    return std::nullopt;
  }

  // Inside a copy, a match of a known dictionary record (`case d of $MkDict_C m0 _ m2 ->
  // body`, the shape of a method selection) is taken at once: each field named becomes the
  // name of its value (a hoisted binding for a lambda or a record), so that a method passed
  // on to a recursive function is a known function in the same walk.
  std::optional<CoreTerm> select_known_fields(const Kind::Case& k) {
    // All fields are checked before anything is hoisted or substituted, so a refusal leaves no
    // trace. With the record `$MkDict_C f (\x -> x)` and the pattern `$MkDict_C m0 m1`, `m0`
    // becomes `f` and `m1` the name under which the lambda is hoisted.
    if (k.arms.size() != 1) return std::nullopt;
    const auto* d = std::get_if<Kind::Var>(&strip_ann(k.scrutinee)->kind);
    const Kind::Con* record = d ? dict_record(d->name) : nullptr;
    const auto* pc = std::get_if<Pat::Con>(&k.arms[0].pattern->desc);
    if (!record || !pc || pc->key != record->key || pc->args.size() != record->args.size()) return std::nullopt;
    std::vector<std::pair<Sym, Sym>> named;  // field variable -> the name of its value
    for (size_t i = 0; i < pc->args.size(); ++i) {
      // An ignored field puts no demand on its value, so a record with an unusual field can still
      // be taken when the pattern does not name that field.
      if (std::holds_alternative<Pat::Wild>(pc->args[i]->desc)) continue;
      const auto* pv = std::get_if<Pat::Var>(&pc->args[i]->desc);
      if (!pv) return std::nullopt;
      const CoreTerm& field = strip_ann(record->args[i]);
      if (const auto* fv = std::get_if<Kind::Var>(&field->kind)) {
        // A variable field must be top-level, because the name is written into the copy's body,
        // where a local of the record would not be in scope.
        if (!group_of.count(fv->name)) return std::nullopt;
        named.emplace_back(pv->binder.name, fv->name);
      } else if (is_lam(field) || std::holds_alternative<Kind::Con>(field->kind)) {
        if (!closed_at_top(field) || !Js_simplify::safe_discard(field)) return std::nullopt;
      } else {
        return std::nullopt;
      }
    }
    // Hoisted only once every field is known to be taken.
    for (size_t i = 0; i < pc->args.size(); ++i)
      if (const auto* pv = std::get_if<Pat::Var>(&pc->args[i]->desc)) {
        const CoreTerm& field = strip_ann(record->args[i]);
        // The variable fields were already entered by the first loop; only the lambdas and nested
        // records are left to name here.
        if (!std::holds_alternative<Kind::Var>(field->kind)) named.emplace_back(pv->binder.name, hoist(field));
      }
    CoreTerm body = k.arms[0].body;
    const Span at = k.scrutinee->span;
    for (const auto& [x, name] : named) body = Js_simplify::subst(x, node(Kind::Var{name}, at), body);
    changed = true;
    return body;
  }

  // Decides whether an argument is known at the call and how the copy will refer to it. Known
  // names stand for themselves and closed lambdas or dictionary records are hoisted. With
  // `lazy_spec`, partial applications and lambdas over local variables count too, their local
  // parts going into `extra`. Nothing means the argument stays an ordinary parameter.
  std::optional<StaticArg> classify(const CoreTerm& t) {
    if (const auto* v = std::get_if<Kind::Var>(&t->kind)) {
      if (known_values.count(v->name)) return StaticArg{v->name, {}};
      // A local name of a closed lambda passes that lambda, as if written in place.
      if (auto it = local_lams.find(v->name); it != local_lams.end()) return StaticArg{hoist(it->second), {}};
      return std::nullopt;
    }
    if (const auto* c = std::get_if<Kind::Con>(&t->kind)) {
      if (c->key.view().starts_with("$MkDict_") && closed_at_top(t) && Js_simplify::safe_discard(t))
        return StaticArg{hoist(t), {}};
      return std::nullopt;
    }
    if (std::holds_alternative<Kind::App>(t->kind)) {
      if (!opts.lazy_spec) return std::nullopt;
      auto [head, args] = unspine(t);
      const auto* f = std::get_if<Kind::Var>(&strip_ann(head)->kind);
      // The application must be strictly partial: with arity 3, `g a b` is still a function and
      // becomes name `g`, extra `a`, `b`, whereas `g a b c` is a computation whose result is not
      // known.
      if (f && known_values.count(f->name) && !args.empty() && int(args.size()) < arity_of(f->name))
        return StaticArg{f->name, std::move(args)};
      return std::nullopt;
    }
    if (is_lam(t)) {
      if (closed_at_top(t)) return StaticArg{hoist(t), {}};
      if (!opts.lazy_spec) return std::nullopt;
      // A lambda over locals is closed by abstracting them. With `g` top-level and `y` local, `\x
      // -> g x y` is hoisted as `\y -> \x -> g x y`, and `y` is the one extra argument.
      std::vector<Sym> locals = free_locals_in_order(t);
      if (locals.empty()) return std::nullopt;
      CoreTerm w = t;
      // Built from the last local inwards out, so the first local ends up as the outermost lambda,
      // in the order in which `extra` lists the arguments.
      for (size_t i = locals.size(); i-- > 0;) w = node(Kind::Lam{Core::fab(locals[i]), std::nullopt, w}, t->span);
      if (!closed_at_top(w)) return std::nullopt;
      std::vector<CoreTerm> extra;
      for (Sym x : locals) extra.push_back(node(Kind::Var{x}, t->span));
      // The wrapping lambdas bind the very names that are still bound at the call site, so the
      // hoisted term gets fresh binders to keep names unique in the unit.
      return StaticArg{hoist(Unique_binders::fresh_copy(w)), std::move(extra)};
    }
    return std::nullopt;
  }

  // ---- the walk ---------------------------------------------------------------------------
  CoreTerm walk(const CoreTerm& t, bool inside) {
    Core::check_depth(t->span);
    return std::visit(
        overloaded{
            [&](const Kind::Known& k) -> CoreTerm { Core::ref_after_typing(k.name); },
            [&](const Kind::App&) { return walk_app(t, inside); },
            [&](const Kind::CaseMulti& k) { return walk_case_multi(t, k, inside); },
            [&](const Kind::Con& k) -> CoreTerm {
              std::vector<CoreTerm> args;
              if (!Js_simplify::map_changed(k.args, args, [&](const CoreTerm& a) { return walk(a, inside); }))
                return t;
              return keep(t, Kind::Con{k.key, std::move(args)});
            },
            [&](const Kind::Prim& k) -> CoreTerm {
              std::vector<CoreTerm> args;
              if (!Js_simplify::map_changed(k.args, args, [&](const CoreTerm& a) { return walk(a, inside); }))
                return t;
              return keep(t, Kind::Prim{k.prim, std::move(args)});
            },
            [&](const Kind::Delay& k) -> CoreTerm {
              CoreTerm x = walk(k.term, inside);
              return x == k.term ? t : keep(t, Kind::Delay{x});
            },
            [&](const Kind::Force& k) -> CoreTerm {
              CoreTerm x = walk(k.term, inside);
              return x == k.term ? t : keep(t, Kind::Force{x});
            },
            [&](const Kind::Annot& k) -> CoreTerm {
              CoreTerm x = walk(k.term, inside);
              return x == k.term ? t : keep(t, Kind::Annot{x, k.type});
            },
            [&](const Kind::Site& k) -> CoreTerm {
              CoreTerm x = walk(k.term, inside);
              return x == k.term ? t : keep(t, Kind::Site{k.site, x});
            },
            [&](const Kind::Lam& k) -> CoreTerm {
              CoreTerm b = walk(k.body, inside);
              return b == k.body ? t : keep(t, Kind::Lam{k.binder, k.type, b});
            },
            [&](const Kind::Let& k) -> CoreTerm {
              CoreTerm rhs, body;
              if (closed_lam(k.rhs)) {
                // The lambda first, so that calls in the body that pass the name pass it.
                rhs = walk(k.rhs, inside);
                // The walked lambda is recorded, not the original, so a hoisted version already
                // has its own calls redirected. The entry is removed once the body is done, as the
                // name is out of scope there.
                local_lams[k.name] = rhs;
                body = walk(k.body, inside);
                local_lams.erase(k.name);
              } else {
                body = walk(k.body, inside);
                rhs = walk(k.rhs, inside);
              }
              if (body == k.body && rhs == k.rhs) return t;
              return keep(t, Kind::Let{k.name, k.type, rhs, body});
            },
            [&](const Kind::LetRec& k) -> CoreTerm {
              // A block's definition or a `let` of a lambda binds it in a group of its own: a
              // closed lambda there is walked first and its name passes it in the body.
              std::vector<bool> lam(k.bindings.size(), false);
              // A lambda that mentions its own name or a sibling's is not closed, since those
              // names are not in `group_of`. Locally recursive functions are thus never recorded
              // in `local_lams`, and hoisting cannot separate one from its group.
              for (size_t i = 0; i < k.bindings.size(); ++i) lam[i] = closed_lam(k.bindings[i].rhs);
              bool same = true;
              std::vector<CoreBinding> bs = k.bindings;
              auto walk_rhs = [&](CoreBinding& b) {
                CoreTerm r = walk(b.rhs, inside);
                same = same && r == b.rhs;
                b.rhs = r;
              };
              for (size_t i = 0; i < bs.size(); ++i)
                if (lam[i]) walk_rhs(bs[i]), local_lams[bs[i].name] = bs[i].rhs;
              CoreTerm body = walk(k.body, inside);
              same = same && body == k.body;
              for (size_t i = 0; i < bs.size(); ++i)
                if (!lam[i]) walk_rhs(bs[i]);
              for (size_t i = 0; i < bs.size(); ++i)
                if (lam[i]) local_lams.erase(bs[i].name);
              return same ? t : keep(t, Kind::LetRec{std::move(bs), body});
            },
            [&](const Kind::LetTop& k) -> CoreTerm {
              CoreTerm body = walk(k.body, inside);
              bool same = body == k.body;
              std::vector<BindingGroup> gs = k.groups;
              for (auto& g : gs)
                for (auto& b : g.bindings) {
                  CoreTerm r = walk(b.rhs, inside);
                  same = same && r == b.rhs;
                  b.rhs = r;
                }
              return same ? t : keep(t, Kind::LetTop{std::move(gs), body});
            },
            [&](const Kind::Case& k) -> CoreTerm {
              // The match disappears together with its scrutinee, and the chosen body is walked in
              // its place so that calls through the selected methods are redirected at once.
              if (inside)
                if (std::optional<CoreTerm> taken = select_known_fields(k)) return walk(*taken, inside);
              std::vector<CaseArm> arms;  // filled from the first changed arm on
              for (size_t i = 0; i < k.arms.size(); ++i) {
                CoreTerm b = walk(k.arms[i].body, inside);
                // An empty `arms` doubles as the sign that no arm has changed so far. The first
                // change copies all arms, and from then on each walked body is stored, changed or
                // not.
                if (arms.empty() && b == k.arms[i].body) continue;
                if (arms.empty()) arms.assign(k.arms.begin(), k.arms.end());
                arms[i].body = std::move(b);
              }
              CoreTerm s = walk(k.scrutinee, inside);
              if (arms.empty() && s == k.scrutinee) return t;
              return keep(t, Kind::Case{s, arms.empty() ? k.arms : std::move(arms), k.origin});
            },
            [&](const Kind::Handle& k) -> CoreTerm {
              bool same = true;
              Packed_optional<ValueClause> value = k.value;
              if (value) {
                CoreTerm b = walk(value->body, inside);
                same = b == value->body;
                value->body = b;
              }
              std::vector<HandlerClause> clauses = k.clauses;
              for (auto& c : clauses) {
                CoreTerm b = walk(c.body, inside);
                same = same && b == c.body;
                c.body = b;
              }
              CoreTerm body = walk(k.body, inside);
              if (same && body == k.body) return t;
              return keep(t, Kind::Handle{body, std::move(clauses), std::move(value)});
            },
            [&](const Kind::Do& k) -> CoreTerm {
              std::vector<CoreStmt> stmts = k.stmts;
              std::vector<Sym> lams;  // the statements' names bound to closed lambdas
              bool same = true;
              for (auto& st : stmts)
                std::visit(
                    [&](auto& s) {
                      // Statements are walked in order, because a closed lambda bound by one has
                      // to be in `local_lams` before the statements that pass its name are
                      // reached.
                      CoreTerm x = walk(s.term, inside);
                      same = same && x == s.term;
                      s.term = x;
                      if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Stmt::LetStmt>)
                        if (closed_lam(x)) local_lams[s.name] = x, lams.push_back(s.name);
                    },
                    st);
              for (Sym n : lams) local_lams.erase(n);
              return same ? t : keep(t, Kind::Do{std::move(stmts)});
            },
            [&](const auto&) { return t; },  // literals, variables, holes
        },
        t->kind);
  }

  // Handles a whole spine `f a b` at once, since known arguments can be judged only together with
  // their function. Head and arguments are walked first, so an inner call may already have become
  // a copy's name. Then inlining a dictionary method is tried, then specialisation, and otherwise
  // the spine is rebuilt if a part changed.
  CoreTerm walk_app(const CoreTerm& t, bool inside) {
    std::vector<const TermNode*> apps;  // outermost first
    const TermNode* cur = t.get();
    CoreTerm head;
    for (;;) {
      const auto* a = std::get_if<Kind::App>(&cur->kind);
      if (!a) break;
      apps.push_back(cur);
      if (!std::holds_alternative<Kind::App>(a->fn->kind)) {
        head = a->fn;
        break;
      }
      cur = a->fn.get();
    }
    // After this `apps[i]` is the application node that supplies argument `i`, an alignment that
    // `beta` and the rebuilding below both use for spans and types.
    std::reverse(apps.begin(), apps.end());  // innermost (first argument) first

    CoreTerm wh = walk(head, inside);
    std::vector<CoreTerm> wargs;
    wargs.reserve(apps.size());
    bool same = wh == head;
    for (const TermNode* a : apps) {
      const CoreTerm& arg = std::get<Kind::App>(a->kind).arg;
      wargs.push_back(walk(arg, inside));
      same = same && wargs.back() == arg;
    }

    if (opts.lazy_spec)
      if (auto inl = inline_method(t, wh, wargs, apps, inside)) return *inl;

    // A function that does not recurse is copied at known dictionaries only: its copy
    // selects the methods once, and passes known functions on to the recursive ones it calls
    // (`List.sum` to `List.foldl`).
    if (const auto* f = std::get_if<Kind::Var>(&wh->kind))
      if (!in_progress.count(f->name) && rhs_of.count(f->name))
        if (auto r = try_specialize(t, f->name, wargs, !recursive_names.count(f->name))) return *r;

    if (same) return t;
    CoreTerm out = wh;
    for (size_t i = 0; i < apps.size(); ++i) out = node(Kind::App{out, wargs[i]}, apps[i]->span, apps[i]->node_type);
    return out;
  }

  // Replaces a call of a method selected from a known dictionary by the method's body, for
  // dictionaries whose declared type mentions `LazyList`. `try_specialize` declines functions with
  // such types, so this is how their calls get exposed to the walk. Any mismatch between the
  // selection and the record leaves the call alone.
  std::optional<CoreTerm> inline_method(const CoreTerm& t, const CoreTerm& wh, const std::vector<CoreTerm>& wargs,
                                        const std::vector<const TermNode*>& apps, bool inside) {
    auto sel = Js_simplify::dict_selection(wh);
    if (!sel) return std::nullopt;
    auto rhs_it = rhs_of.find(sel->dict);
    if (rhs_it == rhs_of.end() || !lazy_typed.count(sel->dict)) return std::nullopt;
    const CoreTerm& rhs = rhs_it->second;
    const auto* con = std::get_if<Kind::Con>(&strip_ann(rhs)->kind);
    if (!con || con->key != sel->key || sel->field < 0 || size_t(sel->field) >= con->args.size()) return std::nullopt;
    const CoreTerm& field = con->args[size_t(sel->field)];
    if (!Js_simplify::safe_discard(rhs) || !Js_simplify::duplicable(field)) return std::nullopt;
    // A method that refers to its own dictionary could select itself again from the inlined body,
    // so it is not unfolded.
    if (Js_simplify::fv(field).count(sel->dict)) return std::nullopt;
    const std::pair<Sym, int> here{sel->dict, sel->field};
    if (std::find(inlining.begin(), inlining.end(), here) != inlining.end()) return std::nullopt;
    // The dictionary keeps its own field, so the inlined method needs fresh binders or the same
    // names would be bound twice.
    CoreTerm method = Unique_binders::fresh_copy(Js_simplify::force_known({}, field));
    changed = true;
    CoreTerm applied = beta(t, method, wargs, apps);
    CoreTerm again = node(CoreKind(applied->kind), t->span, t->node_type);
    // The entry covers exactly the walk of the inlined result. If method 0 of `d1` selects method
    // 0 of `d2` and that one selects method 0 of `d1`, the list holds both pairs when `d1` comes
    // up again, and that selection stays.
    inlining.push_back(here);
    CoreTerm out = walk(again, inside);
    inlining.pop_back();
    return out;
  }

  // Applies `m` to the arguments without building lambda applications. A trivial argument, or a
  // lambda used at most once, is substituted; another is bound by a `let` so that its work is not
  // duplicated. For `\x -> \y -> b` with a trivial `a` and a larger `e`, the result is `let
  // $sel$arg = e in b`, with `a` for `x` and the new name for `y`.
  CoreTerm beta(const CoreTerm& t, CoreTerm m, const std::vector<CoreTerm>& args,
                const std::vector<const TermNode*>& apps) {
    std::vector<std::pair<Sym, CoreTerm>> lets;
    size_t i = 0;
    while (i < args.size()) {
      const auto* l = std::get_if<Kind::Lam>(&m->kind);
      if (!l) break;
      const CoreTerm& a = args[i++];
      if (Js_simplify::trivial(a) || (is_lam(a) && Js_simplify::occurs(l->binder.name, l->body) <= 1)) {
        m = Js_simplify::subst(l->binder.name, a, l->body);
      } else {
        Sym n = Unique_binders::fresh_sym("$sel$arg");
        lets.emplace_back(n, a);
        Span at = a->span;
        m = Js_simplify::subst_with(l->binder.name, [&] { return node(Kind::Var{n}, at); }, l->body);
      }
    }
    // Arguments beyond the method's lambdas are applied to what is left, with the spans and types
    // of their original application nodes.
    for (; i < args.size(); ++i) m = node(Kind::App{m, args[i]}, apps[i]->span, apps[i]->node_type);
    // Wrapped from last to first, so the first argument's `let` is outermost and the bindings keep
    // the order of the arguments.
    for (size_t j = lets.size(); j-- > 0;) m = node(Kind::Let{lets[j].first, std::nullopt, lets[j].second, m}, t->span);
    return m;
  }

  // Holds for a scrutinee that can be written in place of a pattern variable as often as that
  // variable occurs: a known name, or with `lazy_spec` a partial application of one to plain
  // variables. With arity 3, `g a b` qualifies; `g a b c` and `g (h x)` do not.
  bool static_scrutinee(const CoreTerm& s) {
    if (const auto* v = std::get_if<Kind::Var>(&s->kind)) return known_values.count(v->name) > 0;
    if (!opts.lazy_spec || !std::holds_alternative<Kind::App>(s->kind)) return false;
    auto [head, args] = unspine(s);
    const auto* f = std::get_if<Kind::Var>(&strip_ann(head)->kind);
    if (!f || !known_values.count(f->name)) return false;
    for (const auto& a : args)
      if (!std::holds_alternative<Kind::Var>(a->kind)) return false;
    return int(args.size()) < arity_of(f->name);
  }

  // In a copy, a column that tests a known value is removed when no row inspects it. With `k`
  // replaced by `inc`, a match on `k, xs` with rows `f, Nil` and `f, Cons y ys` loses its first
  // column, `f` becomes `inc` in both bodies, and an ordinary `case` on `xs` remains.
  CoreTerm walk_case_multi(const CoreTerm& t, const Kind::CaseMulti& k, bool inside) {
    std::vector<CoreTerm> scruts;
    bool same = true;
    for (const auto& s : k.scrutinees) {
      scruts.push_back(walk(s, inside));
      same = same && scruts.back() == s;
    }
    auto walk_rows = [&](const std::vector<CoreTerm>& ss, std::vector<CaseRow> rows, bool unchanged) -> CoreTerm {
      for (auto& row : rows) {
        CoreTerm b = walk(row.body, inside);
        unchanged = unchanged && b == row.body;
        row.body = b;
      }
      return unchanged ? t : keep(t, Kind::CaseMulti{ss, std::move(rows), k.origin});
    };
    if (!inside) return walk_rows(scruts, k.rows, same);

    std::vector<bool> drop(scruts.size(), false);
    bool any = false;
    // Without rows every column would count as uninspected, so a match with no rows keeps its
    // scrutinees.
    if (!k.rows.empty())
      for (size_t i = 0; i < scruts.size(); ++i) {
        if (!static_scrutinee(scruts[i])) continue;
        bool plain = true;
        for (const auto& row : k.rows) {
          const auto& d = row.patterns[i]->desc;
          plain = plain && (std::holds_alternative<Pat::Wild>(d) || std::holds_alternative<Pat::Var>(d));
        }
        // One row that looks into the value is enough to keep the column for all rows, as the rows
        // must stay equally long.
        if (plain) drop[i] = any = true;
      }
    std::vector<CoreTerm> kept_scruts = scruts;
    std::vector<CaseRow> rows = k.rows;
    if (any) {
      changed = true;
      kept_scruts.clear();
      for (size_t i = 0; i < scruts.size(); ++i)
        if (!drop[i]) kept_scruts.push_back(scruts[i]);
      for (auto& row : rows) {
        std::vector<CorePattern> pats;
        for (size_t i = 0; i < row.patterns.size(); ++i) {
          if (!drop[i]) {
            pats.push_back(row.patterns[i]);
            continue;
          }
          if (const auto* v = std::get_if<Pat::Var>(&row.patterns[i]->desc))
            row.body = Js_simplify::subst(v->binder.name, scruts[i], row.body);
        }
        row.patterns = std::move(pats);
      }
      if (kept_scruts.empty()) {
        // Every pattern that was dropped matches anything, so with no columns left the first row
        // is the one that is taken.
        if (!rows.empty()) return walk(rows.front().body, true);
        return walk(keep(t, Kind::CaseMulti{{}, {}, k.origin}), true);
      }
      // The substitutions may have put known functions into the bodies, hence another walk. It
      // ends because the new match has fewer columns than the one just handled.
      if (kept_scruts.size() >= 2) return walk(keep(t, Kind::CaseMulti{kept_scruts, std::move(rows), k.origin}), true);
    }
    bool one_col = kept_scruts.size() == 1 && !rows.empty();
    for (const auto& row : rows) one_col = one_col && row.patterns.size() == 1;
    // A single remaining column becomes a plain `case`, including when the match started with one,
    // and is walked as such so that `select_known_fields` gets to see it.
    if (one_col) {
      changed = true;
      std::vector<CaseArm> arms;
      for (auto& row : rows) arms.push_back(CaseArm{row.patterns[0], row.body});
      return walk(keep(t, Kind::Case{kept_scruts[0], std::move(arms), k.origin}), true);
    }
    return walk_rows(kept_scruts, std::move(rows), same && !any);
  }

  // ---- copies -------------------------------------------------------------------------------
  static std::vector<std::pair<CoreBinder, Packed_optional<CoreType>>> lam_spine(const CoreTerm& rhs, CoreTerm& body) {
    std::vector<std::pair<CoreBinder, Packed_optional<CoreType>>> params;
    // `body` is an output: it receives what lies below the leading lambdas, or `rhs` itself when
    // there are none.
    body = rhs;
    while (const auto* l = std::get_if<Kind::Lam>(&body->kind)) {
      params.emplace_back(l->binder, l->type);
      body = l->body;
    }
    return params;
  }

  // `dicts_only`: f does not recurse, and only its dictionary arguments count as static.
  std::optional<CoreTerm> try_specialize(const CoreTerm& t, Sym f, const std::vector<CoreTerm>& args,
                                         bool dicts_only) {
    // With `lazy_spec`, functions whose type mentions `LazyList` are not copied.
    if (opts.lazy_spec && lazy_typed.count(f)) return std::nullopt;
    CoreTerm body;
    const size_t nparams = lam_spine(rhs_of.at(f), body).size();
    if (nparams == 0) return std::nullopt;
    std::vector<std::optional<StaticArg>> statics(nparams);
    bool any = false;
    // A call may pass fewer arguments than there are parameters. The missing ones stay unknown,
    // and the copy still takes them as parameters.
    for (size_t i = 0; i < nparams; ++i)
      if (i < args.size()) {
        statics[i] = dicts_only ? classify_dict(args[i]) : classify(args[i]);
        any = any || statics[i].has_value();
      }
    if (!any) return std::nullopt;
    // The key names the function and, per parameter, what is known. For `f` called with `inc`, an
    // unknown list and `g a b` it is `f!s:inc,d,c:g/2`. The extra arguments enter by number and
    // not by content, so calls passing `g a b` and `g c d` share one copy and differ in what they
    // pass.
    std::string key = f.str() + "!";
    for (size_t i = 0; i < nparams; ++i) {
      if (i) key += ',';
      if (!statics[i]) key += 'd';
      else if (statics[i]->extra.empty()) key += "s:" + statics[i]->name.str();
      else key += "c:" + statics[i]->name.str() + "/" + std::to_string(statics[i]->extra.size());
    }
    Sym copy;
    if (auto it = copies.find(key); it != copies.end()) copy = it->second;
    else if (auto made = generate(key, f, statics, !dicts_only)) copy = *made;
    else return std::nullopt;
    changed = true;
    // A known argument is replaced by its extra arguments in the same position, and arguments
    // beyond the parameters are kept. With the first argument known, `foldl (g a b) z xs` becomes
    // `copy a b z xs`. `generate` must lay out the copy's parameters in this same order.
    std::vector<CoreTerm> new_args;
    for (size_t i = 0; i < args.size(); ++i) {
      if (i >= nparams || !statics[i]) new_args.push_back(args[i]);
      else
        for (const auto& e : statics[i]->extra) new_args.push_back(e);
    }
    if (new_args.empty()) return node(Kind::Var{copy}, t->span, t->node_type);
    // Only the outermost application has the type of the original call; the partial ones inside it
    // are new and get none.
    CoreTerm out = node(Kind::Var{copy}, t->span);
    for (size_t i = 0; i < new_args.size(); ++i)
      out = node(Kind::App{out, new_args[i]}, t->span,
                 i + 1 == new_args.size() ? std::optional<CoreType>(t->node_type) : std::nullopt);
    return out;
  }

  // Makes and registers a copy of `f` with the known arguments built in. The name is published in
  // the tables before the body is walked, and the right-hand side only afterwards, because the
  // walk will normally meet `f` called again with the same known arguments and has to redirect
  // that call to this copy.
  std::optional<Sym> generate(const std::string& key, Sym f, const std::vector<std::optional<StaticArg>>& statics,
                              bool recursive) {
    auto origin_it = copy_origin.find(f);
    const Sym root = origin_it == copy_origin.end() ? f : origin_it->second;
    int& count = copy_count[root];
    // With the default limit the 24th copy of a root is still made and the 25th is refused; the
    // call then keeps its original function. This bounds chains in which each copy's body asks for
    // yet another one.
    if (count >= bound) return std::nullopt;
    ++count;
    const Sym copy = Unique_binders::fresh_sym(f.str() + "$spec");
    // The copy mentions the known values as well as what `f` mentions, so it goes into the latest
    // of their groups: with `f` in group 3 and a known value in group 5, group 5.
    int group = idx_of(f);
    for (const auto& s : statics)
      if (s) group = std::max(group, idx_of(s->name));
    copies.emplace(key, copy);
    copy_origin[copy] = root;
    // Set before the walk, so that a term which mentions the unfinished copy still counts as
    // closed at top level.
    group_of[copy] = group;
    in_progress.insert(copy);
    if (lazy_typed.count(f)) lazy_typed.insert(copy);

    const CoreTerm fresh = Unique_binders::fresh_copy(rhs_of.at(f));
    CoreTerm body;
    auto params = lam_spine(fresh, body);
    std::vector<std::vector<Sym>> caps(params.size());
    // Each extra argument gets a parameter of its own, so a known argument `g a b` gives the copy
    // two `$cap` parameters.
    for (size_t i = 0; i < params.size(); ++i)
      if (i < statics.size() && statics[i])
        for (size_t j = 0; j < statics[i]->extra.size(); ++j) caps[i].push_back(Unique_binders::fresh_sym("$cap"));
    const Span at = body->span;
    for (size_t i = 0; i < params.size(); ++i) {
      if (i >= statics.size() || !statics[i]) continue;
      const Sym sname = statics[i]->name;
      const std::vector<Sym>& cs = caps[i];
      // Occurrences of the parameter become the known name applied to its captured parameters,
      // such as `g $cap1 $cap2`. A known value without extras is just its name.
      body = Js_simplify::subst_with(params[i].first.name,
                                     [&] {
                                       CoreTerm r = node(Kind::Var{sname}, at);
                                       for (Sym c : cs) r = node(Kind::App{r, node(Kind::Var{c}, at)}, at);
                                       return r;
                                     },
                                     body);
    }
    // Recursive calls in the body that pass the known value along unchanged give the same key and
    // turn into calls of this copy.
    CoreTerm out = walk(body, true);
    const Span rs = fresh->span;
    // Lambdas are put back from the last parameter to the first. A known parameter is replaced by
    // its captured ones, or vanishes if it has none, which matches the argument order of
    // `try_specialize`.
    for (size_t i = params.size(); i-- > 0;) {
      if (i < statics.size() && statics[i]) {
        for (size_t j = caps[i].size(); j-- > 0;) out = node(Kind::Lam{Core::fab(caps[i][j]), std::nullopt, out}, rs);
      } else {
        out = node(Kind::Lam{Core::fab(params[i].first.name), params[i].second, out}, rs);
      }
    }
    in_progress.erase(copy);
    // From here on the copy is an ordinary function of the run and can be specialised further
    // itself.
    rhs_of[copy] = out;
    if (recursive) recursive_names.insert(copy);
    // A copy with no parameters left, such as a one-parameter function at a known argument, may be
    // a computation rather than a value; it then must not count as a known one.
    if (value_shape(out)) known_values.insert(copy);
    add_binding(group, CoreBinding{copy, std::nullopt, out});
    return copy;
  }

  // ---- recursion analysis -------------------------------------------------------------------
  // The names of a group that reach themselves through the group's own bindings: members of a
  // strongly connected component with more than one name, or with an edge to itself.
  void find_recursive(const SpecGroup& g) {
    const size_t n = g.bindings.size();
    if (n == 1) {  // the common case: recursive exactly when it refers to itself
      if (Js_simplify::occurs(g.bindings[0].name, g.bindings[0].rhs) > 0) recursive_names.insert(g.bindings[0].name);
      return;
    }
    std::unordered_map<Sym, size_t> index_of;
    for (size_t i = 0; i < n; ++i) index_of[g.bindings[i].name] = i;
    std::vector<std::vector<size_t>> edges(n);
    std::vector<bool> self(n, false);
    for (size_t i = 0; i < n; ++i)
      for (Sym x : Js_simplify::fv(g.bindings[i].rhs))
        if (auto it = index_of.find(x); it != index_of.end()) {
          // The edge runs from a binding to each member of the group that its right-hand side
          // mentions; names from outside the group play no part.
          edges[i].push_back(it->second);
          if (it->second == i) self[i] = true;
        }
    // Tarjan's algorithm without recursion.
    std::vector<int> idx(n, -1), low(n, 0);
    std::vector<bool> on(n, false);
    std::vector<size_t> stack;
    int counter = 0;
    for (size_t s = 0; s < n; ++s) {
      if (idx[s] >= 0) continue;
      // Each entry is a binding and the position of its next edge to follow, which takes the place
      // of a recursive call's frame.
      std::vector<std::pair<size_t, size_t>> work{{s, 0}};
      while (!work.empty()) {
        auto& [v, e] = work.back();
        if (e == 0 && idx[v] < 0) {
          idx[v] = low[v] = counter++;
          stack.push_back(v);
          on[v] = true;
        }
        if (e < edges[v].size()) {
          // The position is advanced before anything is pushed, since pushing may move the entries
          // and invalidate `v` and `e`. The `continue` below fetches them anew.
          size_t w = edges[v][e++];
          if (idx[w] < 0) work.emplace_back(w, 0);
          else if (on[w]) low[v] = std::min(low[v], idx[w]);
          continue;
        }
        // `v` is the first visited member of its component, which now lies on top of `stack` down
        // to `v`. If A and B call each other and C calls A, then A and B come off together and are
        // recursive, while C comes off alone and is not.
        if (low[v] == idx[v]) {
          std::vector<size_t> comp;
          size_t w;
          do {
            w = stack.back();
            stack.pop_back();
            on[w] = false;
            comp.push_back(w);
          } while (w != v);
          for (size_t c : comp)
            if (comp.size() > 1 || self[c]) recursive_names.insert(g.bindings[c].name);
        }
        // Copied out because `v` refers into the entry that is removed next; its low mark still
        // has to be passed on to the parent.
        size_t done = v;
        work.pop_back();
        if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[done]);
      }
    }
  }
};

}  // namespace

// Exactly `1` switches the pass off. An unset variable, an empty one or any other text leaves it
// on.
bool disabled() {
  const char* v = std::getenv("ZORV_NO_SPEC_RECURSIVE");
  return v && std::string_view(v) == "1";
}

// Searches the type at any depth, going by the type's name alone. `Int -> LazyList Int` is found
// through the arrow's result and then the head of the application. For computations the result and
// the effect labels are searched.
bool ty_mentions_lazylist(const CoreType& t) {
  return std::visit(overloaded{
                        [](const Ty::Named& n) { return n.name.view() == "LazyList"; },
                        [](const Ty::Lazy& l) { return ty_mentions_lazylist(l.type); },
                        [](const Ty::Forall& f) { return ty_mentions_lazylist(f.body); },
                        [](const Ty::TApp& a) { return ty_mentions_lazylist(a.head) || ty_mentions_lazylist(a.arg); },
                        [](const Ty::Arrow& a) { return ty_mentions_lazylist(a.arg) || ty_mentions_lazylist(a.result); },
                        [](const Ty::Dict& d) {
                          return std::any_of(d.args.begin(), d.args.end(), ty_mentions_lazylist);
                        },
                        [](const Ty::Comp& c) {
                          return ty_mentions_lazylist(c.result) ||
                                 std::any_of(c.row.labels.begin(), c.row.labels.end(), ty_mentions_lazylist);
                        },
                        [](const auto&) { return false; },
                    },
                    t->desc);
}

using Fusion::level_body;
using Fusion::level_groups;
using Fusion::rebuild_level;

// Runs in four steps: peel the nested top-level forms, index all groups, walk every binding and
// the main body, then put the levels back together. The term passed in is returned as it is when
// the pass is disabled, there is no top level, or nothing was specialised.
CoreTerm run(const CoreTerm& program, const Options& options) {
  if (disabled()) return program;
  std::vector<const TermNode*> levels;
  const CoreTerm* main_body = &program;
  while (const CoreTerm* body = level_body(main_body->get())) {
    levels.push_back(main_body->get());
    main_body = body;
  }
  if (levels.empty()) return program;

  Run r(options);
  // The index in `r.groups` at which each level's groups begin, needed to hand every level its own
  // groups back at the end.
  std::vector<size_t> level_start;
  for (const TermNode* l : levels) {
    level_start.push_back(r.groups.size());
    for (SpecGroup& g : level_groups(l)) r.groups.push_back(std::move(g));
  }
  // All names are indexed before any walk starts, because whether an argument is closed or known
  // depends on the complete tables.
  for (size_t gi = 0; gi < r.groups.size(); ++gi)
    for (const CoreBinding& b : r.groups[gi].bindings) {
      r.group_of[b.name] = int(gi);
      r.rhs_of[b.name] = b.rhs;
      if (options.lazy_spec && b.type && ty_mentions_lazylist(*b.type)) r.lazy_typed.insert(b.name);
      if (Run::value_shape(b.rhs)) r.known_values.insert(b.name);
    }
  for (const SpecGroup& g : r.groups)
    if (!g.bindings.empty()) r.find_recursive(g);

  for (size_t gi = 0; gi < r.groups.size(); ++gi) {
    // Walking may add bindings to this very group; only the group's own ones are walked.
    const size_t own = r.groups[gi].bindings.size();
    for (size_t bi = 0; bi < own; ++bi) {
      CoreTerm w = r.walk(r.groups[gi].bindings[bi].rhs, false);
      // Stored in the group alone. `rhs_of` keeps the earlier form, from which later copies are
      // made.
      r.groups[gi].bindings[bi].rhs = std::move(w);
    }
  }
  CoreTerm body = r.walk(*main_body, false);
  if (!r.changed) return program;

  // Rebuilt from the innermost level outwards, each level wrapping the body made so far. With
  // starts 0 and 2 and five groups in all, the inner level takes groups 2 to 4 and the outer one 0
  // and 1.
  for (size_t li = levels.size(); li-- > 0;) {
    const size_t first = level_start[li];
    const size_t last = li + 1 < levels.size() ? level_start[li + 1] : r.groups.size();
    body = rebuild_level(levels[li], std::span<SpecGroup>(r.groups).subspan(first, last - first), std::move(body));
  }
  // A caller's `post` step replaces the usual simplification of the result; it does not run in
  // addition to it.
  if (options.post) return options.post(body);
  return Js_simplify::optimize(body, {options.dicts, options.params});
}

}  // namespace zorv::Spec_recursive
