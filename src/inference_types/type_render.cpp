// Readable names for the types of one message: placeholders named from the supply, scope
// placeholders and containers first, a single shared region argument elided.
#include "inference_types/type_render.h"

#include <algorithm>

#include "support/big_stack.h"
#include "support/failure.h"
#include "support/overloaded.h"

namespace zorv::Type_render {

namespace {

// Gives the types of one message readable names that agree across all of them. `render_with` is
// the main path: it marks internal names as placeholders, drops a scope argument that all the
// types share, reserves the names already written, and then names scopes, containers and the
// remaining placeholders in that order. The `Names` supply is the state these steps share and
// change, so the order of the walks decides which placeholder asks first. `render_inferred` first
// renumbers variables by appearance and then takes the same path with a new supply. The walks
// recurse over the type and check for stack room at each level.
void render_depth_check() {
  if (!Big_stack::has_room()) throw InternalError("type nested too deeply to render");
}

CoreType comp_of(CoreEffectRow row, CoreType result) { return Core::ty(Ty::Comp{std::move(row), std::move(result)}); }

}  // namespace

// `$sk1` becomes `?$sk1`, while `a` stays as it is. A result no longer starts with `$`, so
// applying this twice gives the same text as applying it once.
std::string sentinel(std::string_view name) {
  if (!name.empty() && name[0] == '$') return "?" + std::string(name);
  return std::string(name);
}

bool is_sentinel(std::string_view name) { return Names::is_sentinel(name); }

std::pair<CoreType, std::vector<CoreType>> peel(const CoreType& t) { return Core::ty_spine(t); }

CoreType rebuild(const CoreType& head, const std::vector<CoreType>& args) { return Core::ty_apps(head, args); }

// Each name goes in at the front, so the result runs from the last met to the first and keeps
// duplicates: `a -> b` gives `b, a`. The accumulator is moved through the recursion, which lets
// callers chain several types into one list.
std::vector<std::string> used_names(std::vector<std::string> acc, const CoreType& t) {
  render_depth_check();
  std::visit(overloaded{
                 [](const Ty::Int&) {}, [](const Ty::Double&) {}, [](const Ty::Char&) {}, [](const Ty::String&) {},
                 [&](const Ty::Lazy& l) { acc = used_names(std::move(acc), l.type); },
                 [](const Ty::Named&) {},
                 [&](const Ty::Var& v) {
                   if (!is_sentinel(v.name.view())) acc.insert(acc.begin(), v.name.str());
                 },
                 [&](const Ty::TApp& a) {
                   acc = used_names(std::move(acc), a.head);
                   acc = used_names(std::move(acc), a.arg);
                 },
                 [&](const Ty::Dict& d) {
                   for (const CoreType& x : d.args) acc = used_names(std::move(acc), x);
                 },
                 [&](const Ty::Arrow& a) {
                   acc = used_names(std::move(acc), a.arg);
                   acc = used_names(std::move(acc), a.result);
                 },
                 [&](const Ty::Forall& f) {
                   for (Sym n : f.vars) acc.insert(acc.begin(), n.str());
                   acc = used_names(std::move(acc), f.body);
                 },
                 [&](const Ty::Comp& c) {
                   for (const CoreType& l : c.row.labels) acc = used_names(std::move(acc), l);
                   if (c.row.tail && !is_sentinel(c.row.tail->view())) acc.insert(acc.begin(), c.row.tail->str());
                   acc = used_names(std::move(acc), c.result);
                 },
             },
             t->desc);
  return acc;
}

// Reversing restores reading order, duplicates included: `a -> b -> a` gives `a, b, a`.
std::vector<std::string> written_names(const CoreType& t) {
  std::vector<std::string> acc = used_names({}, t);
  std::reverse(acc.begin(), acc.end());
  return acc;
}

// True only when the whole type is one placeholder; an arrow or application that merely contains
// placeholders is already partly known.
bool is_fully_undetermined(const CoreType& t) {
  const auto* v = std::get_if<Ty::Var>(&t->desc);
  return v && is_sentinel(v->name.view());
}

namespace {
// `bound` holds the names of the foralls around `t`, which decides how a named type is read.
CoreType elide_walk(const CoreType& t, const std::vector<Sym>& bound) {
  render_depth_check();
  return std::visit(
      overloaded{
          [&](const Ty::Int&) { return t; }, [&](const Ty::Double&) { return t; },
          [&](const Ty::Char&) { return t; }, [&](const Ty::String&) { return t; },
          [&](const Ty::Lazy& l) { return Core::ty_lazy(elide_walk(l.type, bound)); },
          [&](const Ty::Named& n) {
            // Under a forall that binds this name, the named type is an occurrence of the bound
            // variable and must become a variable, or the later steps would treat it as a fixed
            // type. The same name outside that forall stays a named type.
            if (std::find(bound.begin(), bound.end(), n.name) != bound.end()) return Core::ty_var(Sym(sentinel(n.name.view())));
            return t;
          },
          [&](const Ty::Var& v) { return Core::ty_var(Sym(sentinel(v.name.view()))); },
          [&](const Ty::TApp& a) { return Core::ty_app(elide_walk(a.head, bound), elide_walk(a.arg, bound)); },
          [&](const Ty::Dict& d) {
            std::vector<CoreType> args;
            for (const CoreType& x : d.args) args.push_back(elide_walk(x, bound));
            return Core::ty(Ty::Dict{d.iface, std::move(args)});
          },
          [&](const Ty::Arrow& a) { return Core::ty_arrow(elide_walk(a.arg, bound), elide_walk(a.result, bound)); },
          [&](const Ty::Forall& f) {
            // Extending a copy keeps these names local to the body, so a sibling of the forall
            // does not see them as bound.
            std::vector<Sym> inner = bound;
            std::vector<Sym> vars;
            for (Sym n : f.vars) {
              inner.push_back(n);
              vars.push_back(Sym(sentinel(n.view())));
            }
            return Core::ty(Ty::Forall{std::move(vars), elide_walk(f.body, inner)});
          },
          [&](const Ty::Comp& c) {
            CoreEffectRow row{{}, std::nullopt, c.row.flag};
            for (const CoreType& l : c.row.labels) row.labels.push_back(elide_walk(l, bound));
            if (c.row.tail) row.tail = Sym(sentinel(c.row.tail->view()));
            return comp_of(std::move(row), elide_walk(c.result, bound));
          },
      },
      t->desc);
}
}  // namespace

CoreType elided_as_sentinel(const CoreType& t) { return elide_walk(t, {}); }

// Tells which arguments of `head` are scopes. The result is empty, meaning none, when the head is
// not a named type, when the table has no lookup function, or when the lookup does not know the
// name.
Positions scope_positions(const ScopeTables& scopes, bool label, const CoreType& head) {
  const auto* n = std::get_if<Ty::Named>(&head->desc);
  if (!n) return {};
  const auto& lookup = label ? scopes.effect_scopes : scopes.type_scopes;
  if (!lookup) return {};
  std::optional<Positions> p = lookup(n->name);
  return p ? *p : Positions{};
}

namespace {
// Labels use the effect table, while types nested in their arguments go back to `map_apps` and the
// type table. A bare named label still reaches `f`, with no arguments, whereas `map_apps` returns
// a bare named type without calling it. A label of any other form is returned unwalked.
CoreType map_label(const ScopeTables& scopes, const AppFn& f, const CoreType& l) {
  if (std::holds_alternative<Ty::Named>(l->desc)) return f(l, {}, scope_positions(scopes, true, l));
  if (std::holds_alternative<Ty::TApp>(l->desc)) {
    auto [head, args] = peel(l);
    std::vector<CoreType> walked;
    for (const CoreType& a : args) walked.push_back(map_apps(scopes, f, a));
    return f(head, walked, scope_positions(scopes, true, head));
  }
  return l;
}
}  // namespace

// Rebuilds `t` from the inside out, passing each application to `f` once its arguments have been
// walked. What `f` returns is not walked again.
CoreType map_apps(const ScopeTables& scopes, const AppFn& f, const CoreType& t) {
  render_depth_check();
  return std::visit(
      overloaded{
          [&](const Ty::Int&) { return t; }, [&](const Ty::Double&) { return t; },
          [&](const Ty::Char&) { return t; }, [&](const Ty::String&) { return t; },
          [&](const Ty::Lazy& l) { return Core::ty_lazy(map_apps(scopes, f, l.type)); },
          [&](const Ty::Named&) { return t; }, [&](const Ty::Var&) { return t; },
          [&](const Ty::TApp&) {
            // The whole spine is taken apart at once because scope positions count from the first
            // argument. `T a b` is stored as `(T a) b`, but `f` sees head `T` with arguments `a,
            // b` a single time, not once per nested application.
            auto [head, args] = peel(t);
            std::vector<CoreType> walked;
            for (const CoreType& a : args) walked.push_back(map_apps(scopes, f, a));
            return f(head, walked, scope_positions(scopes, false, head));
          },
          [&](const Ty::Dict& d) {
            std::vector<CoreType> args;
            for (const CoreType& x : d.args) args.push_back(map_apps(scopes, f, x));
            return Core::ty(Ty::Dict{d.iface, std::move(args)});
          },
          [&](const Ty::Arrow& a) { return Core::ty_arrow(map_apps(scopes, f, a.arg), map_apps(scopes, f, a.result)); },
          [&](const Ty::Forall& fa) { return Core::ty(Ty::Forall{fa.vars, map_apps(scopes, f, fa.body)}); },
          [&](const Ty::Comp& c) {
            CoreEffectRow row{{}, c.row.tail, c.row.flag};
            for (const CoreType& l : c.row.labels) row.labels.push_back(map_label(scopes, f, l));
            return comp_of(std::move(row), map_apps(scopes, f, c.result));
          },
      },
      t->desc);
}

// Uses `map_apps` purely as a visitor: `collect` gathers the arguments and the rebuilt types are
// thrown away. Since arguments are walked before their application, scopes of inner types come out
// before those of outer ones.
std::vector<CoreType> scope_args(const ScopeTables& scopes, const std::vector<CoreType>& tys) {
  std::vector<CoreType> out;
  AppFn collect = [&](const CoreType& head, const std::vector<CoreType>& args, const Positions& pos) {
    // A type may be applied to fewer arguments than its table entry expects, so positions beyond
    // the spine are skipped: position 2 has nothing to select in `T a b`.
    for (int i : pos)
      if (i >= 0 && size_t(i) < args.size()) {
        const CoreType& a = args[size_t(i)];
        // Equal scopes count once, so the size of the result is the number of distinct scopes over
        // all the types, which `elide_single_scope` relies on.
        if (std::none_of(out.begin(), out.end(), [&](const CoreType& o) { return Core::ty_equal(o, a); }))
          out.push_back(a);
      }
    return rebuild(head, args);
  };
  for (const CoreType& t : tys) map_apps(scopes, collect, t);
  return out;
}

namespace {
// Collects the binders of foralls at any depth, not the places where they are used.
void forall_bound_into(const CoreType& t, std::vector<std::string>& out) {
  render_depth_check();
  std::visit(overloaded{
                 [](const Ty::Int&) {}, [](const Ty::Double&) {}, [](const Ty::Char&) {}, [](const Ty::String&) {},
                 [&](const Ty::Lazy& l) { forall_bound_into(l.type, out); },
                 [](const Ty::Named&) {}, [](const Ty::Var&) {},
                 [&](const Ty::TApp& a) {
                   forall_bound_into(a.head, out);
                   forall_bound_into(a.arg, out);
                 },
                 [&](const Ty::Dict& d) {
                   for (const CoreType& x : d.args) forall_bound_into(x, out);
                 },
                 [&](const Ty::Arrow& a) {
                   forall_bound_into(a.arg, out);
                   forall_bound_into(a.result, out);
                 },
                 [&](const Ty::Forall& f) {
                   for (Sym n : f.vars) out.push_back(n.str());
                   forall_bound_into(f.body, out);
                 },
                 [&](const Ty::Comp& c) {
                   for (const CoreType& l : c.row.labels) forall_bound_into(l, out);
                   forall_bound_into(c.result, out);
                 },
             },
             t->desc);
}
}  // namespace

std::vector<std::string> forall_bound(const std::vector<CoreType>& tys) {
  std::vector<std::string> out;
  for (const CoreType& t : tys) forall_bound_into(t, out);
  return out;
}

// Elides only when the types together mention exactly one distinct scope. With `T` taking its
// scope at position 0, `T a Int` and `T a Char` become `T Int` and `T Char`; were the second `T b
// Char`, dropping the scopes would hide a difference the reader needs, so nothing is returned.
std::optional<std::vector<CoreType>> elide_single_scope(const ScopeTables& scopes, const std::vector<CoreType>& tys) {
  std::vector<CoreType> args = scope_args(scopes, tys);
  if (args.size() != 1) return std::nullopt;
  if (const auto* v = std::get_if<Ty::Var>(&args[0]->desc)) {
    // If the scope is bound by a forall, dropping it would leave a quantifier whose variable no
    // longer shows where it is used. The test is by name over all the types, so a binder in one of
    // them blocks elision in the others.
    std::vector<std::string> bound = forall_bound(tys);
    if (std::find(bound.begin(), bound.end(), v->name.str()) != bound.end()) return std::nullopt;
  }
  AppFn drop = [](const CoreType& head, const std::vector<CoreType>& as, const Positions& pos) {
    std::vector<CoreType> kept;
    // Positions index the original argument list, so the survivors are copied into a new one;
    // erasing in place would shift the later positions.
    for (size_t i = 0; i < as.size(); ++i)
      if (std::find(pos.begin(), pos.end(), int(i)) == pos.end()) kept.push_back(as[i]);
    return rebuild(head, kept);
  };
  std::vector<CoreType> out;
  for (const CoreType& t : tys) out.push_back(map_apps(scopes, drop, t));
  return out;
}

namespace {
// Finds placeholders that stand at the head of an application. The walk also enters `a.head`,
// which is itself an application in a longer spine, so `?f a b` makes the request for `?f` twice.
void name_containers(Names& names, const CoreType& t) {
  render_depth_check();
  std::visit(overloaded{
                 [](const Ty::Int&) {}, [](const Ty::Double&) {}, [](const Ty::Char&) {}, [](const Ty::String&) {},
                 [&](const Ty::Lazy& l) { name_containers(names, l.type); },
                 [](const Ty::Named&) {}, [](const Ty::Var&) {},
                 [&](const Ty::TApp& a) {
                   CoreType head = peel(t).first;
                   if (const auto* v = std::get_if<Ty::Var>(&head->desc); v && is_sentinel(v->name.view()))
                     Names::name_container(names, v->name.view());
                   name_containers(names, a.head);
                   name_containers(names, a.arg);
                 },
                 [&](const Ty::Dict& d) {
                   for (const CoreType& x : d.args) name_containers(names, x);
                 },
                 [&](const Ty::Arrow& a) {
                   name_containers(names, a.arg);
                   name_containers(names, a.result);
                 },
                 [&](const Ty::Forall& f) { name_containers(names, f.body); },
                 [&](const Ty::Comp& c) {
                   for (const CoreType& l : c.row.labels) name_containers(names, l);
                   name_containers(names, c.result);
                 },
             },
             t->desc);
}

Sym named(Names& names, Sym v) { return Sym(Names::name(names, v.view())); }

// Replaces variables, forall binders and row tails with names from the supply. The supply is
// changed on the way, so the order of the recursive calls is part of the result.
CoreType give_names(Names& names, const CoreType& t) {
  render_depth_check();
  return std::visit(
      overloaded{
          [&](const Ty::Int&) { return t; }, [&](const Ty::Double&) { return t; },
          [&](const Ty::Char&) { return t; }, [&](const Ty::String&) { return t; },
          [&](const Ty::Lazy& l) { return Core::ty_lazy(give_names(names, l.type)); },
          [&](const Ty::Named&) { return t; },
          [&](const Ty::Var& v) { return Core::ty_var(named(names, v.name)); },
          [&](const Ty::TApp& a) {
            // The head is named in a statement of its own because C++ leaves the evaluation order
            // of function arguments open. With both calls inside `ty_app`, which side asked for a
            // name first could vary between compilers.
            CoreType head = give_names(names, a.head);
            return Core::ty_app(head, give_names(names, a.arg));
          },
          [&](const Ty::Dict& d) {
            std::vector<CoreType> args;
            for (const CoreType& x : d.args) args.push_back(give_names(names, x));
            return Core::ty(Ty::Dict{d.iface, std::move(args)});
          },
          [&](const Ty::Arrow& a) {
            // Separate for the same reason: the parameter side must ask before the result side.
            CoreType arg = give_names(names, a.arg);
            return Core::ty_arrow(arg, give_names(names, a.result));
          },
          [&](const Ty::Forall& f) {
            // The body goes before the binder list, so first requests follow the uses: in `forall
            // b a. a -> b`, `a` asks before `b`.
            CoreType body = give_names(names, f.body);
            std::vector<Sym> vars;
            for (Sym n : f.vars) vars.push_back(named(names, n));
            return Core::ty(Ty::Forall{std::move(vars), body});
          },
          [&](const Ty::Comp& c) {
            CoreEffectRow row{{}, std::nullopt, c.row.flag};
            for (const CoreType& l : c.row.labels) row.labels.push_back(give_names(names, l));
            if (c.row.tail) row.tail = named(names, *c.row.tail);
            CoreType result = give_names(names, c.result);
            return comp_of(std::move(row), result);
          },
      },
      t->desc);
}
}  // namespace

std::vector<CoreType> render_with(const std::optional<ScopeTables>& scopes_opt, Names& names,
                                  const std::vector<CoreType>& tys) {
  ScopeTables scopes = scopes_opt ? *scopes_opt : Core::empty_scope_tables();
  std::vector<CoreType> ts1;
  // Marking comes first because the later steps recognise placeholders by their spelling and look
  // for them in variables, not in named types.
  for (const CoreType& t : tys) ts1.push_back(elided_as_sentinel(t));
  std::optional<std::vector<CoreType>> elided = elide_single_scope(scopes, ts1);
  // Either the elided types or the marked ones are used for everything below, never a mixture.
  const std::vector<CoreType>& ts2 = elided ? *elided : ts1;
  std::vector<std::string> written;
  for (const CoreType& t : ts2) written = used_names(std::move(written), t);
  // Written names must be reserved before any placeholder is named, so that the supply knows them
  // in time. They are read after elision, so a name that stood only in the dropped argument is not
  // among them.
  Names::reserve(names, written);
  // After elision the positions no longer fit: if `T` has its scope at position 0, `T ?s ?x` is
  // now `T ?x`, and position 0 would wrongly pick `?x` as a scope.
  if (!elided) {
    AppFn scope_first = [&](const CoreType& head, const std::vector<CoreType>& args, const Positions& pos) {
      for (int i : pos)
        if (i >= 0 && size_t(i) < args.size())
          if (const auto* v = std::get_if<Ty::Var>(&args[size_t(i)]->desc); v && is_sentinel(v->name.view()))
            Names::name_scope(names, v->name.view());
      return rebuild(head, args);
    };
    // Run for its effect on `names`; the rebuilt types are discarded.
    for (const CoreType& t : ts2) map_apps(scopes, scope_first, t);
  }
  // This covers all the types before `give_names` starts on the first, so a placeholder that is a
  // bare variable in one type and a container in a later one is still named as a container.
  for (const CoreType& t : ts2) name_containers(names, t);
  std::vector<CoreType> out;
  for (const CoreType& t : ts2) out.push_back(give_names(names, t));
  return out;
}

namespace {
// Numbers every variable and every tail by first appearance, shared across calls.
struct Numbering {
  // Variables and tails count separately, so the first of each is `?0` and `?e0`, and a symbol
  // used in both roles has an entry in both tables.
  OrderedMap<Sym, int> vars;
  OrderedMap<Sym, int> tails;
  Sym var(Sym v) {
    // The size before insertion is the next free number: 0 for the first variable, 1 for the
    // second. A known variable keeps its number.
    if (!vars.contains(v)) vars.set(v, int(vars.size()));
    return Sym("?" + std::to_string(*vars.find(v)));
  }
  Sym tail(Sym v) {
    if (!tails.contains(v)) tails.set(v, int(tails.size()));
    return Sym("?e" + std::to_string(*tails.find(v)));
  }
  CoreType walk(const CoreType& t) {
    render_depth_check();
    return std::visit(
        overloaded{
            [&](const Ty::Var& v) { return Core::ty_var(var(v.name)); },
            [&](const Ty::Forall& f) {
              std::vector<Sym> vs;
              // Binders are numbered before the body, unlike in `give_names`: `forall b a. a -> b`
              // becomes `forall ?0 ?1. ?1 -> ?0`.
              for (Sym n : f.vars) vs.push_back(var(n));
              return Core::ty(Ty::Forall{std::move(vs), walk(f.body)});
            },
            [&](const Ty::Comp& c) {
              CoreEffectRow row{{}, std::nullopt, c.row.flag};
              for (const CoreType& l : c.row.labels) row.labels.push_back(walk(l));
              if (c.row.tail) row.tail = tail(*c.row.tail);
              CoreType result = walk(c.result);
              return comp_of(std::move(row), result);
            },
            [&](const auto&) { return Core::map_ty_parts([this](const CoreType& part) { return walk(part); }, t); },
        },
        t->desc);
  }
};
}  // namespace

// The type and the constraint arguments are rendered as one batch, because a variable they share
// must have the same name in both.
std::pair<std::vector<Constraint>, CoreType> render_inferred(const std::optional<ScopeTables>& scopes,
                                                             const std::vector<Constraint>& constraints,
                                                             const CoreType& t) {
  Numbering numbering;
  // The main type is numbered first and so sets the order: for `a -> b` with a constraint on `b`
  // and `c`, `a` is 0, `b` is 1 and `c` is 2. Variables are renumbered whatever their spelling, so
  // the original names do not carry over.
  std::vector<CoreType> all{numbering.walk(elided_as_sentinel(t))};
  for (const Constraint& c : constraints)
    for (const CoreType& a : c.second) all.push_back(numbering.walk(elided_as_sentinel(a)));
  Rc<Names> names = Names::create();
  std::vector<CoreType> rendered = render_with(scopes, *names, all);
  std::vector<Constraint> out;
  // Slot 0 is the main type, so constraint arguments start at 1. Constraints with one and two
  // arguments take slots 1 to 1 and 2 to 3. This depends on `render_with` returning one type per
  // input in the same order; a constraint without arguments takes no slot.
  size_t k = 1;
  for (const Constraint& c : constraints) {
    std::vector<CoreType> args(rendered.begin() + std::ptrdiff_t(k), rendered.begin() + std::ptrdiff_t(k + c.second.size()));
    k += c.second.size();
    out.emplace_back(c.first, std::move(args));
  }
  return {std::move(out), rendered[0]};
}

}  // namespace zorv::Type_render
